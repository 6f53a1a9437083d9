// The monitor's services as the running program has them: the real system, clock, Qt timers and
// message boxes. Made after the QApplication, because the timers and boxes need it.
#pragma once

#include <memory>
#include <ostream>

#include "core/clock.h"
#include "core/unix_clock.h"
#include "monitor/handoff_services.h"
#include "monitor/kivo_app.h"
#include "platform/https.h"
#include "platform/launcher.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/session.h"
#include "widgets/dialogs.h"
#include "widgets/qt_timers.h"

namespace monitor {

class SystemServices {
public:
    explicit SystemServices(platform::Platform& system)
        : system_(system),
          session_(platform::make_system_session_services()),
          https_(platform::make_system_https_client()),
          registry_(platform::make_system_registry(system)),
          launcher_(platform::make_system_launcher()),
          handoff_{*registry_, *launcher_, unix_clock_} {}

    // `clock` replaces the system clock where time must stand still (benchmarks).
    KivoServices services(std::ostream& diagnostics, core::Clock* clock = nullptr) {
        return {
            system_, clock ? *clock : clock_, timers_, dialogs_, diagnostics, *session_, *https_,
            handoff_};
    }

private:
    platform::Platform& system_;
    core::SystemClock clock_;
    widgets::QtTimers timers_;
    widgets::QtDialogs dialogs_;
    std::unique_ptr<platform::SessionServices> session_;
    std::unique_ptr<platform::HttpsClient> https_;
    std::unique_ptr<platform::Registry> registry_;
    std::unique_ptr<platform::Launcher> launcher_;
    core::SystemUnixClock unix_clock_;
    HandoffServices handoff_;
};

}  // namespace monitor
