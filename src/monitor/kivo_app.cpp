// Construction and the check loop of the monitor.
#include "monitor/kivo_app.h"

#include <exception>

#include "core/data_folder.h"
#include "core/file_io.h"
#include "core/restriction.h"

namespace monitor {

using core::LocalDateTime;

KivoApp::KivoApp(QWidget* root, KivoServices services, platform::Hold* mutex)
    : root_(root), services_(services), mutex_(mutex) {
    platform::Platform& platform = services_.platform;
    // 1. Where the program and the default holiday file are.
    APP_BASE_PATH = platform.program_folder();
    DEFAULT_CSV_PATH = core::default_holiday_file(platform);

    // 2. The root window is never shown; its end releases the mutex.
    root_->setWindowTitle(QString::fromUtf8(APP_NAME.data(), APP_NAME.size()));
    root_destroyed_ =
        QObject::connect(root_, &QObject::destroyed, [this] { _cleanup_on_destroy(); });
    root_->hide();

    // 3. Return on a focused button is bound once for the whole program (program entry).

    // 4. State.
    const LocalDateTime now = services_.clock.now();
    last_check_time = now;
    available_time_last_tick = now;
    settings = core::KivoSettings{};
    settings.holiday_file = platform::path_to_utf8(DEFAULT_CSV_PATH);
    active_rules_data = core::Json::array();
    std::string error;
    config_path =
        core::get_config_path(platform, core::Program::Monitor, core::SETTINGS_FILE_NAME, &error);
    if (!config_path) {
        diagnostic("Cannot create the data folder: " + error);
    }
    holidays.clear();

    // 5.-9.
    load_settings();
    load_holiday_file(true);
    _load_admin_override();
    _initialize_startup_grace_period();
    _load_password_hash_from_registry();

    // 10.-11.
    services_.timers.arm(HOLIDAY_CHECK_DELAY_MS,
                         [this] { check_holiday_file_update_needed_on_startup(); });
    start_rule_check_timer();
}

KivoApp::~KivoApp() {
    QObject::disconnect(root_destroyed_);
    if (check_timer_id) {
        services_.timers.cancel(*check_timer_id);
    }
    if (countdown_job_id) {
        services_.timers.cancel(*countdown_job_id);
    }
    // The window's buttons call back into this object.
    delete lock_window.data();
}

void KivoApp::diagnostic(const std::string& line) {
    services_.diagnostics << line << std::endl;
}

void KivoApp::_cleanup_on_destroy() {
    if (mutex_ != nullptr) {
        mutex_->release_ownership();
    }
}

bool KivoApp::load_settings() {
    if (!config_path) {
        // The data folder could not be made at start-up (a profile not yet mounted, a full
        // disk); keep trying, or the rules saved once it is there would never be enforced.
        config_path = core::get_config_path(services_.platform, core::Program::Monitor,
                                            core::SETTINGS_FILE_NAME);
    }
    if (!config_path) {
        return false;
    }
    std::string content;
    std::string error;
    switch (core::read_whole_file(*config_path, content, error)) {
        case core::ReadStatus::Missing:
            last_applied_settings_.clear();
            return false;
        case core::ReadStatus::Failed:
            last_applied_settings_.clear();
            diagnostic("Error loading settings: " + error);
            return false;
        case core::ReadStatus::Ok:
            break;
    }
    // Applying the same bytes again changes nothing, and parsing is most of a check's cost.
    if (!content.empty() && content == last_applied_settings_) {
        return true;
    }
    last_applied_settings_.clear();
    if (!core::apply_monitor_settings(content, settings, active_rules_data, error)) {
        diagnostic("Error loading settings: " + error);
        return false;
    }
    last_applied_settings_ = std::move(content);
    return true;
}

void KivoApp::start_rule_check_timer() {
    if (check_timer_id || is_countdown_active) {
        return;
    }
    check_rules();
}

void KivoApp::stop_rule_check_timer() {
    if (check_timer_id) {
        services_.timers.cancel(*check_timer_id);
        check_timer_id.reset();
    }
}

void KivoApp::re_arm() {
    // Exactly one chain: a timer still pending (a check called directly) gives way.
    if (check_timer_id) {
        services_.timers.cancel(*check_timer_id);
    }
    check_timer_id = services_.timers.arm(RULE_CHECK_INTERVAL_MS, [this] { check_rules(); });
}

void KivoApp::check_rules() {
    try {
        run_check();
    } catch (const std::exception& failure) {
        // The chain must never break: whatever went wrong, the next check is armed.
        diagnostic(std::string("Unexpected error during check: ") + failure.what());
        if (!is_countdown_active) {
            re_arm();
        }
    }
}

void KivoApp::run_check() {
    // 1. Time skip: a clock set forward or a PC that slept. A clock set back is no skip.
    LocalDateTime now = services_.clock.now();
    const double gap = core::seconds_between(last_check_time, now);
    if (gap > TIME_SKIP_THRESHOLD_SECONDS) {
        diagnostic("Time skip detected: " + core::seconds_text(gap) + " seconds. Resetting state.");
        reset_countdown_state();
        available_time_last_tick = now;
    }
    last_check_time = now;

    // 2. Every check works on the files as they are on disk now.
    load_settings();
    load_holiday_file(true);

    // 3. A save in the settings application ends every temporary state.
    _apply_resume_request();

    // 4.-5. Temporary permission suspends everything, counting included.
    now = services_.clock.now();
    if (_is_admin_override_active(now)) {
        available_time_last_tick = now;
        re_arm();
        return;
    }

    // 6. Waiting for the user to log back in after a lock.
    if (_defer_for_post_lock_login_if_needed(now)) {
        re_arm();
        return;
    }

    // 7. Snooze: time is counted, restrictions are not evaluated.
    if (snooze_until) {
        const LocalDateTime snooze_now = services_.clock.now();
        if (snooze_now < *snooze_until) {
            _track_available_time_usage(snooze_now);
            re_arm();
            return;
        }
        snooze_until.reset();
    }

    // 8.
    now = services_.clock.now();
    _track_available_time_usage(now);

    // 9.
    if (!_has_monitoring_conditions()) {
        re_arm();
        return;
    }

    // 10.-11. After a custom action no countdown opens until the restriction has cleared once.
    const std::string_view reason = _get_restriction_reason(now);
    if (custom_action_waiting_for_restriction_clear) {
        if (reason.empty()) {
            custom_action_waiting_for_restriction_clear = false;
        }
        re_arm();
        return;
    }

    // 12.-13.
    if (reason.empty() || _is_startup_grace_active(now)) {
        re_arm();
        return;
    }
    // The fired timer's id is still held: empty it, or the restart after the countdown would
    // be ignored.
    stop_rule_check_timer();
    lock_countdown_window(reason);
}

bool KivoApp::_apply_resume_request() {
    if (!consume_resume_monitor_request()) {
        return false;
    }
    snooze_until.reset();
    _clear_admin_override();
    startup_grace_until.reset();
    _clear_post_lock_login_watch();
    is_countdown_active = false;
    custom_action_waiting_for_restriction_clear = false;
    return true;
}

bool KivoApp::_has_monitoring_conditions() const {
    return core::has_monitoring_conditions(settings.available_time_enabled, active_rules_data);
}

std::string_view KivoApp::_get_restriction_reason(LocalDateTime now) {
    return core::get_restriction_reason(active_rules_data, now, holidays,
                                        [&] { return _is_available_time_limit_reached(now); });
}

bool KivoApp::_is_rule_satisfied(LocalDateTime now) {
    return !_get_restriction_reason(now).empty();
}

}  // namespace monitor
