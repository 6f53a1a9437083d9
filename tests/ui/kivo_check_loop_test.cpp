// The monitor's check loop driven by a settable clock and timers fired by hand.
#include <gtest/gtest.h>

#include <QWidget>
#include <sstream>

#include "core/rules/settings.h"
#include "support/kivo_harness.h"

using core::LocalDateTime;
using monitor::RULE_CHECK_INTERVAL_MS;
using testing_support::kFridayEvening;
using testing_support::write_bytes;

namespace {

const char* const kRuleFridayFromNine = R"({"rules": [{"id": 1, "name": "夜", "active": true,
    "start_time": "21:00", "end_time": "23:00", "days": {"fri": true}}]})";
const char* const kRuleFridayLateNight = R"({"rules": [{"id": 1, "name": "late", "active": true,
    "start_time": "23:00", "end_time": "23:30", "days": {"fri": true}}]})";

class KivoCheckLoop : public testing_support::KivoHarness {};

TEST_F(KivoCheckLoop, ConstructionRunsTheFirstCheckAndArmsTheLoop) {
    monitor::KivoApp& kivo = start();
    EXPECT_EQ(root_.windowTitle(), "OrmelinApp");
    EXPECT_FALSE(root_.isVisible());
    EXPECT_EQ(pending_checks(), 1u);
    EXPECT_EQ(timers_.pending_with_delay(monitor::HOLIDAY_CHECK_DELAY_MS), 1u);
    EXPECT_TRUE(kivo.check_timer_id() && timers_.is_pending(*kivo.check_timer_id()));
    EXPECT_FALSE(kivo.loop().state().is_countdown_active);
    EXPECT_EQ(kivo.loop().state().last_check_time, kFridayEvening);
    EXPECT_EQ(kivo.loop().state().config_path, settings_file());
    EXPECT_EQ(kivo.loop().state().settings.holiday_file,
              platform::path_to_utf8(folder_.path() / "Ormelin" / "syukujitsu.csv"));
}

TEST_F(KivoCheckLoop, NothingToMonitorKeepsCheckingWithoutACountdown) {
    monitor::KivoApp& kivo = start();
    for (int i = 0; i < 5; ++i) {
        next_check_after(5);
        EXPECT_EQ(pending_checks(), 1u);
    }
    EXPECT_FALSE(kivo.loop().state().is_countdown_active);
    EXPECT_EQ(output(), "");
}

TEST_F(KivoCheckLoop, RuleInForceAtStartOpensTheCountdownInsideTheConstructor) {
    write_settings_text(kRuleFridayFromNine);
    monitor::KivoApp& kivo = start();
    EXPECT_TRUE(kivo.loop().state().is_countdown_active);
    EXPECT_FALSE(kivo.check_timer_id());
    EXPECT_EQ(pending_checks(), 0u);
}

TEST_F(KivoCheckLoop, TimeSkipIsAGapOfMoreThanSixtySeconds) {
    struct Case {
        double gap;
        bool skip;
    };
    for (const Case c :
         {Case{60.0, false}, Case{61.0, true}, Case{60.5, true}, Case{-3600, false}}) {
        SCOPED_TRACE(c.gap);
        kivo_.reset();
        output_.str("");
        clock_.set(kFridayEvening);
        monitor::KivoApp& kivo = start();
        next_check_after(c.gap);
        const bool skipped = output().find("Time skip detected: ") != std::string::npos;
        EXPECT_EQ(skipped, c.skip) << output();
        EXPECT_EQ(kivo.loop().state().last_check_time, clock_.now());
        if (c.skip) {
            EXPECT_EQ(output(), "Time skip detected: " + core::seconds_text(c.gap) +
                                    " seconds. Resetting state.\nResetting countdown state.\n");
            EXPECT_EQ(kivo.loop().state().available_time_last_tick, clock_.now());
        }
    }
}

