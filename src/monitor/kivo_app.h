// Kivo, the resident monitor: one controller that owns the whole state and runs every check,
// countdown and dialog on the UI thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/datetime.h"
#include "core/holidays.h"
#include "core/json.h"
#include "core/settings.h"
#include "core/timers.h"
#include "platform/platform.h"
#include "widgets/dialogs.h"

namespace monitor {

inline constexpr int RULE_CHECK_INTERVAL_MS = 5000;
// A gap strictly greater than this between two checks is a time skip.
inline constexpr double TIME_SKIP_THRESHOLD_SECONDS = 60.0;
inline constexpr std::string_view MUTEX_NAME = "Local\\OrmelinApp_Mutex";
inline constexpr std::string_view APP_NAME = "OrmelinApp";
inline constexpr int HOLIDAY_CHECK_DELAY_MS = 300;

// What the monitor needs from outside; tests pass fakes.
struct KivoServices {
    platform::Platform& platform;
    const core::Clock& clock;
    core::Timers& timers;
    widgets::Dialogs& dialogs;
    std::ostream& diagnostics;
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
    bool consume_resume_monitor_request();
    void lock_countdown_window(std::string_view reason = "rule");
    void reset_countdown_state();

    // The state. Fields are public so that tests can read and arrange them; only the
    // controller's own operations write them in the program.
    platform::Path APP_BASE_PATH;
    platform::Path DEFAULT_CSV_PATH;
    std::optional<core::TimerId> check_timer_id;
    core::LocalDateTime last_check_time;
    bool is_countdown_active = false;
    std::optional<core::TimerId> countdown_job_id;
    QPointer<QWidget> lock_window;
    std::optional<core::LocalDateTime> snooze_until;
    std::optional<core::LocalDateTime> admin_override_until;
    std::string admin_override_mode;
    std::optional<core::LocalDateTime> startup_grace_until;
    bool waiting_for_session_unlock = false;
    bool post_lock_session_seen_locked = false;
    std::optional<core::LocalDateTime> post_lock_watch_started_at;
    bool custom_action_waiting_for_restriction_clear = false;
    core::LocalDateTime available_time_last_tick;
    core::KivoSettings settings;
    core::Json active_rules_data = core::Json::array();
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
    void _load_admin_override();
    bool _defer_for_post_lock_login_if_needed(core::LocalDateTime now);
    void _clear_post_lock_login_watch();
    void _initialize_startup_grace_period();
    bool _is_startup_grace_active(core::LocalDateTime now) const;
    void _track_available_time_usage(core::LocalDateTime now);
    void _load_password_hash_from_registry();

private:
    // The steps of one check; answers after the loop was re-armed or the countdown opened.
    void run_check();
    void re_arm();
    void _cleanup_on_destroy();
    void diagnostic(const std::string& line);

    QWidget* root_;
    QMetaObject::Connection root_destroyed_;
    KivoServices services_;
    platform::Hold* mutex_;
};

}  // namespace monitor
