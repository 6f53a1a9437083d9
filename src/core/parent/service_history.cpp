#include "core/parent/service_history.h"

#include "core/base/json.h"

namespace core {

ServiceHistoryReading read_service_history(
    const std::function<ServiceAnswer(const std::string& day)>& read_day, Date first,
    std::chrono::seconds zone_offset) {
    ServiceHistoryReading result;
    Json file = {{"version", HISTORY_VERSION}, {"heartbeat", nullptr}, {"days", Json::object()}};
    std::string day = date_text(first);
    // The file keeps HISTORY_MAX_DAYS at most; an answer that goes on naming days beyond that,
    // or names one that is not later, is no service of this program and stops the walk.
    for (size_t asked = 0; !day.empty() && asked <= HISTORY_MAX_DAYS; ++asked) {
        const ServiceAnswer answer = read_day(day);
        if (!answer.ok) {
            result.refusal = answer.error.empty() ? std::string("refused") : answer.error;
            result.reading.problem = "the service did not give the history: " + answer.message;
            return result;
        }
        const Json& body = answer.body;
        if (asked == 0) {
            file["heartbeat"] = body.value("heartbeat", Json());
        }
        file["days"][day] = body.value("history", Json());
        const Json later = body.value("later", Json());
        day = later.is_string() && later.get<std::string>() > day ? later.get<std::string>()
                                                                  : std::string();
    }
    result.reading = read_history(file.dump(), zone_offset);
    if (!result.reading.problem.empty()) {
        result.reading.problem = "the service's history is no history: " + result.reading.problem;
    }
    return result;
}

}  // namespace core