TEST_F(KivoCheckLoop, TimeSkipCancelsARunningCountdownAndTheLoopGoesOn) {
    write_settings_text(kRuleFridayLateNight);
    monitor::KivoApp& kivo = start();
    kivo.lock_countdown_window("rule");  // ticking once a second
    ASSERT_TRUE(kivo.countdown_job_id());
    next_check_after(120);
    EXPECT_FALSE(kivo.countdown_job_id());
    EXPECT_FALSE(kivo.loop().state().is_countdown_active);
    EXPECT_EQ(timers_.pending_with_delay(1000), 0u);
    EXPECT_EQ(pending_checks(), 1u);
}

TEST_F(KivoCheckLoop, ExactlyOneChainOfChecksAfterTheCountdownRestartsTheLoop) {
    write_settings_text(kRuleFridayLateNight);
    monitor::KivoApp& kivo = start();
    ASSERT_FALSE(kivo.loop().state().is_countdown_active);

    // 23:00: the rule begins; the check that the timer fired stops the loop.
    clock_.set(LocalDateTime::from_parts(2027, 1, 8, 22, 59, 58));
    next_check_after(5);
    ASSERT_TRUE(kivo.loop().state().is_countdown_active);
    EXPECT_FALSE(kivo.check_timer_id());
    EXPECT_EQ(pending_checks(), 0u);

    // While the countdown is up a restart does nothing.
    kivo.start_rule_check_timer();
    EXPECT_EQ(pending_checks(), 0u);

    // The countdown ends with the rule over; the restart runs a check at once and re-arms once.
    clock_.set(LocalDateTime::from_parts(2027, 1, 8, 23, 30, 10));
    kivo.loop().state().last_check_time = clock_.now();
    kivo.loop().state().is_countdown_active = false;
    kivo.start_rule_check_timer();
    EXPECT_EQ(pending_checks(), 1u);
    kivo.start_rule_check_timer();
    kivo.start_rule_check_timer();
    EXPECT_EQ(pending_checks(), 1u);

    // A check called directly while a timer is pending still leaves one chain.
    kivo.check_rules();
    EXPECT_EQ(pending_checks(), 1u);
    next_check_after(5);
    EXPECT_EQ(pending_checks(), 1u);

    kivo.stop_rule_check_timer();
    EXPECT_EQ(pending_checks(), 0u);
    EXPECT_FALSE(kivo.check_timer_id());
}

TEST_F(KivoCheckLoop, EveryCheckReadsTheSettingsFileAgain) {
    monitor::KivoApp& kivo = start();
    write_settings_text(R"({"countdown_seconds": 40})");
    next_check_after(5);
    EXPECT_EQ(kivo.loop().state().settings.countdown_seconds, 40);

    // A file caught half-written keeps the values of the last good read.
    write_settings_text(R"({"countdown_seconds": 9, "rul)");
    next_check_after(5);
    EXPECT_EQ(kivo.loop().state().settings.countdown_seconds, 40);
    EXPECT_NE(output().find("Error loading settings: "), std::string::npos);
    EXPECT_EQ(pending_checks(), 1u);

    // So does a folder put where the file belongs: an error line, not an unexpected failure.
    std::filesystem::remove(settings_file());
    std::filesystem::create_directory(settings_file());
    output_.str("");
    next_check_after(5);
    EXPECT_EQ(kivo.loop().state().settings.countdown_seconds, 40);
    EXPECT_EQ(output().rfind("Error loading settings: ", 0), 0u) << output();
    EXPECT_EQ(pending_checks(), 1u);
    std::filesystem::remove(settings_file());

    // A deleted key keeps its last value; a new rule is in force at the next check.
    write_settings_text(kRuleFridayFromNine);
    next_check_after(5);
    EXPECT_EQ(kivo.loop().state().settings.countdown_seconds, 40);
    EXPECT_TRUE(kivo.loop().state().is_countdown_active);
}

