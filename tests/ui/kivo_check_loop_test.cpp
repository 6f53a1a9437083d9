// Kivo's chain of checks, driven by a settable clock and timers fired by hand. What each check
// decides is tested on the loop alone (tests/unit/monitor_loop_test.cpp).
#include <gtest/gtest.h>

#include <QWidget>

#include "support/kivo_harness.h"

using core::LocalDateTime;
using testing_support::kFridayEvening;

namespace {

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

}  // namespace
