// The guard's rule as a table of facts, and the facts as it reads them: the autostart value
// through the registry, the monitor's file in the guard's own folder, the monitor's session
// mutex and the desktop through the platform.
#include <gtest/gtest.h>

#include <string>

#include "core/files/autostart.h"
#include "core/files/guard.h"
#include "core/files/handoff.h"
#include "support/fake_platform.h"
#include "support/fake_registry.h"
#include "support/temp_folder.h"

namespace {

using core::GuardAction;
using core::GuardFacts;
using platform::NamedMutexState;
using testing_support::FakePlatform;
using testing_support::FakeRegistry;
using testing_support::TempFolder;

TEST(GuardDecision, StartsTheMonitorOnlyWhenItShouldRunAndCan) {
    // Each refusing row departs from the first in one fact or two, so a condition dropped from the
    // rule shows up by name. An unknown mutex state counts as a reason not to start, just like a
    // running monitor.
    struct Case {
        const char* what;
        // Filled by position. The last two facts are both bool, so swapping them in GuardFacts
        // would still compile and silently change what the rows mean.
        GuardFacts facts;
        GuardAction expected;
    };
    // autostart on, monitor's mutex, monitor's file there, desktop
    const Case cases[] = {
        {"autostart on, no monitor running",
         {true, NamedMutexState::Absent, true, true},
         GuardAction::StartMonitor},
        {"the monitor runs", {true, NamedMutexState::Present, true, true}, GuardAction::Nothing},
        {"whether it runs cannot be told",
         {true, NamedMutexState::Unknown, true, true},
         GuardAction::Nothing},
        {"autostart off", {false, NamedMutexState::Absent, true, true}, GuardAction::Nothing},
        {"autostart off and the monitor runs",
         {false, NamedMutexState::Present, true, true},
         GuardAction::Nothing},
        {"the monitor's file is missing from its folder",
         {true, NamedMutexState::Absent, false, true},
         GuardAction::Nothing},
        {"missing and autostart off",
         {false, NamedMutexState::Absent, false, true},
         GuardAction::Nothing},
        {"no desktop to show windows on yet",
         {true, NamedMutexState::Absent, true, false},
         GuardAction::Nothing},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::decide_guard(c.facts), c.expected) << c.what;
    }
}

class GuardFactsReading : public ::testing::Test {
protected:
    // The starting point is a desktop but neither a monitor file nor an autostart value, and each
    // test adds what it needs. The program folder is a real temporary one, so the file check meets
    // a real disk.
    GuardFactsReading() {
        system.program_folder_path = folder.path();
        system.desktop = true;
    }

    void put_monitor() {
        // The content is a placeholder: these tests depend on the file being there, not on what it
        // holds.
        testing_support::write_bytes(
            folder.path() / platform::path_from_utf8(core::MONITOR_PROGRAM_FILE), "program");
    }

    void set_autostart(const std::string& data) {
        // Goes straight into the store, past the list of writes, so a test can still demand that
        // reading the facts wrote nothing.
        registry.store.set(core::RUN_REGISTRY_PATH, core::APP_NAME,
                           {platform::RegistryType::String, data});
    }

    TempFolder folder{"ormelin-guard"};
    FakePlatform system;
    FakeRegistry registry;
};

TEST_F(GuardFactsReading, EachFactComesFromItsOwnPlace) {
    put_monitor();
    set_autostart(core::autostart_command(folder.path()));
    system.mutex_states[std::string(core::MONITOR_MUTEX_NAME)] = NamedMutexState::Absent;
    GuardFacts facts = core::read_guard_facts(system, registry);
    EXPECT_TRUE(facts.autostart_on);
    EXPECT_EQ(facts.monitor_mutex, NamedMutexState::Absent);
    EXPECT_TRUE(facts.monitor_installed);
    EXPECT_TRUE(facts.desktop_available);
    EXPECT_EQ(core::decide_guard(facts), GuardAction::StartMonitor);
    EXPECT_EQ(core::guarded_monitor(system),
              folder.path() / platform::path_from_utf8(core::MONITOR_PROGRAM_FILE));
    // Reading changes nothing.
    EXPECT_TRUE(registry.writes.empty());
    EXPECT_TRUE(system.created_folders.empty());

    system.mutex_states[std::string(core::MONITOR_MUTEX_NAME)] = NamedMutexState::Present;
    system.desktop = false;
    // The facts are a snapshot, so they must be read again after the platform changes.
    facts = core::read_guard_facts(system, registry);
    EXPECT_EQ(facts.monitor_mutex, NamedMutexState::Present);
    EXPECT_FALSE(facts.desktop_available);
}

TEST_F(GuardFactsReading, OnlyAValueNamingThisFoldersMonitorCountsAsAutostart) {
    system.mutex_states[std::string(core::MONITOR_MUTEX_NAME)] = NamedMutexState::Absent;
    // The monitor's file is in place for each row, so the registry value is the one thing that
    // varies.
    put_monitor();
    struct Case {
        const char* what;
        std::optional<std::string> data;
        bool expected;
    };
    // Gives a command of the same form that names a different folder, so a check of the file name
    // alone would wrongly accept it.
    const TempFolder elsewhere{"ormelin-guard-elsewhere"};
    const Case cases[] = {
        {"the value Ormelin writes", core::autostart_command(folder.path()), true},
        {"no value", std::nullopt, false},
        {"another folder's monitor", core::autostart_command(elsewhere.path()), false},
        {"arguments after the path", core::autostart_command(folder.path()) + " --other", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the "no value" row would still find the first row's command and report
        // autostart as on.
        registry.store = {};
        if (c.data) {
            set_autostart(*c.data);
        }
        // The whole value has to match, as the last row shows: the right path followed by an
        // argument does not count.
        EXPECT_EQ(core::read_guard_facts(system, registry).autostart_on, c.expected);
    }
}

TEST_F(GuardFactsReading, AFolderOfThatNameIsNoMonitor) {
    set_autostart(core::autostart_command(folder.path()));
    // Autostart is on, yet the file does not count as installed: this fact is read from the disk,
    // not concluded from the registry.
    EXPECT_FALSE(core::read_guard_facts(system, registry).monitor_installed);
    std::filesystem::create_directories(folder.path() /
                                        platform::path_from_utf8(core::MONITOR_PROGRAM_FILE));
    // A test for mere existence would answer true here, since a folder now bears the program's
    // name; the entry has to be a file.
    EXPECT_FALSE(core::read_guard_facts(system, registry).monitor_installed);
}

}  // namespace
