// The real system as both programs have it: the platform's session, HTTPS, registry and launcher
// backends, the clocks, Qt timers and message boxes. Made after the QApplication, because the
// timers and boxes need it. Each program picks from it what its controller takes.
#pragma once

#include <memory>

#include "core/base/clock.h"
#include "core/base/unix_clock.h"
#include "platform/https.h"
#include "platform/launcher.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/session.h"
#include "widgets/desktop.h"
#include "widgets/dialogs.h"
#include "widgets/qt_timers.h"

namespace widgets {

struct SystemBackends {
    explicit SystemBackends(platform::Platform& system)
        : system(system),
          session(platform::make_system_session_services()),
          https(platform::make_system_https_client()),
          registry(platform::make_system_registry(system)),
          launcher(platform::make_system_launcher()) {}

    platform::Platform& system;
    core::SystemClock clock;
    core::SystemUnixClock unix_clock;
    QtTimers timers;
    QtDialogs dialogs;
    QtDesktop desktop;
    std::unique_ptr<platform::SessionServices> session;
    std::unique_ptr<platform::HttpsClient> https;
    std::unique_ptr<platform::Registry> registry;
    std::unique_ptr<platform::Launcher> launcher;
};

}  // namespace widgets
