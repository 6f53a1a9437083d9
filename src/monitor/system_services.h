// The monitor's services as the running program has them (see widgets/system_backends.h).
#pragma once

#include <ostream>

#include "monitor/handoff_services.h"
#include "monitor/kivo_app.h"
#include "widgets/system_backends.h"

namespace monitor {

class SystemServices {
public:
    explicit SystemServices(platform::Platform& system)
        : backends_(system),
          handoff_{*backends_.registry, *backends_.launcher, backends_.unix_clock} {}

    // `clock` replaces the system clock where time must stand still (benchmarks).
    KivoServices services(std::ostream& diagnostics, core::Clock* clock = nullptr) {
        return {backends_.system, clock ? *clock : backends_.clock,
                backends_.timers, dialogs_,
                diagnostics,      *backends_.session,
                *backends_.https, handoff_};
    }

private:
    widgets::SystemBackends backends_;
    // The monitor's boxes, not the shared ones: they must never hold a countdown window.
    widgets::QtDialogs dialogs_{MONITOR_BOX_MODALITY};
    HandoffServices handoff_;
};

}  // namespace monitor
