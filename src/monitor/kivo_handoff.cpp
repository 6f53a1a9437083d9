// What the settings application hands to the monitor: the resume request and the password.
#include "monitor/kivo_app.h"

namespace monitor {

bool KivoApp::consume_resume_monitor_request() { return false; }

void KivoApp::_load_password_hash_from_registry() {}

}  // namespace monitor
