// The check loop and its temporary states: the snooze, the temporary permission, the log-in grace
// and the wait for the log-in after a lock.
#include "core/loop/monitor_loop.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/base/conversions.h"
#include "core/base/file_io.h"
#include "core/files/admin_override.h"
#include "core/files/data_folder.h"
#include "core/files/handoff.h"
#include "core/files/holiday_messages.h"
#include "core/files/password.h"
#include "core/rules/restriction.h"

namespace core {

MonitorLoop::MonitorLoop(MonitorServices services, std::string default_holiday_file)
    : services_(services) {
    const LocalDateTime now = services_.clock.now();
    state_.last_check_time = now;
    state_.available_time_last_tick = now;
    state_.settings.holiday_file = std::move(default_holiday_file);
    std::string error;
    state_.config_path =
        get_config_path(services_.platform, Program::Monitor, SETTINGS_FILE_NAME, &error);
    if (!state_.config_path) {
        diagnostic("Cannot create the data folder: " + error);
    }
    load_settings();
    load_holiday_file();
    _initialize_startup_grace_period();
    _load_password_hash_from_registry();
    _start_history(now);
    // After the history, which tells whether the menu granted the permission the file holds.
    _load_admin_override();
}

void MonitorLoop::diagnostic(const std::string& line) {
    services_.diagnostics << line << std::endl;
}

// ---- The files ----

bool MonitorLoop::load_settings() {
    if (kept()) {
        return _load_kept_settings();
    }
    if (!state_.config_path) {
        // The data folder could not be made at start-up (a profile not yet mounted, a full
        // disk); keep trying, or the rules saved once it is there would never be enforced.
        state_.config_path =
            get_config_path(services_.platform, Program::Monitor, SETTINGS_FILE_NAME);
    }
    if (!state_.config_path) {
        return false;
    }
    std::string content;
    std::string error;
    switch (read_whole_file(*state_.config_path, content, error)) {
        case ReadStatus::Missing:
            last_applied_settings_.clear();
            return false;
        case ReadStatus::Failed:
            last_applied_settings_.clear();
            diagnostic("Error loading settings: " + error);
            return false;
        case ReadStatus::Ok:
            break;
    }
    // Applying the same bytes again changes nothing, and parsing is most of a check's cost.
    if (!content.empty() && content == last_applied_settings_) {
        return true;
    }
    last_applied_settings_.clear();
    if (!read_settings(content, state_.settings, SettingsReader::Monitor, error)) {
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
    schedule_ = Schedule(state_.settings);
    return true;
}

bool MonitorLoop::_load_kept_settings() {
    const std::optional<std::string> text = services_.keeper->settings_text();
    if (!text) {
        last_applied_settings_.clear();
        return false;
    }
    if (!text->empty() && *text == last_applied_settings_) {
        return true;
    }
    last_applied_settings_.clear();
    std::string error;
    if (!read_settings(*text, state_.settings, SettingsReader::Monitor, error)) {
        diagnostic("Error loading settings: " + error);
        return false;
    }
    // The service's settings change only by a save through it: no hand edit to watch for.
    settings_applied_before_ = *text;
    last_applied_settings_ = *text;
    schedule_ = Schedule(state_.settings);
    return true;
}

bool MonitorLoop::load_holiday_file() {
    if (kept()) {
        // The service's own copy: a file the child wrote never makes a holiday here.
        const std::string& text = services_.keeper->holidays_text();
        if (!kept_holidays_ || *kept_holidays_ != text) {
            state_.holidays.clear();
            read_holiday_csv(text, state_.holidays);
            kept_holidays_ = text;
        }
        return !state_.holidays.empty();
    }
    kept_holidays_.reset();
    // Never anything on the screen: the monitor loads in every check.
    try {
        std::string error;
        const HolidayLoadStatus status = holiday_loader_.load(
            platform::path_from_utf8(state_.settings.holiday_file), state_.holidays, error);
        if (status == HolidayLoadStatus::Failed) {
            diagnostic(holiday_messages::load_error_diagnostic(error));
        }
        return status == HolidayLoadStatus::Loaded;
    } catch (const std::exception& failure) {
        state_.holidays.clear();
        diagnostic(holiday_messages::load_error_diagnostic(failure.what()));
        return false;
    }
}

bool MonitorLoop::_has_holiday_within_days(int days) const {
    return has_holiday_within_days(state_.holidays, services_.clock.now().date(), days);
}

bool MonitorLoop::consume_resume_monitor_request() {
    if (kept()) {
        // The service tells of a save on Kivo's connection; the user's resume file means nothing.
        return services_.keeper->take_saved();
    }
    std::string error;
    const auto path =
        get_config_path(services_.platform, Program::Monitor, RESUME_MONITOR_FILE, &error);
    if (!path) {
        return false;
    }
    switch (consume_resume_request(*path, &error)) {
        case ResumeRequest::None:
            return false;
        case ResumeRequest::NotDeleted:
            // Left in place, so the next check tries again.
            diagnostic("Failed to delete the resume request: " + error);
            return false;
        case ResumeRequest::Consumed:
            return true;
    }
    return false;
}

void MonitorLoop::_load_password_hash_from_registry() {
    if (kept()) {
        // The service checks the password; the user's registry value is nobody's.
        state_.settings.password_hash.clear();
        return;
    }
    std::string problem;
    state_.settings.password_hash = load_password_hash(services_.registry, &problem);
    if (!problem.empty()) {
        // An unreadable value means no password, as the settings application reads it too.
        diagnostic("Cannot read the password hash from the registry: " + problem);
    }
}

// ---- The check ----

CheckAnswer MonitorLoop::check() {
    CheckAnswer answer;
    run_check(answer);
    answer.cover = cover_now(services_.clock.now());
    return answer;
}

void MonitorLoop::run_check(CheckAnswer& answer) {
    // 1. Time skip: a clock set forward or a PC that slept. A clock set back is no skip.
    LocalDateTime now = services_.clock.now();
    const double gap = seconds_between(state_.last_check_time, now);
    if (gap > TIME_SKIP_THRESHOLD_SECONDS) {
        diagnostic("Time skip detected: " + seconds_text(gap) + " seconds. Resetting state.");
        reset_countdown_state();
        answer.time_skip = true;
        state_.available_time_last_tick = now;
        // Notices start afresh: only the nearest one due after the jump is shown.
        notice_memory_ = {};
    }
    state_.last_check_time = now;
    _sample_history(now);

    // 2. Every check works on the files as they are on disk now (or as the service holds them).
    if (services_.keeper != nullptr) {
        services_.keeper->refresh();
    }
    load_settings();
    load_holiday_file();

    // 3. A save in the settings application ends every temporary state.
    if (_apply_resume_request()) {
        settings_edit_checks_ = -1;
    } else if (settings_edit_checks_ >= 1) {
        // A save writes its resume request right after the file; a change with no request by
        // the check after was made by other hands.
        _record_history_event({now, std::string(HISTORY_SETTINGS_EDITED), {}, {}, {}});
        settings_edit_checks_ = -1;
    } else if (settings_edit_checks_ == 0) {
        settings_edit_checks_ = 1;
    }

    // 4.-5. Temporary permission suspends everything, counting included.
    now = services_.clock.now();
    if (_is_admin_override_active(now)) {
        state_.available_time_last_tick = now;
        _tell_what_is_coming(now, false, answer);
        return;
    }

    // 6. Waiting for the user to log back in after a lock.
    if (_defer_for_post_lock_login_if_needed(now)) {
        return;
    }
    answer.lock_failed = std::exchange(lock_failure_to_tell_, false);

    // 7. Snooze: time is counted, restrictions are not evaluated.
    if (state_.snooze_until) {
        const LocalDateTime snooze_now = services_.clock.now();
        if (snooze_now < *state_.snooze_until) {
            _track_available_time_usage(snooze_now);
            _tell_what_is_coming(snooze_now, false, answer);
            return;
        }
        state_.snooze_until.reset();
    }

    // 8.
    now = services_.clock.now();
    _track_available_time_usage(now);

    // 9.-13. The facts, asked in the order that the loop has always asked them.
    CheckFacts facts;
    facts.monitoring = _has_monitoring_conditions();
    if (facts.monitoring) {
        facts.reason = _get_restriction_reason(now);
        facts.waiting_for_clear = state_.custom_action_waiting_for_restriction_clear;
        facts.grace_active =
            !facts.reason.empty() && !facts.waiting_for_clear && _is_startup_grace_active(now);
    }
    const CheckDecision decision = decide_check(facts);
    switch (decision.action) {
        case CheckAction::OpenCountdown:
            if (state_.covering) {
                break;  // the cover stands in for a countdown that could not lock either
            }
            answer.countdown = decision.reason;
            return;
        case CheckAction::EndCustomWait:
            state_.custom_action_waiting_for_restriction_clear = false;
            break;
        case CheckAction::Wait:
            break;
    }
    // A restriction that the log-in grace holds back comes when the grace ends.
    _tell_what_is_coming(now, !facts.reason.empty() && !facts.grace_active, answer,
                         facts.grace_active ? state_.startup_grace_until : std::nullopt);
}

void MonitorLoop::_tell_what_is_coming(LocalDateTime now, bool restricted, CheckAnswer& answer,
                                       std::optional<LocalDateTime> grace_until) {
    // The budget's count as last read or written by this check: the same fallback as the check's
    // own when the usage file cannot be read.
    const long long used = used_seconds(usage_memory_, now.date_text());
    std::optional<LocalDateTime> permission_until;
    if (state_.admin_override_until && now < *state_.admin_override_until) {
        permission_until = state_.admin_override_until;
    }
    std::optional<Upcoming> upcoming;
    if (grace_until) {
        upcoming = Upcoming{*grace_until, UpcomingCause::Rule};
    } else if (!restricted) {
        upcoming = schedule_.next_restriction({now, used, permission_until, state_.snooze_until},
                                              state_.holidays);
    }
    TimeLeft time_left{now, schedule_.budget_seconds_left(now, used, state_.holidays), std::nullopt,
                       permission_until};
    if (upcoming) {
        time_left.next_restriction = upcoming->at;
    }
    answer.tray_lines = time_left_lines(time_left);

    // Nobody reads a notice on a locked screen or while the lock's log-in is awaited: it waits
    // for the next check that can show it.
    std::optional<DueNotice> due = state_.waiting_for_session_unlock
                                       ? std::nullopt
                                       : due_notice(notice_memory_, upcoming, now);
    if (!due || _is_workstation_locked() != platform::DesktopState::Unlocked) {
        return;
    }
    notice_memory_ = due->memory;
    diagnostic("Notice: " + due->text);
    answer.notice = std::move(due->text);
}

bool MonitorLoop::_apply_resume_request() {
    if (!consume_resume_monitor_request()) {
        return false;
    }
    state_.snooze_until.reset();
    _clear_admin_override();
    state_.startup_grace_until.reset();
    _clear_post_lock_login_watch();
    state_.is_countdown_active = false;
    state_.custom_action_waiting_for_restriction_clear = false;
    notice_memory_ = {};
    // The save that wrote the request changed the settings file: that change is the parent's,
    // also when the request is taken at the end of a countdown.
    settings_edit_checks_ = -1;
    if (kept()) {
        // The service ends the permission with a save; one it granted since stands.
        _load_admin_override();
    }
    return true;
}

bool MonitorLoop::_has_monitoring_conditions() const {
    return has_monitoring_conditions(state_.settings.available_time_enabled, state_.settings.rules);
}

std::string_view MonitorLoop::_get_restriction_reason(LocalDateTime now) {
    return schedule_.restriction_reason(now, state_.holidays,
                                        [&] { return _is_available_time_limit_reached(now); });
}

bool MonitorLoop::_is_rule_satisfied(LocalDateTime now) {
    return !_get_restriction_reason(now).empty();
}

// ---- The countdown ----

void MonitorLoop::countdown_opened(std::string_view reason, bool new_window) {
    state_.is_countdown_active = true;
    if (new_window) {
        _record_history_event({services_.clock.now(),
                               std::string(HISTORY_COUNTDOWN),
                               std::string(reason),
                               {},
                               std::nullopt});
    }
}

void MonitorLoop::reset_countdown_state() {
    diagnostic("Resetting countdown state.");
    countdown_closed();
}

void MonitorLoop::countdown_closed() {
    state_.is_countdown_active = false;
    // The time the countdown window was up is no use of the budget: the count goes on from here.
    state_.available_time_last_tick = services_.clock.now();
}

bool MonitorLoop::restriction_at_zero() {
    if (services_.keeper != nullptr) {
        services_.keeper->refresh();
    }
    load_settings();
    load_holiday_file();
    _apply_resume_request();
    // Any restriction at this moment will do, not only the one that opened the window.
    const bool restricted = _is_rule_satisfied(services_.clock.now());
    if (!restricted) {
        diagnostic("Action cancelled: Rule is no longer satisfied at execution time.");
    }
    return restricted;
}

void MonitorLoop::lock_action_carried_out(const LockActionReport& report) {
    if (report.lock_started) {
        _begin_post_lock_login_watch();
    }
    const std::string& action_type = state_.settings.lock_action.action_type;
    std::string outcome = "ok";
    if (report.lock_unavailable) {
        outcome = "unavailable";
    } else if (report.error_text) {
        outcome = *report.error_text;
    } else if (action_type == "lock" && !report.lock_started) {
        outcome = "refused";
    }
    _record_history_event({services_.clock.now(), std::string(HISTORY_LOCK), action_type,
                           std::move(outcome), std::nullopt});
    if (!report.lock_started && action_type == "lock") {
        // The lock request failed (or this system has none, as under Wine).
        _cover_when_restricted();
    }
}

void MonitorLoop::_cover_when_restricted() {
    // Nothing to hold when the restriction ended while the lock was tried.
    if (state_.covering || _cover_reason(services_.clock.now()).empty()) {
        return;
    }
    diagnostic("The PC could not be locked: covering the screens until the restriction ends.");
    state_.covering = true;
}

std::string_view MonitorLoop::_cover_reason(LocalDateTime now) {
    const bool permitted = (state_.admin_override_until && now < *state_.admin_override_until) ||
                           (state_.snooze_until && now < *state_.snooze_until);
    if (permitted || !_has_monitoring_conditions()) {
        return {};
    }
    return _get_restriction_reason(now);
}

std::optional<CoverText> MonitorLoop::cover_now(LocalDateTime now) {
    if (!state_.covering) {
        return std::nullopt;
    }
    const std::string_view reason = _cover_reason(now);
    if (reason.empty()) {
        diagnostic("The restriction is over: the cover lifts.");
        state_.covering = false;
        return std::nullopt;
    }
    return cover_text(
        reason,
        schedule_.restriction_end(now, state_.holidays, _is_available_time_limit_reached(now)),
        now);
}

void MonitorLoop::close_countdown_for_admin_override() {
    state_.covering = false;
    state_.snooze_until.reset();
    state_.is_countdown_active = false;
    // Nothing before the permission is counted afterwards either.
    state_.available_time_last_tick = services_.clock.now();
}

void MonitorLoop::settings_application_opened(bool started) {
    // The settings application must be seen and used: the cover goes whatever came of it.
    state_.covering = false;
    // Without the snooze a restriction that still applies opens a new countdown at once.
    if (started) {
        state_.snooze_until = services_.clock.now().plus_minutes(UNLOCK_SETTINGS_GRACE_MINUTES);
    }
    countdown_closed();
}

// ---- The temporary permission ----

std::optional<platform::Path> MonitorLoop::_admin_override_file_path() {
    return get_config_path(services_.platform, Program::Monitor, ADMIN_OVERRIDE_FILE);
}

LocalDateTime MonitorLoop::_get_next_midnight(std::optional<LocalDateTime> now) {
    return now.value_or(services_.clock.now()).next_midnight();
}

bool MonitorLoop::_set_admin_override(LocalDateTime until, std::string_view mode) {
    // In force for this run from here on, whatever happens to the file.
    state_.admin_override_until = until;
    state_.admin_override_mode = std::string(mode);
    if (kept()) {
        return true;  // the service granted it, and keeps it and its record
    }
    _record_history_event(
        {services_.clock.now(), std::string(HISTORY_PERMISSION), std::string(mode), {}, until});
    std::string error;
    const auto path =
        get_config_path(services_.platform, Program::Monitor, ADMIN_OVERRIDE_FILE, &error);
    if (!path || !services_.platform.write_file_atomically(*path, admin_override_text(until, mode),
                                                           &error)) {
        diagnostic("Failed to save admin override: " + error);
        return false;
    }
    return true;
}

bool MonitorLoop::_load_admin_override() {
    state_.admin_override_until.reset();
    state_.admin_override_mode.clear();
    if (kept()) {
        // Only the service grants here: what it holds stands, whatever file the user wrote.
        const std::optional<AdminOverride> permission = services_.keeper->permission();
        if (!permission || permission->until <= services_.clock.now()) {
            return false;
        }
        state_.admin_override_until = permission->until;
        state_.admin_override_mode = permission->mode;
        return true;
    }
    const auto path = _admin_override_file_path();
    if (!path) {
        return false;
    }
    std::string content;
    std::string error;
    if (read_whole_file(*path, content, error) != ReadStatus::Ok) {
        return false;
    }
    // A file that cannot be read as a permission grants nothing and is left as it is.
    const std::optional<AdminOverride> permission = read_admin_override(content);
    if (!permission) {
        return false;
    }
    const LocalDateTime now = services_.clock.now();
    if (permission->until <= now) {
        _clear_admin_override();
        return false;
    }
    switch (vet_permission(*permission, now, history_)) {
        case PermissionVerdict::Refused:
            // Longer than any grant: restrict as if there were none. The file goes, as an expired
            // one does, so that the next start does not record it again.
            diagnostic("Ignored a temporary permission that the menu cannot have granted: until " +
                       permission->until.iso_seconds());
            _record_history_event(
                {now, std::string(HISTORY_PERMISSION_REFUSED), {}, {}, permission->until});
            _clear_admin_override();
            return false;
        case PermissionVerdict::Ungranted:
            // Within what the menu grants: a grant whose record was lost still stands, and the
            // parent is told once.
            if (!has_event_ending(HISTORY_PERMISSION_UNGRANTED, permission->until, now)) {
                _record_history_event(
                    {now, std::string(HISTORY_PERMISSION_UNGRANTED), {}, {}, permission->until});
            }
            break;
        case PermissionVerdict::Granted:
            break;
    }
    state_.admin_override_until = permission->until;
    state_.admin_override_mode = permission->mode;
    return true;
}

bool MonitorLoop::has_event_ending(std::string_view kind, LocalDateTime until,
                                   LocalDateTime now) const {
    for (const Date date : {now.date(), previous_day(now.date())}) {
        const auto day = history_.days.find(date_text(date));
        if (day == history_.days.end()) {
            continue;
        }
        for (const HistoryEvent& event : day->second.events) {
            if (event.kind == kind && event.until == until) {
                return true;
            }
        }
    }
    return false;
}

void MonitorLoop::_clear_admin_override() {
    state_.admin_override_until.reset();
    state_.admin_override_mode.clear();
    const auto path = _admin_override_file_path();
    if (kept() || !path) {
        return;
    }
    std::error_code error;
    std::filesystem::remove(*path, error);  // a missing file is no error here
    if (error) {
        diagnostic("Failed to clear admin override: " + error.message());
    }
}

bool MonitorLoop::_is_admin_override_active(LocalDateTime now) {
    if (!state_.admin_override_until) {
        return false;
    }
    if (now < *state_.admin_override_until) {
        return true;
    }
    // Every check during the permission moved the base to its own time; from the end of the
    // permission on, the time counts again.
    state_.available_time_last_tick =
        std::max(state_.available_time_last_tick, *state_.admin_override_until);
    _clear_admin_override();
    return false;
}

// ---- The log-in grace and the wait for the log-in after a lock ----

bool MonitorLoop::_is_login_grace_enabled() const {
    return state_.settings.login_grace_enabled;
}

long long MonitorLoop::_get_login_grace_seconds() const {
    // The file keeps whatever was written into it; only here does it become a usable length.
    return state_.settings.login_grace_seconds_in_use();
}

long long MonitorLoop::_get_countdown_seconds() const {
    return clamp_number(state_.settings.countdown_seconds, MIN_COUNTDOWN_SECONDS,
                        MAX_COUNTDOWN_SECONDS);
}

void MonitorLoop::_start_login_grace_period(std::optional<LocalDateTime> now) {
    const LocalDateTime start = now.value_or(services_.clock.now());
    state_.startup_grace_until =
        start.plus_seconds(static_cast<double>(_get_login_grace_seconds()));
}

void MonitorLoop::_initialize_startup_grace_period() {
    if (!_is_login_grace_enabled() || !_has_monitoring_conditions()) {
        state_.startup_grace_until.reset();
        return;
    }
    // Only a restriction already in force at start-up is delayed; one that begins later is not.
    const LocalDateTime now = services_.clock.now();
    if (_is_rule_satisfied(now)) {
        _start_login_grace_period(now);
    }
}

bool MonitorLoop::_is_startup_grace_active(LocalDateTime now) {
    if (!state_.startup_grace_until) {
        return false;
    }
    if (!_is_login_grace_enabled()) {
        state_.startup_grace_until.reset();
        return false;
    }
    if (now < *state_.startup_grace_until) {
        return true;
    }
    state_.startup_grace_until.reset();
    return false;
}

platform::DesktopState MonitorLoop::_is_workstation_locked() {
    desktop_seen_ = services_.session.desktop_state();
    return desktop_seen_;
}

void MonitorLoop::_begin_post_lock_login_watch(std::optional<LocalDateTime> now) {
    state_.waiting_for_session_unlock = true;
    state_.post_lock_session_seen_locked = false;
    state_.post_lock_watch_started_at = now.value_or(services_.clock.now());
    state_.post_lock_screen_saver_asked = false;
    // The grace belonged to the previous log-in; the next one gets its own.
    state_.startup_grace_until.reset();
}

void MonitorLoop::_clear_post_lock_login_watch() {
    state_.waiting_for_session_unlock = false;
    state_.post_lock_session_seen_locked = false;
    state_.post_lock_watch_started_at.reset();
    state_.post_lock_screen_saver_asked = false;
}

bool MonitorLoop::_defer_for_post_lock_login_if_needed(LocalDateTime now) {
    if (!state_.waiting_for_session_unlock) {
        return false;
    }
    const platform::DesktopState desktop = _is_workstation_locked();
    // A clock set back behind the lock would stretch both waits by the jump; the watch counts
    // from the new time instead, so it still ends within its limits.
    if (state_.post_lock_watch_started_at && now < *state_.post_lock_watch_started_at) {
        state_.post_lock_watch_started_at = now;
    }
    const double elapsed = state_.post_lock_watch_started_at
                               ? seconds_between(*state_.post_lock_watch_started_at, now)
                               : 0.0;

    switch (desktop) {
        case platform::DesktopState::Locked:
            state_.post_lock_session_seen_locked = true;
            return true;
        case platform::DesktopState::Unlocked:
            // Right after the lock the lock screen may not be up yet: that is no log-in.
            if (!state_.post_lock_session_seen_locked &&
                elapsed < POST_LOCK_LOGIN_TRANSITION_SECONDS) {
                return true;
            }
            if (!state_.post_lock_session_seen_locked) {
                // Never seen locked: the lock did not take effect, nobody logged in.
                return _retry_lock_that_did_not_happen(elapsed);
            }
            _clear_post_lock_login_watch();
            return _apply_login_grace_at_login(now);
        case platform::DesktopState::Undetermined:
            if (elapsed < POST_LOCK_LOGIN_WATCH_TIMEOUT_SECONDS) {
                return true;
            }
            _clear_post_lock_login_watch();
            return _apply_login_grace_at_login(now);
    }
    return false;
}

bool MonitorLoop::_retry_lock_that_did_not_happen(double elapsed) {
    std::string why = "the session still reports itself unlocked " + seconds_text(elapsed) +
                      " seconds after the lock request";
    if (!state_.post_lock_screen_saver_asked) {
        // A system whose lock request locks by itself has no second way: as before, the
        // unlocked desktop ends the watch as a log-in would.
        const std::optional<platform::LockResult> asked =
            services_.session.lock_with_screen_saver();
        if (!asked) {
            _clear_post_lock_login_watch();
            return _apply_login_grace_at_login(services_.clock.now());
        }
        if (asked->outcome == platform::LockStart::Started) {
            state_.post_lock_screen_saver_asked = true;
            diagnostic("Lock did not take effect: " + why +
                       "; asked the desktop's screen saver to lock.");
            return true;  // the next check reads the answer
        }
        why += "; the desktop's screen saver cannot be asked (" + asked->detail + ")";
    } else {
        why += ", also after asking the desktop's screen saver";
    }
    // The restriction goes on, held by the cover; the user is told once in this run.
    diagnostic("The session could not be locked: " + why + ".");
    _clear_post_lock_login_watch();
    _cover_when_restricted();
    if (!state_.lock_failure_shown) {
        state_.lock_failure_shown = true;
        lock_failure_to_tell_ = true;
    }
    return false;
}

bool MonitorLoop::_apply_login_grace_at_login(LocalDateTime now) {
    if (_is_login_grace_enabled() && _has_monitoring_conditions() && _is_rule_satisfied(now)) {
        // This check ends here; the next one finds the grace running.
        _start_login_grace_period(now);
        return true;
    }
    return false;
}

}  // namespace core
