// The monitor's check loop as a state machine without a window: the state the monitor keeps
// between checks, and what each check, each end of a countdown and each grant decides. The program
// around it owns the windows, the tray and the timers; it tells the loop what happened and carries
// out what the loop answers. The coming system service runs the same loop, so both decide alike.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/actions/lock_action.h"
#include "core/base/clock.h"
#include "core/base/datetime.h"
#include "core/files/history.h"
#include "core/files/holiday_file.h"
#include "core/files/run_notes.h"
#include "core/files/usage.h"
#include "core/loop/account_keeper.h"
#include "core/rules/check_decision.h"
#include "core/rules/countdown.h"
#include "core/rules/holidays.h"
#include "core/rules/schedule.h"
#include "core/rules/settings.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/session.h"

namespace core {

// Within this many seconds after a lock an unlocked desktop means the lock screen is not up yet.
inline constexpr double POST_LOCK_LOGIN_TRANSITION_SECONDS = 3.0;
// The longest the post-lock login watch waits while the lock state cannot be told.
inline constexpr double POST_LOCK_LOGIN_WATCH_TIMEOUT_SECONDS = 300.0;
// How long the loop leaves restrictions alone after the settings application was started from the
// administrator menu: time to change the settings without a countdown on top.
inline constexpr long long UNLOCK_SETTINGS_GRACE_MINUTES = 5;

// Where the loop reads its facts: the clocks, the files through the platform layer, the desktop's
// lock state and the registry that holds the password digest. Its diagnostics go to one stream.
struct MonitorServices {
    platform::Platform& platform;
    const Clock& clock;
    platform::SessionServices& session;
    platform::Registry& registry;
    std::ostream& diagnostics;
    // A protected account's keeper (the system service); nothing: the user's own files.
    AccountKeeper* keeper = nullptr;
};

// What the monitor keeps between checks.
struct MonitorState {
    LocalDateTime last_check_time;
    // A countdown is on the screen; the check loop waits for it.
    bool is_countdown_active = false;
    // "設定を開く" started the settings application: restrictions wait until then.
    std::optional<LocalDateTime> snooze_until;
    // The temporary permission of the administrator menu.
    std::optional<LocalDateTime> admin_override_until;
    std::string admin_override_mode;
    // The log-in grace: a restriction in force at the log-in waits until then.
    std::optional<LocalDateTime> startup_grace_until;
    // After a lock: the user's log-in is awaited.
    bool waiting_for_session_unlock = false;
    bool post_lock_session_seen_locked = false;
    std::optional<LocalDateTime> post_lock_watch_started_at;
    // The session stayed unlocked after the lock request and the desktop's screen saver has been
    // asked to lock it (Linux): the next unlocked reading means the lock failed.
    bool post_lock_screen_saver_asked = false;
    // The lock that did not happen has been told to the user once in this run.
    bool lock_failure_shown = false;
    bool custom_action_waiting_for_restriction_clear = false;
    // The lock did not take effect: Kivo's own cover holds the restriction instead of countdowns
    // that could not lock either, until the restriction ends or time is granted.
    bool covering = false;
    // Where the budget's count goes on from.
    LocalDateTime available_time_last_tick;
    // The rules in force are its `rules`, as the monitor read them.
    Settings settings;
    // The settings file; nothing while the data folder cannot be formed.
    std::optional<platform::Path> config_path;
    HolidaySet holidays;
};

// What one check asks of the program around the loop.
struct CheckAnswer {
    // The clock jumped: a countdown on the screen lost its meaning and closes.
    bool time_skip = false;
    // A restriction applies: the countdown opens for this reason and the loop waits for it.
    std::optional<std::string_view> countdown;
    // The tray's lines, when the loop goes on.
    std::vector<std::string> tray_lines;
    // An advance notice to show now.
    std::optional<std::string> notice;
    // The lock did not take effect: the user is told that the PC cannot be locked.
    bool lock_failed = false;
    // The cover stands with these texts; nothing: no cover.
    std::optional<CoverText> cover;
};

class MonitorLoop {
public:
    // Reads the files and starts the history; `default_holiday_file` is where the holidays are
    // while the settings name no file.
    MonitorLoop(MonitorServices services, std::string default_holiday_file);
    MonitorLoop(const MonitorLoop&) = delete;
    MonitorLoop& operator=(const MonitorLoop&) = delete;

    MonitorState& state() { return state_; }
    const MonitorState& state() const { return state_; }
    const History& history() const { return history_; }
    // Whether the account's rules are the keeper's (a protected account) rather than the files'.
    bool kept() const { return services_.keeper != nullptr && services_.keeper->holds(); }

