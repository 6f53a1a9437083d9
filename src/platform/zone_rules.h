// The rules of one named time zone, read from the bytes of the zone's TZif file as the system's
// time zone database keeps it, or from a POSIX TZ string: the offset from UTC at any moment. A
// protected account's rules are read in the zone saved when it was protected, so the offset must
// come from that zone's own file, never from the C library's idea of the zone, which follows
// `TZ` and `TZDIR`.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ZoneRules {
public:
    // A TZif file of version 1, 2, 3 or 4. Nothing, and `error` says why, for bytes that are not
    // a whole well-formed file.
    static std::optional<ZoneRules> from_tzif(std::string_view bytes, std::string& error);
    // A POSIX TZ rule: std offset [dst [offset] [,start[/time],end[/time]]], with the extensions
    // TZif files of version 3 use (times of day below zero or past 24 hours).
    static std::optional<ZoneRules> from_posix(std::string_view tz, std::string& error);

    // Local time minus UTC, east positive.
    std::chrono::seconds offset_at(std::chrono::sys_seconds utc) const;

private:
    // A day of the year and the local time of day on it at which summer time starts or ends.
    struct Change {
        enum class Form { Julian, ZeroBased, MonthWeekDay };
        Form form = Form::MonthWeekDay;
        int day = 0;  // Jn: 1 to 365, never counting 29 February; n: 0 to 365
        int month = 0, week = 0, weekday = 0;  // Mm.w.d; week 5 is the last one
        std::int32_t time = 2 * 3600;          // seconds after local midnight
    };
    struct Summer {
        std::int32_t offset = 0;
        Change start, end;
    };
    struct Posix {
        std::int32_t standard = 0;
        std::optional<Summer> summer;
        std::int32_t offset_at(std::int64_t utc) const;
    };

    static std::optional<Posix> parse_posix(std::string_view tz, std::string& error);

    std::vector<std::int64_t> transitions_;  // strictly ascending, seconds since 1970 UTC
    std::vector<std::int32_t> offsets_;      // in force from each transition on
    std::int32_t before_first_ = 0;
    std::optional<Posix> after_last_;
};

}  // namespace platform
