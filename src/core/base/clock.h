// Where "now" comes from. The clock answers the wall clock as UTC with the offset of the zone in
// force, and the two clocks nobody can set; the rules are read on the local wall clock made from
// the first two. Production reads the system's clocks; tests set them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/base/datetime.h"

namespace core {

struct ClockReading {
    std::chrono::sys_time<std::chrono::microseconds> utc{};
    std::chrono::seconds offset{0};  // of the zone in force: local minus UTC
    // Since some moment before: the first stops while the PC sleeps, the second goes on.
    std::chrono::microseconds monotonic{0};
    std::chrono::microseconds since_boot{0};
    // Which zone `offset` is of: another number once the system's zone was changed; 0 unknown.
    std::uint64_t zone = 0;

    LocalDateTime local() const {
        return LocalDateTime(LocalDateTime::TimePoint((utc + offset).time_since_epoch()));
    }
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual ClockReading read() const = 0;
    // The local wall clock.
    LocalDateTime now() const { return read().local(); }
};

class SystemClock final : public Clock {
public:
    ClockReading read() const override;
};

// The reading with the wall clock in the zone of that name (an IANA name such as "Asia/Tokyo",
// or a Windows key name such as "Tokyo Standard Time") instead of the system's, and that zone's
// number; the reading as it is when the name is empty or the system does not know it.
ClockReading in_zone(ClockReading reading, const std::string& zone);

// A clock that reads the wall clock in a zone chosen by name instead of the system's: a protected
// account's rules are read in the zone they were set in, whatever zone the system was given
// since. The name is asked at each reading; an empty one leaves the base clock's zone.
class ZonedClock final : public Clock {
public:
    ZonedClock(const Clock& base, std::function<std::string()> zone)
        : base_(base), zone_(std::move(zone)) {}
    ClockReading read() const override { return in_zone(base_.read(), zone_()); }

private:
    const Clock& base_;
    std::function<std::string()> zone_;
};

// A clock for tests. Setting the wall clock moves neither of the other two; time that passes
// moves all of them; a suspend moves all but the monotonic clock.
class SettableClock final : public Clock {
public:
    // The zone is Japan's unless told otherwise.
    explicit SettableClock(LocalDateTime start,
                           std::chrono::seconds offset = std::chrono::hours(9));
    ClockReading read() const override { return reading_; }
    // Sets the local wall clock, as a user who changes the PC's time does.
    void set(LocalDateTime now);
    // Moves the zone; the UTC time stays.
    void set_offset(std::chrono::seconds offset) { reading_.offset = offset; }
    // Another zone, as a change of the system's settings makes it.
    void set_zone(std::uint64_t zone, std::chrono::seconds offset) {
        reading_.zone = zone;
        reading_.offset = offset;
    }
    void advance_seconds(double seconds);
    void suspend_seconds(double seconds);

private:
    ClockReading reading_;
};

}  // namespace core