    // One check of the loop.
    CheckAnswer check();

    // ---- The countdown, as the program runs it ----
    // The countdown window opened for `reason`; recorded unless one was already up.
    void countdown_opened(std::string_view reason, bool new_window);
    // The countdown is over without an action: its window closes.
    void reset_countdown_state();
    // The countdown window closed, at zero or otherwise.
    void countdown_closed();
    // A tick of the countdown: the heartbeat goes on while the check loop waits.
    void countdown_ticked(LocalDateTime now) { _sample_history(now); }
    // At zero: whether a restriction applies now, on the files as they are now, so that a parent
    // who saved the rule away while the number ran down does not see the PC locked.
    bool restriction_at_zero();
    // The lock action is about to start a custom program (see lock_action.h).
    void custom_action_starting() { state_.custom_action_waiting_for_restriction_clear = true; }
    // The lock action ran: the post-lock watch and the history.
    void lock_action_carried_out(const LockActionReport& report);
    // The cover's texts while it stands; nothing once the restriction is over or time was granted
    // (the cover lifts then).
    std::optional<CoverText> cover_now(LocalDateTime now);
    // The administrator granted time: the countdown closes and nothing before is counted.
    void close_countdown_for_admin_override();
    // The settings application was started from the menu; `started` says whether it was.
    void settings_application_opened(bool started);

    // ---- The files ----
    bool load_settings();
    bool load_holiday_file();
    // The keeper's settings, applied as load_settings applies the file's.
    bool _load_kept_settings();
    bool consume_resume_monitor_request();
    void _load_password_hash_from_registry();
    bool _has_holiday_within_days(int days) const;

    // ---- The steps of a check ----
    bool _has_monitoring_conditions() const;
    std::string_view _get_restriction_reason(LocalDateTime now);
    bool _is_rule_satisfied(LocalDateTime now);
    bool _is_available_time_limit_reached(LocalDateTime now);
    bool _is_admin_override_active(LocalDateTime now);
    void _clear_admin_override();
    bool _load_admin_override();
    // The temporary permission: nothing when the data folder cannot be formed.
    std::optional<platform::Path> _admin_override_file_path();
    LocalDateTime _get_next_midnight(std::optional<LocalDateTime> now = std::nullopt);
    bool _set_admin_override(LocalDateTime until, std::string_view mode);
    bool _defer_for_post_lock_login_if_needed(LocalDateTime now);
    void _clear_post_lock_login_watch();
    void _begin_post_lock_login_watch(std::optional<LocalDateTime> now = std::nullopt);
    platform::DesktopState _is_workstation_locked();
    void _initialize_startup_grace_period();
    bool _is_startup_grace_active(LocalDateTime now);
    void _start_login_grace_period(std::optional<LocalDateTime> now = std::nullopt);
    bool _is_login_grace_enabled() const;
    long long _get_login_grace_seconds() const;
    long long _get_countdown_seconds() const;
    void _track_available_time_usage(LocalDateTime now);
    // The usage file: nothing when the data folder cannot be formed.
    std::optional<platform::Path> _available_time_usage_file_path();
    // The counts to go on from: the file's, or, while it cannot be read, those last read or
    // written in this run.
    UsageState _read_available_time_usage_state();
    void _write_available_time_usage_state(const UsageState& state);
    // Adds seconds of use to the date of `now` in the usage file.
    void _book_available_time(LocalDateTime now, double seconds);
    // The frozen seconds up to `now`, those outside the rules, as budget used.
    void _count_frozen_time(LocalDateTime now, double seconds);
    void _cleanup_available_time_usage(UsageState& state, LocalDateTime now) const;
    bool _is_available_time_enabled() const;
    std::string_view _get_available_time_day_key(std::optional<Date> date = std::nullopt) const;
    long long _get_available_time_limit_minutes(LocalDateTime now) const;

    // ---- The history ----
    // Notes an event in the history and writes it at once.
    void _record_history_event(HistoryEvent event);
    // The program is being ended (a signal, the session's end): the last heartbeat says whether
    // the log-in session is closing, for only then is the time that follows no gap.
    void note_end_of_run();

private:
    MonitorServices services_;
    MonitorState state_;

