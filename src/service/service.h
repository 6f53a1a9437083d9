// The system service's heart, the same on every system: its store and the channel's
// conversations. The system's own start-up (a systemd unit, the service control manager) lives
// in main_linux.cpp and main_windows.cpp.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/files/history.h"
#include "core/service/kivo_watch.h"
#include "core/files/usage.h"
#include "core/rules/holidays.h"
#include "core/rules/schedule.h"
#include "core/rules/settings.h"
#include "core/service/last_resort.h"
#include "core/service/use_count.h"
#include "core/service/protected_account.h"
#include "core/service/service_protocol.h"
#include "core/service/service_state.h"
#include "core/service/unlocking.h"
#include "platform/service_channel.h"
#include "platform/session_watch.h"
#include "service/proposals.h"

namespace service {

// Seconds of the clock nobody can set, which the service's waits and tokens count in.
std::int64_t monotonic_seconds();

class Service : public platform::ChannelHandler, public core::ServiceDesk {
public:
    explicit Service(std::ostream& log);

    // Makes sure the store is the system's own (a folder that is not is set aside and made
    // afresh) and reads the state kept there. False with `error` when there is no store.
    bool open_store(std::string& error);

    // Serves the channel until stop() is called; `listening` once callers may connect.
    bool serve(const std::function<void()>& listening, std::string& error);

    // Asks serve() to return, from any thread or a signal handler.
    void stop() { stop_ = true; }

    std::optional<std::uint64_t> opened(const platform::ChannelPeer& peer,
                                        platform::ChannelReply& refusal) override;
    platform::ChannelReply received(std::uint64_t connection, std::string_view bytes) override;
    std::vector<std::pair<std::uint64_t, platform::ChannelReply>> overdue() override;
    std::vector<std::pair<std::uint64_t, std::string>> pushed() override {
        return std::exchange(pushes_, {});
    }
    void closed(std::uint64_t connection) override;
    bool stopping() override { return stop_; }

    bool is_protected(const std::string& account) const override {
        return state_.protected_accounts.contains(account);
    }
    core::Json protected_status(const std::string& account) override;
    core::Json carry_out(const core::ServiceRequest& request, const core::ServiceCaller& caller,
                         std::uint64_t connection) override;
    bool keeps_open(std::uint64_t connection, std::int64_t now) const override {
        // Kivo's connection is where the service tells it of a save: it stays open however long
        // Kivo is silent (a countdown, a PC asleep).
        return tokens_.holds(connection, now) || watchers_.contains(connection) ||
               watch_.session_of(connection).has_value();
    }

private:
    bool save_state(std::string& error);