TEST_F(KivoCheckLoop, TemporaryStatesHoldTheCountdownBack) {
    write_settings_text(kRuleFridayFromNine);
    struct Case {
        const char* name;
        std::function<void(monitor::KivoApp&)> arrange;
    };
    const Case cases[] = {
        {"login grace",
         [&](monitor::KivoApp& k) {
             k.loop().state().settings.login_grace_enabled = true;  // the file leaves it as it is
             k.loop().state().startup_grace_until = clock_.now().plus_seconds(30);
         }},
        {"snooze", [&](monitor::KivoApp& k) { k.loop().state().snooze_until = clock_.now().plus_seconds(30); }},
        {"temporary permission",
         [&](monitor::KivoApp& k) { k.loop().state().admin_override_until = clock_.now().plus_seconds(30); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock_.set(kFridayEvening);
        monitor::KivoApp& kivo = start();
        kivo.reset_countdown_state();  // the countdown of the start-up check is gone
        c.arrange(kivo);
        kivo.start_rule_check_timer();
        EXPECT_FALSE(kivo.loop().state().is_countdown_active);
        next_check_after(20);
        EXPECT_FALSE(kivo.loop().state().is_countdown_active);
        EXPECT_EQ(pending_checks(), 1u);
        next_check_after(15);  // the state has run out: a new countdown opens
        EXPECT_TRUE(kivo.loop().state().is_countdown_active);
        EXPECT_EQ(timers_.pending_with_delay(1000), 1u);
        EXPECT_EQ(pending_checks(), 0u);
        EXPECT_FALSE(kivo.loop().state().snooze_until);  // an expired snooze is cleared
        kivo_.reset();
    }
}

TEST_F(KivoCheckLoop, CustomActionWaitEndsAtTheFirstCheckWithoutRestriction) {
    write_settings_text(kRuleFridayLateNight);
    clock_.set(LocalDateTime::from_parts(2027, 1, 8, 23, 10));
    monitor::KivoApp& kivo = start();
    ASSERT_TRUE(kivo.loop().state().is_countdown_active);

    // The custom program was started; the countdown window closed and the loop restarted.
    kivo.reset_countdown_state();
    kivo.loop().state().custom_action_waiting_for_restriction_clear = true;
    kivo.start_rule_check_timer();
    EXPECT_FALSE(kivo.loop().state().is_countdown_active);
    EXPECT_TRUE(kivo.loop().state().custom_action_waiting_for_restriction_clear);

    clock_.set(LocalDateTime::from_parts(2027, 1, 8, 23, 29, 58));
    kivo.loop().state().last_check_time = clock_.now();
    next_check_after(5);  // 23:30:03, the rule is over
    EXPECT_FALSE(kivo.loop().state().custom_action_waiting_for_restriction_clear);
    EXPECT_FALSE(kivo.loop().state().is_countdown_active);

    // The next Friday the rule opens a countdown again.
    clock_.set(LocalDateTime::from_parts(2027, 1, 15, 23, 0));
    kivo.loop().state().last_check_time = clock_.now();
    next_check_after(1);
    EXPECT_TRUE(kivo.loop().state().is_countdown_active);
    EXPECT_EQ(timers_.pending_with_delay(1000), 1u);  // a fresh countdown, ticking
}

TEST_F(KivoCheckLoop, DataFolderThatCannotBeCreatedLeavesTheDefaults) {
    platform_.folder_creation_fails = true;
    monitor::KivoApp& kivo = start();
    EXPECT_FALSE(kivo.loop().state().config_path);
    EXPECT_FALSE(kivo.loop().load_settings());
    EXPECT_EQ(kivo.loop().state().settings.countdown_seconds, core::DEFAULT_COUNTDOWN_SECONDS);
    EXPECT_EQ(pending_checks(), 1u);

    // Once the folder can be made, the next check finds the settings and enforces them.
    platform_.folder_creation_fails = false;
    write_settings_text(kRuleFridayFromNine);
    next_check_after(5);
    EXPECT_EQ(kivo.loop().state().config_path, settings_file());
    EXPECT_TRUE(kivo.loop().state().is_countdown_active);
}

}  // namespace