    void diagnostic(const std::string& line);
    // The steps of one check, in the order they have always been taken.
    void run_check(CheckAnswer& answer);
    // A resume request, when one is there: every temporary state ends. True when there was one.
    bool _apply_resume_request();
    // The tray's lines and the advance notice due at a check that opens no countdown;
    // `restricted` when a restriction applies now (nothing is coming then, it is here).
    // `grace_until`: the log-in grace holds a restriction back until then.
    void _tell_what_is_coming(LocalDateTime now, bool restricted, CheckAnswer& answer,
                              std::optional<LocalDateTime> grace_until = std::nullopt);
    // Whether the history of today or yesterday holds an event of `kind` that names `until`.
    bool has_event_ending(std::string_view kind, LocalDateTime until, LocalDateTime now) const;
    // After the watch saw the user log back in: the login grace, when a restriction applies.
    bool _apply_login_grace_at_login(LocalDateTime now);
    // The session still reads unlocked after the lock request, and never read locked: asks the
    // screen saver once, and the time after says that the lock failed. True while it waits.
    bool _retry_lock_that_did_not_happen(double elapsed);
    // The lock did not take effect: the cover stands when a restriction still applies.
    void _cover_when_restricted();
    // Why the cover stands at `now`, asked without ending anything; empty when it lifts.
    std::string_view _cover_reason(LocalDateTime now);
    // A lock that did not happen, to be told by the check's answer.
    bool lock_failure_to_tell_ = false;
    // Moves an unreadable state file out of the way under a name that says what it is.
    bool move_unreadable_file_aside(const platform::Path& path, std::string_view what,
                                    std::string& error, platform::Path* moved_to = nullptr);

    // The rules and the budget of the settings last applied, for the check and the notices.
    Schedule schedule_;
    MonitorHolidayLoader holiday_loader_;
    // The keeper's holiday text as last read into the holidays.
    std::optional<std::string> kept_holidays_;
    // The settings file's bytes as last applied without error.
    std::string last_applied_settings_;
    // The same, kept through failed reads: a file read again after a failure is no change.
    std::string settings_applied_before_;
    // Checks since the settings file changed with no resume request yet; -1 when none is open.
    int settings_edit_checks_ = -1;
    // Which restriction the notices were about, and how near it they got.
    NoticeMemory notice_memory_;

    // The usage state last read or written in this run.
    UsageState usage_memory_;
    // Seconds counted since the file could not be read, per date, that no file holds yet.
    UsageState usage_unwritten_;
    // The last read found a file it could not read: the next write moves it aside first.
    bool usage_file_unreadable_ = false;
    // Failures of the usage file, each said once while it lasts.
    enum UsageFailure : unsigned { UsageReadFailed = 1, UsageSaveFailed = 2 };
    unsigned usage_failures_said_ = 0;
    void usage_failure(UsageFailure kind, const std::string& line);

    // The history: read at the start (where a gap since the last run is found), sampled once a
    // minute for the time in use, written with the heartbeat once a minute and at each event.
    History history_;
    std::optional<LocalDateTime> history_sampled_at_;
    // The clocks at the last look, to tell a wall clock that was moved from time that passed.
    std::optional<ClockReading> clock_seen_;
    // The clock that stops while the PC sleeps, at the last pruning.
    std::optional<std::chrono::microseconds> pruned_at_;
    // The notes of Kivo's runs in its own file, as last read or written.
    std::vector<MonitorRunNote> own_run_notes_;
    bool history_file_unreadable_ = false;
    bool history_failure_said_ = false;
    // The stored password hash when last looked at, kept in memory only: the history tells that
    // it changed, never what it is.
    std::optional<std::string> password_hash_seen_;
    void _start_history(LocalDateTime now);
    void _sample_history(LocalDateTime now);
    void _write_history(LocalDateTime now, bool ending = false);
    void _look_at_password(LocalDateTime now);
    Heartbeat _heartbeat(const ClockReading& reading, bool ending) const;
    // The notes that Kivo ran earlier in this boot and log-in session, from the system's log and
    // from Kivo's own file.
    std::vector<MonitorRunNote> _notes_of_this_session(const Heartbeat& now_beat);
    // Notes this run (its start, or its end with the session) in both places.
    void _note_run(const Heartbeat& beat);
    // Records a move of the wall clock beyond what a time server corrects; true when it did.
    bool _record_clock_move(std::chrono::seconds moved, const ClockReading& reading);
    // Compares the clocks with the last look: a wall clock moved, the zone changed, or Kivo held
    // while the PC was awake. True when it recorded any of them.
    bool _watch_clocks();
    // Kivo was held (frozen) from `seen` to `reading`, `awake` seconds of it with the PC awake:
    // the time is a gap, and use where the session was unlocked at both ends.
    void _after_freeze(const ClockReading& seen, const ClockReading& reading, double awake);
    // The last answer of the locked-desktop probe.
    platform::DesktopState desktop_seen_ = platform::DesktopState::Undetermined;
};

}  // namespace core
