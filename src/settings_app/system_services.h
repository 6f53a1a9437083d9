// The settings application's services as the running program has them (see
// widgets/system_backends.h).
#pragma once

#include <ostream>

#include "settings_app/ormelin_app.h"
#include "widgets/system_backends.h"

namespace settings_app {

class SystemServices {
public:
    explicit SystemServices(platform::Platform& system) : backends_(system) {}

    // `clock` replaces the system clock where time must stand still (benchmarks).
    OrmelinServices services(std::ostream& diagnostics, core::Clock* clock = nullptr) {
        return {backends_.system,     clock ? *clock : backends_.clock,
                backends_.unix_clock, backends_.timers,
                backends_.dialogs,    backends_.desktop,
                diagnostics,          *backends_.session,
                *backends_.https,     *backends_.registry,
                *backends_.launcher,  ORMELIN_SURVEY_URL};
    }

private:
    widgets::SystemBackends backends_;
};

}  // namespace settings_app
