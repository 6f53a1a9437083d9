// The system's clocks at one moment: the wall clock in UTC with the offset of the time zone in
// force, and two clocks that no one can set. The monotonic one stops while the PC sleeps and the
// boot one goes on, so that together they tell a suspend from a program that was held up.
#pragma once

#include <cstdint>

namespace platform {

struct SystemClocks {
    std::int64_t utc_microseconds = 0;     // since 1970-01-01 00:00:00 UTC
    std::int32_t offset_seconds = 0;       // local time minus UTC, east positive
    std::int64_t monotonic_microseconds = 0;  // Linux CLOCK_MONOTONIC; Windows the unbiased
                                              // interrupt time
    std::int64_t boot_microseconds = 0;       // Linux CLOCK_BOOTTIME; Windows the interrupt time
};

SystemClocks read_system_clocks();

}  // namespace platform
