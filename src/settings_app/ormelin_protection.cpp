// A protected account: the system service holds the settings, the password, the usage and the
// history, so Ormelin loads from it, checks the password with it, saves through it and reads what
// the sidebars and the history window show from it. The files in the user's folder are not read
// for such an account: the child may have written them.
#include <algorithm>

#include "core/files/usage.h"
#include "core/service/protected_account.h"
#include "platform/service_store.h"
#include "settings_app/ormelin_app.h"
#include "settings_app/ui_kit.h"
#include "widgets/service_lines.h"

namespace settings_app {
namespace {

constexpr std::string_view ERROR_TITLE = "エラー";
constexpr std::string_view EMPTY_PASSWORD_TEXT =
    "このアカウントは保護されているため、パスワードを空にはできません。";

}  // namespace

void OrmelinApp::_look_for_protection() {
    service_ = std::make_unique<core::ServiceSession>(services_.service_channel);
    core::ServiceAnswer answer;
    std::optional<std::string> settings_text;
    std::optional<std::string> holidays;
    if (const std::optional<core::ServiceStatus> status = service_->status(answer)) {
        if (!status->protected_account) {
            return;
        }
        settings_text = status->settings_text;
        holidays = status->holidays;
        zone_ = status->zone;
    } else {
        // Without the service, the copy it keeps for the account tells whether it is protected,
        // so that a stopped service never turns the account back into an unprotected one.
        std::string error;
        const std::optional<std::string> text = platform::read_own_account_copy(error);
        if (!error.empty()) {
            diagnostic("The account's copy of its rules cannot be read: " + error);
        }
        const std::optional<core::AccountCopy> copy =
            text ? core::parse_account_copy(*text) : std::nullopt;
        if (!copy || !copy->is_protected) {
            return;
        }
        diagnostic("The Ormelin service cannot be reached: " + answer.message);
        if (copy->settings) {
            settings_text = core::settings_file_text(*copy->settings);
        }
        if (!copy->holidays.empty()) {
            holidays = copy->holidays;
        }
        zone_ = copy->zone;
    }
    protected_account_ = true;
    auto store = std::make_unique<ServiceSettingsStore>(*service_, std::move(settings_text),
                                                        std::move(holidays), std::move(store_));
    service_store_ = store.get();
    store_ = std::move(store);
}

std::optional<QString> OrmelinApp::_unlock_with_service(const std::string& typed) {
    const core::ServiceAnswer answer = service_->unlock(typed);
    if (answer.ok) {
        return std::nullopt;
    }
    return widgets::unlock_refusal_line(answer);
}

bool OrmelinApp::_set_password_with_service(QWidget* parent, const std::string& password) {
    if (password.empty()) {
        services_.dialogs.show_error(parent, qt_text(ERROR_TITLE), qt_text(EMPTY_PASSWORD_TEXT));
        return false;
    }
    if (!service_->has_token() && !show_auth_dialog(parent)) {
        return false;
    }
    const core::ServiceAnswer answer = service_->set_password(password);
    if (!answer.ok) {
        services_.dialogs.show_error(parent, qt_text(ERROR_TITLE),
                                     qt_text(service_failure_text(answer)));
        return false;
    }
    return true;
}

core::ServiceHistoryReading OrmelinApp::_read_service_history(core::Date first,
                                                              std::chrono::seconds zone_offset) {
    return core::read_service_history(
        [this](const std::string& day) { return service_->read("history", day); }, first,
        zone_offset);
}

long long OrmelinApp::_service_used_minutes_today(core::Date today) {
    const core::ServiceAnswer answer = service_->read("usage");
    if (answer.ok) {
        core::UsageState usage;
        usage.dates = answer.body.value("dates", core::Json::object());
        return core::used_seconds(usage, core::date_text(today)) / 60;
    }
    // The copy the service keeps for the account counts today's use as of its last write; it is
    // closer to the truth than the user's file, which the child may have emptied.
    std::string error;
    const std::optional<std::string> text = platform::read_own_account_copy(error);
    const std::optional<core::AccountCopy> copy =
        text ? core::parse_account_copy(*text) : std::nullopt;
    if (!copy || copy->today != today) {
        return 0;
    }
    return std::max(0LL, copy->used_seconds_today) / 60;
}

}  // namespace settings_app
