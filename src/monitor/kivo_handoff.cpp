// What the monitor hands the settings application: the password prompt over the countdown, and
// the start of the settings application with a one-time unlock token.
#include <QLabel>
#include <filesystem>

#include "core/files/data_folder.h"
#include "core/files/handoff.h"
#include "core/files/password.h"
#include "monitor/kivo_app.h"

namespace monitor {
namespace {

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

const QString kErrorTitle = QStringLiteral("エラー");

}  // namespace

bool KivoApp::show_auth_dialog(QWidget* parent, const QString& message) {
    // The monitor compares with the digest held when the prompt opens.
    const std::string stored = loop_.state().settings.password_hash;
    widgets::PasswordPrompt prompt{
        message, widgets::PromptStyle::Monitor, [stored] { return stored; }, {}};
    if (loop_.kept()) {
        prompt.verify = [this](const std::string& typed) { return _unlock_with_service(typed); };
    }
    // The countdown goes on under the prompt; the prompt shows how many seconds it has left.
    const QPointer<CountdownWindow> window = lock_window_;
    if (window && parent == window) {
        prompt.live_line = [window] {
            return window ? countdown_seconds_left_text(window->countdown_label()->text())
                          : QString();
        };
    }
    return services_.dialogs.show_auth_dialog(parent, prompt);
}

std::optional<std::string> KivoApp::_create_unlock_auth_token(std::string* error) {
    const auto path = core::get_config_path(services_.platform, core::Program::Monitor,
                                            core::UNLOCK_AUTH_FILE, error);
    if (!path) {
        return std::nullopt;
    }
    return core::create_unlock_auth_token(services_.platform, *path,
                                          services_.handoff.unix_clock.unix_seconds(), error);
}

bool KivoApp::_start_settings_application() {
    const platform::Path program = APP_BASE_PATH / std::string(core::SETTINGS_PROGRAM_FILE);
    const std::string program_text = platform::path_to_utf8(program);
    std::error_code ignored;
    if (!std::filesystem::exists(program, ignored)) {
        services_.dialogs.show_error(
            root_, kErrorTitle,
            text(core::program_missing_text(core::SETTINGS_PROGRAM_FILE, program_text)));
        return false;
    }
    diagnostic(core::starting_program_diagnostic(core::SETTINGS_PROGRAM_FILE, program_text));
    std::string error;
    // On a protected account the settings application asks the service for the password
    // itself: a token file would grant nothing there, so none is left lying about.
    const std::optional<std::string> token =
        loop_.kept() ? std::optional<std::string>("") : _create_unlock_auth_token(&error);
    if (!token) {
        services_.dialogs.show_error(
            root_, kErrorTitle,
            text(core::program_start_failed_text(core::SETTINGS_PROGRAM_FILE, error)));
        return false;
    }
    const platform::LaunchResult started = services_.handoff.launcher.start_detached(
        program, token->empty()
                     ? std::vector<std::string>{}
                     : std::vector<std::string>{std::string(core::FROM_KIVO_UNLOCK_OPTION),
                                                std::string(core::UNLOCK_TOKEN_OPTION), *token});
    if (!started.ok) {
        // Nobody will come for this token: it goes, rather than lying about for its lifetime.
        if (const auto path = core::get_config_path(services_.platform, core::Program::Monitor,
                                                    core::UNLOCK_AUTH_FILE)) {
            std::filesystem::remove(*path, ignored);
        }
        services_.dialogs.show_error(
            root_, kErrorTitle,
            text(core::program_start_failed_text(core::SETTINGS_PROGRAM_FILE, started.error)));
        return false;
    }
    loop_._record_history_event(
        {clock_.now(), std::string(core::HISTORY_SETTINGS_OPENED), {}, {}, std::nullopt});
    return true;
}

}  // namespace monitor
