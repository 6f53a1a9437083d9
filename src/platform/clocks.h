// The system's clocks at one moment: the wall clock in UTC with the offset of the system's time
// zone, and two clocks that no one can set. The monotonic one stops while the PC sleeps and the
// boot one goes on, so that together they tell a suspend from a program that was held up.
//
// The zone is always the system's (Linux: /etc/localtime; Windows: the zone set in the system's
// settings), never a `TZ` in the program's environment: a child may set one in their own
// environment, and the rules must not move with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct SystemClocks {
    std::int64_t utc_microseconds = 0;        // since 1970-01-01 00:00:00 UTC
    std::int32_t offset_seconds = 0;          // local time minus UTC, east positive
    std::int64_t monotonic_microseconds = 0;  // Linux CLOCK_MONOTONIC; Windows the unbiased
                                              // interrupt time
    std::int64_t boot_microseconds = 0;       // Linux CLOCK_BOOTTIME; Windows the interrupt time
    // Which zone the offset is of: the same number while the system's zone stays (a change to or
    // from summer time included), another once it was changed; 0 when it cannot be told.
    std::uint64_t zone = 0;
};

SystemClocks read_system_clocks();

// The name of the system's zone: Linux the IANA name /etc/localtime links to ("Asia/Tokyo", else
// the one /etc/timezone holds); Windows the zone's key name ("Tokyo Standard Time"). Empty when
// the system names none.
std::string system_time_zone_name();

// Makes the C library read times in the system's zone whatever `TZ` the program was started
// with. Called first thing in each program's main, before any thread starts; the clocks call it
// too, for a program that did not.
void use_system_time_zone();

// The longest zone name taken, as the service's zone file allows.
inline constexpr std::size_t ZONE_NAME_MAX_BYTES = 128;

// The offset (local time minus UTC, east positive) of the named zone at a moment, in seconds
// since 1970-01-01 00:00:00 UTC: the zone a protected account's rules were saved in, read from
// the system's own list of zones whatever `TZ` (or, on Linux, `TZDIR`) says and whichever zone
// the system is set to. Linux takes an IANA name ("Asia/Tokyo") from /usr/share/zoneinfo;
// Windows a key name ("Tokyo Standard Time") from the system's zones. Nothing for a name the
// system does not know or that is no zone name, and on Windows for a moment outside the years
// 1601 to 30827.
std::optional<std::int32_t> offset_in_zone(const std::string& zone, std::int64_t utc_seconds);

}  // namespace platform
