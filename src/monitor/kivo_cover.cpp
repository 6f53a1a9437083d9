// The cover where the PC cannot be locked: when it stands, what it says, and when it lifts. The
// check loop calls these from one place each (marked "cover" there).
#include "core/actions/lock_action.h"
#include "monitor/kivo_app.h"

namespace monitor {

using core::LocalDateTime;

void KivoApp::_show_cover() {
    // Nothing to hold when the restriction ended while the lock was tried.
    if (cover_ || _cover_reason(services_.clock.now()).empty()) {
        return;
    }
    diagnostic("The PC could not be locked: covering the screens until the restriction ends.");
    AdminMenuHandlers handlers;
    // The same menu as the countdown's, with the same password and the same grants.
    handlers.admin_menu = [this] {
        if (ensure_admin_menu_unlocked() && cover_) {
            cover_->show_admin_menu();
        }
    };
    handlers.extend = [this](int minutes, const QString& label) {
        extend_countdown(minutes, label);
    };
    handlers.until_midnight = [this] { dismiss_until_midnight(); };
    handlers.open_settings = [this] { cancel_countdown(); };
    cover_ = std::make_unique<LockCover>(std::move(handlers));
    _update_cover(services_.clock.now());
}

void KivoApp::_update_cover(LocalDateTime now) {
    if (!cover_) {
        return;
    }
    const std::string_view reason = _cover_reason(now);
    if (reason.empty()) {
        diagnostic("The restriction is over: the cover lifts.");
        _lift_cover();
        return;
    }
    const bool budget_used_up = _is_available_time_limit_reached(now);
    const core::CoverText text =
        core::cover_text(reason, schedule_.restriction_end(now, holidays, budget_used_up), now);
    cover_->show_texts(QString::fromStdString(text.reason), QString::fromStdString(text.until));
}

std::string_view KivoApp::_cover_reason(LocalDateTime now) {
    // Asked without ending anything: the check itself ends an expired permission afterwards.
    const bool permitted = (admin_override_until && now < *admin_override_until) ||
                           (snooze_until && now < *snooze_until);
    if (permitted || !_has_monitoring_conditions()) {
        return {};
    }
    return _get_restriction_reason(now);
}

void KivoApp::_lift_cover() {
    if (!cover_) {
        return;
    }
    // Lifted from inside one of its own buttons (a grant): the object goes once that is over.
    cover_->lift();
    cover_.release()->deleteLater();
}

bool KivoApp::_ensure_cover_menu_unlocked() {
    if (cover_->menu_unlocked()) {
        return true;
    }
    const QPointer<QWidget> front = cover_->front();
    _load_password_hash_from_registry();
    if (!settings.password_hash.empty() && !show_auth_dialog(front)) {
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
