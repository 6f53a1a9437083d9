// What the settings application hands the monitor and takes from it: the unlock token, the
// resume request, the start of the monitor with its restore timer; the password store and the
// lock action as this program runs them.
#include <filesystem>

#include "core/actions/lock_action.h"
#include "core/files/data_folder.h"
#include "core/files/handoff.h"
#include "settings_app/ormelin_app.h"
#include "settings_app/test_countdown_window.h"
#include "settings_app/ui_kit.h"
#include "widgets/password_store.h"

namespace settings_app {
namespace {

// Ties the settings program to the monitor's process and to the password prompt. The flag
// launched_from_kivo_unlock marks a start still owed to the monitor: while it is set a restore
// timer can be armed, and when that timer fires the monitor is launched. A launch from the timer
// clears the flag only on success, while the blocked-start path clears it after one attempt. The
// timer's id is held only while a timer is pending, so arming, cancelling and firing must all keep
// it up to date.
constexpr std::string_view WARNING_TITLE = "警告";
constexpr std::string_view ERROR_TITLE = "エラー";

}  // namespace

bool OrmelinApp::show_auth_dialog(QWidget* parent, const QString& message) {
    // Each typed password is compared with the digest the model holds at that moment, or, on a
    // protected account, checked by the service, whose token then allows the save.
    widgets::PasswordPrompt prompt{message,
                                   widgets::PromptStyle::SettingsApplication,
                                   [this] { return settings.password_hash.get(); },
                                   {},
                                   {}};
    // Only a protected account gets a verify callback. _unlock_with_service answers with an empty
    // optional when the password is accepted, otherwise with the text of the refusal.
    if (protected_account_) {
        prompt.verify = [this](const std::string& typed) { return _unlock_with_service(typed); };
    }
    return services_.dialogs.show_auth_dialog(parent, prompt);
}

bool OrmelinApp::_save_password_hash_to_registry(const std::string& hash_value) {
    return widgets::save_password_hash_to_registry(services_.registry, hash_value,
                                                   services_.dialogs, root_, services_.diagnostics);
}

// Takes the action from the model's current values, so edits that are not saved yet take effect
// here too.
void OrmelinApp::execute_lock_action() {
    core::LockAction action;
    action.action_type = settings.lock_action.action_type.get();
    action.custom_target = settings.lock_action.custom_target.get();
    action.custom_arguments = settings.lock_action.custom_arguments.get();
    core::LockActionHooks hooks;
    hooks.diagnostic = [this](const std::string& line) { diagnostic(line); };
    const core::LockActionReport report =
        core::carry_out_lock_action(action, services_.session, hooks);
    std::optional<std::string> error = report.error_text;
    // An unavailable lock replaces whatever error text the report carries, so at most one dialog
    // follows.
    if (report.lock_unavailable) {
        error = std::string(core::LOCK_UNAVAILABLE_TEXT);
    }
    if (error) {
        services_.dialogs.show_error(lock_window_, qt_text(core::LOCK_ACTION_ERROR_TITLE),
                                     QString::fromStdString(*error));
    }
}

// True only for an accepted token. The absence of a token is refused without a diagnostic, every
// other refusal leaves a line with its verdict, and without a path for the token file nothing is
// consumed.
bool OrmelinApp::_consume_kivo_unlock_token(const std::optional<std::string>& token) {
    const std::optional<platform::Path> file = get_config_path(core::UNLOCK_AUTH_FILE);
    if (!file) {
        return false;
    }
    const core::TokenVerdict verdict =
        core::consume_unlock_token(*file, token, services_.unix_clock.unix_seconds());
    if (verdict != core::TokenVerdict::Accepted && verdict != core::TokenVerdict::NoToken) {
        diagnostic("Unlock token refused: " + std::string(core::token_verdict_text(verdict)));
    }
    return verdict == core::TokenVerdict::Accepted;
}

// True means that the process was started, not that it is already monitoring. Both failures have
// been shown to the user on return, so callers need no dialog of their own.
bool OrmelinApp::launch_kivo_monitor() {
    const platform::Path program = APP_BASE_PATH / std::string(core::MONITOR_PROGRAM_FILE);
    const std::string program_text = platform::path_to_utf8(program);
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error; a path that cannot be
    // examined counts as missing.
    if (!std::filesystem::exists(program, ignored)) {
        services_.dialogs.show_warning(root_, qt_text(WARNING_TITLE),
                                       QString::fromStdString(core::program_missing_text(
                                           core::MONITOR_PROGRAM_FILE, program_text)));
        return false;
    }
    diagnostic(core::starting_program_diagnostic(core::MONITOR_PROGRAM_FILE, program_text));
    const platform::LaunchResult started = services_.launcher.start_detached(program, {});
    if (!started.ok) {
        services_.dialogs.show_error(root_, qt_text(ERROR_TITLE),
                                     QString::fromStdString(core::program_start_failed_text(
                                         core::MONITOR_PROGRAM_FILE, started.error)));
        return false;
    }
    return true;
}

// Finding the path and writing the request share one error text, so the diagnostic names whichever
// step failed. No dialog appears, and _save_logic carries on whatever this returns.
bool OrmelinApp::request_kivo_resume_now() {
    std::string error;
    const std::optional<platform::Path> file = core::get_config_path(
        services_.platform, core::Program::SettingsApp, core::RESUME_MONITOR_FILE, &error);
    if (file && core::write_resume_request(services_.platform, *file,
                                           services_.unix_clock.unix_seconds(), &error)) {
        return true;
    }
    diagnostic(core::resume_request_failed_diagnostic(error));
    return false;
}

void OrmelinApp::_schedule_kivo_unlock_restore_timer() {
    if (!launched_from_kivo_unlock) {
        return;
    }
    // Cancelling first makes a repeated call start the full wait again and leaves one timer.
    // Otherwise the older id would be overwritten and its timer could no longer be cancelled.
    _cancel_kivo_unlock_restore_timer();
    kivo_unlock_restore_timer_id = services_.timers.arm(
        core::KIVO_UNLOCK_SETTINGS_GRACE_MS, [this] { _restore_kivo_after_unlock_grace(); });
}

void OrmelinApp::_cancel_kivo_unlock_restore_timer() {
    if (kivo_unlock_restore_timer_id) {
        services_.timers.cancel(*kivo_unlock_restore_timer_id);
        kivo_unlock_restore_timer_id.reset();
    }
}

void OrmelinApp::_restore_kivo_after_unlock_grace() {
    // This timer has fired, so its id is dropped before anything else; a later cancel would
    // otherwise act on a spent id.
    kivo_unlock_restore_timer_id.reset();
    // A failed launch leaves the flag set, so the start stays owed and can be tried again.
    if (launched_from_kivo_unlock && launch_kivo_monitor()) {
        launched_from_kivo_unlock = false;
    }
}

void OrmelinApp::_restart_kivo_after_blocked_start() {
    if (!launched_from_kivo_unlock) {
        return;
    }
    launch_kivo_monitor();
    // Cleared even if the launch failed: this path makes a single attempt, and launch_kivo_monitor
    // has already reported the failure.
    launched_from_kivo_unlock = false;
    _cancel_kivo_unlock_restore_timer();
}

}  // namespace settings_app
