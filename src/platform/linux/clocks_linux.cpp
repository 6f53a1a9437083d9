#include <time.h>

#include "platform/clocks.h"

namespace platform {
namespace {

std::int64_t microseconds_of(clockid_t clock) {
    timespec reading{};
    clock_gettime(clock, &reading);
    return static_cast<std::int64_t>(reading.tv_sec) * 1000000 + reading.tv_nsec / 1000;
}

}  // namespace

SystemClocks read_system_clocks() {
    SystemClocks clocks;
    clocks.utc_microseconds = microseconds_of(CLOCK_REALTIME);
    clocks.monotonic_microseconds = microseconds_of(CLOCK_MONOTONIC);
    clocks.boot_microseconds = microseconds_of(CLOCK_BOOTTIME);
    // The offset of the zone in force at this very second, as localtime sees it (TZ included).
    time_t whole = static_cast<time_t>(clocks.utc_microseconds / 1000000);
    if (clocks.utc_microseconds < 0 && clocks.utc_microseconds % 1000000 != 0) {
        --whole;
    }
    tm local{};
    localtime_r(&whole, &local);
    clocks.offset_seconds = static_cast<std::int32_t>(local.tm_gmtoff);
    return clocks;
}

}  // namespace platform
