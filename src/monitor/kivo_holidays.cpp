// The holiday calendar of the monitor.
#include "monitor/kivo_app.h"

namespace monitor {

bool KivoApp::load_holiday_file(bool) { return !holidays.empty(); }

void KivoApp::check_holiday_file_update_needed_on_startup() {}

}  // namespace monitor
