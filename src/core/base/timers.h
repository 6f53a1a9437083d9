// One-shot timers on the UI thread. Production arms toolkit timers; tests fire them by hand.
#pragma once

#include <functional>

namespace core {

using TimerId = int;

class Timers {
public:
    virtual ~Timers() = default;
    // Runs the action once after `milliseconds`; answers an id that is never 0.
    virtual TimerId arm(int milliseconds, std::function<void()> action) = 0;
    // Cancelling a timer that has fired or was cancelled already is harmless.
    virtual void cancel(TimerId id) = 0;
};

}  // namespace core
