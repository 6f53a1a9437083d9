// Where "now" comes from. Production reads the system's local wall clock; tests set the time.
#pragma once

#include "core/base/datetime.h"

namespace core {

class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    LocalDateTime now() const override;
};

class SettableClock final : public Clock {
public:
    explicit SettableClock(LocalDateTime start) : now_(start) {}
    LocalDateTime now() const override { return now_; }
    void set(LocalDateTime now) { now_ = now; }
    void advance_seconds(double seconds) { now_ = now_.plus_seconds(seconds); }

private:
    LocalDateTime now_;
};

}  // namespace core
