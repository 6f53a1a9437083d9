/*
 * Runs one configured action by its type and turns the outcome into a LockActionReport. Lock
 * results go into the report's flags and the diagnostic line, while failures of sleep, shutdown
 * and custom actions become a prefixed error text for the caller to show. The single try block
 * gives thrown exceptions the same split by type.
 */
#include "core/actions/lock_action.h"

#include <exception>

#include "core/actions/action_runner.h"

namespace core {
namespace {

std::string failure_text(std::string_view prefix, const std::string& error) {
    return std::string(prefix) + error;
}

}  // namespace

LockActionReport carry_out_lock_action(const LockAction& action, platform::SessionServices& session,
                                       const LockActionHooks& hooks) {
    LockActionReport report;
    const std::string& type = action.action_type;
    const auto diagnostic = [&](const std::string& line) {
        // Hooks are optional, and calling an empty std::function would throw.
        if (hooks.diagnostic) {
            hooks.diagnostic(line);
        }
    };
    try {
        if (type == "lock") {
            diagnostic("Executing LockWorkStation");
            const platform::LockResult result = session.lock_workstation();
            // Both flags stay false when the outcome is neither of these two, so a caller can tell
            // a refused lock from one the system does not offer.
            report.lock_started = result.outcome == platform::LockStart::Started;
            report.lock_unavailable = result.outcome == platform::LockStart::Unavailable;
            if (!report.lock_started) {
                // Nobody is told on screen; the line says why the desktop stayed open.
                diagnostic("LockWorkStation failed: " + result.detail);
            }
        } else if (type == "sleep") {
            diagnostic("Executing System Sleep");
            const platform::CommandResult result = session.sleep();
            if (!result.ok) {
                report.error_text = failure_text(SLEEP_FAILED_PREFIX, result.error);
            }
        } else if (type == "shutdown") {
            diagnostic("Executing System Shutdown");
            const platform::CommandResult result = session.shut_down();
            if (!result.ok) {
                report.error_text = failure_text(SHUTDOWN_FAILED_PREFIX, result.error);
            }
        } else if (type == "custom") {
            // Being inside the try block, an exception from this hook is reported as a failure of
            // the custom action, and the target is not run.
            if (hooks.before_custom_action) {
                hooks.before_custom_action();
            }
            const action_runner::CustomActionResult result = action_runner::run_custom_action(
                action.custom_target, action.custom_arguments, session);
            if (!result.ok()) {
                report.error_text = failure_text(CUSTOM_ACTION_FAILED_PREFIX, result.error);
            }
        } else {
            // error_text stays unset here, so to the caller an unknown type looks like an action
            // that did not fail.
            diagnostic("Unknown action type: " + type);
        }
    } catch (const std::exception& failure) {
        // Out of memory or the like while starting something: shown like any other failure.
        if (type == "sleep") {
            report.error_text = failure_text(SLEEP_FAILED_PREFIX, failure.what());
        } else if (type == "shutdown") {
            report.error_text = failure_text(SHUTDOWN_FAILED_PREFIX, failure.what());
        } else if (type == "custom") {
            report.error_text = failure_text(CUSTOM_ACTION_FAILED_PREFIX, failure.what());
        } else {
            // Reached for "lock" and unknown types, which have no error text. lock_started is
            // still false, since nothing that can throw follows a successful lock.
            diagnostic(std::string("Lock action failed: ") + failure.what());
        }
    }
    return report;
}

}  // namespace core
