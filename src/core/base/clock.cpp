#include "core/base/clock.h"

#include <cmath>
#include <functional>
#include <optional>

#include "platform/clocks.h"

namespace core {
namespace {

std::chrono::microseconds microseconds_of(double seconds) {
    // Rounds to the nearest microsecond; plain truncation could lose one when a decimal fraction
    // has no exact double.
    return std::chrono::microseconds(std::llround(seconds * 1e6));
}

}  // namespace

ClockReading SystemClock::read() const {
    const platform::SystemClocks clocks = platform::read_system_clocks();
    using std::chrono::microseconds;
    ClockReading reading;
    reading.utc = std::chrono::sys_time<microseconds>(microseconds(clocks.utc_microseconds));
    reading.offset = std::chrono::seconds(clocks.offset_seconds);
    reading.monotonic = microseconds(clocks.monotonic_microseconds);
    reading.since_boot = microseconds(clocks.boot_microseconds);
    reading.zone = clocks.zone;
    return reading;
}

ClockReading in_zone(ClockReading reading, const std::string& zone) {
    if (zone.empty()) {
        return reading;
    }
    const auto utc = std::chrono::floor<std::chrono::seconds>(reading.utc);
    if (const std::optional<std::int32_t> offset =
            platform::offset_in_zone(zone, utc.time_since_epoch().count())) {
        reading.offset = std::chrono::seconds(*offset);
        // The zone's own number, the same whatever the system's zone is.
        reading.zone = std::hash<std::string>{}(zone) | 1;
    }
    return reading;
}

SettableClock::SettableClock(LocalDateTime start, std::chrono::seconds offset) {
    // The offset must be in place before set() runs, because set() subtracts it to get UTC.
    reading_.offset = offset;
    // Any number but 0 would do, as 0 means the zone is unknown.
    reading_.zone = 1;
    set(start);
}

void SettableClock::set(LocalDateTime now) {
    // A local 09:00 with an offset of nine hours is stored as 00:00 UTC, and local() adds the
    // offset back.
    reading_.utc = std::chrono::sys_time<std::chrono::microseconds>(
        now.time_point().time_since_epoch() - reading_.offset);
}

void SettableClock::advance_seconds(double seconds) {
    const auto step = microseconds_of(seconds);
    reading_.utc += step;
    // Time never passes backwards: a step back is the wall clock set back, and only that.
    if (seconds < 0) {
        return;
    }
    reading_.monotonic += step;
    reading_.since_boot += step;
}

void SettableClock::suspend_seconds(double seconds) {
    const auto step = microseconds_of(seconds);
    reading_.utc += step;
    reading_.since_boot += step;
}

}  // namespace core
