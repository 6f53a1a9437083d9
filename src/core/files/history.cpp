#include "core/files/history.h"

#include "core/base/file_io.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "core/base/json.h"

namespace core {
namespace {

// "YYYY-MM-DD" of a date that exists, as the days are written.
bool is_date_text(const std::string& key) {
    const auto midnight = LocalDateTime::parse_iso(key + "T00:00:00");
    return midnight && midnight->date_text() == key;
}

bool known_kind(std::string_view kind) {
    for (const std::string_view known :
         {HISTORY_COUNTDOWN, HISTORY_LOCK, HISTORY_PERMISSION, HISTORY_SETTINGS_OPENED, HISTORY_GAP,
          HISTORY_PASSWORD_SET, HISTORY_PASSWORD_REMOVED, HISTORY_SETTINGS_EDITED,
          HISTORY_PERMISSION_REFUSED, HISTORY_PERMISSION_UNGRANTED}) {
        if (kind == known) {
            return true;
        }
    }
    return false;
}

// A string member, or nothing when it is missing; a value of another type is damage.
bool read_text(const Json& object, const char* key, std::string& out, std::string& problem) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return true;
    }
    if (!found->is_string()) {
        problem = std::string("\"") + key + "\" is no text";
        return false;
    }
    out = found->get<std::string>();
    return true;
}

bool read_moment(const Json& object, const char* key, std::optional<LocalDateTime>& out,
                 std::string& problem) {
    std::string text;
    if (!read_text(object, key, text, problem)) {
        return false;
    }
    if (text.empty()) {
        return true;
    }
    out = LocalDateTime::parse_iso(text);
    if (!out) {
        problem = std::string("\"") + key + "\" is no date and time: " + text;
        return false;
    }
    return true;
}

Json event_data(const HistoryEvent& event) {
    Json data = Json::object();
    data["at"] = event.at.iso_seconds();
    data["kind"] = event.kind;
    if (!event.detail.empty()) {
        data["detail"] = event.detail;
    }
    if (!event.outcome.empty()) {
        data["outcome"] = event.outcome;
    }
    if (event.until) {
        data["until"] = event.until->iso_seconds();
    }
    return data;
}

std::string read_event(const Json& data, HistoryDay& day) {
    if (!data.is_object()) {
        return "an event is no object";
    }
    std::string problem;
    HistoryEvent event;
    std::optional<LocalDateTime> at;
    if (!read_moment(data, "at", at, problem) || !read_text(data, "kind", event.kind, problem) ||
        !read_text(data, "detail", event.detail, problem) ||
        !read_text(data, "outcome", event.outcome, problem) ||
        !read_moment(data, "until", event.until, problem)) {
        return problem;
    }
    if (!at) {
        return "an event has no time";
    }
    event.at = *at;
    // A later version's kinds are passed over, not taken for damage.
    if (known_kind(event.kind) && day.events.size() < HISTORY_MAX_EVENTS_PER_DAY) {
        day.events.push_back(std::move(event));
    }
    return {};
}

std::string read_day(const std::string& key, const Json& data, History& history) {
    if (!is_date_text(key)) {
        return "a day is no date: " + key;
    }
    if (!data.is_object()) {
        return "the day " + key + " is no object";
    }
    HistoryDay day;
    if (const auto used = data.find("used_seconds"); used != data.end()) {
        if (!used->is_number_integer()) {
            return "the seconds of " + key + " are no whole number";
        }
        day.used_seconds = std::max<long long>(0, used->get<long long>());
    }
    if (const auto events = data.find("events"); events != data.end()) {
        if (!events->is_array()) {
            return "the events of " + key + " are no list";
        }
        for (const Json& event : *events) {
            if (std::string problem = read_event(event, day); !problem.empty()) {
                return problem;
            }
        }
    }
    history.days[key] = std::move(day);
    return {};
}

std::string read_heartbeat(const Json& data, History& history) {
    if (!data.is_object()) {
        return "the heartbeat is no object";
    }
    std::string problem;
    Heartbeat beat;
    std::optional<LocalDateTime> at;
    if (!read_moment(data, "at", at, problem) || !read_text(data, "boot", beat.boot, problem) ||
        !read_text(data, "session", beat.session, problem)) {
        return problem;
    }
    if (!at) {
        return "the heartbeat has no time";
    }
    beat.at = *at;
    if (const auto ended = data.find("ended"); ended != data.end()) {
        if (!ended->is_boolean()) {
            return "\"ended\" is no flag";
        }
        beat.ended = ended->get<bool>();
    }
    history.heartbeat = std::move(beat);
    return {};
}

}  // namespace

