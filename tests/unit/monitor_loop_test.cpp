// The monitor's check loop driven by a settable clock, its answers carried out as Kivo does.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/rules/settings.h"
#include "support/monitor_loop_harness.h"

using core::LocalDateTime;
using testing_support::kFridayEvening;

namespace {

const char* const kRuleFridayFromNine = R"({"rules": [{"id": 1, "name": "夜", "active": true,
    "start_time": "21:00", "end_time": "23:00", "days": {"fri": true}}]})";
const char* const kRuleFridayLateNight = R"({"rules": [{"id": 1, "name": "late", "active": true,
    "start_time": "23:00", "end_time": "23:30", "days": {"fri": true}}]})";

class MonitorLoop : public testing_support::MonitorLoopHarness {};

TEST_F(MonitorLoop, TheFirstCheckRunsAsTheLoopIsBuiltAndTheLoopGoesOn) {
    start();
    EXPECT_TRUE(loop_goes_on());
    EXPECT_FALSE(state().is_countdown_active);
    EXPECT_EQ(state().last_check_time, kFridayEvening);
    EXPECT_EQ(state().config_path, settings_file());
}

TEST_F(MonitorLoop, NothingToMonitorKeepsCheckingWithoutACountdown) {
    start();
    for (int i = 0; i < 5; ++i) {
        next_check_after(5);
        EXPECT_TRUE(loop_goes_on());
        EXPECT_FALSE(answer().countdown);
    }
    EXPECT_FALSE(state().is_countdown_active);
    EXPECT_EQ(output(), "");
}

TEST_F(MonitorLoop, RuleInForceAtStartOpensTheCountdownAtTheFirstCheck) {
    write_settings_text(kRuleFridayFromNine);
    start();
    EXPECT_EQ(answer().countdown, "rule");
    EXPECT_TRUE(state().is_countdown_active);
    EXPECT_EQ(countdown_on_screen(), "rule");
    EXPECT_FALSE(loop_goes_on());
}

TEST_F(MonitorLoop, TimeSkipIsAGapOfMoreThanSixtySeconds) {
    struct Case {
        double gap;
        bool skip;
    };
    for (const Case c :
         {Case{60.0, false}, Case{61.0, true}, Case{60.5, true}, Case{-3600, false}}) {
        SCOPED_TRACE(c.gap);
        output_.str("");
        clock_.set(kFridayEvening);
        // A log-in of its own for each case: a start after a run in the same one finds a gap.
        session_.login_session = "session-" + std::to_string(c.gap);
        start();
        // A PC that slept, or a clock set back: no time passed for the monitor.
        if (c.gap > 0) {
            clock_.suspend_seconds(c.gap);
        } else {
            clock_.set(clock_.now().plus_seconds(c.gap));
        }
        next_check_after(0);
        const bool skipped = output().find("Time skip detected: ") != std::string::npos;
        EXPECT_EQ(skipped, c.skip) << output();
        EXPECT_EQ(answer().time_skip, c.skip);
        EXPECT_EQ(state().last_check_time, clock_.now());
        if (c.skip) {
            EXPECT_EQ(output(), "Time skip detected: " + core::seconds_text(c.gap) +
                                    " seconds. Resetting state.\nResetting countdown state.\n");
            EXPECT_EQ(state().available_time_last_tick, clock_.now());
        }
    }
}

// A countdown asked for while a check is still armed (Kivo's window opened from outside the loop):
// the check after a jump of the clock ends it, and the loop goes on.
TEST_F(MonitorLoop, TimeSkipCancelsARunningCountdownAndTheLoopGoesOn) {
    write_settings_text(kRuleFridayLateNight);
    start();
    open_countdown("rule");
    ASSERT_TRUE(countdown_ticking());
    next_check_after(120);
    EXPECT_TRUE(answer().time_skip);
    EXPECT_FALSE(answer().countdown);
    EXPECT_FALSE(countdown_on_screen());
    EXPECT_FALSE(countdown_ticking());
    EXPECT_FALSE(state().is_countdown_active);
    EXPECT_TRUE(loop_goes_on());
}

