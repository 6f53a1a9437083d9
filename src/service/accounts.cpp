// The protected accounts: their folders of the store, the password and its waits, the tokens,
// and the copy each account may read. Every operation answers for itself; nothing it meets
// (a file that cannot be written, a damaged record) ends the service.
#include <filesystem>
#include <ostream>

#include "core/base/text.h"
#include "core/files/admin_override.h"
#include "core/files/holiday_file.h"
#include "core/files/usage.h"
#include "core/service/password_record.h"
#include "platform/clocks.h"
#include "platform/crypto.h"
#include "platform/service_store.h"
#include "service/service.h"

namespace service {
namespace {

using core::Json;

// Operations add their own members to this object before they answer; `save` and `set_password`
// return it bare.
Json done() {
    return {{"ok", true}};
}

Json not_protected() {
    return core::service_refusal("not_protected", "the account is not protected");
}

// The client gets this general text alone. The cause is written to the log by the operation before
// it returns this.
Json store_failure() {
    return core::service_refusal("store", "the service cannot keep the account's files");
}

}  // namespace

// The order of the tests is the access rule. Confirming, proposing, protecting and unprotecting
// come first because they must not depend on the account being protected already. From `unlock` to
// `heartbeat` an account must be protected but no token is asked for, and what follows
// `refuse_token` needs both. Where a new operation is placed therefore decides what it demands of
// its caller.
core::Json Service::carry_out(const core::ServiceRequest& request, const core::ServiceCaller&,
                              std::uint64_t connection) {
    // A request that carries a proposal's id goes to `confirm` whatever its op, so this test has
    // to stand before the tests of `protect` and `unprotect`.
    if (!request.proposal.empty()) {
        return confirm(request);
    }
    if (request.op == "propose") {
        return propose(request);
    }
    if (request.op == "protect") {
        return protect(request);
    }
    if (request.op == "unprotect") {
        return unprotect(request);
    }
    if (!is_protected(request.account)) {
        return not_protected();
    }
    if (request.op == "unlock") {
        return unlock(request, connection);
    }
    if (request.op == "read") {
        return read(request);
    }
    if (request.op == "report") {
        return report(request, connection);
    }
    if (request.op == "claim") {
        return claim(request, connection);
    }
    if (request.op == "heartbeat") {
        return heartbeat(request, connection);
    }
    if (std::optional<Json> refused = refuse_token(request, connection)) {
        return *refused;
    }
    if (request.op == "save") {
        return save(request);
    }
    if (request.op == "set_password") {
        return set_password(request);
    }
    // Reached by any op not matched above, so a new operation needs its own test before this line
    // or it would be carried out as a grant.
    return grant(request);
}

// Nothing means that the token holds and the operation may go on. The refusals share the code
// "bad_token" and differ only in their message, so a client can treat them all as a reason to
// unlock again.
std::optional<core::Json> Service::refuse_token(const core::ServiceRequest& request,
                                                std::uint64_t connection) {
    // The token is checked against the account and the connection it was issued for in `unlock`,
    // with the same monotonic clock that was read there.
    switch (tokens_.use(request.token, request.account, connection, monotonic_seconds())) {
        case core::TokenCheck::Valid:
            return std::nullopt;
        case core::TokenCheck::Expired:
            return core::service_refusal("bad_token", "the token has expired: unlock again");
        case core::TokenCheck::OtherAccount:
            return core::service_refusal("bad_token", "the token is for another account");
        case core::TokenCheck::OtherConnection:
            return core::service_refusal("bad_token", "the token was given on another connection");
        case core::TokenCheck::Unknown:
            break;
    }
    return core::service_refusal("bad_token", "no such token: unlock first");
}

// ---- The account's files ----

platform::Path Service::account_folder(const std::string& account) const {
    // The account's text is a uid or a SID (the protocol lets nothing else through): never a
    // path of its own.
    return platform::service_store_folder() / platform::path_from_utf8(account);
}

// The folder is prepared on each write, so the first file of a new account needs no separate step.
// On failure `error` already names the path, and callers can log it as it stands.
bool Service::write_account_file(const std::string& account, std::string_view name,
                                 std::string_view bytes, std::string& error) {
    const platform::Path folder = account_folder(account);
    const platform::StoreFolderCheck checked =
        platform::prepare_store_folder(folder, platform::StoreFolderAccess::Private);
    if (!checked.ok) {
        error =
            "the folder " + platform::path_to_utf8(folder) + " cannot be made: " + checked.error;
        return false;
    }
    const platform::Path file = folder / platform::path_from_utf8(name);
    if (!platform::write_store_file(file, bytes, error)) {
        error = platform::path_to_utf8(file) + ": " + error;
        return false;
    }
    return true;
}

// Nothing can mean a file that is not there or one that could not be read; only a failure that
// comes with an error text is logged. Callers get no other sign of the difference and go on as if
// the file were absent.
std::optional<std::string> Service::read_account_file(const std::string& account,
                                                      std::string_view name) {
    const platform::Path file = account_folder(account) / platform::path_from_utf8(name);
    std::string error;
    std::optional<std::string> text = platform::read_store_file(file, error);
    if (!error.empty()) {
        log_ << "ormelin-service: " << platform::path_to_utf8(file) << " cannot be read: " << error
             << std::endl;
    }
    return text;
}

// `request.settings` must be set, since it is read without a test. Holidays are optional: a
// request without them leaves the stored holiday file untouched and still counts as written.
bool Service::write_settings(const core::ServiceRequest& request, std::string& error) {
    if (!write_account_file(request.account, core::SETTINGS_FILE_NAME,
                            core::settings_file_text(*request.settings), error)) {
        return false;
    }
    return !request.holidays ||
           write_account_file(request.account, core::ACCOUNT_HOLIDAY_FILE,
                              core::holiday_file_bytes(*request.holidays), error);
}

core::ClockReading Service::account_clock(const std::string& account) {
    // In the zone the account's rules were set in, as its Kivo reads them: a grant's end, a
    // record's time and the day mean the same moment to both, whatever zone the system has now.
    const auto zone = read_account_file(account, core::ACCOUNT_ZONE_FILE);
    // A zone file that is missing and one that does not parse end in the same fallback.
    return core::in_zone(clock_.read(), zone ? core::parse_zone_file(*zone).value_or("") : "");
}

// Reads the whole history, lets `change` edit it in memory, prunes it and writes it back. Nothing
// is returned, because a history that cannot be kept must not stop the operation that reports to
// it; failures go to the log. An account without a history file starts with an empty one.
void Service::record_history(const std::string& account,
                             const std::function<void(core::History&)>& change) {
    const std::optional<std::string> text = read_account_file(account, core::HISTORY_FILE);
    core::HistoryReading reading;
    if (text) {
        reading = core::read_history(*text, account_clock(account).offset);
    }
    if (!reading.problem.empty()) {
        // The service's own file, which no user can write: left for whoever looks into it.
        log_ << "ormelin-service: the history of " << account
             << " is damaged and was left as it is: " << reading.problem << std::endl;
        return;
    }
    change(reading.history);
    // Pruned after the change, so that days just merged in are measured against the limit too,
    // counted from the account's own today.
    core::prune_history(reading.history, account_now(account).date());
    std::string error;
    if (!write_account_file(account, core::HISTORY_FILE, core::history_text(reading.history),
                            error)) {
        log_ << "ormelin-service: " << error << std::endl;
    }
}

// Builds the copy from the store's files and the set of protected accounts, not from the request.
// It must therefore be called after both are up to date, or the account would read the old state.
// An account that is not protected gets a copy with little more than that fact and the day, which
// replaces the fuller one it had before.
void Service::write_copy(const std::string& account) {
    const std::optional<platform::Path> copies = platform::service_copies_folder();
    if (!copies) {
        return;
    }
    core::AccountCopy copy;
    copy.is_protected = is_protected(account);
    const core::LocalDateTime now = account_now(account);
    copy.today = now.date();
    if (copy.is_protected) {
        if (const auto text = read_account_file(account, core::SETTINGS_FILE_NAME)) {
            core::Settings settings;
            std::string error;
            // Settings that cannot be read are left out of the copy, and the other members are
            // still filled in.
            if (core::read_settings(*text, settings, core::SettingsReader::SettingsApp, error)) {
                copy.settings = std::move(settings);
            }
        }
        if (const auto text = read_account_file(account, core::ACCOUNT_HOLIDAY_FILE)) {
            copy.holidays = std::string(core::without_utf8_bom(*text));
        }
        if (const auto text = read_account_file(account, core::ACCOUNT_ZONE_FILE)) {
            copy.zone = core::parse_zone_file(*text).value_or(std::string());
        }
        if (const auto text = read_account_file(account, core::AVAILABLE_TIME_USAGE_FILE)) {
            copy.used_seconds_today =
                core::used_seconds(core::read_usage_state(*text), core::date_text(copy.today));
        }
        if (const auto text = read_account_file(account, core::ADMIN_OVERRIDE_FILE)) {
            const std::optional<core::AdminOverride> permission = core::read_admin_override(*text);
            // A permission is over at the very second it ends: one until 18:00:00 is copied at
            // 17:59:59 and left out at 18:00:00.
            if (permission && permission->until > now) {
                copy.permission = permission;
            }
        }
    }
    const platform::Path file = *copies / platform::path_from_utf8(account + ".json");
    std::string error;
    if (!platform::write_store_file_readable_by(file, core::account_copy_text(copy), account,
                                                error)) {
        log_ << "ormelin-service: the copy " << platform::path_to_utf8(file)
             << " cannot be written: " << error << std::endl;
    }
}

// ---- Protecting ----

core::Json Service::protect(const core::ServiceRequest& request) {
    std::string error;
    const std::optional<core::PasswordRecord> record =
        core::new_password_record(request.password, &error);
    // The chain stops at the first step that fails, with that step's reason in `error`, and the
    // record is dereferenced only once it exists. The system's zone is read at this moment and
    // stored, and `account_clock` reads the account's times in it from then on. The files come
    // before the entry in the state, so a newly protected account is not listed before it has a
    // password to unlock it.
    const bool kept =
        record && write_settings(request, error) &&
        write_account_file(request.account, core::PASSWORD_RECORD_FILE,
                           core::password_record_text(*record), error) &&
        write_account_file(request.account, core::ACCOUNT_ZONE_FILE,
                           core::zone_file_text(platform::system_time_zone_name()), error);
    if (!kept) {
        log_ << "ormelin-service: " << request.account << " cannot be protected: " << error
             << std::endl;
        return store_failure();
    }
    // Asked before the insertion, after which the answer would be yes in either case.
    const bool was_protected = is_protected(request.account);
    state_.protected_accounts.insert(request.account);
    if (!save_state(error)) {
        state_.protected_accounts.erase(request.account);
        log_ << "ormelin-service: " << error << std::endl;
        return store_failure();
    }
    // A new password: whatever the old one opened is closed, and what was proposed before.
    tokens_.revoke_account(request.account);
    proposals_.forget_account(request.account);
    waits_.forget(request.account);
    // The copy is written before the event is queued, so a client that reads it on hearing the
    // event finds the new contents.
    write_copy(request.account);
    push_saved(request.account);
    log_ << "ormelin-service: " << request.account
         << (was_protected ? " was protected anew" : " is protected") << std::endl;
    Json answer = done();
    answer["account"] = request.account;
    answer["protected"] = true;
    return answer;
}

// Safe to repeat: for an account that is not protected nothing is changed, and the answer is the
// same as after a real removal.
core::Json Service::unprotect(const core::ServiceRequest& request) {
    if (is_protected(request.account)) {
        // Taken out of the set first, because `save_state` is given no account and stores what the
        // members hold; if that fails the account is put back. Tokens and the password record are
        // touched only after the save, so a failed attempt leaves the account protected and its
        // password working.
        state_.protected_accounts.erase(request.account);
        std::string error;
        if (!save_state(error)) {
            state_.protected_accounts.insert(request.account);
            log_ << "ormelin-service: " << error << std::endl;
            return store_failure();
        }
        tokens_.revoke_account(request.account);
        waits_.forget(request.account);
        proposals_.forget_account(request.account);
        // Nothing secret stays behind; the settings, usage and history are kept for a later
        // protection.
        std::error_code ignored;
        std::filesystem::remove(account_folder(request.account) / core::PASSWORD_RECORD_FILE,
                                ignored);
        write_copy(request.account);
        push_saved(request.account);
        log_ << "ormelin-service: " << request.account << " is no longer protected" << std::endl;
    }
    Json answer = done();
    answer["account"] = request.account;
    answer["protected"] = false;
    return answer;
}

// The members are present in each case: settings and holidays are null where nothing usable is
// stored, while the zone is a text even then. Settings that no longer parse look the same to the
// client as settings that were never there.
core::Json Service::protected_status(const std::string& account) {
    Json members = Json::object();
    members["settings"] = nullptr;
    if (const auto text = read_account_file(account, core::SETTINGS_FILE_NAME)) {
        core::Settings settings;
        std::string error;
        if (core::read_settings(*text, settings, core::SettingsReader::SettingsApp, error)) {
            members["settings"] = core::settings_file_data(settings);
        }
    }
    const auto holidays = read_account_file(account, core::ACCOUNT_HOLIDAY_FILE);
    // A byte order mark at the start of the file would otherwise become part of the text in the
    // answer.
    members["holidays"] = holidays ? Json(std::string(core::without_utf8_bom(*holidays))) : Json();
    // The zone the rules are read in, by Kivo and Ormelin as by the service.
    const auto zone = read_account_file(account, core::ACCOUNT_ZONE_FILE);
    members["zone"] = zone ? core::parse_zone_file(*zone).value_or("") : "";
    return members;
}

// ---- The password ----

core::Json Service::unlock(const core::ServiceRequest& request, std::uint64_t connection) {
    const std::int64_t now = monotonic_seconds();
    // Before the slow hash: a caller that must wait costs the service nothing.
    if (const std::int64_t left = waits_.seconds_left(request.account, now); left > 0) {
        Json refusal = core::service_refusal("wait", "too many wrong passwords: wait");
        refusal["seconds"] = left;
        return refusal;
    }
    const std::optional<std::string> text =
        read_account_file(request.account, core::PASSWORD_RECORD_FILE);
    const std::optional<core::PasswordRecord> record =
        text ? core::parse_password_record(*text) : std::nullopt;
    // A record that cannot be used is the store's failure and not a wrong try, so the waits stay
    // as they are.
    if (!record) {
        log_ << "ormelin-service: the password record of " << request.account
             << " is missing or damaged" << std::endl;
        return store_failure();
    }
    if (!core::password_record_matches(*record, request.password)) {
        // The time after the hash: the wait starts when the answer goes out.
        const core::PasswordWaits::Wrong wrong =
            waits_.wrong(request.account, monotonic_seconds(), account_now(request.account));
        // The history is given the start of the whole burst and its number of tries, not just this
        // one try.
        record_history(request.account, [&](core::History& history) {
            core::record_wrong_passwords(history, wrong.burst_started, wrong.burst_tries);
        });
        Json refusal = core::service_refusal("wrong_password", "the password is wrong");
        // The wait that this wrong try has earned. The refusal given while a wait is running has
        // the code "wait" and puts the time left in "seconds" instead.
        refusal["wait"] = wrong.wait_seconds;
        return refusal;
    }
    // Cleared as soon as the password is known to be right, so a failure to make the token below
    // does not count against the caller.
    waits_.right(request.account);
    std::string error;
    const std::optional<std::string> bytes =
        platform::secure_random_bytes(core::UNLOCK_TOKEN_BYTES, &error);
    if (!bytes) {
        log_ << "ormelin-service: no token can be made: " << error << std::endl;
        return core::service_refusal("failed", "no token can be made");
    }
    const std::string token = platform::base64_url_no_padding(*bytes);
    // The clock is read again, since `now` was taken before the hash and would shorten the token's
    // life by the time that took. The token is tied to this connection, so a client that
    // reconnects must unlock again.
    tokens_.issue(token, request.account, connection, monotonic_seconds());
    Json answer = done();
    answer["token"] = token;
    answer["idle_seconds"] = core::TOKEN_IDLE_SECONDS;
    answer["life_seconds"] = core::TOKEN_LIFE_SECONDS;
    return answer;
}

core::Json Service::set_password(const core::ServiceRequest& request) {
    std::string error;
    const std::optional<core::PasswordRecord> record =
        core::new_password_record(request.password, &error);
    // A record that could not be made ends the test before it is dereferenced. Returning here
    // leaves the tokens alone, as the change did not go through.
    if (!record || !write_account_file(request.account, core::PASSWORD_RECORD_FILE,
                                       core::password_record_text(*record), error)) {
        log_ << "ormelin-service: the password of " << request.account
             << " cannot be changed: " << error << std::endl;
        return store_failure();
    }
    // Every token of the old password ends, the caller's own too.
    tokens_.revoke_account(request.account);
    core::HistoryEvent changed;
    changed.at = account_now(request.account);
    changed.kind = std::string(core::HISTORY_PASSWORD_SET);
    record_history(request.account,
                   [&](core::History& history) { core::add_history_event(history, changed); });
    // No copy is written and no event queued, for nothing in the copy depends on the password.
    return done();
}

// ---- Settings, permission and what an account may read ----

core::Json Service::save(const core::ServiceRequest& request) {
    std::string error;
    if (!write_settings(request, error)) {
        log_ << "ormelin-service: the settings of " << request.account
             << " cannot be saved: " << error << std::endl;
        return store_failure();
    }
    // A save ends every temporary state, the permission too, as the resume request of an
    // unprotected account does.
    std::error_code ignored;
    // Having no permission to remove is the usual case and not an error. The removal comes before
    // `write_copy`, which would otherwise find the file and carry the ended permission into the
    // new copy.
    std::filesystem::remove(account_folder(request.account) / core::ADMIN_OVERRIDE_FILE, ignored);
    write_copy(request.account);
    push_saved(request.account);
    return done();
}

core::Json Service::grant(const core::ServiceRequest& request) {
    // As the administrator menu of the countdown grants: minutes from now, or until midnight.
    const core::LocalDateTime now = account_now(request.account);
    // With 30 minutes granted at 17:45 the permission is timed and ends at 18:15; with 0 it runs
    // to the next midnight of the account's clock.
    const bool timed = request.grant_minutes > 0;
    const core::LocalDateTime until =
        timed ? now.plus_minutes(request.grant_minutes) : now.next_midnight();
    const std::string_view mode =
        timed ? core::ADMIN_OVERRIDE_MODE_TIMED : core::ADMIN_OVERRIDE_MODE_UNTIL_MIDNIGHT;
    // Recorded as the menu records it, so that Kivo finds the grant behind the file.
    core::HistoryEvent granted;
    // The same reading of the clock serves the event and the end, so the two lie exactly the
    // granted minutes apart.
    granted.at = now;
    granted.kind = std::string(core::HISTORY_PERMISSION);
    granted.detail = std::string(mode);
    granted.until = until;
    record_history(request.account,
                   [&](core::History& history) { core::add_history_event(history, granted); });
    std::string error;
    if (!write_account_file(request.account, core::ADMIN_OVERRIDE_FILE,
                            core::admin_override_text(until, mode), error)) {
        log_ << "ormelin-service: the permission of " << request.account
             << " cannot be written: " << error << std::endl;
        return store_failure();
    }
    write_copy(request.account);
    push_saved(request.account);
    Json answer = done();
    answer["mode"] = mode;
    answer["until"] = until.iso_seconds();
    return answer;
}

// Answers one of three questions: "usage", "permission", or the history for any other value of
// `what`. It changes nothing in the store.
core::Json Service::read(const core::ServiceRequest& request) {
    Json answer = done();
    answer["what"] = request.what;
    if (request.what == "usage") {
        const auto text = read_account_file(request.account, core::AVAILABLE_TIME_USAGE_FILE);
        answer["dates"] = text ? core::read_usage_state(*text).dates : Json::object();
        return answer;
    }
    if (request.what == "permission") {
        const auto text = read_account_file(request.account, core::ADMIN_OVERRIDE_FILE);
        const auto permission = text ? core::read_admin_override(*text) : std::nullopt;
        // The permission is given as it is stored, even when its end has passed, unlike in
        // `write_copy`. The reader has to compare "until" with the time itself.
        answer["permission"] = permission ? Json{{"mode", permission->mode},
                                                 {"until", permission->until.iso_seconds()}}
                                          : Json();
        return answer;
    }
    // The history, a day at a time: one answer stays far below what a client reads at once.
    const auto text = read_account_file(request.account, core::HISTORY_FILE);
    const core::ClockReading clock = account_clock(request.account);
    const core::HistoryReading reading =
        text ? core::read_history(*text, clock.offset) : core::HistoryReading{};
    // A missing file is an empty history and is answered as such; only a damaged one is refused.
    if (!reading.problem.empty()) {
        return core::service_refusal("store", "the history cannot be read");
    }
    const std::string day = core::date_text(request.day.value_or(clock.local().date()));
    // The day's entry in the history file's own form.
    const Json file = Json::parse(core::history_text(reading.history));
    const auto& days = reading.history.days;
    answer["day"] = day;
    // A day without an entry is answered with zero seconds and no events, so the client need not
    // treat it apart.
    answer["history"] =
        file["days"].value(day, Json{{"used_seconds", 0}, {"events", Json::array()}});
    // The neighbours are found even if the day itself has no entry. With entries for the 1st, 4th
    // and 9th, asking for the 4th gives the 1st and the 9th, and asking for the 5th gives the 4th
    // and the 9th. In an empty history both bounds are the end, which is also the beginning, and
    // both answers are null.
    const auto later = days.upper_bound(day);
    const auto at_or_after = days.lower_bound(day);
    // The beginning has to be ruled out first, as there is no element before it to step back to.
    answer["earlier"] = at_or_after == days.begin() ? Json() : Json(std::prev(at_or_after)->first);
    answer["later"] = later == days.end() ? Json() : Json(later->first);
    // Kivo's last sign of life, which the settings application tells the parent.
    answer["heartbeat"] = file.value("heartbeat", Json());
    return answer;
}

core::Json Service::report(const core::ServiceRequest& request, std::uint64_t connection) {
    // Each report replaces the connection's entry, with the time it came in. `push_saved` finds
    // the connections of an account through these entries. It is set before the files are touched,
    // so it stands even if the usage cannot be written.
    watchers_[connection] = {request.account, request.countdown, request.locked,
                             monotonic_seconds()};
    const core::LocalDateTime now = account_now(request.account);
    // The usage only grows: what a report says below the store's count is a Kivo that missed
    // some of it, never time given back.
    const auto text = read_account_file(request.account, core::AVAILABLE_TIME_USAGE_FILE);
    core::UsageState usage = text ? core::read_usage_state(*text) : core::UsageState{};
    bool grew = false;
    for (const auto& [date, seconds] : request.usage.dates.items()) {
        // Dates are compared as texts, which relies on `date_text` giving a form that sorts as the
        // calendar does.
        if (date > now.date_text()) {
            continue;  // a day the service's clock has not reached
        }
        const long long kept = core::used_seconds(usage, date);
        // The larger count wins. With 3600 seconds in the store, a report of 3000 changes nothing
        // and one of 3900 raises the count to 3900.
        if (seconds.get<long long>() > kept) {
            usage.dates[date] = seconds.get<long long>();
            grew = true;
        }
    }
    // The file is rewritten only when some day's count rose, so repeated reports with the same
    // numbers cost no write.
    if (grew) {
        core::cleanup_usage(usage, now.date());
        std::string error;
        if (!write_account_file(request.account, core::AVAILABLE_TIME_USAGE_FILE,
                                core::usage_state_text(usage), error)) {
            log_ << "ormelin-service: the usage of " << request.account
                 << " cannot be written: " << error << std::endl;
            return store_failure();
        }
    }
    // A heartbeat is enough to be merged without any new day, but a report with neither leaves the
    // history file alone.
    if (!request.news.days.empty() || request.news.heartbeat) {
        record_history(request.account,
                       [&](core::History& history) { core::merge_history(history, request.news); });
    }
    // Only the usage matters to the copy here, since the history is no part of it.
    if (grew) {
        write_copy(request.account);
    }
    // The day as the store counts it, the service's own count included: Kivo goes on from there.
    Json answer = done();
    answer["dates"] = usage.dates;
    return answer;
}

// Only queues the event; nothing is sent from here. The line says that something was saved but not
// what, so the receiver has to fetch the new state itself. The JSON is dumped without line breaks,
// which lets the newline at its end mark the end of the message.
void Service::push_saved(const std::string& account) {
    const std::string line = core::Json({{"version", core::SERVICE_PROTOCOL_VERSION},
                                         {"event", core::SERVICE_SAVED_EVENT}})
                                 .dump() +
                             "\n";
    // An account may have several connections open, and each of them gets its own entry in the
    // queue.
    for (const auto& [connection, watcher] : watchers_) {
        if (watcher.account == account) {
            pushes_.emplace_back(connection, line);
        }
    }
}

}  // namespace service
