// The watch over protected sessions: which Kivo is each session's own, decided by the calling
// process and never by a name a user could hold, and what the service does when a session has
// no live Kivo. The decisions are the core's (core::KivoWatch); here they meet the system.
#include <algorithm>
#include <ostream>

#include "core/base/text.h"
#include "core/files/admin_override.h"
#include "core/files/history.h"
#include "core/files/usage.h"
#include "core/rules/holidays.h"
#include "core/rules/schedule.h"
#include "core/rules/settings.h"
#include "core/service/protected_account.h"
#include "core/service/use_count.h"
#include "service/service.h"

namespace service {
namespace {

using core::Json;

Json done_with_one(bool one) {
    return {{"ok", true}, {"one", one}};
}

}  // namespace

void Service::hold_caller(std::uint64_t connection, std::int64_t process) {
    if (process <= 0) {
        return;
    }
    // Taken at once, while the process that connected is certainly the one with this id.
    std::string error;
    if (std::unique_ptr<platform::HeldProcess> held = platform::hold_process(process, error)) {
        processes_.emplace(connection, std::move(held));
    }
}

core::KivoProcessFacts Service::facts_of(std::uint64_t connection) {
    const auto found = processes_.find(connection);
    if (found == processes_.end()) {
        return {};
    }
    platform::HeldProcess& process = *found->second;
    const bool running = process.running();
    return {running, running && process.stopped()};
}

core::KivoWatch::Facts Service::facts() {
    return [this](std::uint64_t connection) { return facts_of(connection); };
}

Json Service::claim(const core::ServiceRequest& request, std::uint64_t connection) {
    const auto held = processes_.find(connection);
    if (held == processes_.end() || !held->second->running()) {
        return core::service_refusal("forbidden", "the calling process cannot be told");
    }
    platform::HeldProcess& process = *held->second;
    const std::optional<platform::Path> program = process.executable();
    if (!program || !platform::same_executable(*program, platform::monitor_beside_service())) {
        return core::service_refusal("forbidden", "only the installed Kivo may claim a session");
    }
    const std::string session = process.session();
    std::string error;
    const auto sessions = platform::list_graphical_sessions(error);
    const platform::GraphicalSession* found = nullptr;
    if (sessions && !session.empty()) {
        for (const platform::GraphicalSession& listed : *sessions) {
            if (listed.id == session && listed.account == request.account) {
                found = &listed;
            }
        }
    }
    if (found == nullptr) {
        return core::service_refusal("no_session",
                                     "the caller is in no graphical session of its account");
    }
    sessions_seen_[session] = *found;
    const std::int64_t now = monotonic_seconds();
    std::optional<std::uint64_t> displaced;
    const bool one =
        watch_.claim({session, request.account}, connection, now, facts(), displaced);
    if (one) {
        log_ << "ormelin-service: Kivo " << process.id() << " is the one of session " << session
             << std::endl;
    }
    if (displaced) {
        end_kivo(*displaced, "it no longer answered and another took its place");
    }
    record_gaps(watch_.take_gaps(), now);
    if (one && !request.kept_out.empty()) {
        log_ << "ormelin-service: Kivo of session " << session << " found its "
             << request.kept_out << " held by another process" << std::endl;
        record_history(request.account, [&](core::History& history) {
            core::add_history_event(history, {account_now(request.account), std::string(core::HISTORY_KEPT_OUT),
                                              request.kept_out, {}, std::nullopt});
        });
    }
    return done_with_one(one);
}

Json Service::heartbeat(const core::ServiceRequest& request, std::uint64_t connection) {
    const bool claimed = watch_.session_of(connection).has_value();
    const std::int64_t now = monotonic_seconds();
    const bool one = watch_.beat(connection, request.checked_ago, now);
    record_gaps(watch_.take_gaps(), now);
    if (one && !claimed) {
        return core::service_refusal("not_claimed", "claim the session first");
    }
    return done_with_one(one);
}

void Service::end_kivo(std::uint64_t connection, const char* why) {
    const auto found = processes_.find(connection);
    if (found != processes_.end()) {
        log_ << "ormelin-service: Kivo " << found->second->id() << " is ended: " << why
             << std::endl;
        found->second->end();
    }
}

void Service::keep_watch() {
    const std::int64_t now = monotonic_seconds();
    if (!look_soon_ && looked_at_ && now - *looked_at_ < core::WATCH_INTERVAL_SECONDS) {
        return;
    }
    look_soon_ = false;
    looked_at_ = now;
    watch_clocks();
    std::vector<core::WatchedSession> watched;
    if (!state_.protected_accounts.empty()) {
        std::string error;
        const auto sessions = platform::list_graphical_sessions(error);
        if (!sessions) {
            if (!sessions_unknown_) {
                log_ << "ormelin-service: the sessions cannot be listed: " << error << std::endl;
            }
            sessions_unknown_ = true;
            return;  // nothing is started or recorded on what cannot be seen
        }
        sessions_unknown_ = false;
        sessions_seen_.clear();
        for (const platform::GraphicalSession& session : *sessions) {
            if (is_protected(session.account)) {
                watched.push_back({session.id, session.account});
                sessions_seen_[session.id] = session;
            }
        }
    }
    const core::WatchTurn turn = watch_.look(watched, now, facts());
    for (const core::WatchStep& step : turn.steps) {
        switch (step.kind) {
            case core::WatchStep::Kind::Resume:
                if (const auto found = processes_.find(step.connection); found != processes_.end()) {
                    log_ << "ormelin-service: Kivo " << found->second->id() << " of session "
                         << step.session.id << " was stopped and is continued" << std::endl;
                    found->second->resume();
                }
                break;
            case core::WatchStep::Kind::End:
                end_kivo(step.connection, "it was stopped, silent or no longer checking");
                break;
            case core::WatchStep::Kind::Start:
                start_kivo(step.session.id, now);
                break;
        }
    }
    record_gaps(turn.gaps, now);
    judge_sessions(watched, now);
}

std::optional<Service::AccountRules> Service::account_rules(const std::string& account) {
    const std::optional<std::string> text = read_account_file(account, core::SETTINGS_FILE_NAME);
    if (!text) {
        return std::nullopt;
    }
    // Read as Kivo reads it, so that the service restricts exactly when Kivo would.
    AccountRules rules;
    std::string error;
    core::read_settings(*text, rules.settings, core::SettingsReader::Monitor, error);
    rules.schedule = core::Schedule(rules.settings);
    if (const auto calendar = read_account_file(account, core::ACCOUNT_HOLIDAY_FILE)) {
        core::read_holiday_csv(core::without_utf8_bom(*calendar), rules.holidays);
    }
    rules.now = account_now(account);
    const auto usage = read_account_file(account, core::SERVICE_USAGE_FILE);
    rules.usage = usage ? core::read_usage_state(*usage) : core::UsageState{};
    return rules;
}

void Service::count_use(const std::string& account, AccountRules& rules, bool in_use,
                        std::int64_t now) {
    const double seconds = use_count_.look(account, in_use,
                                           rules.schedule.budget_counts(rules.now, rules.holidays), now);
    if (seconds <= 0.0) {
        return;
    }
    const std::string today = rules.now.date_text();
    core::cleanup_usage(rules.usage, rules.now.date());
    core::book_seconds(rules.usage, today, seconds);
    std::string error;
    if (!write_account_file(account, core::SERVICE_USAGE_FILE, core::usage_state_text(rules.usage),
                            error)) {
        log_ << "ormelin-service: the count of " << account << "'s use cannot be written: " << error
             << std::endl;
        return;
    }
    // What Ormelin shows and Kivo goes on from is never less than what the service counted.
    const auto shown_text = read_account_file(account, core::AVAILABLE_TIME_USAGE_FILE);
    core::UsageState shown = shown_text ? core::read_usage_state(*shown_text) : core::UsageState{};
    const long long counted = core::used_seconds(rules.usage, today);
    if (counted > core::used_seconds(shown, today)) {
        shown.dates[today] = counted;
        core::cleanup_usage(shown, rules.now.date());
        if (write_account_file(account, core::AVAILABLE_TIME_USAGE_FILE, core::usage_state_text(shown),
                               error)) {
            write_copy(account);
        }
    }
}

core::LastResortFacts Service::restriction_facts(const std::string& account,
                                                 const AccountRules& rules, std::int64_t now) {
    core::LastResortFacts facts;
    const core::LocalDateTime wall = rules.now;
    const long long used = core::used_seconds(rules.usage, wall.date_text());
    const std::string_view reason = rules.schedule.restriction_reason(wall, rules.holidays, [&] {
        const std::optional<long long> left =
            rules.schedule.budget_seconds_left(wall, used, rules.holidays);
        return left && *left == 0;
    });
    if (reason.empty()) {
        return facts;
    }
    // A permission the service granted allows the time.
    if (const auto permission = read_account_file(account, core::ADMIN_OVERRIDE_FILE)) {
        if (const auto granted = core::read_admin_override(*permission); granted && granted->until > wall) {
            return facts;
        }
    }
    facts.restricted = true;
    facts.unlocked = tokens_.unlocked(account, now);
    facts.action = rules.settings.lock_action.action_type;
    facts.countdown_seconds = rules.settings.countdown_seconds;
    facts.grace_seconds =
        rules.settings.login_grace_enabled ? rules.settings.login_grace_seconds_in_use() : 0;
    return facts;
}

void Service::judge_sessions(const std::vector<core::WatchedSession>& watched, std::int64_t now) {
    std::map<std::string, std::vector<const platform::GraphicalSession*>> by_account;
    for (const core::WatchedSession& session : watched) {
        by_account[session.account].push_back(&sessions_seen_.at(session.id));
    }
    std::vector<std::string> ids;
    std::vector<std::string> accounts;
    const auto utc = std::chrono::floor<std::chrono::seconds>(clock_.read().utc);
    for (const auto& [account, sessions] : by_account) {
        accounts.push_back(account);
        std::optional<AccountRules> rules = account_rules(account);
        if (!rules) {
            continue;
        }
        const bool in_use = std::any_of(sessions.begin(), sessions.end(), [](const auto* seen) {
            return seen->active && !seen->locked;
        });
        count_use(account, *rules, in_use, now);
        const core::LastResortFacts restriction = restriction_facts(account, *rules, now);
        for (const platform::GraphicalSession* seen : sessions) {
            ids.push_back(seen->id);
            core::LastResortFacts facts = restriction;
            if (seen->started) {
                facts.session_age = (utc - *seen->started).count();
            }
            facts.unwatched_since = watch_.unwatched_since(seen->id);
            facts.locked = seen->locked;
            facts.suspended = suspended_;
            take_last_resort(*seen, last_resort_.look(seen->id, facts, now));
        }
    }
    last_resort_.keep_only(ids);
    use_count_.keep_only(accounts);
}

void Service::take_last_resort(const platform::GraphicalSession& seen, core::LastResortStep step) {
    if (step == core::LastResortStep::Nothing) {
        return;
    }
    const bool lock = step == core::LastResortStep::Lock;
    std::string error;
    const bool done = lock ? platform::lock_session(seen, error) : platform::end_session(seen, error);
    log_ << "ormelin-service: a restriction applies in session " << seen.id
         << " and Kivo did not act: the session is " << (lock ? "locked" : "ended")
         << (done ? "" : " (refused: " + error + ")") << std::endl;
    record_history(seen.account, [&](core::History& history) {
        core::add_history_event(
            history, {account_now(seen.account),
                      std::string(lock ? core::HISTORY_SERVICE_LOCKED : core::HISTORY_SERVICE_LOGGED_OUT),
                      {}, done ? "ok" : error, std::nullopt});
    });
}

void Service::watch_clocks() {
    // The clocks as the service reads them, whatever a program of a session was started with:
    // a clock set ahead or back, or another zone, is told in every protected account's history.
    const core::ClockReading reading = clock_.read();
    // The clock that goes on through a suspend ran ahead of the one that stops: the PC slept.
    suspended_ = clock_seen_ && (reading.since_boot - clock_seen_->since_boot) -
                                        (reading.monotonic - clock_seen_->monotonic) >
                                    std::chrono::seconds(5);
    if (clock_seen_) {
        for (const core::HistoryEvent& event : core::clock_events_between(*clock_seen_, reading)) {
            log_ << "ormelin-service: " << event.kind << " " << event.detail << " "
                 << event.outcome << std::endl;
            for (const std::string& account : state_.protected_accounts) {
                // At the same moment, told in the account's zone as its other records are.
                core::HistoryEvent told = event;
                told.at = event.at.plus_seconds(
                    static_cast<double>((account_clock(account).offset - reading.offset).count()));
                record_history(account,
                               [&](core::History& history) { core::add_history_event(history, told); });
            }
        }
    }
    clock_seen_ = reading;
}

void Service::start_kivo(const std::string& session, std::int64_t now) {
    const auto found = sessions_seen_.find(session);
    if (found == sessions_seen_.end()) {
        return;
    }
    const platform::MonitorStart start =
        platform::start_monitor_in_session(found->second, platform::monitor_beside_service());
    if (start.started) {
        log_ << "ormelin-service: Kivo is started in session " << session << std::endl;
    } else if (!start.waiting) {
        log_ << "ormelin-service: Kivo cannot be started in session " << session << ": "
             << start.error << std::endl;
    }
    watch_.start_done(session, start.started, start.waiting, now);
}

void Service::record_gaps(const std::vector<core::WatchGap>& gaps, std::int64_t now) {
    for (const core::WatchGap& gap : gaps) {
        record_gap(gap, now);
    }
}

void Service::record_gap(const core::WatchGap& gap, std::int64_t now) {
    // Measured on the clock nobody can set; told in the wall clock's time of now.
    const core::LocalDateTime wall = account_now(gap.account);
    const core::LocalDateTime from = wall.plus_seconds(static_cast<double>(gap.since - now));
    const core::LocalDateTime until = wall.plus_seconds(static_cast<double>(gap.until - now));
    log_ << "ormelin-service: account " << gap.account << " had no live Kivo from "
         << from.iso_seconds() << " to " << until.iso_seconds() << " (" << gap.cause << ")"
         << std::endl;
    record_history(gap.account, [&](core::History& history) {
        core::add_history_event(history,
                                {from, std::string(core::HISTORY_GAP), gap.cause, {}, until});
    });
}

}  // namespace service
