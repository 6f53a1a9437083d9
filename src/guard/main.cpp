// KivoGuard: run by the system's scheduler at every log-on and every minute, it starts Kivo again
// for the user it runs as when Kivo should be running and is not. It has no window and no
// console, reads no arguments and prints nothing while all is well: a run every minute must
// leave no trace in any log. Only a start that failed is told, in one line, with exit code 1.
#include <iostream>
#include <string>

#include "core/files/guard.h"
#include "core/service/service_session.h"
#include "platform/launcher.h"
#include "platform/platform.h"
#include "platform/registry.h"

int main() {
    const std::unique_ptr<platform::Platform> system = platform::make_system_platform();
    const std::unique_ptr<platform::Registry> registry = platform::make_system_registry(*system);
    if (core::decide_guard(core::read_guard_facts(*system, *registry)) !=
        core::GuardAction::StartMonitor) {
        return 0;
    }
    if (core::service_keeps_watch()) {
        // On a protected account the system service keeps Kivo running in every session, and
        // decides which Kivo is the one: the guard stands aside.
        return 0;
    }
    const platform::Path monitor = core::guarded_monitor(*system);
    const platform::LaunchResult started = platform::start_outliving_this_run(monitor);
    if (!started.ok) {
        // The system's text names the program on some systems; it is named once either way.
        const std::string path = platform::path_to_utf8(monitor);
        const std::string why = started.error.starts_with(path + ": ")
                                    ? started.error.substr(path.size() + 2)
                                    : started.error;
        std::cerr << "KivoGuard: could not start " << path << ": " << why << std::endl;
        return 1;
    }
    return 0;
}
