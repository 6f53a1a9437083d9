// A protected account: the system service checks the password and grants the administrator
// menu's time, so Kivo never holds the password, and no permission file the child could write
// or copy counts for anything.
#include "monitor/kivo_app.h"
#include "widgets/service_lines.h"

namespace monitor {
namespace {

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr std::string_view ERROR_TITLE = "エラー";
constexpr std::string_view GRANT_FAILED_TEXT = "Ormelinサービスが一時許可を記録できませんでした";

}  // namespace

bool KivoApp::_asks_password() {
    if (loop_.kept()) {
        return true;
    }
    // A password set or removed while the monitor runs counts from this press.
    loop_._load_password_hash_from_registry();
    return !loop_.state().settings.password_hash.empty();
}

std::optional<QString> KivoApp::_unlock_with_service(const std::string& typed) {
    const core::ServiceAnswer answer = service_.unlock(typed);
    if (answer.ok) {
        return std::nullopt;
    }
    return widgets::unlock_refusal_line(answer);
}

std::optional<core::AdminOverride> KivoApp::_grant_with_service(int minutes) {
    // The menu's window in front takes the box; the countdown goes on under it.
    QWidget* front = root_;
    if (lock_window_) {
        front = lock_window_;
    } else if (cover_ && cover_->front() != nullptr) {
        front = cover_->front();
    } else if (admin_window_) {
        front = admin_window_;
    }
    core::ServiceAnswer answer = service_.grant(minutes);
    if (answer.error == "bad_token") {
        // The menu stayed open past the token's ten minutes, or the connection was made anew.
        if (!show_auth_dialog(front)) {
            return std::nullopt;
        }
        answer = service_.grant(minutes);
    }
    if (answer.ok) {
        const auto until =
            core::LocalDateTime::parse_iso(answer.body.value("until", std::string()));
        const std::string mode = answer.body.value("mode", std::string());
        if (until && !mode.empty()) {
            return core::AdminOverride{*until, mode};
        }
    }
    diagnostic("The Ormelin service did not grant the time: " + answer.message);
    services_.dialogs.show_error(
        front, qt(ERROR_TITLE),
        qt(answer.error == core::SERVICE_UNREACHABLE ? widgets::SERVICE_UNREACHABLE_TEXT
                                                     : GRANT_FAILED_TEXT));
    return std::nullopt;
}

}  // namespace monitor
