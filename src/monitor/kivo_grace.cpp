// The login grace and the wait for the user to log back in after a lock.
#include "monitor/kivo_app.h"

namespace monitor {

void KivoApp::_initialize_startup_grace_period() {}

bool KivoApp::_is_startup_grace_active(core::LocalDateTime now) const {
    return startup_grace_until && now < *startup_grace_until;
}

bool KivoApp::_defer_for_post_lock_login_if_needed(core::LocalDateTime) { return false; }

void KivoApp::_clear_post_lock_login_watch() {
    waiting_for_session_unlock = false;
    post_lock_session_seen_locked = false;
    post_lock_watch_started_at.reset();
}

}  // namespace monitor
