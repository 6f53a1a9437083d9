/*
 * Turns one request line into one answer line and keeps the bounds on the connections that carry
 * them. Bytes enter through ServiceConnections::receive, which gathers them into lines and hands
 * each whole line to answer_service_line. There the JSON's form, the version, the caller's right
 * to the account and the operation's members are checked in that order, and only a request that
 * passed reaches the desk. The connections share one clock given by the caller as `now`, so open,
 * receive and overdue must be given times of the same clock.
 */
#include "core/service/service_protocol.h"

#include <algorithm>

#include "core/service/password_record.h"
#include "core/service/protected_account.h"
#include "core/service/unlocking.h"

namespace core {
namespace {

// Nothing a request holds goes deeper than this: the request, its settings, their rules, a
// rule, its days, and one level to spare.
constexpr std::size_t REQUEST_NESTING = 6;

// The length of a token's text: 32 bytes in URL-safe Base64.
constexpr std::size_t TOKEN_TEXT_LENGTH = (UNLOCK_TOKEN_BYTES * 4 + 2) / 3;
// 16 bytes make 22 characters, (16 * 4 + 2) / 3, rounded up and without padding.
constexpr std::size_t PROPOSAL_TEXT_LENGTH = (SERVICE_PROPOSAL_BYTES * 4 + 2) / 3;

bool is_administrator_op(std::string_view op) {
    return std::find(std::begin(SERVICE_ADMINISTRATOR_OPS), std::end(SERVICE_ADMINISTRATOR_OPS),
                     op) != std::end(SERVICE_ADMINISTRATOR_OPS);
}

// "version" is missing here because answer_service_line answers it earlier. The administrator's
// operations come from their own list, so one added there is known here as well.
bool is_known_op(std::string_view op) {
    for (const std::string_view known :
         {"whoami", "status", "unlock", "save", "set_password", "grant", "read", "report", "claim",
          "heartbeat", "propose"}) {
        if (op == known) {
            return true;
        }
    }
    return is_administrator_op(op);
}

bool is_reported_kind(std::string_view kind) {
    return std::find(std::begin(SERVICE_REPORTED_KINDS), std::end(SERVICE_REPORTED_KINDS), kind) !=
           std::end(SERVICE_REPORTED_KINDS);
}

// Kivo's report: {"usage": {"YYYY-MM-DD": seconds, ...}, "history": <a history file's object>,
// "countdown": bool, "locked": bool}, each optional.
std::string read_report(const Json& data, ServiceRequest& request) {
    // A report without usage leaves the request's usage as it was made. The number of dates is
    // bounded before the loop looks at any of them.
    if (const auto usage = data.find("usage"); usage != data.end()) {
        if (!usage->is_object() || usage->size() > SERVICE_REPORT_USAGE_DATES) {
            return "\"usage\" is the usage file's dates";
        }
        for (const auto& [date, seconds] : usage->items()) {
            // The date is parsed as a midnight and written out again: only a text that comes back
            // unchanged is taken, so one day cannot appear under two spellings.
            const auto midnight = LocalDateTime::parse_iso(date + "T00:00:00");
            // The type is asked before the value, since get on a text would throw. An unsigned
            // number too large for long long turns negative and is refused by the same test.
            if (!midnight || midnight->date_text() != date || !seconds.is_number_integer() ||
                seconds.get<long long>() < 0 || seconds.get<long long>() > HISTORY_DAY_SECONDS) {
                return "\"usage\" holds whole seconds of a day by date";
            }
        }
        // Taken over only once every entry has passed, so a refused report leaves no half of its
        // usage in the request.
        request.usage.dates = *usage;
    }
    if (const auto history = data.find("history"); history != data.end()) {
        // In the history file's own form, whose version 2 keeps its heartbeat in UTC.
        if (!history->is_object() || !history->contains("version") ||
            (*history)["version"] != HISTORY_VERSION) {
            return "\"history\" is a history of version 2";
        }
        // The member is written back to text so that the reader of history files checks it, and a
        // report follows the same form as the file.
        HistoryReading reading = read_history(history->dump(), std::chrono::seconds(0));
        if (!reading.problem.empty()) {
            return "\"history\" cannot be read: " + reading.problem;
        }
        // One event of a foreign kind refuses the whole report, not just that event.
        for (const auto& [key, day] : reading.history.days) {
            for (const HistoryEvent& event : day.events) {
                if (!is_reported_kind(event.kind)) {
                    return "\"history\" holds an event only the service records: " + event.kind;
                }
            }
        }
        request.news = std::move(reading.history);
    }
    // Each key is paired with the field it fills. An absent key leaves the field at false.
    for (const auto& [key, out] :
         {std::pair{"countdown", &request.countdown}, std::pair{"locked", &request.locked}}) {
        if (const auto found = data.find(key); found != data.end()) {
            if (!found->is_boolean()) {
                return std::string("\"") + key + "\" is true or false";
            }
            *out = found->get<bool>();
        }
    }
    return {};
}

// Reads the members `op` takes into `request`; the refusal's message when one is missing or
// wrong.
std::string read_members(const Json& data, ServiceRequest& request) {
    // Gives an empty string when the member was read and the refusal's message otherwise. An empty
    // text passes here, so callers that need a length or a fixed word check it themselves.
    const auto text = [&](const char* key, std::string& out) -> std::string {
        const auto found = data.find(key);
        if (found == data.end() || !found->is_string()) {
            return std::string("\"") + key + "\" is a text";
        }
        out = found->get<std::string>();
        return {};
    };
    // A view into request.op, valid as long as nothing below assigns that member.
    const std::string_view op = request.op;
    if (op == "propose") {
        if (text("act", request.act).size() > 0 ||
            (request.act != "protect" && request.act != "unprotect")) {
            return "\"act\" is \"protect\" or \"unprotect\"";
        }
    }
    // The administrator's helper confirms what the account proposed, and sends nothing else.
    const bool confirms = (op == "protect" || op == "unprotect") && data.contains("request");
    // Only the id's length is judged here; whether such a proposal waits is left to the desk.
    // Returning at once means that settings or a password sent along are never read into the
    // request.
    if (confirms) {
        if (text("request", request.proposal).size() > 0 ||
            request.proposal.size() != PROPOSAL_TEXT_LENGTH) {
            return "\"request\" is what propose gave";
        }
        return {};
    }
    // Proposing protection needs the same password and settings as protecting directly. Proposing
    // to unprotect takes nothing beyond its act, so it passes all the blocks below.
    const bool proposes_protection = op == "propose" && request.act == "protect";
    const bool takes_token = op == "save" || op == "set_password" || op == "grant";
    const bool takes_password =
        op == "unlock" || op == "set_password" || op == "protect" || proposes_protection;
    const bool takes_settings = op == "save" || op == "protect" || proposes_protection;

    if (takes_token) {
        if (std::string why = text("token", request.token); !why.empty()) {
            return why;
        }
        // A token of 32 bytes is 43 characters long. Any other length is refused for its form,
        // before the desk is asked about it.
        if (request.token.size() != TOKEN_TEXT_LENGTH) {
            return "\"token\" is what unlock gave";
        }
    }
    if (takes_password) {
        if (std::string why = text("password", request.password); !why.empty()) {
            return why;
        }
        // The bound counts bytes, not letters: in UTF-8 an "é" takes two of them.
        if (request.password.empty() || request.password.size() > PASSWORD_MAX_BYTES) {
            return "\"password\" is 1 to 1024 bytes";
        }
    }
    if (takes_settings) {
        const auto found = data.find("settings");
        Settings settings;
        std::string error;
        if (found == data.end()) {
            return "\"settings\" is the settings file's object";
        }
        // Read into a local first, so request.settings is set only when the whole object could be
        // read.
        if (!settings_from_request(*found, settings, error)) {
            return "\"settings\" cannot be read: " + error;
        }
        request.settings = std::move(settings);
        // Holidays may be left out. The field then stays empty, which the desk can tell apart from
        // a holiday file whose text is empty.
        if (const auto holidays = data.find("holidays"); holidays != data.end()) {
            if (!holidays->is_string() ||
                !holidays_from_request(holidays->get_ref<const std::string&>(), error)) {
                return "\"holidays\" is the text of a holiday file: " + error;
            }
            request.holidays = holidays->get<std::string>();
        }
    }
    if (op == "grant") {
        // The number 30 gives 30 minutes and the text "midnight" gives 0. The number 15, the text
        // "30" and 30.0 are refused, as is a missing choice, which is tested before it is looked
        // into.
        const auto choice = data.find("choice");
        const bool minutes =
            choice != data.end() && choice->is_number_integer() &&
            std::find(std::begin(SERVICE_GRANT_MINUTES), std::end(SERVICE_GRANT_MINUTES),
                      *choice) != std::end(SERVICE_GRANT_MINUTES);
        if (!minutes && (choice == data.end() || *choice != "midnight")) {
            return "\"choice\" is 10, 30, 60, 360 or \"midnight\"";
        }
        request.grant_minutes = minutes ? choice->get<int>() : 0;
    }
    if (op == "read") {
        if (text("what", request.what).size() > 0 ||
            (request.what != "usage" && request.what != "permission" &&
             request.what != "history")) {
            return "\"what\" is \"usage\", \"permission\" or \"history\"";
        }
        // A day is accepted with "history" only: for the other two `midnight` stays empty and the
        // request is refused. That test also comes first so that get is not called on something
        // that is no text.
        if (const auto day = data.find("day"); day != data.end()) {
            std::optional<LocalDateTime> midnight;
            if (request.what == "history" && day->is_string()) {
                midnight = LocalDateTime::parse_iso(day->get<std::string>() + "T00:00:00");
            }
            if (!midnight || midnight->date_text() != day->get<std::string>()) {
                return "\"day\" is a date of the history, \"YYYY-MM-DD\"";
            }
            request.day = midnight->date();
        }
    }
    if (op == "report") {
        return read_report(data, request);
    }
    // An absent "kept_out" leaves the field empty, which means that no guard was held by another
    // process.
    if (op == "claim") {
        if (const auto kept_out = data.find("kept_out"); kept_out != data.end()) {
            if (!kept_out->is_string() ||
                std::find(std::begin(SERVICE_KEPT_OUT), std::end(SERVICE_KEPT_OUT),
                          kept_out->get<std::string>()) == std::end(SERVICE_KEPT_OUT)) {
                return "\"kept_out\" is \"lock\" or \"name\"";
            }
            request.kept_out = kept_out->get<std::string>();
        }
    }
    // Unlike the claim's member this one is required. The upper bound is 100 years of 365 days,
    // 3,153,600,000 seconds, which no longer fits a signed 32-bit int; hence the LL.
    if (op == "heartbeat") {
        const auto checked_ago = data.find("checked_ago");
        if (checked_ago == data.end() || !checked_ago->is_number_integer() ||
            checked_ago->get<long long>() < 0 ||
            checked_ago->get<long long>() > 100LL * 365 * 24 * 60 * 60) {
            return "\"checked_ago\" is the whole seconds since Kivo's last check";
        }
        request.checked_ago = checked_ago->get<long long>();
    }
    return {};
}

// The start of every answer. A null `id` stands for a request that gave none, or one whose id
// could not be read, and then the member is left out.
Json answer_head(const Json& id) {
    Json answer = {{"version", SERVICE_PROTOCOL_VERSION}};
    if (!id.is_null()) {
        answer["id"] = id;
    }
    return answer;
}

// Without indentation, and with line breaks inside texts escaped, the newline added here is the
// only one, which the framing by lines relies on. Bytes that are not UTF-8 are replaced, where
// dump would otherwise throw.
std::string line_of(const Json& answer) {
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// A "version" refusal also names the version spoken here, so a caller of another version learns it
// from the refusal itself.
std::string refusal(const Json& id, std::string_view error, std::string_view message) {
    Json answer = answer_head(id);
    answer["ok"] = false;
    answer["error"] = error;
    answer["message"] = message;
    if (error == "version") {
        answer["protocol"] = SERVICE_PROTOCOL_VERSION;
    }
    return line_of(answer);
}

}  // namespace

// Judges the spelling alone, not whether the account exists.
bool is_account_text(std::string_view account) {
    const auto digits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Ten digits are enough for the largest 32-bit uid, 4294967295.
    if (digits(account)) {
        return account.size() <= 10;
    }
    // S-<revision>-<authority>(-<sub authority>)*, at most 15 sub authorities.
    if (!account.starts_with("S-") || account.size() > 200) {
        return false;
    }
    // Counts the numbers after "S-": "S-1-5-18" has three and passes, "S-1-5" has two and does
    // not. "S-1-5-18-" fails on the empty part after its last dash.
    std::size_t parts = 0;
    std::string_view rest = account.substr(2);
    while (true) {
        const std::size_t dash = rest.find('-');
        // On the last part `dash` is npos, and substr then takes all that is left.
        if (!digits(rest.substr(0, dash)) || rest.substr(0, dash).size() > 10) {
            return false;
        }
        ++parts;
        if (dash == std::string_view::npos) {
            break;
        }
        rest = rest.substr(dash + 1);
    }
    // The revision, the authority and 1 to 15 sub authorities make 3 to 17 parts.
    return parts >= 3 && parts <= 17;
}

// Holds neither version nor id, so it has the form that carry_out returns and answer_service_line
// lays over its head.
Json service_refusal(std::string_view error, std::string_view message) {
    return {{"ok", false}, {"error", error}, {"message", message}};
}

std::string service_refusal_line(std::string_view error, std::string_view message) {
    return refusal(nullptr, error, message);
}

// The order of the checks decides which error a caller sees. Until the id has been read, refusals
// go out without one; after that each answer carries it back.
std::string answer_service_line(std::string_view line, const ServiceCaller& caller,
                                ServiceDesk& desk, std::uint64_t connection) {
    // Judged on the raw text, so a request nested too deeply is turned away before a tree is built
    // from it.
    if (json_nested_deeper_than(line, REQUEST_NESTING)) {
        return refusal(nullptr, "not_json", "a request is one JSON object on one line");
    }
    // With exceptions off, text that is not JSON gives a discarded value. That is no object
    // either, so both cases share the refusal below.
    const Json data = Json::parse(line, nullptr, false);
    if (!data.is_object()) {
        return refusal(nullptr, "not_json", "a request is one JSON object on one line");
    }
    Json id = nullptr;
    if (const auto found = data.find("id"); found != data.end()) {
        if (!found->is_number_integer() && !found->is_string()) {
            return refusal(nullptr, "bad_request", "\"id\" is a whole number or a text");
        }
        id = *found;
    }
    const auto op = data.find("op");
    if (op == data.end() || !op->is_string()) {
        return refusal(id, "bad_request", "\"op\" names the operation");
    }
    // The version is asked before anything else, so it is answered whatever version the caller
    // speaks.
    if (*op == "version") {
        Json answer = answer_head(id);
        answer["ok"] = true;
        answer["protocol"] = SERVICE_PROTOCOL_VERSION;
        return line_of(answer);
    }
    const auto version = data.find("version");
    if (version == data.end() || !version->is_number_integer() ||
        *version != SERVICE_PROTOCOL_VERSION) {
        return refusal(id, "version", "this service speaks protocol version 1");
    }

    ServiceRequest request;
    request.op = op->get<std::string>();
    request.account = caller.account;
    // Kept beyond this block, because protect and unprotect must know whether the account was
    // named, not only which one applies.
    const auto named = data.find("account");
    if (named != data.end()) {
        if (!named->is_string() || !is_account_text(named->get_ref<const std::string&>())) {
            return refusal(id, "bad_request", "\"account\" is a uid or a SID");
        }
        request.account = named->get<std::string>();
    }
    // The accounts are compared as texts: to the caller "1000", "01000" is another account.
    if (request.account != caller.account && !caller.administrator) {
        return refusal(id, "forbidden", "only an administrator may ask about another account");
    }
    if (!is_known_op(request.op)) {
        return refusal(id, "unknown_op", "no such operation");
    }
    if (is_administrator_op(request.op)) {
        if (!caller.administrator) {
            return refusal(id, "forbidden", "only an administrator may protect or unprotect");
        }
        // An administrator's act names its account: never the administrator's own by default.
        if (named == data.end()) {
            return refusal(id, "bad_request", "\"account\" names the account");
        }
    }
    // Comes after the checks of rights, so a caller who may not ask is told "forbidden" whatever
    // else its request holds.
    if (const std::string why = read_members(data, request); !why.empty()) {
        return refusal(id, "bad_request", why);
    }

    Json answer = answer_head(id);
    // Answers from the caller as the system knows it, not from request.account: an administrator
    // who names another account still hears about itself.
    if (request.op == "whoami") {
        answer["ok"] = true;
        answer["account"] = caller.account;
        answer["name"] = caller.name;
        answer["administrator"] = caller.administrator;
    } else if (request.op == "status") {
        answer["ok"] = true;
        answer["account"] = request.account;
        answer["protected"] = desk.is_protected(request.account);
        // The desk is asked for settings and holidays only when the account is protected; an
        // ordinary one gets the bare false.
        if (answer["protected"] == true) {
            answer.update(desk.protected_status(request.account));
        }
    } else {
        // update overwrites members of the same name, so what the desk returns must not hold a
        // "version" or "id" of its own.
        answer.update(desk.carry_out(request, caller, connection));
    }
    return line_of(answer);
}

// The desk is kept by reference and must outlive the connections.
ServiceConnections::ServiceConnections(ServiceDesk& desk) : desk_(desk) {}

std::optional<std::uint64_t> ServiceConnections::open(const ServiceCaller& caller, std::int64_t now,
                                                      ServiceReply& refusal) {
    const auto of_caller = std::count_if(connections_.begin(), connections_.end(), [&](auto& c) {
        return c.second.caller.account == caller.account;
    });
    // A caller's eight connections are accepted and the ninth is refused. A refused one is not
    // stored and has no number, so the transport only sends the line and closes.
    if (of_caller >= SERVICE_CONNECTIONS_PER_CALLER ||
        connections_.size() >= static_cast<std::size_t>(SERVICE_CONNECTIONS_IN_ALL)) {
        refusal = {service_refusal_line("busy", "too many connections are open"), true};
        return std::nullopt;
    }
    // Numbers count up from 1 and are not given again after a close, so a late call with an old
    // number cannot reach a newer connection. 0 stays free for answer_service_line's default.
    const std::uint64_t number = next_++;
    connections_.emplace(number, Connection{caller, {}, now + SERVICE_LINE_SECONDS});
    return number;
}

// The bytes may hold part of a line, one line or several; the answers to all whole lines come back
// joined, in their order. The desk must not close this connection while it carries out a request,
// since `c` and `found` are used until the end.
ServiceReply ServiceConnections::receive(std::uint64_t connection, std::string_view bytes,
                                         std::int64_t now) {
    const auto found = connections_.find(connection);
    if (found == connections_.end()) {
        // A number that is not open, such as one overdue has already closed, asks the transport to
        // close.
        return {{}, true};
    }
    Connection& c = found->second;
    ServiceReply reply;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view part = bytes.substr(0, end);
        // The bound holds for the line with its newline, however it arrives in pieces.
        if (c.pending.size() + part.size() + 1 > SERVICE_REQUEST_LIMIT) {
            // 65,535 bytes and the newline just fit; one byte more ends the connection, as the
            // rest of the line could not be told from a new request. Answers to earlier lines in
            // the same bytes are still sent.
            reply.bytes += service_refusal_line("too_long", "a request is at most 64 KB");
            reply.close = true;
            break;
        }
        // An answer at second 100 makes the next line due at 130. A first byte at 120 leaves that
        // as it is, while one at 200, on a connection kept open, moves it to 230.
        if (c.pending.empty() && !part.empty() && now >= c.due) {
            // A kept connection's new line gets its own 30 s from its first byte.
            c.due = now + SERVICE_LINE_SECONDS;
        }
        c.pending.append(part);
        if (end == std::string_view::npos) {
            break;
        }
        // A string that was moved from holds nothing definite, so it is cleared before the next
        // line is gathered in it.
        std::string line = std::move(c.pending);
        c.pending.clear();
        // Lines that end in CR LF are taken as well.
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        reply.bytes += answer_service_line(line, c.caller, desk_, connection);
        c.due = now + SERVICE_LINE_SECONDS;
        bytes.remove_prefix(end + 1);
    }
    if (reply.close) {
        connections_.erase(found);
    }
    return reply;
}

std::vector<std::pair<std::uint64_t, ServiceReply>> ServiceConnections::overdue(std::int64_t now) {
    std::vector<std::pair<std::uint64_t, ServiceReply>> late;
    for (auto it = connections_.begin(); it != connections_.end();) {
        const bool idle = it->second.pending.empty();
        // The desk is asked only about a connection that is both idle and past its time. One with
        // a line begun is closed whatever it holds, so a few bytes cannot keep it open.
        if (now >= it->second.due && !(idle && desk_.keeps_open(it->first, now))) {
            late.push_back(
                {it->first,
                 {service_refusal_line("slow", "a request line takes at most 30 s"), true}});
            // erase gives the next connection, which is why the loop's head does not step on.
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
    return late;
}

void ServiceConnections::close(std::uint64_t connection) {
    // Erasing a number that is gone does nothing, so the transport may also call this after a
    // reply that closed the connection.
    connections_.erase(connection);
}

}  // namespace core
