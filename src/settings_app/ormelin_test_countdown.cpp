// The test countdown: the lock action tried out with the settings as they stand in the model.
#include <QLabel>
#include <QWidget>
#include <exception>

#include "core/base/datetime.h"
#include "core/files/handoff.h"
#include "core/parent/settings_status.h"
#include "settings_app/ormelin_app.h"
#include "settings_app/test_countdown_window.h"
#include "settings_app/ui_kit.h"

namespace settings_app {
namespace {

constexpr std::string_view WARNING_TITLE = "警告";
constexpr std::string_view ALREADY_RUNNING_TEXT = "既にカウントダウンが進行中です。";
constexpr std::string_view CANCELLED_TITLE = "中断";
constexpr std::string_view CANCELLED_TEXT = "カウントダウンを中止しました。";

void show_main_window(QWidget* root) {
    if (root) {
        root->show();
    }
}

}  // namespace

void OrmelinApp::start_test_countdown() {
    if (is_countdown_active) {
        services_.dialogs.show_warning(root_, qt_text(WARNING_TITLE),
                                       qt_text(ALREADY_RUNNING_TEXT));
        return;
    }
    stop_rule_check_timer();
    const std::string action_type = settings.lock_action.action_type.get();
    last_check_time = clock_.now();
    lock_countdown_window(action_type);
}

void OrmelinApp::lock_countdown_window(const std::string& action_type) {
    is_countdown_active = true;
    if (root_) {
        root_->hide();
    }
    _close_countdown_window();  // never two windows
    const long long seconds = _get_countdown_seconds();
    auto* window =
        new TestCountdownWindow(root_, qt_text(core::test_countdown_action_label(action_type)),
                                seconds, [this] { cancel_countdown(); });
    lock_window_ = window;
    window->show();
    window->raise();
    window->activateWindow();
    start_countdown(seconds);
    // The window was created always-on-top; bring it forward once more now that it counts.
    if (lock_window_) {
        lock_window_->raise();
    }
}

void OrmelinApp::start_countdown(long long seconds_remaining) {
    if (!is_countdown_active) {
        return;
    }
    const core::LocalDateTime now = clock_.now();
    const auto tick = countdown_.tick(seconds_remaining, now, last_check_time,
                                      [this](long long seconds) { start_countdown(seconds); });
    if (tick.step == core::Countdown::Step::TimeSkip) {
        // The PC slept or the clock was set forward: the test is no longer what the user started.
        diagnostic("Time skip detected during countdown: " + core::seconds_text(tick.gap_seconds) +
                   " seconds.");
        reset_countdown_state();
        show_main_window(root_);
        last_check_time = now;
        start_rule_check_timer();
        return;
    }
    if (tick.step == core::Countdown::Step::Counting) {
        if (lock_window_) {
            lock_window_->show_number(seconds_remaining);
        }
        return;
    }

    if (lock_window_) {
        lock_window_->show_number(0);
    }
    // A test runs the action whatever the rules say; its error boxes stand over the window.
    execute_lock_action();
    is_countdown_active = false;
    _refresh_status_word();
    _close_countdown_window();
    show_main_window(root_);
    start_rule_check_timer();
}

void OrmelinApp::cancel_countdown(bool) {
    // No password: the test belongs to whoever could open the settings.
    if (!is_countdown_active) {
        return;
    }
    countdown_.cancel();
    is_countdown_active = false;
    _refresh_status_word();
    _close_countdown_window();
    show_main_window(root_);
    start_rule_check_timer();
    services_.dialogs.show_information(root_, qt_text(CANCELLED_TITLE), qt_text(CANCELLED_TEXT));
}

void OrmelinApp::reset_countdown_state() {
    diagnostic("Resetting countdown state.");
    try {
        countdown_.cancel();
    } catch (const std::exception&) {
        // A tick that cannot be cancelled finds no countdown and does nothing.
    }
    is_countdown_active = false;
    _refresh_status_word();
    _close_countdown_window();
}

void OrmelinApp::start_rule_check_timer() {
    // The monitor does all the watching; the settings application keeps no rule timer. The line
    // names the program files as this system calls them.
    diagnostic("Rule check timer is disabled in " + std::string(core::SETTINGS_PROGRAM_FILE) +
               ". " + std::string(core::MONITOR_PROGRAM_FILE) + " handles monitoring.");
}

void OrmelinApp::stop_rule_check_timer() {
    // Nothing to stop: see start_rule_check_timer.
}

void OrmelinApp::_close_countdown_window() {
    if (TestCountdownWindow* window = lock_window_) {
        lock_window_ = nullptr;
        window->dismiss();
    }
}

}  // namespace settings_app
