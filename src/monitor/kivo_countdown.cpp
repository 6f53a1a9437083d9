// The countdown window, the administrator menu and the temporary permission it grants.
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/files/admin_override.h"
#include "core/files/data_folder.h"
#include "core/base/file_io.h"
#include "monitor/kivo_app.h"

namespace monitor {

using core::LocalDateTime;

namespace {

// How long the check loop leaves restrictions alone after the settings application was started
// from the menu: time to change the settings without a countdown on top.
constexpr long long UNLOCK_SETTINGS_GRACE_MINUTES = 5;

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

}  // namespace

// ---- The temporary permission ----

std::optional<platform::Path> KivoApp::_admin_override_file_path() {
    return core::get_config_path(services_.platform, core::Program::Monitor,
                                 core::ADMIN_OVERRIDE_FILE);
}

LocalDateTime KivoApp::_get_next_midnight(std::optional<LocalDateTime> now) {
    return now.value_or(services_.clock.now()).next_midnight();
}

bool KivoApp::_set_admin_override(LocalDateTime until, std::string_view mode) {
    // In force for this run from here on, whatever happens to the file.
    admin_override_until = until;
    admin_override_mode = std::string(mode);
    _record_history_event({services_.clock.now(),
                           std::string(core::HISTORY_PERMISSION),
                           std::string(mode),
                           {},
                           until});
    std::string error;
    const auto path = core::get_config_path(services_.platform, core::Program::Monitor,
                                            core::ADMIN_OVERRIDE_FILE, &error);
    if (!path || !services_.platform.write_file_atomically(
                     *path, core::admin_override_text(until, mode), &error)) {
        diagnostic("Failed to save admin override: " + error);
        return false;
    }
    return true;
}

bool KivoApp::_load_admin_override() {
    admin_override_until.reset();
    admin_override_mode.clear();
    const auto path = _admin_override_file_path();
    if (!path) {
        return false;
    }
    std::string content;
    std::string error;
    if (core::read_whole_file(*path, content, error) != core::ReadStatus::Ok) {
        return false;
    }
    // A file that cannot be read as a permission grants nothing and is left as it is.
    const std::optional<core::AdminOverride> permission = core::read_admin_override(content);
    if (!permission) {
        return false;
    }
    if (permission->until <= services_.clock.now()) {
        _clear_admin_override();
        return false;
    }
    admin_override_until = permission->until;
    admin_override_mode = permission->mode;
    return true;
}

void KivoApp::_clear_admin_override() {
    admin_override_until.reset();
    admin_override_mode.clear();
    const auto path = _admin_override_file_path();
    if (!path) {
        return;
    }
    std::error_code error;
    std::filesystem::remove(*path, error);  // a missing file is no error here
    if (error) {
        diagnostic("Failed to clear admin override: " + error.message());
    }
}

bool KivoApp::_is_admin_override_active(LocalDateTime now) {
    if (!admin_override_until) {
        return false;
    }
    if (now < *admin_override_until) {
        return true;
    }
    // Every check during the permission moved the base to its own time; from the end of the
    // permission on, the time counts again.
    available_time_last_tick = std::max(available_time_last_tick, *admin_override_until);
    _clear_admin_override();
    return false;
}

// ---- The countdown ----

void KivoApp::lock_countdown_window(std::string_view reason) {
    is_countdown_active = true;
    // The countdown says it all now; a notice left over would only cover part of the screen.
    _close_notice();
    if (lock_window) {
        // One window and one countdown at a time: a second request only brings it forward.
        lock_window->show();
        lock_window->raise();
        lock_window->activateWindow();
        return;
    }
    _record_history_event({services_.clock.now(),
                           std::string(core::HISTORY_COUNTDOWN),
                           std::string(reason),
                           {},
                           std::nullopt});
    const long long seconds = _get_countdown_seconds();
    CountdownWindow::Handlers handlers;
    handlers.admin_menu = [this] { show_admin_menu(); };
    handlers.extend = [this](int minutes, const QString& label) {
        extend_countdown(minutes, label);
    };
    handlers.until_midnight = [this] { dismiss_until_midnight(); };
    handlers.open_settings = [this] { cancel_countdown(); };
    auto* window = new CountdownWindow(root_, countdown_reason_message(reason),
                                       countdown_action_message(settings.lock_action.action_type),
                                       seconds, std::move(handlers));
    lock_window = window;
    window->show();
    window->raise();
    window->activateWindow();
    window->admin_button()->setFocus(Qt::OtherFocusReason);
    start_countdown(seconds);
}

void KivoApp::start_countdown(long long seconds_remaining) {
    if (!is_countdown_active) {
        return;
    }
    const LocalDateTime now = services_.clock.now();
    const auto tick = countdown_.tick(seconds_remaining, now, last_check_time,
                                      [this](long long seconds) { start_countdown(seconds); });
    if (tick.step == core::Countdown::Step::TimeSkip) {
        diagnostic("Time skip detected during countdown: " + core::seconds_text(tick.gap_seconds) +
                   " seconds. Cancelling.");
        reset_countdown_state();
        last_check_time = now;
        start_rule_check_timer();
        return;
    }
    // The countdown holds the check loop for up to five minutes; the heartbeat goes on, so that
    // the settings application does not take Kivo for ended.
    _sample_history(now);
    if (tick.step == core::Countdown::Step::Counting) {
        if (lock_window) {
            lock_window->show_number(seconds_remaining);
        }
        return;
    }

    if (lock_window) {
        lock_window->show_number(0);
    }
    // A parent who saved the rule away while the number ran down must not see the PC locked:
    // the decision takes the files as they are now, and a save's resume request with them.
    load_settings();
    load_holiday_file(true);
    _apply_resume_request();
    // Any restriction at this moment will do, not only the one that opened the window.
    if (_is_rule_satisfied(services_.clock.now())) {
        execute_lock_action();
    } else {
        diagnostic("Action cancelled: Rule is no longer satisfied at execution time.");
    }
    is_countdown_active = false;
    _close_lock_window();
    start_rule_check_timer();
}

void KivoApp::reset_countdown_state() {
    diagnostic("Resetting countdown state.");
    is_countdown_active = false;
    _close_lock_window();
}

void KivoApp::_close_lock_window() {
    countdown_.cancel();
    if (lock_window) {
        CountdownWindow* window = lock_window;
        lock_window = nullptr;
        window->dismiss();
    }
}

// ---- The administrator menu ----

bool KivoApp::ensure_admin_menu_unlocked() {
    if (!lock_window && cover_) {
        return _ensure_cover_menu_unlocked();  // [cover] the menu on the cover
    }
    const QPointer<CountdownWindow> window = lock_window;
    if (!window) {
        return false;
    }
    if (window->menu_unlocked()) {
        return true;
    }
    // A password set or removed while the monitor runs counts from the next press.
    _load_password_hash_from_registry();
    if (!settings.password_hash.empty() && !show_auth_dialog(window)) {
        return false;
    }
    // The countdown keeps running under the prompt; if it ended meanwhile, so did the menu.
    if (!window || window != lock_window) {
        return false;
    }
    window->set_menu_unlocked();
    return true;
}

void KivoApp::show_admin_menu() {
    if (!ensure_admin_menu_unlocked()) {
        return;
    }
    lock_window->show_admin_menu();
}

void KivoApp::extend_countdown(int minutes, const QString& label) {
    if (!ensure_admin_menu_unlocked()) {
        return;
    }
    const LocalDateTime until = services_.clock.now().plus_minutes(minutes);
    _set_admin_override(until, core::ADMIN_OVERRIDE_MODE_TIMED);
    close_countdown_for_admin_override();
    const auto [title, message] = core::timed_override_message(label.toStdString(), until);
    services_.dialogs.show_information(root_, text(title), text(message));
}

void KivoApp::dismiss_until_midnight() {
    if (!ensure_admin_menu_unlocked()) {
        return;
    }
    const LocalDateTime until = _get_next_midnight(services_.clock.now());
    _set_admin_override(until, core::ADMIN_OVERRIDE_MODE_UNTIL_MIDNIGHT);
    close_countdown_for_admin_override();
    const auto [title, message] = core::midnight_override_message(until);
    services_.dialogs.show_information(root_, text(title), text(message));
}

void KivoApp::close_countdown_for_admin_override() {
    _lift_cover();  // [cover] before the information box, which the cover would hide
    snooze_until.reset();
    is_countdown_active = false;
    _close_lock_window();
    // Nothing before the permission is counted afterwards either.
    available_time_last_tick = services_.clock.now();
    start_rule_check_timer();
}

void KivoApp::cancel_countdown() {
    if (!ensure_admin_menu_unlocked()) {
        return;
    }
    _close_lock_window();
    _lift_cover();  // [cover] the settings application must be seen and used
    // The error boxes of a failed start are shown with the window already gone; without the
    // snooze a restriction that still applies opens a new countdown at once.
    if (_start_settings_application()) {
        snooze_until = services_.clock.now().plus_minutes(UNLOCK_SETTINGS_GRACE_MINUTES);
    }
    is_countdown_active = false;
    start_rule_check_timer();
}

}  // namespace monitor
