// The cover where the PC cannot be locked: the loop decides when it stands, what it says and when
// it lifts; this shows it, lifts it and opens its administrator menu.
#include "core/actions/lock_action.h"
#include "monitor/kivo_app.h"

namespace monitor {

void KivoApp::_apply_cover(const std::optional<core::CoverText>& texts) {
    if (!texts) {
        _lift_cover();
        return;
    }
    if (!cover_) {
        AdminMenuHandlers handlers;
        // The same menu as the countdown's, with the same password and the same grants.
        handlers.admin_menu = [this] { _show_cover_menu(); };
        handlers.extend = [this](int minutes, const QString& label) {
            extend_countdown(minutes, label);
        };
        handlers.until_midnight = [this] { dismiss_until_midnight(); };
        handlers.open_settings = [this] { cancel_countdown(); };
        // The cover's own menu is the one now.
        _close_admin_menu_window();
        cover_ = std::make_unique<LockCover>(std::move(handlers));
    }
    cover_->show_texts(QString::fromStdString(texts->reason), QString::fromStdString(texts->until));
}

void KivoApp::_lift_cover() {
    if (!cover_) {
        return;
    }
    // Lifted from inside one of its own buttons (a grant): the object goes once that is over.
    cover_->lift();
    cover_.release()->deleteLater();
}

void KivoApp::_show_cover_menu() {
    if (ensure_admin_menu_unlocked() && cover_) {
        cover_->show_admin_menu();
    }
}

bool KivoApp::_ensure_cover_menu_unlocked() {
    if (cover_->menu_unlocked()) {
        return true;
    }
    const QPointer<QWidget> front = cover_->front();
    if (_asks_password() && !show_auth_dialog(front)) {
        return false;
    }
    // The restriction may have ended while the password was typed, and the cover with it.
    if (!cover_ || !front || cover_->front() != front) {
        return false;
    }
    cover_->set_menu_unlocked();
    return true;
}

}  // namespace monitor
