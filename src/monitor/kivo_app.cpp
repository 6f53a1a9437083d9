// Construction and the check loop of the monitor.
#include "monitor/kivo_app.h"

#include <exception>

#include "core/files/data_folder.h"
#include "core/base/file_io.h"
#include "core/rules/restriction.h"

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
    settings = core::Settings{};
    settings.holiday_file = platform::path_to_utf8(DEFAULT_CSV_PATH);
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
    _start_history(now);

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
    countdown_.cancel();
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
    if (!core::read_settings(content, settings, core::SettingsReader::Monitor, error)) {
        diagnostic("Error loading settings: " + error);
        return false;
    }
    // Bytes that differ from those applied before in this run are a change of the file; whether
    // the settings application made it is told by its resume request (see run_check).
    if (!settings_applied_before_.empty() && content != settings_applied_before_) {
        settings_edit_checks_ = 0;
    }
    settings_applied_before_ = content;
    last_applied_settings_ = std::move(content);
    schedule_ = core::Schedule(settings);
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
        // Notices start afresh: only the nearest one due after the jump is shown.
        notice_memory_ = {};
    }
    last_check_time = now;
    _sample_history(now);

    // 2. Every check works on the files as they are on disk now.
    load_settings();
    load_holiday_file(true);

    // 3. A save in the settings application ends every temporary state.
    if (_apply_resume_request()) {
        settings_edit_checks_ = -1;
    } else if (settings_edit_checks_ >= 1) {
        // A save writes its resume request right after the file; a change with no request by
        // the check after was made by other hands.
        _record_history_event({now, std::string(core::HISTORY_SETTINGS_EDITED), {}, {}, {}});
        settings_edit_checks_ = -1;
    } else if (settings_edit_checks_ == 0) {
        settings_edit_checks_ = 1;
    }

    // [cover] A cover that stands is lifted when the restriction is over or time was granted.
    _update_cover(services_.clock.now());

    // 4.-5. Temporary permission suspends everything, counting included.
    now = services_.clock.now();
    if (_is_admin_override_active(now)) {
        available_time_last_tick = now;
        _tell_what_is_coming(now, false);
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
            _tell_what_is_coming(snooze_now, false);
            re_arm();
            return;
        }
        snooze_until.reset();
    }

    // 8.
    now = services_.clock.now();
    _track_available_time_usage(now);

    // 9.-13. The facts, asked in the order that the loop has always asked them.
    core::CheckFacts facts;
    facts.monitoring = _has_monitoring_conditions();
    if (facts.monitoring) {
        facts.reason = _get_restriction_reason(now);
        facts.waiting_for_clear = custom_action_waiting_for_restriction_clear;
        facts.grace_active =
            !facts.reason.empty() && !facts.waiting_for_clear && _is_startup_grace_active(now);
    }
    const core::CheckDecision decision = core::decide_check(facts);
    switch (decision.action) {
        case core::CheckAction::OpenCountdown:
            if (cover_) {
                break;  // [cover] the cover stands in for the countdown, which could not lock
            }
            // The fired timer's id is still held: empty it, or the restart after the countdown
            // would be ignored.
            stop_rule_check_timer();
            lock_countdown_window(decision.reason);
            return;
        case core::CheckAction::EndCustomWait:
            custom_action_waiting_for_restriction_clear = false;
            break;
        case core::CheckAction::Wait:
            break;
    }
    _tell_what_is_coming(now, !facts.reason.empty());
    re_arm();
}

void KivoApp::_tell_what_is_coming(LocalDateTime now, bool restricted) {
    // The budget's count as last read or written by this check: the same fallback as the check's
    // own when the usage file cannot be read.
    const long long used = core::used_seconds(usage_memory_, now.date_text());
    std::optional<LocalDateTime> permission_until;
    if (admin_override_until && now < *admin_override_until) {
        permission_until = admin_override_until;
    }
    std::optional<core::Upcoming> upcoming;
    if (!restricted) {
        upcoming =
            schedule_.next_restriction({now, used, permission_until, snooze_until}, holidays);
    }
    core::TimeLeft time_left{now, schedule_.budget_seconds_left(now, used, holidays), std::nullopt,
                             permission_until};
    if (upcoming) {
        time_left.next_restriction = upcoming->at;
    }
    tray_.show_lines(core::time_left_lines(time_left));

    // Nobody reads a notice on a locked screen or while the lock's log-in is awaited: it waits
    // for the next check that can show it.
    const std::optional<core::DueNotice> due =
        waiting_for_session_unlock ? std::nullopt : core::due_notice(notice_memory_, upcoming, now);
    if (!due || _is_workstation_locked() != platform::DesktopState::Unlocked) {
        return;
    }
    notice_memory_ = due->memory;
    if (!notice_) {
        notice_ = std::make_unique<NoticeWindow>();
    }
    notice_->show_notice(QString::fromStdString(due->text));
    diagnostic("Notice: " + due->text);
}

void KivoApp::_close_notice() {
    if (notice_) {
        notice_->hide();
    }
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
    notice_memory_ = {};
    return true;
}

bool KivoApp::_has_monitoring_conditions() const {
    return core::has_monitoring_conditions(settings.available_time_enabled, settings.rules);
}

std::string_view KivoApp::_get_restriction_reason(LocalDateTime now) {
    return schedule_.restriction_reason(now, holidays,
                                        [&] { return _is_available_time_limit_reached(now); });
}

bool KivoApp::_is_rule_satisfied(LocalDateTime now) {
    return !_get_restriction_reason(now).empty();
}

}  // namespace monitor
