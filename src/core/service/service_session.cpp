/*
 * Keeps one connection to the service and carries every question over it, opening it at the first
 * ask and again after it was lost. The public questions build a request and go through ask, which
 * leaves the sending and the matching of the answer to exchange. The token from unlock belongs to
 * the connection it was given on, so wherever a connection is dropped the token is cleared with
 * it. Events the service pushes can arrive between an ask and its answer; they gather in one list
 * until take_events hands them out.
 */
#include "core/service/service_session.h"

#include <algorithm>
#include <utility>

#include "core/service/service_protocol.h"

namespace core {
namespace {

// The error code here is what ask looks for when it decides on a second try.
ServiceAnswer unreachable(std::string message) {
    return {false, std::string(SERVICE_UNREACHABLE), std::move(message), {}};
}

// A line the service sent of its own accord: {"version": 1, "event": "saved"}.
std::optional<std::string> pushed_event(const Json& line) {
    // An answer has "ok" and an event has not, which tells them apart. A null or unreadable line
    // is no object and so no event.
    if (line.is_object() && !line.contains("ok") && line.contains("event") &&
        line["event"].is_string()) {
        return line["event"].get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

ServiceSession::ServiceSession(Connect connect) : connect_(std::move(connect)) {}

ServiceAnswer ServiceSession::ask(Json request) {
    // Asked before exchange, which may open a connection itself. A failure on a connection just
    // opened is final; only one that was already open earns a second try.
    const bool reused = client_ != nullptr;
    ServiceAnswer answer = exchange(request);
    if (answer.error == SERVICE_UNREACHABLE && reused) {
        // The service closes a connection that stayed silent, and may have restarted: one more
        // try on a new connection. A token went with the old one.
        if (request.contains("token")) {
            // A new connection is opened all the same, so the caller learns whether the service is
            // gone ("unreachable") or only the token is, in which case unlocking again helps.
            std::string error;
            if (!open(error)) {
                return unreachable(error);
            }
            return {false, "bad_token", "the connection that held the token has closed", {}};
        }
        answer = exchange(std::move(request));
    }
    return answer;
}

bool ServiceSession::open(std::string& error) {
    if (client_) {
        return true;
    }
    client_ = connect_(error);
    // Checked before any line is sent, so a password or token does not go to a channel that
    // someone else serves.
    if (client_ && !client_->server_is_privileged()) {
        client_.reset();
        error = "the channel is not served by the system's service";
    }
    return client_ != nullptr;
}

// Takes the request by value: version and id are written into the copy, and ask can send its own
// once more under a new id.
ServiceAnswer ServiceSession::exchange(Json request) {
    std::string error;
    if (!open(error)) {
        return unreachable(error);
    }
    const long long id = ++last_id_;
    request["version"] = SERVICE_PROTOCOL_VERSION;
    request["id"] = id;
    std::optional<std::string> line = client_->exchange(
        request.dump(-1, ' ', false, Json::error_handler_t::replace), SERVICE_ANSWER_MS, error);
    // Without a line the answer is null, which ends the loop at once and fails the check after it.
    Json answer = line ? Json::parse(*line, nullptr, false) : Json();
    // What the service pushed before the answer is kept for take_events; the answer follows.
    for (std::optional<std::string> event = pushed_event(answer); line && event;
         event = pushed_event(answer)) {
        note_event(std::move(*event));
        // Each pushed event starts the wait for the answer anew.
        line = client_->next_line(SERVICE_ANSWER_MS, error);
        if (!line && error.empty()) {
            error = "the service did not answer in time";
        }
        answer = line ? Json::parse(*line, nullptr, false) : Json();
    }
    // An answer to something else is the line the service sent as it closed the connection.
    if (!answer.is_object() || answer.value("id", Json()) != id || !answer.contains("ok") ||
        !answer["ok"].is_boolean()) {
        // An answer that comes late would put the next questions out of step, so the connection is
        // not used again. Refusals such as "slow" carry no id and end up here too.
        client_.reset();
        token_.clear();
        return unreachable(line ? "the service closed the connection" : error);
    }
    ServiceAnswer said;
    said.ok = answer["ok"].get<bool>();
    if (!said.ok) {
        said.error = answer.value("error", std::string());
        said.message = answer.value("message", std::string());
    }
    said.body = std::move(answer);
    return said;
}

std::optional<ServiceStatus> ServiceSession::status(ServiceAnswer& answer) {
    answer = ask({{"op", "status"}});
    if (!answer.ok) {
        return std::nullopt;
    }
    ServiceStatus status;
    const Json& body = answer.body;
    status.protected_account = body.value("protected", false);
    if (status.protected_account) {
        const auto settings = body.find("settings");
        if (settings == body.end() || !settings->is_object()) {
            // A protected account without settings counts as a failed ask, so the caller does not
            // go on with empty rules or take the account for an ordinary one.
            answer = unreachable("the service's status holds no settings");
            return std::nullopt;
        }
        status.settings_text = settings_file_text(*settings);
        if (const auto holidays = body.find("holidays");
            holidays != body.end() && holidays->is_string()) {
            status.holidays = holidays->get<std::string>();
        }
        if (const auto zone = body.find("zone"); zone != body.end() && zone->is_string()) {
            status.zone = zone->get<std::string>();
        }
    }
    return status;
}

ServiceAnswer ServiceSession::unlock(std::string_view password) {
    // The old token goes first, so a failed unlock leaves none behind.
    token_.clear();
    ServiceAnswer answer = ask({{"op", "unlock"}, {"password", password}});
    if (answer.ok) {
        const auto token = answer.body.find("token");
        if (token == answer.body.end() || !token->is_string()) {
            return unreachable("the service's unlock gave no token");
        }
        token_ = token->get<std::string>();
    }
    return answer;
}

ServiceAnswer ServiceSession::with_token(Json request) {
    // Nothing is sent without a token; the caller gets the same error as for one the service no
    // longer takes.
    if (token_.empty()) {
        return {false, "bad_token", "no token: unlock first", {}};
    }
    request["token"] = token_;
    ServiceAnswer answer = ask(std::move(request));
    // Other refusals leave the token in place, so a save refused for its form can be tried again
    // without unlocking.
    if (answer.error == "bad_token") {
        token_.clear();
    }
    return answer;
}

ServiceAnswer ServiceSession::save(const Settings& settings,
                                   const std::optional<std::string>& holidays) {
    Json request = {{"op", "save"}, {"settings", settings_file_data(settings)}};
    // Without holidays the member is left out altogether, which is not the same as sending an
    // empty text.
    if (holidays) {
        request["holidays"] = *holidays;
    }
    return with_token(std::move(request));
}

ServiceAnswer ServiceSession::set_password(std::string_view password) {
    ServiceAnswer answer = with_token({{"op", "set_password"}, {"password", password}});
    if (answer.ok) {
        // A new password ends every token of the account, this one too.
        token_.clear();
    }
    return answer;
}

ServiceAnswer ServiceSession::grant(int minutes) {
    // 30 is sent as the number 30; 0 or less is sent as "midnight". Other numbers are passed on as
    // they are, and the service refuses those it does not offer.
    Json choice = minutes > 0 ? Json(minutes) : Json("midnight");
    return with_token({{"op", "grant"}, {"choice", std::move(choice)}});
}

ServiceAnswer ServiceSession::report(Json report) {
    report["op"] = "report";
    return ask(std::move(report));
}

void ServiceSession::note_event(std::string event) {
    // The same event twice says no more than once.
    if (std::find(events_.begin(), events_.end(), event) == events_.end()) {
        events_.push_back(std::move(event));
    }
}

// Reads what has already arrived without waiting. It must not run while an answer is awaited,
// since it would take that answer for the service's last line. Events gathered before a break are
// still returned, with `broken` set.
std::vector<std::string> ServiceSession::take_events(bool& broken) {
    broken = false;
    while (client_) {
        std::string error;
        const std::optional<std::string> line = client_->next_line(0, error);
        if (!line) {
            // No line and no error means that nothing more has come yet, and the connection stays.
            if (!error.empty()) {
                client_.reset();
                token_.clear();
                broken = true;
            }
            break;
        }
        // Anything but an event here is the line the service sent as it closed the connection.
        if (std::optional<std::string> event = pushed_event(Json::parse(*line, nullptr, false))) {
            note_event(std::move(*event));
        } else {
            client_.reset();
            token_.clear();
            broken = true;
        }
    }
    return std::exchange(events_, {});
}

ServiceAnswer ServiceSession::read(std::string_view what, std::string_view day) {
    Json request = {{"op", "read"}, {"what", what}};
    // The service accepts a day for "history" only, so an empty one is left out and not sent as a
    // text.
    if (!day.empty()) {
        request["day"] = day;
    }
    return ask(std::move(request));
}

// Asks on a session of its own, which closes on return. False also covers a service that did not
// answer, so it does not prove that the account is an ordinary one.
bool service_keeps_watch(const ServiceSession::Connect& connect) {
    ServiceSession session(connect);
    ServiceAnswer answer;
    const std::optional<ServiceStatus> status = session.status(answer);
    return status && status->protected_account;
}

}  // namespace core
