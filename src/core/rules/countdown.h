// The countdown's run from its number down to zero, one tick a second. Kivo's countdown window
// and Ormelin's test countdown both run on it, so the two cannot drift apart on when a tick comes,
// what a time skip does or when zero is reached.
#pragma once

#include <functional>
#include <optional>

#include "core/base/datetime.h"
#include "core/base/timers.h"

namespace core {

inline constexpr int COUNTDOWN_TICK_MS = 1000;
// A wall-clock gap beyond this between two ticks (or a tick and the last check) means the PC
// slept or the clock was set: whatever the countdown was for may be long over.
inline constexpr double TIME_SKIP_THRESHOLD_SECONDS = 60.0;

class Countdown {
public:
    enum class Step {
        TimeSkip,  // the clock jumped: the countdown is abandoned, nothing is armed
        Counting,  // the number to show is still above zero; the next tick is armed
        Zero,      // the countdown is over
    };
    struct Tick {
        Step step = Step::Counting;
        double gap_seconds = 0.0;  // since the last check, as the wall clock tells it
    };

    // `job_id` is the owner's record of the armed tick, which it may cancel on its own.
    Countdown(Timers& timers, std::optional<TimerId>& job_id) : timers_(timers), job_id_(job_id) {}
    Countdown(const Countdown&) = delete;
    Countdown& operator=(const Countdown&) = delete;

    // One tick at `now` with `seconds_remaining` on the face. Compares `now` with
    // `last_check_time` and moves that to `now` unless the clock jumped; while seconds remain,
    // arms the next tick, which calls `next` with one second less.
    Tick tick(long long seconds_remaining, LocalDateTime now, LocalDateTime& last_check_time,
              std::function<void(long long)> next);
    // Cancels the armed tick, if any.
    void cancel();

private:
    Timers& timers_;
    std::optional<TimerId>& job_id_;
};

}  // namespace core
