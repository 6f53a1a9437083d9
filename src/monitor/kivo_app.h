// Kivo, the resident monitor: one controller that owns the whole state and runs every check,
// countdown and dialog on the UI thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/rules/countdown.h"
#include "core/rules/check_decision.h"
#include "core/base/clock.h"
#include "core/base/datetime.h"
#include "core/files/guard.h"
#include "core/files/history.h"
#include "core/files/holiday_file.h"
#include "core/rules/holidays.h"
#include "core/base/json.h"
#include "core/rules/schedule.h"
#include "core/rules/settings.h"
#include "core/base/timers.h"
#include "core/files/usage.h"
#include "monitor/countdown_window.h"
#include "monitor/cover_window.h"
#include "monitor/handoff_services.h"
#include "monitor/notice_window.h"
#include "monitor/time_left_tray.h"
#include "platform/https.h"
#include "platform/platform.h"
#include "platform/session.h"
#include "widgets/dialogs.h"
#include "widgets/password_prompt.h"

namespace monitor {

inline constexpr int RULE_CHECK_INTERVAL_MS = 5000;
// A gap strictly greater than this between two checks is a time skip, as between two ticks of
// the countdown.
inline constexpr double TIME_SKIP_THRESHOLD_SECONDS = core::TIME_SKIP_THRESHOLD_SECONDS;
inline constexpr std::string_view MUTEX_NAME = core::MONITOR_MUTEX_NAME;
inline constexpr std::string_view APP_NAME = "OrmelinApp";
inline constexpr int HOLIDAY_CHECK_DELAY_MS = 300;
// Within this many seconds after a lock an unlocked desktop means the lock screen is not up yet.
inline constexpr double POST_LOCK_LOGIN_TRANSITION_SECONDS = 3.0;
// The longest the post-lock login watch waits while the lock state cannot be told.
inline constexpr double POST_LOCK_LOGIN_WATCH_TIMEOUT_SECONDS = 300.0;
// A box of the monitor holds at most the window it stands over: a countdown window that opens
// while one is up (the note after a grant, the holiday question) must take the administrator's
// input, or nobody could grant time before the lock.
inline constexpr widgets::BoxModality MONITOR_BOX_MODALITY = widgets::BoxModality::ParentOnly;

// What the monitor needs from outside; tests pass fakes.
struct KivoServices {
    platform::Platform& platform;
    const core::Clock& clock;
    core::Timers& timers;
    widgets::Dialogs& dialogs;
    std::ostream& diagnostics;
    platform::SessionServices& session;
    platform::HttpsClient& https;
    HandoffServices& handoff;
};

class KivoApp {
public:
    // Builds the state and runs the first check before returning. `mutex` is the session mutex
    // the program entry created (may be null); its ownership is released when `root` goes.
    KivoApp(QWidget* root, KivoServices services, platform::Hold* mutex = nullptr);
    ~KivoApp();
    KivoApp(const KivoApp&) = delete;
    KivoApp& operator=(const KivoApp&) = delete;

    void start_rule_check_timer();
    void stop_rule_check_timer();
    void check_rules();

    bool load_settings();
    bool load_holiday_file(bool silent);
    void check_holiday_file_update_needed_on_startup();
    // Downloads the holiday file and re-loads it; true when the new file was written.
    bool update_holiday_file_from_cabinet_office();
    bool consume_resume_monitor_request();
    // The password prompt over `parent`; compares with the digest the model holds when it opens.
    bool show_auth_dialog(
        QWidget* parent, const QString& message = QString::fromUtf8(widgets::DEFAULT_AUTH_MESSAGE));
    void lock_countdown_window(std::string_view reason = "rule");
    // One tick of the countdown; at zero the restriction is evaluated again and the action runs.
    void start_countdown(long long seconds_remaining);
    void reset_countdown_state();
    // The administrator menu of the countdown window in front (see countdown_window.h).
    bool ensure_admin_menu_unlocked();
    void show_admin_menu();
    void extend_countdown(int minutes, const QString& label);
    void dismiss_until_midnight();
    void close_countdown_for_admin_override();
    // "設定を開く": the settings application with a fresh token, and a snooze when it started.
    void cancel_countdown();
    // Carries out the lock action of the settings; failures are shown over the countdown window.
    void execute_lock_action();

