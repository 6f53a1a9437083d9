// The countdown window, the administrator menu and the temporary permission it grants.
#include <QPushButton>
#include "core/files/admin_override.h"
#include "monitor/kivo_app.h"

namespace monitor {

using core::LocalDateTime;

namespace {

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

}  // namespace

// ---- The countdown ----

void KivoApp::lock_countdown_window(std::string_view reason) {
    loop_.countdown_opened(reason, !lock_window_);
    // The countdown says it all now; a notice left over would only cover part of the screen, and
    // the countdown's own menu is the one to grant time from.
    _close_notice();
    _close_admin_menu_window();
    if (lock_window_) {
        // One window and one countdown at a time: a second request only brings it forward.
        lock_window_->show();
        lock_window_->raise();
        lock_window_->activateWindow();
        return;
    }
    const long long seconds = loop_._get_countdown_seconds();
    CountdownWindow::Handlers handlers;
    handlers.admin_menu = [this] { show_admin_menu(); };
    handlers.extend = [this](int minutes, const QString& label) {
        extend_countdown(minutes, label);
    };
    handlers.until_midnight = [this] { dismiss_until_midnight(); };
    handlers.open_settings = [this] { cancel_countdown(); };
    auto* window = new CountdownWindow(
        root_, countdown_reason_message(reason),
        countdown_action_message(loop_.state().settings.lock_action.action_type), seconds,
        std::move(handlers));
    lock_window_ = window;
    window->show();
    window->raise();
    window->activateWindow();
    window->admin_button()->setFocus(Qt::OtherFocusReason);
    start_countdown(seconds);
}

void KivoApp::start_countdown(long long seconds_remaining) {
    core::MonitorState& state = loop_.state();
    if (!state.is_countdown_active) {
        return;
    }
    const LocalDateTime now = clock_.now();
    const auto tick = countdown_.tick(seconds_remaining, now, state.last_check_time,
                                      [this](long long seconds) { start_countdown(seconds); });
    if (tick.step == core::Countdown::Step::TimeSkip) {
        diagnostic("Time skip detected during countdown: " + core::seconds_text(tick.gap_seconds) +
                   " seconds. Cancelling.");
        reset_countdown_state();
        state.last_check_time = now;
        start_rule_check_timer();
        return;
    }
    // The countdown holds the check loop for up to five minutes; the heartbeat goes on, so that
    // the settings application does not take Kivo for ended.
    loop_.countdown_ticked(now);
    services_.checked();
    if (tick.step == core::Countdown::Step::Counting) {
        if (lock_window_) {
            lock_window_->show_number(seconds_remaining);
        }
        return;
    }

    if (lock_window_) {
        lock_window_->show_number(0);
    }
    if (loop_.restriction_at_zero()) {
        execute_lock_action();
    }
    loop_.countdown_closed();
    _close_lock_window();
    start_rule_check_timer();
}

void KivoApp::reset_countdown_state() {
    loop_.reset_countdown_state();
    _close_lock_window();
}

void KivoApp::_close_lock_window() {
    countdown_.cancel();
    if (lock_window_) {
        CountdownWindow* window = lock_window_;
        lock_window_ = nullptr;
        window->dismiss();
    }
}

// ---- The administrator menu ----

bool KivoApp::ensure_admin_menu_unlocked() {
    if (!lock_window_ && cover_) {
        return _ensure_cover_menu_unlocked();  // the menu on the cover
    }
    if (!lock_window_ && admin_window_) {
        return true;  // the window of its own opens only after the password
    }
    const QPointer<CountdownWindow> window = lock_window_;
    if (!window) {
        return false;
    }
    if (window->menu_unlocked()) {
        return true;
    }
    // A password set or removed while the monitor runs counts from the next press.
    if (_asks_password() && !show_auth_dialog(window)) {
        return false;
    }
    // The countdown keeps running under the prompt; if it ended meanwhile, so did the menu.
    if (!window || window != lock_window_) {
        return false;
    }
    window->set_menu_unlocked();
    return true;
}

void KivoApp::show_admin_menu() {
    if (!ensure_admin_menu_unlocked()) {
        return;
    }
    lock_window_->show_admin_menu();
}

void KivoApp::extend_countdown(int minutes, const QString& label) {
    if (!ensure_admin_menu_unlocked()) {
        return;
    }
    const std::optional<LocalDateTime> until =
        grant_admin_override(minutes, core::ADMIN_OVERRIDE_MODE_TIMED);
    if (!until) {
        return;
    }
    const auto [title, message] = core::timed_override_message(label.toStdString(), *until);
    services_.dialogs.show_information(root_, text(title), text(message));
}

void KivoApp::dismiss_until_midnight() {
    if (!ensure_admin_menu_unlocked()) {
        return;
    }
    const std::optional<LocalDateTime> until =
        grant_admin_override(0, core::ADMIN_OVERRIDE_MODE_UNTIL_MIDNIGHT);
    if (!until) {
        return;
    }
    const auto [title, message] = core::midnight_override_message(*until);
    services_.dialogs.show_information(root_, text(title), text(message));
}

std::optional<LocalDateTime> KivoApp::grant_admin_override(int minutes, std::string_view mode) {
    const LocalDateTime now = clock_.now();
    LocalDateTime until = minutes > 0 ? now.plus_minutes(minutes) : loop_._get_next_midnight(now);
    std::string granted_mode(mode);
    if (loop_.kept()) {
        // The service grants and records it; Kivo takes the end it names.
        const std::optional<core::AdminOverride> granted = _grant_with_service(minutes);
        if (!granted) {
            return std::nullopt;
        }
        keeper_.granted(*granted);
        until = granted->until;
        granted_mode = granted->mode;
    }
    loop_._set_admin_override(until, granted_mode);
    close_countdown_for_admin_override();
    return until;
}

void KivoApp::close_countdown_for_admin_override() {
    _lift_cover();  // before the information box, which the cover would hide
    _close_admin_menu_window();
    loop_.close_countdown_for_admin_override();
    _close_lock_window();
    // A check at once, also where the loop was running (a grant before the restriction): the
    // tray and the notices count to the permission's end from now on.
    stop_rule_check_timer();
    start_rule_check_timer();
}

void KivoApp::cancel_countdown() {
    if (!ensure_admin_menu_unlocked()) {
        return;
    }
    _close_lock_window();
    _lift_cover();  // the settings application must be seen and used
    _close_admin_menu_window();
    // The error boxes of a failed start are shown with the window already gone.
    loop_.settings_application_opened(_start_settings_application());
    start_rule_check_timer();
}

// ---- The administrator menu in a window of its own ----

void KivoApp::show_admin_menu_window() {
    // One menu at a time: during a countdown or under the cover, theirs.
    if (lock_window_) {
        lock_window_->raise();
        lock_window_->activateWindow();
        show_admin_menu();
        return;
    }
    if (cover_) {
        _show_cover_menu();
        return;
    }
    if (admin_window_) {
        admin_window_->present();
        return;
    }
    if (admin_window_asking_) {
        return;  // the prompt is open already
    }
    if (_asks_password()) {
        admin_window_asking_ = true;
        // Over no window: it stands alone, centred on the screen.
        const bool given = show_auth_dialog(nullptr);
        admin_window_asking_ = false;
        if (!given) {
            return;
        }
    }
    // A countdown or the cover that came while the password was typed opens its menu with it.
    if (lock_window_) {
        lock_window_->set_menu_unlocked();
        show_admin_menu();
        return;
    }
    if (cover_) {
        cover_->set_menu_unlocked();
        _show_cover_menu();
        return;
    }
    AdminMenuHandlers handlers;
    handlers.extend = [this](int minutes, const QString& label) {
        extend_countdown(minutes, label);
    };
    handlers.until_midnight = [this] { dismiss_until_midnight(); };
    handlers.open_settings = [this] { cancel_countdown(); };
    admin_window_ = new AdminMenuWindow(root_, std::move(handlers));
    admin_window_->present();
    admin_window_timer_ = services_.timers.arm(ADMIN_MENU_WINDOW_OPEN_MS, [this] {
        admin_window_timer_.reset();
        _close_admin_menu_window();
    });
}

void KivoApp::_close_admin_menu_window() {
    if (admin_window_timer_) {
        services_.timers.cancel(*admin_window_timer_);
        admin_window_timer_.reset();
    }
    if (admin_window_) {
        AdminMenuWindow* window = admin_window_;
        admin_window_ = nullptr;
        window->dismiss();
    }
}

}  // namespace monitor
