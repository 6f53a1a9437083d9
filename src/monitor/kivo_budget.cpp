// The available-time budget: counting used time and the day's limit.
#include "monitor/kivo_app.h"

namespace monitor {

void KivoApp::_track_available_time_usage(core::LocalDateTime now) {
    available_time_last_tick = now;
}

bool KivoApp::_is_available_time_limit_reached(core::LocalDateTime) { return false; }

}  // namespace monitor
