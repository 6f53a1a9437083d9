// The countdown and the temporary permission of the administrator menu.
#include "monitor/kivo_app.h"

namespace monitor {

void KivoApp::lock_countdown_window(std::string_view reason) {
    // The countdown window and its lock action are not part of the program yet: the restriction
    // is reported and the loop stays stopped, as it would while a window is up.
    is_countdown_active = true;
    diagnostic("Restriction in force: " + std::string(reason));
}

void KivoApp::reset_countdown_state() {
    diagnostic("Resetting countdown state.");
    if (countdown_job_id) {
        services_.timers.cancel(*countdown_job_id);
        countdown_job_id.reset();
    }
    is_countdown_active = false;
    if (lock_window) {
        lock_window->close();
        lock_window->deleteLater();
        lock_window = nullptr;
    }
}

bool KivoApp::_is_admin_override_active(core::LocalDateTime now) {
    return admin_override_until && now < *admin_override_until;
}

void KivoApp::_clear_admin_override() {
    admin_override_until.reset();
    admin_override_mode.clear();
}

void KivoApp::_load_admin_override() {}

}  // namespace monitor
