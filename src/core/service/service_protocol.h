// The conversation on the service's channel: versioned JSON, one message per line. Kivo, Ormelin
// and the administrator's helper ask; the service answers. Every caller is known by the system
// (a Unix peer's uid, a pipe client's token), never by what it says about itself, and a caller
// may ask only about its own account unless it is an administrator.
//
// A request:  {"version": 1, "op": "status", "account": "1000", "id": 7}
// An answer:  {"version": 1, "id": 7, "ok": true, "account": "1000", "protected": false}
// A refusal:  {"version": 1, "id": 7, "ok": false, "error": "forbidden", "message": "..."}
//
// "id" is optional and given back as it came; "account" is optional and means the caller's own.
// What each operation takes and answers is listed in the README ("The system service"); here
// every request is checked for its form and its caller before the service carries it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/datetime.h"
#include "core/base/json.h"
#include "core/files/history.h"
#include "core/files/usage.h"
#include "core/rules/settings.h"

namespace core {

constexpr int SERVICE_PROTOCOL_VERSION = 1;
// The longest request line, its newline included.
constexpr std::size_t SERVICE_REQUEST_LIMIT = 64 * 1024;
// A caller has this long for each line, from its connection or its last answer on. An idle
// connection that the service keeps open (one holding a token) is bounded only once a line begins.
constexpr std::int64_t SERVICE_LINE_SECONDS = 30;
// Open connections of one caller, and of everybody.
constexpr int SERVICE_CONNECTIONS_PER_CALLER = 8;
constexpr int SERVICE_CONNECTIONS_IN_ALL = 128;

struct ServiceCaller {
    std::string account;  // Linux: the uid in decimal; Windows: the user's SID
    std::string name;     // the account's name where the system knows it
    bool administrator = false;
};

// A request that passed every check: its members, typed. Only those of its operation are set.
struct ServiceRequest {
    std::string op;
    std::string account;                  // the account asked about: the caller's own unless named
    std::string token;                    // save, set_password, grant
    std::string password;                 // unlock, set_password, protect, propose
    std::optional<Settings> settings;     // save, protect, propose: as Ormelin reads the file
    std::optional<std::string> holidays;  // save, protect, propose: the holiday file's text
    // propose: the act an administrator is asked to confirm, "protect" or "unprotect".
    std::string act;
    // protect and unprotect by the administrator's helper: the proposal's id that it confirms,
    // standing for the settings, holidays and password the account proposed.
    std::string proposal;
    int grant_minutes = 0;    // grant: 10, 30, 60 or 360; 0 until the next midnight
    std::string what;         // read: "usage", "permission" or "history"
    std::optional<Date> day;  // read of the history: the day, else today
    // report, from Kivo: the usage by date as its usage file holds it, what it recorded since its
    // last report (the time in use, the events, its heartbeat), and whether a countdown is up
    // and the session is locked.
    UsageState usage;
    History news;
    bool countdown = false;
    bool locked = false;
    // claim, from Kivo at its start: what of its single-instance guards was held by another
    // process ("lock", "name"), empty when none was. heartbeat: the seconds since its last check.
    std::string kept_out;
    std::int64_t checked_ago = 0;
};

// The most dates a report's usage may name: the usage file keeps a week.
inline constexpr std::size_t SERVICE_REPORT_USAGE_DATES = 8;
// The kinds of event Kivo reports. The others are the service's own to record (a permission it
// granted, a password it checked or set, a time without a live Kivo, a clock or zone changed,
// which it sees on its own clocks): nobody may report them in its name.
inline constexpr std::string_view SERVICE_REPORTED_KINDS[] = {
    HISTORY_COUNTDOWN, HISTORY_LOCK, HISTORY_SETTINGS_OPENED, HISTORY_SERVICE_UNREACHABLE};
// What the service pushes to Kivo's connection when the account's settings or permission changed
// (a save, a grant, protection given or taken): {"version": 1, "event": "saved"}.
inline constexpr std::string_view SERVICE_SAVED_EVENT = "saved";

// What a claim's "kept_out" may name: Kivo's lock file, or the name it holds in the session.
inline constexpr std::string_view SERVICE_KEPT_OUT[] = {"lock", "name"};

// How long a proposal waits for the administrator, and the bytes of its id.
inline constexpr std::int64_t SERVICE_PROPOSAL_SECONDS = 5 * 60;
inline constexpr std::size_t SERVICE_PROPOSAL_BYTES = 16;

// The operations only an administrator may ask for.
inline constexpr std::string_view SERVICE_ADMINISTRATOR_OPS[] = {"protect", "unprotect"};
// The minutes grant gives, as the administrator menu of the countdown gives them; "midnight"
// grants until the next midnight.
inline constexpr int SERVICE_GRANT_MINUTES[] = {10, 30, 60, 360};

// What the service does with a request that passed; the service itself answers it.
class ServiceDesk {
public:
    virtual ~ServiceDesk() = default;
    virtual bool is_protected(const std::string& account) const = 0;
    // The members a status answer of a protected account adds: its settings and holidays.
    virtual Json protected_status(const std::string& account) = 0;
    // Carries out a request beyond whoami and status, made on `connection`: the answer's
    // members after "version" and "id", "ok" first.
    virtual Json carry_out(const ServiceRequest& request, const ServiceCaller& caller,
                           std::uint64_t connection) = 0;
    // Whether an idle `connection` is kept open past the line's bound: it holds what only that
    // connection can use, like a token, which a close would end.
    virtual bool keeps_open(std::uint64_t connection, std::int64_t now) const {
        (void)connection;
        (void)now;
        return false;
    }
};

// The members of a refusal: {"ok": false, "error": ..., "message": ...}.
Json service_refusal(std::string_view error, std::string_view message);

// Whether `account` is written as an account can be: a uid in decimal or a SID ("S-1-5-...").
bool is_account_text(std::string_view account);

// The answer line (with its newline) to one request line (without it), made on `connection`.
std::string answer_service_line(std::string_view line, const ServiceCaller& caller,
                                ServiceDesk& desk, std::uint64_t connection = 0);

// A refusal line that answers no particular request: "too_long", "slow", "busy".
std::string service_refusal_line(std::string_view error, std::string_view message);

// What to send back on a connection, and whether to close it afterwards.
struct ServiceReply {
    std::string bytes;
    bool close = false;
};

// Every open connection of the channel: who is on it, the part of a line that came so far and
// when its line is due. The channel's transport moves the bytes; this decides what they mean,
// so that the bounds hold the same on every system. Times are seconds of a monotonic clock.
class ServiceConnections {
public:
    explicit ServiceConnections(ServiceDesk& desk);

    // A caller connected: the connection's number, or nothing with `refusal` filled when the
    // caller (or everybody) has too many open already.
    std::optional<std::uint64_t> open(const ServiceCaller& caller, std::int64_t now,
                                      ServiceReply& refusal);
    ServiceReply receive(std::uint64_t connection, std::string_view bytes, std::int64_t now);
    // The connections whose line is overdue, each with its refusal; they are closed here.
    std::vector<std::pair<std::uint64_t, ServiceReply>> overdue(std::int64_t now);
    void close(std::uint64_t connection);
    std::size_t size() const { return connections_.size(); }

private:
    struct Connection {
        ServiceCaller caller;
        std::string pending;
        std::int64_t due = 0;
    };
    ServiceDesk& desk_;
    std::map<std::uint64_t, Connection> connections_;
    std::uint64_t next_ = 1;
};

}  // namespace core