    // The state. Fields are public so that tests can read and arrange them; only the
    // controller's own operations write them in the program.
    platform::Path APP_BASE_PATH;
    platform::Path DEFAULT_CSV_PATH;
    std::optional<core::TimerId> check_timer_id;
    core::LocalDateTime last_check_time;
    bool is_countdown_active = false;
    std::optional<core::TimerId> countdown_job_id;
    QPointer<CountdownWindow> lock_window;
    std::optional<core::LocalDateTime> snooze_until;
    std::optional<core::LocalDateTime> admin_override_until;
    std::string admin_override_mode;
    std::optional<core::LocalDateTime> startup_grace_until;
    bool waiting_for_session_unlock = false;
    bool post_lock_session_seen_locked = false;
    std::optional<core::LocalDateTime> post_lock_watch_started_at;
    // The session stayed unlocked after the lock request and the desktop's screen saver has
    // been asked to lock it (Linux): the next unlocked reading means the lock failed.
    bool post_lock_screen_saver_asked = false;
    // The lock that did not happen has been shown to the user once in this run.
    bool lock_failure_shown = false;
    bool custom_action_waiting_for_restriction_clear = false;
    core::LocalDateTime available_time_last_tick;
    // The rules in force are its `rules`, as Kivo read them.
    core::Settings settings;
    std::optional<platform::Path> config_path;
    core::HolidaySet holidays;
    bool holiday_update_warning_shown = false;

    // Operations of the check loop, public for the tests that drive the loop step by step.
    bool _has_monitoring_conditions() const;
    std::string_view _get_restriction_reason(core::LocalDateTime now);
    bool _is_rule_satisfied(core::LocalDateTime now);
    bool _is_available_time_limit_reached(core::LocalDateTime now);
    bool _is_admin_override_active(core::LocalDateTime now);
    void _clear_admin_override();
    bool _load_admin_override();
    // The temporary permission: nothing when the data folder cannot be formed.
    std::optional<platform::Path> _admin_override_file_path();
    core::LocalDateTime _get_next_midnight(std::optional<core::LocalDateTime> now = std::nullopt);
    bool _set_admin_override(core::LocalDateTime until, std::string_view mode);
    bool _defer_for_post_lock_login_if_needed(core::LocalDateTime now);
    void _clear_post_lock_login_watch();
    void _begin_post_lock_login_watch(std::optional<core::LocalDateTime> now = std::nullopt);
    platform::DesktopState _is_workstation_locked();
    void _initialize_startup_grace_period();
    bool _is_startup_grace_active(core::LocalDateTime now);
    void _start_login_grace_period(std::optional<core::LocalDateTime> now = std::nullopt);
    bool _is_login_grace_enabled() const;
    long long _get_login_grace_seconds() const;
    long long _get_countdown_seconds() const;
    void _track_available_time_usage(core::LocalDateTime now);
    // The usage file: nothing when the data folder cannot be formed.
    std::optional<platform::Path> _available_time_usage_file_path();
    // The counts to go on from: the file's, or, while it cannot be read, those last read or
    // written in this run (see kivo_budget.cpp).
    core::UsageState _read_available_time_usage_state();
    void _write_available_time_usage_state(const core::UsageState& state);
    void _cleanup_available_time_usage(core::UsageState& state, core::LocalDateTime now) const;
    bool _is_available_time_enabled() const;
    std::string_view _get_available_time_day_key(
        std::optional<core::Date> date = std::nullopt) const;
    long long _get_available_time_limit_minutes(core::LocalDateTime now) const;
    void _load_password_hash_from_registry();
    // Writes a new token file and answers the token; nothing, with `error` set, when that fails.
    std::optional<std::string> _create_unlock_auth_token(std::string* error = nullptr);
    // Starts the settings application next to the monitor with a new unlock token, detached;
    // false after an error box (over the root window) when it is missing or cannot be started.
    bool _start_settings_application();
    bool _has_holiday_within_days(int days) const;

    // The advance notice on the screen, if one has been shown in this run.
    const NoticeWindow* notice_window() const { return notice_.get(); }
    const TimeLeftTray& tray() const { return tray_; }
    // The cover, while it stands.
    const LockCover* cover() const { return cover_.get(); }

