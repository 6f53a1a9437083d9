// Kivo, the resident monitor: the windows, the tray and the timers around the check loop. The loop
// (core/loop/monitor_loop.h) holds the state and decides; this controller runs every check,
// countdown and dialog on the UI thread and carries out the answers.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/timers.h"
#include "core/files/guard.h"
#include "core/loop/monitor_loop.h"
#include "core/rules/countdown.h"
#include "core/service/service_keeper.h"
#include "core/service/service_session.h"
#include "monitor/admin_menu.h"
#include "monitor/countdown_window.h"
#include "monitor/cover_window.h"
#include "monitor/handoff_services.h"
#include "monitor/notice_window.h"
#include "monitor/time_left_tray.h"
#include "platform/https.h"
#include "platform/platform.h"
#include "platform/process_guard.h"
#include "platform/service_channel.h"
#include "platform/service_store.h"
#include "platform/session.h"
#include "widgets/dialogs.h"
#include "widgets/password_prompt.h"

namespace monitor {

inline constexpr int RULE_CHECK_INTERVAL_MS = 5000;
inline constexpr std::string_view MUTEX_NAME = core::MONITOR_MUTEX_NAME;
inline constexpr std::string_view APP_NAME = "OrmelinApp";
inline constexpr int HOLIDAY_CHECK_DELAY_MS = 300;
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
    // The system service, which holds a protected account's rules, and the account's read-only
    // copy of them for when the service cannot be reached.
    core::ServiceSession::Connect service_channel = platform::connect_to_service;
    core::ServiceKeeper::ReadCopy read_account_copy = platform::read_own_account_copy;
    // Keeps the account's own programs out of Kivo's process on a protected account.
    std::function<bool(std::string& error)> guard_process = platform::guard_own_process;
    // Told after every check and every second of a countdown: the service's watch hears from it
    // that Kivo still does its work.
    std::function<void()> checked = [] {};
};

class KivoApp {
public:
    // Builds the state and runs the first check before returning. `mutex` is the session mutex
    // the program entry created (may be null); its ownership is released when `root` goes.
    KivoApp(QWidget* root, KivoServices services, platform::Hold* mutex = nullptr);
    ~KivoApp();
    KivoApp(const KivoApp&) = delete;
    KivoApp& operator=(const KivoApp&) = delete;

    // The check loop's state and decisions; this class carries out what it answers.
    core::MonitorLoop& loop() { return loop_; }
    const core::MonitorLoop& loop() const { return loop_; }

    void start_rule_check_timer();
    void stop_rule_check_timer();
    void check_rules();
    // The pending check, if one is armed.
    const std::optional<core::TimerId>& check_timer_id() const { return check_timer_id_; }

    void check_holiday_file_update_needed_on_startup();
    bool holiday_update_warning_shown() const { return holiday_update_warning_shown_; }
    // Downloads the holiday file and re-loads it; true when the new file was written.
    bool update_holiday_file_from_cabinet_office();
    // The password prompt over `parent`; compares with the digest the loop holds when it opens.
    bool show_auth_dialog(
        QWidget* parent, const QString& message = QString::fromUtf8(widgets::DEFAULT_AUTH_MESSAGE));
    void lock_countdown_window(std::string_view reason = "rule");
    // One tick of the countdown; at zero the restriction is evaluated again and the action runs.
    void start_countdown(long long seconds_remaining);
    void reset_countdown_state();
    // The countdown window on the screen, if any.
    CountdownWindow* lock_window() const { return lock_window_; }
    const std::optional<core::TimerId>& countdown_job_id() const { return countdown_job_id_; }
    // The administrator menu in front: the countdown's, the cover's, or the window of its own
    // (see admin_menu.h).
    bool ensure_admin_menu_unlocked();
    void show_admin_menu();
    void extend_countdown(int minutes, const QString& label);
    void dismiss_until_midnight();
    // Grants a temporary permission until `until`, from whichever menu: the one way a grant is
    // made (the state, the file, the history), after which every window of the restriction
    // closes.
    // On a protected account the service grants it (`minutes` of them, or until midnight for
    // 0) and says until when; nothing after an error box when it did not.
    std::optional<core::LocalDateTime> grant_admin_override(int minutes, std::string_view mode);
    void close_countdown_for_admin_override();
    // The tray's "時間を延長する..." and the notice's "延長をお願いする...": the password prompt
    // on its own, then the administrator menu in a window of its own. During a countdown or under
    // the cover their own menu opens instead, so there is only ever one.
    void show_admin_menu_window();
    // The window of show_admin_menu_window, while it is open.
    AdminMenuWindow* admin_menu_window() const { return admin_window_; }
    // "設定を開く": the settings application with a fresh token, and a snooze when it started.
    void cancel_countdown();
    // Carries out the lock action of the settings; failures are shown over the countdown window.
    void execute_lock_action();

