/*
 * Each tick checks the clock gap, then stops or arms a timer that hands the lowered number to
 * `next`; the count goes on only if `next` leads to another tick.
 */
#include "core/rules/countdown.h"

#include <utility>

namespace core {

Countdown::Tick Countdown::tick(long long seconds_remaining, LocalDateTime now,
                                LocalDateTime& last_check_time,
                                std::function<void(long long)> next) {
    const double gap = seconds_between(last_check_time, now);
    if (gap > TIME_SKIP_THRESHOLD_SECONDS) {
        return {Step::TimeSkip, gap};
    }
    last_check_time = now;
    if (seconds_remaining <= 0) {
        return {Step::Zero, gap};
    }
    job_id_ = timers_.arm(COUNTDOWN_TICK_MS,
                          [this, seconds_remaining, next = std::move(next)] {
                              // Cleared before `next` runs, because `next` may arm a new tick
                              // whose id must not be wiped.
                              job_id_.reset();
                              next(seconds_remaining - 1);
                          });
    return {Step::Counting, gap};
}

void Countdown::cancel() {
    if (job_id_) {
        const TimerId id = *job_id_;
        job_id_.reset();
        timers_.cancel(id);
    }
}

}  // namespace core
