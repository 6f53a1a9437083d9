// The lock action at the end of a countdown, as the monitor runs it.
#include <QString>

#include "core/actions/lock_action.h"
#include "monitor/kivo_app.h"

namespace monitor {

void KivoApp::execute_lock_action() {
    core::LockActionHooks hooks;
    hooks.diagnostic = [this](const std::string& line) { diagnostic(line); };
    // A custom program does not end the restriction the way a lock does: no new countdown opens
    // until a check finds no restriction, whether or not the program could be started.
    hooks.before_custom_action = [this] { loop_.custom_action_starting(); };

    const core::LockActionReport report =
        core::carry_out_lock_action(loop_.state().settings.lock_action, services_.session, hooks);
    loop_.lock_action_carried_out(report);
    // Where the lock request failed, the cover holds the restriction from now on.
    _apply_cover(loop_.cover_now(clock_.now()));
    if (report.error_text) {
        services_.dialogs.show_error(
            lock_window_,
            QString::fromUtf8(core::LOCK_ACTION_ERROR_TITLE.data(),
                              static_cast<qsizetype>(core::LOCK_ACTION_ERROR_TITLE.size())),
            QString::fromStdString(*report.error_text));
    }
}

}  // namespace monitor