TEST_F(MonitorLoop, EveryCheckReadsTheSettingsFileAgain) {
    start();
    write_settings_text(R"({"countdown_seconds": 40})");
    next_check_after(5);
    EXPECT_EQ(state().settings.countdown_seconds, 40);

    // A file caught half-written keeps the values of the last good read.
    write_settings_text(R"({"countdown_seconds": 9, "rul)");
    next_check_after(5);
    EXPECT_EQ(state().settings.countdown_seconds, 40);
    EXPECT_NE(output().find("Error loading settings: "), std::string::npos);
    EXPECT_TRUE(loop_goes_on());

    // So does a folder put where the file belongs: an error line, and the loop goes on.
    std::filesystem::remove(settings_file());
    std::filesystem::create_directory(settings_file());
    output_.str("");
    next_check_after(5);
    EXPECT_EQ(state().settings.countdown_seconds, 40);
    EXPECT_EQ(output().rfind("Error loading settings: ", 0), 0u) << output();
    EXPECT_TRUE(loop_goes_on());
    std::filesystem::remove(settings_file());

    // A deleted key keeps its last value; a new rule is in force at the next check.
    write_settings_text(kRuleFridayFromNine);
    next_check_after(5);
    EXPECT_EQ(state().settings.countdown_seconds, 40);
    EXPECT_EQ(answer().countdown, "rule");
    EXPECT_TRUE(state().is_countdown_active);
}

TEST_F(MonitorLoop, TemporaryStatesHoldTheCountdownBack) {
    write_settings_text(kRuleFridayFromNine);
    struct Case {
        const char* name;
        std::function<void(core::MonitorState&)> arrange;
    };
    const Case cases[] = {
        {"login grace",
         [&](core::MonitorState& s) {
             s.settings.login_grace_enabled = true;  // the file leaves it as it is
             s.startup_grace_until = clock_.now().plus_seconds(30);
         }},
        {"snooze", [&](core::MonitorState& s) { s.snooze_until = clock_.now().plus_seconds(30); }},
        {"temporary permission",
         [&](core::MonitorState& s) { s.admin_override_until = clock_.now().plus_seconds(30); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock_.set(kFridayEvening);
        start();
        close_countdown();  // the countdown of the start-up check is gone
        c.arrange(state());
        restart_loop();
        EXPECT_FALSE(state().is_countdown_active);
        next_check_after(20);
        EXPECT_FALSE(state().is_countdown_active);
        EXPECT_TRUE(loop_goes_on());
        next_check_after(15);  // the state has run out: a new countdown opens
        EXPECT_TRUE(state().is_countdown_active);
        EXPECT_TRUE(countdown_ticking());
        EXPECT_FALSE(loop_goes_on());
        EXPECT_FALSE(state().snooze_until);  // an expired snooze is cleared
    }
}

TEST_F(MonitorLoop, CustomActionWaitEndsAtTheFirstCheckWithoutRestriction) {
    write_settings_text(kRuleFridayLateNight);
    clock_.set(LocalDateTime::from_parts(2027, 1, 8, 23, 10));
    start();
    ASSERT_TRUE(state().is_countdown_active);

    // The custom program was started; the countdown window closed and the loop restarted.
    close_countdown();
    state().custom_action_waiting_for_restriction_clear = true;
    restart_loop();
    EXPECT_FALSE(state().is_countdown_active);
    EXPECT_TRUE(state().custom_action_waiting_for_restriction_clear);

    clock_.set(LocalDateTime::from_parts(2027, 1, 8, 23, 29, 58));
    state().last_check_time = clock_.now();
    next_check_after(5);  // 23:30:03, the rule is over
    EXPECT_FALSE(state().custom_action_waiting_for_restriction_clear);
    EXPECT_FALSE(state().is_countdown_active);

    // The next Friday the rule opens a countdown again.
    clock_.set(LocalDateTime::from_parts(2027, 1, 15, 23, 0));
    state().last_check_time = clock_.now();
    next_check_after(1);
    EXPECT_TRUE(state().is_countdown_active);
    EXPECT_TRUE(countdown_ticking());  // a fresh countdown
}

TEST_F(MonitorLoop, DataFolderThatCannotBeCreatedLeavesTheDefaults) {
    platform_.folder_creation_fails = true;
    start();
    EXPECT_FALSE(state().config_path);
    EXPECT_FALSE(loop().load_settings());
    EXPECT_EQ(state().settings.countdown_seconds, core::DEFAULT_COUNTDOWN_SECONDS);
    EXPECT_TRUE(loop_goes_on());

    // Once the folder can be made, the next check finds the settings and enforces them.
    platform_.folder_creation_fails = false;
    write_settings_text(kRuleFridayFromNine);
    next_check_after(5);
    EXPECT_EQ(state().config_path, settings_file());
    EXPECT_TRUE(state().is_countdown_active);
}

}  // namespace
