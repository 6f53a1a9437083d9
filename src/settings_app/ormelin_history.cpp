// The parent's view of the history Kivo keeps, and the sidebars' line that says whether Kivo
// runs. Ormelin only reads the file: a damaged one is left for Kivo to move aside. A protected
// account's history is the service's: the file in the user's folder is not looked at.
#include <chrono>

#include "core/parent/history_report.h"
#include "core/parent/service_history.h"
#include "settings_app/history_window.h"
#include "settings_app/ormelin_app.h"
#include "settings_app/status_sidebar.h"
#include "settings_app/ui_kit.h"

namespace settings_app {

HistoryPage OrmelinApp::_read_history_page() {
    HistoryPage page;
    const core::ClockReading clock = clock_.read();
    page.now = clock.local();
    core::HistoryReading read;
    if (protected_account_) {
        // The week the window shows, oldest day first: the service names the later days itself.
        const core::Date first{std::chrono::sys_days{page.now.date()} -
                               std::chrono::days{core::HISTORY_REPORT_DAYS - 1}};
        core::ServiceHistoryReading answered = _read_service_history(first, clock.offset);
        read = std::move(answered.reading);
        const bool unreachable = answered.refusal == core::SERVICE_UNREACHABLE;
        if (!read.problem.empty()) {
            page.problem =
                unreachable ? core::HISTORY_UNREACHABLE_TEXT : core::HISTORY_SERVICE_REFUSED_TEXT;
        }
        page.status = unreachable
                          ? core::MonitorStatus{core::MonitorActivity::Unreachable, std::nullopt}
                          : core::monitor_status(read, clock);
    } else {
        read = core::load_history(get_config_path(core::HISTORY_FILE), clock.offset);
        if (!read.problem.empty()) {
            page.problem = core::HISTORY_UNREADABLE_TEXT;
        }
        page.status = core::monitor_status(read, clock);
    }
    if (!read.problem.empty()) {
        diagnostic("The history cannot be read: " + read.problem);
    }
    page.week = core::history_week(read.history, page.now,
                                   core::Schedule(core::settings_of(settings)), holidays);
    return page;
}

core::MonitorStatus OrmelinApp::_get_monitor_status() {
    const core::ClockReading clock = clock_.read();
    if (protected_account_) {
        // The heartbeat comes with any day's answer; today's is the shortest walk.
        const core::ServiceHistoryReading read =
            _read_service_history(clock.local().date(), clock.offset);
        if (read.refusal == core::SERVICE_UNREACHABLE) {
            return {core::MonitorActivity::Unreachable, std::nullopt};
        }
        return core::monitor_status(read.reading, clock);
    }
    return core::monitor_status(
        core::load_history(get_config_path(core::HISTORY_FILE), clock.offset), clock);
}

void OrmelinApp::show_history_window() {
    if (!root_) {
        return;
    }
    // An existing window is refreshed and brought to the front, so repeated calls do not stack up
    // windows.
    if (history_window_) {
        history_window_->refresh();
    } else {
        history_window_ = new HistoryWindow(root_, [this] { return _read_history_page(); });
    }
    history_window_->show();
    history_window_->raise();
    history_window_->activateWindow();
}

void OrmelinApp::_refresh_monitor_status() {
    monitor_status = _get_monitor_status();
    const QString line = qt_text(core::monitor_status_line(monitor_status));
    const QString color = qt_text(core::monitor_status_color(monitor_status));
    for (StatusSidebar* sidebar : sidebars_) {
        if (sidebar != nullptr) {
            sidebar->show_monitor(line, color);
        }
    }
    if (history_window_) {
        history_window_->refresh();
    }
}

void OrmelinApp::_watch_monitor_status() {
    // With a timer already pending a further call does nothing, so two chains of refreshes cannot
    // run side by side.
    if (monitor_status_timer_) {
        return;
    }
    monitor_status_timer_ = services_.timers.arm(MONITOR_STATUS_REFRESH_MS, [this] {
        // Must come before the call below: _watch_monitor_status returns early while an id is
        // held, and the chain would end after one refresh.
        monitor_status_timer_.reset();
        if (ended_ || !root_) {
            return;
        }
        _refresh_monitor_status();
        _watch_monitor_status();
    });
}

}  // namespace settings_app
