// Protecting the account and ending its protection: the administrator's act. Ormelin proposes it
// to the service (with the settings, the holidays and the new password when protecting) and has
// the system ask for an administrator (UAC, polkit) to start the helper that confirms it. The
// helper carries the proposal's id alone: nothing secret goes on its command line, and it never
// reads this user's files as an administrator.
#include <QEventLoop>
#include <thread>

#include "core/rules/settings.h"
#include "platform/elevation.h"
#include "settings_app/ormelin_app.h"
#include "settings_app/ui_kit.h"

namespace settings_app {
namespace {

constexpr std::string_view ERROR_TITLE = "エラー";
constexpr std::string_view SUCCESS_TITLE = "成功";
constexpr std::string_view PROTECTED_TEXT =
    "このアカウントを保護しました。\n設定とパスワードはOrmelinサービスが管理します。";
constexpr std::string_view UNPROTECTED_TEXT =
    "このアカウントの保護を解除しました。\n設定はこのアカウントのファイルに保存されます。";
constexpr std::string_view DECLINED_TEXT =
    "管理者の確認がキャンセルされたため、保護は変更されていません。";
constexpr std::string_view NOT_AUTHORISED_TEXT =
    "管理者として認証されなかったため、保護は変更されていません。\n"
    "管理者のパスワードを確認するか、認証を求める画面が表示される環境で操作してください。";
constexpr std::string_view HELPER_START_FAILED_TEXT = "管理者の確認を開始できませんでした。\n";
constexpr std::string_view HELPER_FAILED_TEXT =
    "Ormelinサービスが保護を変更できませんでした。\nもう一度お試しください。";

}  // namespace

void OrmelinApp::change_protection() {
    if (protected_account_) {
        _unprotect_account();
    } else {
        _protect_account();
    }
}

void OrmelinApp::_protect_account() {
    // What the service will hold must pass every check of a save.
    if (!_validate_all_rule_times() || !_validate_countdown_seconds() ||
        !_validate_login_grace_seconds() || !_validate_custom_action() ||
        !_validate_available_time()) {
        return;
    }
    core::Settings proposed;
    try {
        proposed = core::settings_to_save(settings);
    } catch (const core::SettingsError& failure) {
        services_.dialogs.show_error(root_, qt_text(ERROR_TITLE), qt_text(failure.what()));
        return;
    }
    const std::optional<std::string> password = _ask_protection_password();
    if (!password) {
        return;
    }
    core::Json proposal = {{"op", "propose"},
                           {"act", "protect"},
                           {"settings", core::settings_file_data(proposed)},
                           {"password", *password}};
    const std::string holiday_setting = settings.holiday_file.get();
    if (const std::optional<std::string> holidays = _holiday_text_for_service(
            holiday_setting.empty() ? DEFAULT_CSV_PATH
                                    : platform::path_from_utf8(holiday_setting))) {
        proposal["holidays"] = *holidays;
    }
    if (!_confirm_by_administrator(proposal)) {
        return;
    }
    // The child may have read the old password's value: it goes, and the service's hash alone
    // opens the settings now.
    settings.password_hash.set(std::string());
    _save_password_hash_to_registry(std::string());
    _look_for_protection();
    // The parent typed the new password a moment ago and stays in, as after the prompt at start.
    if (protected_account_ && !service_->unlock(*password).ok) {
        diagnostic("The new password does not unlock the protected account");
    }
    settings_changed = false;
    _refresh_dirty_indicators();
    // Kivo reads its rules again, and finds them with the service now.
    request_kivo_resume_now();
    if (basic_tab_) {
        basic_tab_->show_protection(protected_account_);
    }
    services_.dialogs.show_information(root_, qt_text(SUCCESS_TITLE), qt_text(PROTECTED_TEXT));
}

void OrmelinApp::_unprotect_account() {
    if (!_confirm_by_administrator({{"op", "propose"}, {"act", "unprotect"}})) {
        return;
    }
    // Back to the user's own files, which are written as any unprotected account's are.
    protected_account_ = false;
    if (service_store_ != nullptr) {
        std::unique_ptr<SettingsStore> user_store = service_store_->release_user_store();
        service_store_ = nullptr;
        store_ = std::move(user_store);
    }
    if (basic_tab_) {
        basic_tab_->show_protection(false);
    }
    services_.dialogs.show_information(root_, qt_text(SUCCESS_TITLE), qt_text(UNPROTECTED_TEXT));
    // The password is the user's registry value again, set as ever or left unset.
    show_password_change_dialog(false);
    _save_logic();
}

bool OrmelinApp::_confirm_by_administrator(const core::Json& proposal) {
    const core::ServiceAnswer proposed = service_->ask(proposal);
    if (!proposed.ok || !proposed.body.value("request", core::Json()).is_string()) {
        services_.dialogs.show_error(root_, qt_text(ERROR_TITLE),
                                     qt_text(service_failure_text(proposed)));
        return false;
    }
    std::vector<std::string> arguments{proposal["act"].get<std::string>(),
                                       proposed.body["request"].get<std::string>()};
#ifdef _WIN32
    // UAC may run the helper as another administrator: it is told whose session this is, and
    // checks that against the session itself.
    const core::ServiceAnswer who = service_->ask({{"op", "whoami"}});
    if (!who.ok) {
        services_.dialogs.show_error(root_, qt_text(ERROR_TITLE),
                                     qt_text(service_failure_text(who)));
        return false;
    }
    arguments.push_back(who.body.value("account", std::string()));
#endif
    // The prompt is the system's, and the administrator may take a while over it: the window is
    // drawn meanwhile and takes no input, so that nothing is asked twice.
    platform::ElevatedRun run;
    {
        QEventLoop waiting;
        std::thread asking([&] {
            run = services_.run_as_administrator(
                APP_BASE_PATH / platform::path_from_utf8(platform::PROTECT_HELPER_NAME), arguments);
            QMetaObject::invokeMethod(&waiting, &QEventLoop::quit, Qt::QueuedConnection);
        });
        waiting.exec(QEventLoop::ExcludeUserInputEvents);
        asking.join();
    }
    using Outcome = platform::ElevatedRun::Outcome;
    if (run.outcome == Outcome::Finished && run.exit_code == 0) {
        return true;
    }
    std::string text;
    switch (run.outcome) {
        case Outcome::Declined:
            text = DECLINED_TEXT;
            break;
        case Outcome::NotAuthorised:
            text = NOT_AUTHORISED_TEXT;
            break;
        case Outcome::Failed:
            text = std::string(HELPER_START_FAILED_TEXT) + run.error;
            break;
        case Outcome::Finished:
            diagnostic("The protection helper ended with " + std::to_string(run.exit_code));
            text = HELPER_FAILED_TEXT;
            break;
    }
    services_.dialogs.show_error(root_, qt_text(ERROR_TITLE), qt_text(text));
    return false;
}

}  // namespace settings_app