HistoryReading read_history(std::string_view text) {
    HistoryReading reading;
    if (text.size() > HISTORY_MAX_FILE_BYTES) {
        reading.problem = "the file is larger than any history this program writes";
        return reading;
    }
    if (json_nested_deeper_than(text, MAX_JSON_NESTING_DEPTH)) {
        reading.problem = "the file nests too deep";
        return reading;
    }
    const Json data = Json::parse(text, nullptr, false);
    if (data.is_discarded() || !data.is_object()) {
        reading.problem = "the file is no JSON object";
        return reading;
    }
    const auto version = data.find("version");
    if (version == data.end() || !version->is_number_integer() ||
        version->get<long long>() != HISTORY_VERSION) {
        reading.problem = "the file has no version this program reads";
        return reading;
    }
    std::string problem;
    if (const auto beat = data.find("heartbeat"); beat != data.end() && !beat->is_null()) {
        problem = read_heartbeat(*beat, reading.history);
    }
    if (const auto days = data.find("days"); problem.empty() && days != data.end()) {
        if (!days->is_object()) {
            problem = "the days are no object";
        } else {
            for (const auto& [key, day] : days->items()) {
                problem = read_day(key, day, reading.history);
                if (!problem.empty()) {
                    break;
                }
            }
        }
    }
    if (!problem.empty()) {
        reading.history = {};
        reading.problem = std::move(problem);
    }
    return reading;
}

std::string history_text(const History& history) {
    Json data = Json::object();
    data["version"] = HISTORY_VERSION;
    if (history.heartbeat) {
        const Heartbeat& beat = *history.heartbeat;
        data["heartbeat"] = {{"at", beat.at.iso_seconds()},
                             {"boot", beat.boot},
                             {"session", beat.session},
                             {"ended", beat.ended}};
    }
    Json days = Json::object();
    for (const auto& [key, day] : history.days) {
        Json events = Json::array();
        for (const HistoryEvent& event : day.events) {
            events.push_back(event_data(event));
        }
        days[key] = {{"used_seconds", day.used_seconds}, {"events", std::move(events)}};
    }
    data["days"] = std::move(days);
    return json_file_text(data, 2);
}

void prune_history(History& history, Date today) {
    const std::string keep_from = date_text(
        Date(std::chrono::sys_days(today) - std::chrono::days(HISTORY_RETENTION_DAYS - 1)));
    std::erase_if(history.days, [&](const auto& day) { return day.first < keep_from; });
    // Only days ahead of today can go beyond the bound: the farthest of them go first, so a
    // clock set years ahead for a while does not push out the real days.
    while (history.days.size() > HISTORY_MAX_DAYS) {
        history.days.erase(std::prev(history.days.end()));
    }
}

void add_history_event(History& history, HistoryEvent event) {
    HistoryDay& day = history.days[event.at.date_text()];
    if (day.events.size() < HISTORY_MAX_EVENTS_PER_DAY) {
        day.events.push_back(std::move(event));
    }
}

void book_history_seconds(History& history, LocalDateTime at, long long seconds) {
    if (seconds > 0) {
        history.days[at.date_text()].used_seconds += seconds;
    }
}

std::optional<HistoryEvent> gap_at_start(const std::optional<Heartbeat>& last,
                                         const Heartbeat& now) {
    if (!last || last->ended || last->boot.empty() || last->session.empty() ||
        last->boot != now.boot || last->session != now.session || now.at <= last->at) {
        return std::nullopt;
    }
    HistoryEvent gap;
    gap.at = last->at;
    gap.kind = std::string(HISTORY_GAP);
    gap.until = now.at;
    return gap;
}

HistoryReading load_history(const std::optional<platform::Path>& path) {
    std::string content;
    std::string error;
    if (!path) {
        return {};
    }
    switch (read_whole_file(*path, content, error)) {
        case ReadStatus::Missing:
            return {};
        case ReadStatus::Failed:
            return {{}, "the file cannot be read (" + error + ")"};
        case ReadStatus::Ok:
            break;
    }
    return read_history(content);
}

}  // namespace core