    // The protected accounts' operations (accounts.cpp), each answering its members.
    core::Json protect(const core::ServiceRequest& request);
    core::Json unprotect(const core::ServiceRequest& request);
    core::Json unlock(const core::ServiceRequest& request, std::uint64_t connection);
    core::Json save(const core::ServiceRequest& request);
    core::Json set_password(const core::ServiceRequest& request);
    core::Json grant(const core::ServiceRequest& request);
    core::Json read(const core::ServiceRequest& request);
    core::Json report(const core::ServiceRequest& request, std::uint64_t connection);
    // The watch over protected sessions (watch.cpp).
    core::Json claim(const core::ServiceRequest& request, std::uint64_t connection);
    core::Json heartbeat(const core::ServiceRequest& request, std::uint64_t connection);
    void hold_caller(std::uint64_t connection, std::int64_t process);
    core::KivoProcessFacts facts_of(std::uint64_t connection);
    core::KivoWatch::Facts facts();
    // Looks at the sessions when it is time to; asked at least once a second.
    void keep_watch();
    void watch_clocks();
    void start_kivo(const std::string& session, std::int64_t now);
    void end_kivo(std::uint64_t connection, const char* why);
    void record_gap(const core::WatchGap& gap, std::int64_t now);
    void record_gaps(const std::vector<core::WatchGap>& gaps, std::int64_t now);
    // A protected account's rules as the service reads them at one look, with its own count.
    struct AccountRules {
        core::Settings settings;
        core::Schedule schedule;
        core::HolidaySet holidays;
        core::LocalDateTime now;
        core::UsageState usage;  // the service's count, not Kivo's reports
    };
    std::optional<AccountRules> account_rules(const std::string& account);
    // Books the account's use since the last look, when one of its sessions is in use.
    void count_use(const std::string& account, AccountRules& rules, bool in_use, std::int64_t now);
    // Whether a restriction applies to `account` that nothing the service knows of allows, and
    // what Kivo was to do about it.
    core::LastResortFacts restriction_facts(const std::string& account, const AccountRules& rules,
                                            std::int64_t now);
    // Counts each account's use and takes the last resort where a session needs it.
    void judge_sessions(const std::vector<core::WatchedSession>& watched, std::int64_t now);
    void take_last_resort(const platform::GraphicalSession& seen, core::LastResortStep step);
    // What an account proposes and the administrator's helper confirms (proposals.cpp).
    core::Json propose(const core::ServiceRequest& request);
    core::Json confirm(const core::ServiceRequest& request);
    // Tells every Kivo of `account` that its settings or permission changed.
    void push_saved(const std::string& account);
    // The refusal of a request whose token does not stand for its account on this connection;
    // nothing when it does.
    std::optional<core::Json> refuse_token(const core::ServiceRequest& request,
                                           std::uint64_t connection);

    // The account's folder of the store and its files.
    platform::Path account_folder(const std::string& account) const;
    bool write_account_file(const std::string& account, std::string_view name,
                            std::string_view bytes, std::string& error);
    // Nothing when the file is missing or cannot be read; what went wrong goes to the log.
    std::optional<std::string> read_account_file(const std::string& account, std::string_view name);
    bool write_settings(const core::ServiceRequest& request, std::string& error);
    // The service's clocks with the wall clock in the account's zone (zone.json), and its time.
    core::ClockReading account_clock(const std::string& account);
    core::LocalDateTime account_now(const std::string& account) { return account_clock(account).local(); }
    // Adds an event to the account's history; a history that cannot be read is left as it is.
    void record_history(const std::string& account,
                        const std::function<void(core::History&)>& change);
    // Writes the account's read-only copy where the system keeps one; says in the log when the
    // copy cannot be written.
    void write_copy(const std::string& account);

    std::ostream& log_;
    core::ServiceState state_;
    core::ServiceConnections connections_{*this};
    core::SystemClock clock_;
    core::PasswordWaits waits_;
    core::UnlockTokens tokens_;
    std::atomic<bool> stop_{false};
    // The connections Kivo reports on, with their account and what Kivo said last.
    struct Watcher {
        std::string account;
        bool countdown = false;
        bool locked = false;
        std::int64_t reported_at = 0;  // monotonic seconds
    };
    std::map<std::uint64_t, Watcher> watchers_;
    std::vector<std::pair<std::uint64_t, std::string>> pushes_;
    // Every caller's process, held from its connection on.
    std::map<std::uint64_t, std::unique_ptr<platform::HeldProcess>> processes_;
    core::KivoWatch watch_;
    // The protected sessions as the last look saw them, to start a Kivo in.
    std::map<std::string, platform::GraphicalSession> sessions_seen_;
    std::optional<std::int64_t> looked_at_;
    // A Kivo's connection closed: the next look is at once.
    bool look_soon_ = false;
    bool sessions_unknown_ = false;
    std::optional<core::ClockReading> clock_seen_;
    bool suspended_ = false;  // since the look before
    core::LastResort last_resort_{platform::END_SESSION_WHEN_LOCK_FAILS};
    core::UseCount use_count_;
    Proposals proposals_;
};

}  // namespace service
