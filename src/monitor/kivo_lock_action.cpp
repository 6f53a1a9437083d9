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
    hooks.before_custom_action = [this] { custom_action_waiting_for_restriction_clear = true; };

    const core::LockActionReport report =
        core::carry_out_lock_action(settings.lock_action, services_.session, hooks);
    if (report.lock_started) {
        _begin_post_lock_login_watch();
    } else if (settings.lock_action.action_type == "lock") {
        // [cover] LockWorkStation failed (or is missing, as under Wine): Kivo's own cover
        // holds the restriction instead.
        _show_cover();
    }
    std::string outcome = "ok";
    if (report.lock_unavailable) {
        outcome = "unavailable";
    } else if (report.error_text) {
        outcome = *report.error_text;
    } else if (settings.lock_action.action_type == "lock" && !report.lock_started) {
        outcome = "refused";
    }
    _record_history_event({services_.clock.now(), std::string(core::HISTORY_LOCK),
                           settings.lock_action.action_type, std::move(outcome), std::nullopt});
    if (report.error_text) {
        services_.dialogs.show_error(
            lock_window,
            QString::fromUtf8(core::LOCK_ACTION_ERROR_TITLE.data(),
                              static_cast<qsizetype>(core::LOCK_ACTION_ERROR_TITLE.size())),
            QString::fromStdString(*report.error_text));
    }
}

}  // namespace monitor
