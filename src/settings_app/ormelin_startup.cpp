// The life of the settings application: the password at start, the main window, the start-up
// checks, and the close request with its save question.
#include <filesystem>

#include "settings_app/ormelin_app.h"
#include "settings_app/ui_kit.h"

namespace settings_app {
namespace {

constexpr std::string_view STARTUP_AUTH_MESSAGE =
    "Ormelinを起動するにはパスワードを入力してください。";
constexpr std::string_view AUTH_FAILED_TITLE = "認証失敗";
constexpr std::string_view AUTH_FAILED_TEXT =
    "パスワードが正しくありません。アプリケーションを終了します。";
constexpr std::string_view SAVE_QUESTION_TITLE = "設定の保存";
// The asterisks are part of the text as the user sees it.
constexpr std::string_view SAVE_QUESTION_TEXT =
    "設定が変更されています。\n\n「はい」: 設定を**保存して**終了\n「いいえ」: "
    "設定を**保存せずに**終了\n「キャンセル」: 終了を中断";

}  // namespace

void OrmelinApp::start_app_sequence() {
    _perform_authentication_and_start_gui();
}

void OrmelinApp::_perform_authentication_and_start_gui() {
    // A protected account always asks: its password is the service's, and the token that Kivo's
    // "設定を開く" leaves in the user's folder is worth nothing there.
    if (protected_account_ || (!settings.password_hash.get().empty() && !trusted_kivo_unlock)) {
        if (!show_auth_dialog(root_, qt_text(STARTUP_AUTH_MESSAGE))) {
            // The window may have been closed while the prompt was open; the box then stands
            // on its own.
            services_.dialogs.show_error(root_, qt_text(AUTH_FAILED_TITLE),
                                         qt_text(AUTH_FAILED_TEXT));
            _restart_kivo_after_blocked_start();
            _destroy_root();
            return;
        }
    }
    if (ended_) {
        return;
    }
    create_main_gui(0);
    setup_trace_for_changes();
    settings_changed = false;
    _refresh_dirty_indicators();
    _draw_hint();
    std::error_code ignored;
    if (std::filesystem::exists(first_launch_prompt_path, ignored)) {
        services_.timers.arm(FIRST_LAUNCH_PROMPT_DELAY_MS,
                             [this] { show_initial_password_prompt(); });
    }
    services_.timers.arm(HOLIDAY_CHECK_DELAY_MS, [this] { check_holiday_file_update_needed(); });
    _schedule_kivo_unlock_restore_timer();
    if (root_) {
        root_->show();
    }
}

void OrmelinApp::on_closing() {
    if (is_countdown_active) {
        return;
    }
    _cancel_kivo_unlock_restore_timer();
    if (!gui_built) {
        _destroy_root();
        return;
    }
    if (!settings_changed) {
        if (launched_from_kivo_unlock) {
            launch_kivo_monitor();
            launched_from_kivo_unlock = false;
            _cancel_kivo_unlock_restore_timer();
        }
        _destroy_root();
        return;
    }
    stop_rule_check_timer();
    const std::optional<bool> answer = services_.dialogs.ask_yes_no_cancel(
        nullptr, qt_text(SAVE_QUESTION_TITLE), qt_text(SAVE_QUESTION_TEXT));
    if (!answer) {
        if (!emergency_mode) {
            start_rule_check_timer();
        }
        return;
    }
    if (*answer) {
        if (save_settings_and_clear_flag(false)) {
            _end_emergency_mode();
            _destroy_root();
        }
        return;
    }
    _end_emergency_mode();
    if (launched_from_kivo_unlock) {
        launch_kivo_monitor();
        launched_from_kivo_unlock = false;
        _cancel_kivo_unlock_restore_timer();
    }
    _destroy_root();
}

}  // namespace settings_app