    // Writes a new token file and answers the token; nothing, with `error` set, when that fails.
    std::optional<std::string> _create_unlock_auth_token(std::string* error = nullptr);
    // Starts the settings application next to the monitor with a new unlock token, detached;
    // false after an error box (over the root window) when it is missing or cannot be started.
    bool _start_settings_application();

    // The advance notice on the screen, if one has been shown in this run.
    NoticeWindow* notice_window() const { return notice_.get(); }
    const TimeLeftTray& tray() const { return tray_; }
    // The cover where the PC cannot be locked, while it stands.
    const LockCover* cover() const { return cover_.get(); }
    // The history for the parent, as this run keeps it.
    const core::History& history() const { return loop_.history(); }
    // The program is being ended (a signal, the session's end).
    void note_end_of_run() { loop_.note_end_of_run(); }

private:
    void diagnostic(const std::string& line);
    // Whether the administrator menu asks the password: always on a protected account, whose
    // service checks it; otherwise when one is set.
    bool _asks_password();
    // The service's answer to a typed password: nothing when it is right, else the prompt's line.
    std::optional<QString> _unlock_with_service(const std::string& typed);
    // The grant of the administrator menu through the service, with the token of the password
    // typed for the menu; nothing after an error box when the service did not grant it.
    std::optional<core::AdminOverride> _grant_with_service(int minutes);
    void _guard_process_when_protected();
    // Carries out what a check answered; re-arms the loop unless the countdown opened.
    void carry_out(const core::CheckAnswer& answer);
    void re_arm();
    void _cleanup_on_destroy();
    void _close_notice();
    // Cancels a pending tick and closes the countdown window, if any.
    void _close_lock_window();
    // The cover as the loop answered: shown with its texts, or lifted (see kivo_cover.cpp).
    void _apply_cover(const std::optional<core::CoverText>& texts);
    void _lift_cover();
    bool _ensure_cover_menu_unlocked();
    void _show_cover_menu();
    void _close_admin_menu_window();

    QWidget* root_;
    QMetaObject::Connection root_destroyed_;
    KivoServices services_;
    // The clock the rules are read on: on a protected account, in the zone they were set in.
    core::ZonedClock clock_{services_.clock, [this] { return keeper_.zone(); }};
    platform::Path APP_BASE_PATH;
    platform::Path DEFAULT_CSV_PATH;
    // Before the loop, which reads a protected account's rules from the keeper as it is built.
    core::ServiceSession service_;
    core::ServiceKeeper keeper_;
    core::MonitorLoop loop_;
    bool process_guarded_ = false;
    std::optional<core::TimerId> check_timer_id_;
    std::optional<core::TimerId> countdown_job_id_;
    QPointer<CountdownWindow> lock_window_;
    bool holiday_update_warning_shown_ = false;
    std::unique_ptr<NoticeWindow> notice_;
    TimeLeftTray tray_{[this] { show_admin_menu_window(); }};
    QPointer<AdminMenuWindow> admin_window_;
    std::optional<core::TimerId> admin_window_timer_;
    // The password prompt of show_admin_menu_window is open: a second press waits for it.
    bool admin_window_asking_ = false;
    std::unique_ptr<LockCover> cover_;
    core::Countdown countdown_{services_.timers, countdown_job_id_};
    platform::Hold* mutex_;
};

}  // namespace monitor