    // The history for the parent, as this run keeps it (see kivo_history.cpp).
    const core::History& history() const { return history_; }
    // The program is being ended (a signal, the session's end): the last heartbeat says whether
    // the log-in session is closing, for only then is the time that follows no gap.
    void note_end_of_run();
    // Notes an event in the history and writes it at once.
    void _record_history_event(core::HistoryEvent event);

private:
    // The history: read at the start (where a gap since the last run is found), sampled once a
    // minute for the time in use, written with the heartbeat once a minute and at each event.
    core::History history_;
    std::optional<core::LocalDateTime> history_sampled_at_;
    bool history_file_unreadable_ = false;
    bool history_failure_said_ = false;
    void _start_history(core::LocalDateTime now);
    void _sample_history(core::LocalDateTime now);
    void _write_history(core::LocalDateTime now, bool ending = false);
    // The rules and the budget of the settings last applied, for the check and the notices.
    core::Schedule schedule_;
    // Which restriction the notices were about, and how near it they got.
    core::NoticeMemory notice_memory_;
    std::unique_ptr<NoticeWindow> notice_;
    TimeLeftTray tray_;
    // The tray's lines and the advance notice due at a check that opens no countdown;
    // `restricted` when a restriction applies now (nothing is coming then, it is here).
    void _tell_what_is_coming(core::LocalDateTime now, bool restricted);
    void _close_notice();

    // The cover where the PC cannot be locked (see kivo_cover.cpp): it stands in for the
    // countdown until the restriction ends or a permission is granted.
    std::unique_ptr<LockCover> cover_;
    void _show_cover();
    void _update_cover(core::LocalDateTime now);
    void _lift_cover();
    bool _ensure_cover_menu_unlocked();
    // Why the cover stands at `now`; empty when it lifts.
    std::string_view _cover_reason(core::LocalDateTime now);

    // The steps of one check; answers after the loop was re-armed or the countdown opened.
    void run_check();
    void re_arm();
    // A resume request, when one is there: every temporary state ends. True when there was one.
    bool _apply_resume_request();
    void _cleanup_on_destroy();
    // Failures of the usage file, each said once while it lasts.
    enum UsageFailure : unsigned { UsageReadFailed = 1, UsageSaveFailed = 2 };
    void usage_failure(UsageFailure kind, const std::string& line);
    // Moves an unreadable state file out of the way under a name that says what it is.
    bool move_unreadable_file_aside(const platform::Path& path, std::string_view what,
                                    std::string& error);
    // After the watch saw the user log back in: the login grace, when a restriction applies.
    bool _apply_login_grace_at_login(core::LocalDateTime now);
    // The session still reads unlocked after the lock request, and never read locked: asks the
    // screen saver once, and the time after says that the lock failed. True while it waits.
    bool _retry_lock_that_did_not_happen(double elapsed);
    void diagnostic(const std::string& line);
    // Cancels a pending tick and closes the countdown window, if any.
    void _close_lock_window();

    QWidget* root_;
    QMetaObject::Connection root_destroyed_;
    core::MonitorHolidayLoader holiday_loader_;
    // The settings file's bytes as last applied without error.
    std::string last_applied_settings_;
    // The same, kept through failed reads: a file read again after a failure is no change.
    std::string settings_applied_before_;
    // Checks since the settings file changed with no resume request yet; -1 when none is open.
    int settings_edit_checks_ = -1;
    // The stored password hash when last looked at, kept in memory only: the history tells
    // that it changed, never what it is.
    std::optional<std::string> password_hash_seen_;
    void _look_at_password(core::LocalDateTime now);
    // The usage state last read or written in this run.
    core::UsageState usage_memory_;
    // Seconds counted since the file could not be read, per date, that no file holds yet.
    core::UsageState usage_unwritten_;
    // The last read found a file it could not read: the next write moves it aside first.
    bool usage_file_unreadable_ = false;
    // Failures of the usage file already reported; each is said once until it clears.
    unsigned usage_failures_said_ = 0;
    KivoServices services_;
    core::Countdown countdown_{services_.timers, countdown_job_id};
    platform::Hold* mutex_;
};

}  // namespace monitor
