// The guard: a tiny program that the system's scheduler runs every minute and at every log-on
// (Task Scheduler on Windows, a systemd user timer on Linux). For the user it runs as, it starts
// the monitor again when the monitor should be running and is not, and does nothing else. It
// never takes a decision of the monitor's own.
#pragma once

#include <string_view>

#include "platform/platform.h"
#include "platform/registry.h"

namespace core {

// The monitor holds this mutex while it runs, one per log-in session; a second copy ends when
// it finds it taken.
inline constexpr std::string_view MONITOR_MUTEX_NAME = "Local\\OrmelinApp_Mutex";

// What the guard finds, each read from the system afresh at every run.
struct GuardFacts {
    // The user's autostart value names this installation's monitor: the monitor is meant to
    // run in every log-in of this user.
    bool autostart_on = false;
    // The monitor's session mutex, as seen from outside.
    platform::NamedMutexState monitor_mutex = platform::NamedMutexState::Unknown;
    // The monitor's program file stands in the guard's own folder.
    bool monitor_installed = false;
    // This run can show windows to the user (see Platform::desktop_available).
    bool desktop_available = false;
};

enum class GuardAction { Nothing, StartMonitor };

// Starts the monitor only when all of it holds: autostart on, the mutex certainly absent (a
// mutex that cannot be told counts as taken: a monitor started twice ends at once anyway, but
// the guard must not start one every minute on a guess), the program there, and a desktop to
// show its windows on (a monitor started before the desktop is ready would run without
// windows and keep the one the desktop starts from running).
GuardAction decide_guard(const GuardFacts& facts);

// Reads the facts for the user this process runs as. The monitor is looked for in the folder
// of the running program, never anywhere a path from outside could point.
GuardFacts read_guard_facts(platform::Platform& system, platform::Registry& registry);

// The monitor's program file in the folder of the running program.
platform::Path guarded_monitor(const platform::Platform& system);

}  // namespace core
