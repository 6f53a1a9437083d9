// The settings application's model and its files: construction, the settings file read and
// written, the change mark. The start-up and the close request are in ormelin_startup.cpp.
#include "settings_app/ormelin_app.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QWidget>
#include <algorithm>
#include <exception>
#include <filesystem>

#include "core/base/file_io.h"
#include "core/files/data_folder.h"
#include "core/files/handoff.h"
#include "core/files/password.h"
#include "core/files/settings_store.h"
#include "core/parent/settings_status.h"
#include "settings_app/test_countdown_window.h"
#include "settings_app/ui_kit.h"

namespace settings_app {
namespace {

constexpr std::string_view EMERGENCY_TITLE = "緊急回避モード";
constexpr std::string_view EMERGENCY_TEXT =
    "Ctrlキーを押しながら起動したため、緊急回避モードで開始します。ルールチェックは停止されます。";
constexpr std::string_view ERROR_TITLE = "エラー";
constexpr std::string_view LOAD_ERROR_PREFIX = "設定ファイルの読み込みに失敗しました: ";
constexpr std::string_view SAVE_ERROR_PREFIX = "設定の保存に失敗しました: ";

constexpr int MAX_WIDTH = 1600;
constexpr int MAX_HEIGHT = 1000;

// The title-bar close of the main window asks the controller instead of closing.
class CloseRequestFilter final : public QObject {
public:
    CloseRequestFilter(QObject* parent, OrmelinApp& app) : QObject(parent), app_(app) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close || watched != parent()) {
            return false;
        }
        event->ignore();
        app_.on_closing();
        return true;
    }

private:
    OrmelinApp& app_;
};

}  // namespace

OrmelinApp::OrmelinApp(QWidget* root, OrmelinServices services, std::vector<std::string> arguments)
    : root_(root), services_(std::move(services)), arguments_(std::move(arguments)) {
    // Emergency mode comes first, while the window has no title or size yet.
    try {
        const std::optional<bool> ctrl = services_.desktop.ctrl_key_down();
        emergency_mode = ctrl.value_or(false);
    } catch (const std::exception&) {
        emergency_mode = false;
    }
    if (emergency_mode) {
        diagnostic("Emergency Mode: Ctrl key detected on startup.");
        services_.dialogs.show_warning(root_, qt_text(EMERGENCY_TITLE), qt_text(EMERGENCY_TEXT));
    }

    APP_BASE_PATH = services_.platform.program_folder();

    // The handoff: a token without the switch is left alone, so a stray one cannot be used up.
    launched_from_kivo_unlock = std::find(arguments_.begin(), arguments_.end(),
                                          core::FROM_KIVO_UNLOCK_OPTION) != arguments_.end();
    unlock_token = core::get_cli_option(arguments_, core::UNLOCK_TOKEN_OPTION);
    trusted_kivo_unlock = launched_from_kivo_unlock && _consume_kivo_unlock_token(unlock_token);

    first_launch_prompt_path =
        get_config_path(FIRST_LAUNCH_PROMPT_FILE)
            .value_or(core::data_folder(services_.platform, core::Program::SettingsApp) /
                      std::string(FIRST_LAUNCH_PROMPT_FILE));
    DEFAULT_CSV_PATH = core::default_holiday_file(services_.platform);

    if (root_) {
        root_->setWindowTitle(QStringLiteral("Ormelin（Ver %1）").arg(qt_text(core::APP_VERSION)));
        root_->setMaximumSize(MAX_WIDTH, MAX_HEIGHT);
        _fit_main_window();
    }

    settings.holiday_file.set(platform::path_to_utf8(DEFAULT_CSV_PATH));
    last_check_time = clock_.now();
    current_hint_message = std::string(
        core::HINT_MESSAGES[services_.desktop.random_index(core::HINT_MESSAGES.size())]);
    store_ =
        std::make_unique<FileSettingsStore>(services_.platform, services_.registry, APP_BASE_PATH);
    _look_for_protection();

    load_settings();
    load_holiday_file(true);
    settings.password_hash.set(core::load_password_hash(services_.registry));
    settings.auto_start.set(_check_autostart_registry());

    if (root_) {
        root_->installEventFilter(new CloseRequestFilter(root_, *this));
    }
}

OrmelinApp::~OrmelinApp() {
    countdown_.cancel();
    if (kivo_unlock_restore_timer_id) {
        services_.timers.cancel(*kivo_unlock_restore_timer_id);
    }
    if (monitor_status_timer_) {
        services_.timers.cancel(*monitor_status_timer_);
    }
    delete lock_window_;
    // The widgets hold bindings to the model's fields; they go before the model does.
    if (root_) {
        // A copy: each deletion takes the child out of the list being walked.
        const QObjectList children = root_->children();
        for (QObject* child : children) {
            if (child->isWidgetType()) {
                delete child;
            }
        }
    }
}

void OrmelinApp::set_changed() {
    settings_changed = true;
    _refresh_dirty_indicators();
}

void OrmelinApp::add_log(std::string_view, std::string_view) {}

void OrmelinApp::_end_emergency_mode() {
    emergency_mode = false;
}

void OrmelinApp::_draw_hint() {
    current_hint_message = std::string(
        core::HINT_MESSAGES[services_.desktop.random_index(core::HINT_MESSAGES.size())]);
}

void OrmelinApp::_destroy_root() {
    ended_ = true;
    if (lock_window_) {
        lock_window_->deleteLater();
    }
    if (root_) {
        root_->hide();
        // Later, not now: the request may come from inside one of the window's own handlers.
        root_->deleteLater();
    }
}

void OrmelinApp::diagnostic(const std::string& line) {
    services_.diagnostics << line << std::endl;
}

void OrmelinApp::_observe_rule(core::RuleEditingRecord& rule) {
    rule.add_observer([this] { _on_setting_or_filter_change(); });
}

std::optional<platform::Path> OrmelinApp::get_config_path(std::string_view file_name) {
    return core::get_config_path(services_.platform, core::Program::SettingsApp, file_name);
}

bool OrmelinApp::load_settings() {
    std::string error;
    const bool ok = document.load(*store_, error);
    // The rules read before a failure stay in the editor; each reports its changes.
    for (const auto& rule : settings.rules) {
        _observe_rule(*rule);
    }
    if (!ok && !error.empty()) {
        services_.dialogs.show_error(root_, qt_text(ERROR_TITLE),
                                     qt_text(std::string(LOAD_ERROR_PREFIX) + error));
    }
    return ok;
}

core::Json OrmelinApp::convert_tk_vars_to_data() const {
    return core::settings_file_data(core::settings_to_save(settings));
}

bool OrmelinApp::save_settings() {
    // On a protected account a save needs the token of a password: the one typed at start, or,
    // once that has ended (unused for ten minutes, or the service restarted), one typed now.
    if (protected_account_ && !service_->has_token() && !show_auth_dialog(root_)) {
        return false;
    }
    std::string error;
    if (document.save(*store_, error)) {
        return true;
    }
    if (service_store_ && service_store_->token_refused() && show_auth_dialog(root_) &&
        document.save(*store_, error)) {
        return true;
    }
    services_.dialogs.show_error(root_, qt_text(ERROR_TITLE),
                                 qt_text(std::string(SAVE_ERROR_PREFIX) + error));
    return false;
}

}  // namespace settings_app
