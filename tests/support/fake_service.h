// The system service as the programs' tests need it: it answers the programs' session in
// memory, as the real one answers on its channel, and can be stopped and started again. The real
// service's own rules (waits, tokens per connection) are proven by its own tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/files/history.h"
#include "core/service/service_session.h"

namespace testing_support {

class FakeService {
public:
    bool running = true;
    bool protected_account = true;
    std::string password = "ひみつ";
    core::Json settings = core::Json::object();
    // Wrong passwords answered "wrong_password"; after five, "wait".
    int wrong = 0;
    // The token given last; empty when it ended.
    std::string token = {};
    std::vector<core::Json> requests = {};
    // Lines the service sends of its own accord, as after a save: {"version":1,"event":"saved"}.
    std::deque<std::string> pushes = {};
    // Connections the service closes while it goes on running, as at its restart.
    int closes = 0;
    // The zone the account's rules were set in, as status answers it (empty: the system's).
    std::string zone = {};
    // The holiday text of the last save that sent one.
    std::optional<std::string> holidays = {};
    // What the store holds for `read`: the usage file's dates and the history file's text
    // (nothing: no history yet), read in Japan's zone as the real service reads it.
    core::Json usage_dates = core::Json::object();
    // The permission in force, as read answers it; a grant sets it, until `grant_until` (or the
    // midnight given) since the fake keeps no clock. A service that cannot keep it refuses.
    core::Json permission = nullptr;
    std::string grant_until = "2027-01-08T22:00:00";
    std::string midnight_text = "2027-01-09T00:00:00";
    bool grants = true;
    std::optional<std::string> history_file = {};
    // The account the caller is, as whoami answers it.
    std::string account = "1000";
    // What the account proposed, by id, until the administrator's helper confirms it.
    std::map<std::string, core::Json> proposals = {};
    std::vector<std::string> proposal_ids = {};

    // What the administrator's helper does: the proposal `id` of `act` becomes the account's
    // state, as the real service makes it; false when there is no such proposal.
    bool confirm(const std::string& act, const std::string& id) {
        const auto found = proposals.find(id);
        if (found == proposals.end() || found->second.value("act", "") != act) {
            return false;
        }
        protected_account = act == "protect";
        if (protected_account) {
            settings = found->second["settings"];
            password = found->second.value("password", "");
            holidays = found->second.contains("holidays")
                           ? std::optional<std::string>(found->second.value("holidays", ""))
                           : std::nullopt;
        }
        token.clear();
        proposals.erase(found);
        return true;
    }

    // How the programs connect to it.
    core::ServiceSession::Connect channel() {
        return [this](std::string& error) -> std::unique_ptr<platform::ChannelClient> {
            if (!running) {
                error = "no service";
                return nullptr;
            }
            return std::make_unique<Client>(*this);
        };
    }

    // The requests of `op`, in order.
    std::vector<core::Json> asked(std::string_view op) const {
        std::vector<core::Json> found;
        for (const core::Json& request : requests) {
            if (request.value("op", "") == op) {
                found.push_back(request);
            }
        }
        return found;
    }

private:
    class Client : public platform::ChannelClient {
    public:
        explicit Client(FakeService& service) : service_(service) {}
        bool server_is_privileged() override { return true; }
        std::optional<std::string> exchange(std::string_view line, int,
                                            std::string& error) override {
            if (!service_.running) {
                error = "the connection broke";
                return std::nullopt;
            }
            const core::Json request = core::Json::parse(line);
            service_.requests.push_back(request);
            core::Json answer = service_.answer(request);
            answer["id"] = request.value("id", core::Json());
            return answer.dump();
        }
        // What the service pushed, one line at a time; a stopped service closed the connection.
        std::optional<std::string> next_line(int, std::string& error) override {
            if (!service_.running || service_.closes > 0) {
                service_.closes = std::max(0, service_.closes - 1);
                error = "the service closed the connection";
                return std::nullopt;
            }
            if (service_.pushes.empty()) {
                return std::nullopt;
            }
            std::string line = service_.pushes.front();
            service_.pushes.pop_front();
            return line;
        }

    private:
        FakeService& service_;
    };

    static core::Json refusal(std::string_view error) {
        return {{"version", 1}, {"ok", false}, {"error", error}, {"message", error}};
    }

    core::Json answer(const core::Json& request) {
        const std::string op = request.value("op", "");
        core::Json ok = {{"version", 1}, {"ok", true}};
        if (op == "status") {
            ok["protected"] = protected_account;
            if (protected_account) {
                ok["settings"] = settings;
                ok["holidays"] = holidays ? core::Json(*holidays) : core::Json();
                ok["zone"] = zone;
            }
            return ok;
        }
        if (op == "whoami") {
            ok["account"] = account;
            return ok;
        }
        if (op == "propose") {
            const std::string id = "proposal" + std::to_string(requests.size());
            proposals[id] = request;
            proposal_ids.push_back(id);
            ok["request"] = id;
            return ok;
        }
        if (op == "unlock") {
            if (request.value("password", "") != password) {
                return refusal(++wrong > 5 ? "wait" : "wrong_password");
            }
            token = std::string(42, 't') + std::to_string(requests.size() % 10);
            ok["token"] = token;
            return ok;
        }
        if (op == "read") {
            return read(request, ok);
        }
        if (op == "report") {
            if (!protected_account) {
                return refusal("not_protected");
            }
            ok["dates"] = usage_dates;
            return ok;
        }
        if (token.empty() || request.value("token", "") != token) {
            return refusal("bad_token");
        }
        if (op == "save") {
            settings = request["settings"];
            if (request.contains("holidays")) {
                holidays = request.value("holidays", "");
            }
        } else if (op == "set_password") {
            password = request.value("password", "");
            token.clear();
        } else if (op == "grant") {
            if (!grants) {
                return refusal("store");
            }
            const bool midnight = request["choice"] == "midnight";
            permission = {{"mode", midnight ? "until_midnight" : "timed"},
                          {"until", midnight ? midnight_text : grant_until}};
            ok.update(permission);
        }
        return ok;
    }

    // As the real service answers: a day of the history in the file's own form, with the
    // nearest days before and after it and the heartbeat.
    core::Json read(const core::Json& request, core::Json ok) const {
        const std::string what = request.value("what", "");
        ok["what"] = what;
        if (what == "usage") {
            ok["dates"] = usage_dates;
            return ok;
        }
        if (what == "permission") {
            ok["permission"] = permission;
            return ok;
        }
        if (what != "history" || !request.contains("day")) {
            return refusal("bad_request");
        }
        core::History history;
        if (history_file) {
            core::HistoryReading reading = core::read_history(*history_file, std::chrono::hours(9));
            if (!reading.problem.empty()) {
                return refusal("store");
            }
            history = std::move(reading.history);
        }
        const core::Json file = core::Json::parse(core::history_text(history));
        const std::string day = request.value("day", "");
        ok["day"] = day;
        ok["history"] = file["days"].value(
            day, core::Json{{"used_seconds", 0}, {"events", core::Json::array()}});
        const auto later = history.days.upper_bound(day);
        const auto at_or_after = history.days.lower_bound(day);
        ok["earlier"] = at_or_after == history.days.begin()
                            ? core::Json()
                            : core::Json(std::prev(at_or_after)->first);
        ok["later"] = later == history.days.end() ? core::Json() : core::Json(later->first);
        ok["heartbeat"] = file.value("heartbeat", core::Json());
        return ok;
    }
};

}  // namespace testing_support
