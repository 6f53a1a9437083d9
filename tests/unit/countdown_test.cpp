// The countdown's run shared by Kivo's countdown window and Ormelin's test countdown.
#include "core/rules/countdown.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/manual_timers.h"

namespace {

using core::Countdown;
using core::LocalDateTime;

// Plays the part of the countdown's owner: it holds the timers, the job id, the clock and the last
// check time. The countdown is built from timers and job_id, so both must stay declared before it.
struct Ticking {
    testing_support::ManualTimers timers;
    std::optional<core::TimerId> job_id;
    Countdown countdown{timers, job_id};
    LocalDateTime now = LocalDateTime::from_parts(2027, 1, 8, 21, 0);
    LocalDateTime last_check_time = now;
    std::vector<long long> shown;
    std::vector<Countdown::Step> steps;

    void tick(long long seconds) {
        // The callback runs when the armed timer fires and calls tick again, so now is read at
        // that moment. last_check_time is updated by the countdown itself.
        const auto step = countdown.tick(seconds, now, last_check_time,
                                         [this](long long next) { tick(next); });
        steps.push_back(step.step);
        // The final step therefore appears in steps but not in shown.
        if (step.step == Countdown::Step::Counting) {
            shown.push_back(seconds);
        }
    }
    // One second of wall clock, then the armed tick.
    bool second(double seconds = 1.0) {
        // The clock must move before the timer fires, because the fired tick compares now with
        // last_check_time. The result tells whether a tick was armed.
        now = now.plus_seconds(seconds);
        return timers.fire(core::COUNTDOWN_TICK_MS);
    }
};

TEST(Countdown, CountsDownOnceASecondToZero) {
    Ticking run;
    run.tick(3);
    // Ticks 3, 2 and 1 each arm another one; the tick with 0 arms nothing, which ends the loop.
    while (run.timers.pending_count() > 0) {
        run.second();
    }
    EXPECT_EQ(run.shown, (std::vector<long long>{3, 2, 1}));
    EXPECT_EQ(run.steps.back(), Countdown::Step::Zero);
    EXPECT_EQ(run.last_check_time, run.now);
    EXPECT_FALSE(run.job_id);
    EXPECT_EQ(run.timers.pending_count(), 0u);
}

TEST(Countdown, AClockJumpAbandonsItAndLeavesTheLastCheckAlone) {
    // 61 seconds is just past the one-minute limit; the other gap sets the clock back by 30 days.
    for (const double gap : {61.0, -3600.0 * 24 * 30}) {
        Ticking run;
        run.tick(10);
        ASSERT_TRUE(run.second(60.0));  // a full minute is no jump yet
        const LocalDateTime before_jump = run.now;
        ASSERT_TRUE(run.second(gap));
        if (gap > 0) {
            EXPECT_EQ(run.steps.back(), Countdown::Step::TimeSkip) << gap;
            // The abandoned tick must not write the new time, or the 61-second gap would vanish
            // from last_check_time.
            EXPECT_EQ(run.last_check_time, before_jump) << gap;
            EXPECT_EQ(run.timers.pending_count(), 0u) << gap;
        } else {
            // A clock set back is no gap: the countdown goes on.
            EXPECT_EQ(run.steps.back(), Countdown::Step::Counting) << gap;
        }
    }
}

TEST(Countdown, CancelStopsTheArmedTick) {
    Ticking run;
    run.tick(5);
    ASSERT_TRUE(run.job_id);
    run.countdown.cancel();
    EXPECT_FALSE(run.job_id);
    // The clock moves on here, but no timer is left to fire, so shown keeps its single 5.
    EXPECT_FALSE(run.second());
    EXPECT_EQ(run.shown, (std::vector<long long>{5}));
    run.countdown.cancel();  // twice is harmless
}

}  // namespace
