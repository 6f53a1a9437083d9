// A program's side of the conversation with the service: Ormelin and Kivo ask through one
// session, which keeps one connection, since the token an unlock gives is good on that
// connection only. Nothing is said to a server that is not the system's own: a program that a
// user started under the channel's name would otherwise read the password.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/rules/settings.h"
#include "platform/service_channel.h"

namespace core {

// The error of an answer that never came: no service, one that is not the system's own, or a
// connection that broke.
inline constexpr std::string_view SERVICE_UNREACHABLE = "unreachable";
// How long an answer may take. A password check holds the service for its length (about a
// second under Wine), and other callers may be ahead of this one.
inline constexpr int SERVICE_ANSWER_MS = 10000;

// One answer: its members on success; otherwise `error` is the service's word for the refusal
// (or SERVICE_UNREACHABLE) and `message` its sentence.
struct ServiceAnswer {
    bool ok = false;
    std::string error;
    std::string message;
    Json body;
};

// What a status answer says of the caller's account.
struct ServiceStatus {
    bool protected_account = false;
    // The protected settings as the settings file's text, and the store's holiday file's text.
    std::string settings_text;
    std::optional<std::string> holidays;
    // The zone the rules are read in (an IANA name or a Windows key name); empty: the system's.
    std::string zone;
};

class ServiceSession {
public:
    using Connect = std::function<std::unique_ptr<platform::ChannelClient>(std::string&)>;
    explicit ServiceSession(Connect connect = platform::connect_to_service);

    // Sends one request (its "version" and "id" are added) and waits for its answer. A connection
    // the service closed meanwhile is made again once; a request with the old one's token is
    // answered "bad_token" then, since that token went with it.
    ServiceAnswer ask(Json request);

    // The caller's account; nothing with `answer` filled when the service did not answer.
    std::optional<ServiceStatus> status(ServiceAnswer& answer);
    // Checks the password; on success the session holds the token for the requests below.
    ServiceAnswer unlock(std::string_view password);
    ServiceAnswer save(const Settings& settings, const std::optional<std::string>& holidays);
    ServiceAnswer set_password(std::string_view password);
    // `minutes`: 10, 30, 60 or 360; 0 until the next midnight.
    ServiceAnswer grant(int minutes);
    // "usage", "permission" or "history" (`day` as YYYY-MM-DD for a day of the history).
    ServiceAnswer read(std::string_view what, std::string_view day = {});

    // Kivo's report: its usage, what it recorded and its state (see the protocol's "report").
    // The connection it is made on then hears of every change of the account.
    ServiceAnswer report(Json report);
    // What the service pushed since the last call ("saved"), also while other answers were
    // awaited; `broken` when the connection was found closed (the next request makes a new one).
    std::vector<std::string> take_events(bool& broken);
    // Whether a connection is open now.
    bool connected() const { return client_ != nullptr; }

    bool has_token() const { return !token_.empty(); }
    void forget_token() { token_.clear(); }

private:
    ServiceAnswer with_token(Json request);
    // Connects unless connected; false with `error` when no service of the system answers.
    bool open(std::string& error);
    // One request on the connection as it stands (made first if there is none).
    ServiceAnswer exchange(Json request);
    void note_event(std::string event);
    Connect connect_;
    std::unique_ptr<platform::ChannelClient> client_;
    std::vector<std::string> events_;
    std::string token_;
    long long last_id_ = 0;
};

// Whether the service answers that the caller's account is protected: then it keeps Kivo
// running itself, and the per-user guard stands aside. False when no service answers.
bool service_keeps_watch(const ServiceSession::Connect& connect = platform::connect_to_service);

}  // namespace core
