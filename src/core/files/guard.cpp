/*
 * Decides whether the monitor has to be started, and starts nothing itself. read_guard_facts
 * collects the facts and decide_guard, which asks the system nothing, turns them into an action;
 * guarded_monitor gives the path to test.
 */
#include "core/files/guard.h"

#include <filesystem>

#include "core/files/autostart.h"
#include "core/files/handoff.h"

namespace core {

GuardAction decide_guard(const GuardFacts& facts) {
    const bool start = facts.autostart_on &&
                       facts.monitor_mutex == platform::NamedMutexState::Absent &&
                       facts.monitor_installed && facts.desktop_available;
    return start ? GuardAction::StartMonitor : GuardAction::Nothing;
}

platform::Path guarded_monitor(const platform::Platform& system) {
    return system.program_folder() / platform::path_from_utf8(MONITOR_PROGRAM_FILE);
}

GuardFacts read_guard_facts(platform::Platform& system, platform::Registry& registry) {
    GuardFacts facts;
    facts.autostart_on = check_autostart_registry(registry, system.program_folder());
    facts.monitor_mutex = system.named_mutex_state(MONITOR_MUTEX_NAME);
    std::error_code error;
    // With the error code a failed look answers false instead of throwing, so the monitor then
    // counts as not installed.
    facts.monitor_installed = std::filesystem::is_regular_file(guarded_monitor(system), error);
    facts.desktop_available = system.desktop_available();
    return facts;
}

}  // namespace core
