// Construction and the check loop of the monitor.
#include "monitor/kivo_app.h"

#include <exception>

#include "core/actions/lock_action.h"
#include "core/files/data_folder.h"
#include "core/files/holiday_file.h"

namespace monitor {

using core::LocalDateTime;

namespace {

core::MonitorServices loop_services(const KivoServices& services, const core::Clock& clock,
                                   core::ServiceKeeper& keeper) {
    return {services.platform,         clock,                services.session,
            services.handoff.registry, services.diagnostics, &keeper};
}

core::ServiceKeeper& started(core::ServiceKeeper& keeper) {
    keeper.start();
    return keeper;
}

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// 1. Where the program and the default holiday file are; 4.-9. the state and the files, read by
// the loop as it is built.
KivoApp::KivoApp(QWidget* root, KivoServices services, platform::Hold* mutex)
    : root_(root),
      services_(services),
      APP_BASE_PATH(services.platform.program_folder()),
      DEFAULT_CSV_PATH(core::default_holiday_file(services.platform)),
      service_(services.service_channel),
      keeper_(service_, services.read_account_copy, clock_, services.diagnostics),
      loop_(loop_services(services, clock_, started(keeper_)), platform::path_to_utf8(DEFAULT_CSV_PATH)),
      mutex_(mutex) {
    // 2. The root window is never shown; its end releases the mutex.
    root_->setWindowTitle(qt_text(APP_NAME));
    root_destroyed_ =
        QObject::connect(root_, &QObject::destroyed, [this] { _cleanup_on_destroy(); });
    root_->hide();

    // 3. Return on a focused button is bound once for the whole program (program entry).

    // 10.-11.
    services_.timers.arm(HOLIDAY_CHECK_DELAY_MS,
                         [this] { check_holiday_file_update_needed_on_startup(); });
    start_rule_check_timer();
}

KivoApp::~KivoApp() {
    QObject::disconnect(root_destroyed_);
    if (check_timer_id_) {
        services_.timers.cancel(*check_timer_id_);
    }
    countdown_.cancel();
    if (admin_window_timer_) {
        services_.timers.cancel(*admin_window_timer_);
    }
    // The windows' buttons call back into this object.
    delete lock_window_.data();
    delete admin_window_.data();
}

void KivoApp::diagnostic(const std::string& line) {
    services_.diagnostics << line << std::endl;
}

void KivoApp::_cleanup_on_destroy() {
    if (mutex_ != nullptr) {
        mutex_->release_ownership();
    }
}

void KivoApp::start_rule_check_timer() {
    if (check_timer_id_ || loop_.state().is_countdown_active) {
        return;
    }
    check_rules();
}

void KivoApp::stop_rule_check_timer() {
    if (check_timer_id_) {
        services_.timers.cancel(*check_timer_id_);
        check_timer_id_.reset();
    }
}

void KivoApp::re_arm() {
    // Exactly one chain: a timer still pending (a check called directly) gives way.
    if (check_timer_id_) {
        services_.timers.cancel(*check_timer_id_);
    }
    check_timer_id_ = services_.timers.arm(RULE_CHECK_INTERVAL_MS, [this] { check_rules(); });
}

void KivoApp::check_rules() {
    try {
        const core::CheckAnswer answer = loop_.check();
        services_.checked();
        _guard_process_when_protected();
        carry_out(answer);
    } catch (const std::exception& failure) {
        // The chain must never break: whatever went wrong, the next check is armed.
        diagnostic(std::string("Unexpected error during check: ") + failure.what());
        if (!loop_.state().is_countdown_active) {
            re_arm();
        }
    }
}

void KivoApp::_guard_process_when_protected() {
    // Once the account is protected (at start, or later), and for the rest of the run.
    if (process_guarded_ || !loop_.kept()) {
        return;
    }
    process_guarded_ = true;
    std::string error;
    if (!services_.guard_process(error)) {
        diagnostic("The process cannot be kept from the account's own programs: " + error);
    }
}

void KivoApp::carry_out(const core::CheckAnswer& answer) {
    if (answer.time_skip) {
        _close_lock_window();
    }
    if (answer.lock_failed) {
        // Shown from a timer of its own, so an unanswered box holds nothing up.
        services_.timers.arm(0, [this] {
            services_.dialogs.show_error(nullptr, qt_text(core::LOCK_ACTION_ERROR_TITLE),
                                         qt_text(core::LOCK_UNAVAILABLE_TEXT));
        });
    }
    _apply_cover(answer.cover);
    if (answer.countdown) {
        // The fired timer's id is still held: empty it, or the restart after the countdown would
        // be ignored.
        stop_rule_check_timer();
        lock_countdown_window(*answer.countdown);
        return;
    }
    if (!answer.tray_lines.empty()) {
        tray_.show_lines(answer.tray_lines);
    }
    if (answer.notice) {
        if (!notice_) {
            notice_ = std::make_unique<NoticeWindow>([this] { show_admin_menu_window(); });
        }
        notice_->show_notice(QString::fromStdString(*answer.notice));
    }
    re_arm();
}

void KivoApp::_close_notice() {
    if (notice_) {
        notice_->hide();
    }
}

}  // namespace monitor
