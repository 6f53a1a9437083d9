// Local wall-clock date-times without a zone. Every interval the programs measure is taken on
// this wall clock, so a clock set forward shows up as a time skip instead of being hidden.
#pragma once

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace core {

using Date = std::chrono::year_month_day;

class LocalDateTime {
public:
    using TimePoint = std::chrono::local_time<std::chrono::microseconds>;

    constexpr LocalDateTime() = default;
    constexpr explicit LocalDateTime(TimePoint point) : point_(point) {}

    static LocalDateTime from_parts(int year, int month, int day, int hour = 0, int minute = 0,
                                    int second = 0, int microsecond = 0);
    static LocalDateTime start_of(Date date);

    // "YYYY-MM-DDTHH:MM:SS", optionally followed by "." and 1 to 6 digits of fraction; no zone.
    static std::optional<LocalDateTime> parse_iso(std::string_view text);

    TimePoint time_point() const { return point_; }
    Date date() const;
    int hour() const;
    int minute() const;
    int second() const;
    int microsecond() const;
    // 0 for Monday through 6 for Sunday.
    int weekday_monday0() const;

    LocalDateTime plus_seconds(double seconds) const;
    LocalDateTime plus_minutes(long long minutes) const;
    // 00:00:00 of the following day.
    LocalDateTime next_midnight() const;

    // YYYY-MM-DD
    std::string date_text() const;
    // YYYY-MM-DDTHH:MM:SS (fractions of a second dropped)
    std::string iso_seconds() const;

    auto operator<=>(const LocalDateTime&) const = default;

private:
    TimePoint point_{};
};

// later - earlier in seconds, with the fraction; negative when the clock went back.
double seconds_between(LocalDateTime earlier, LocalDateTime later);

std::string date_text(Date date);
// "M/D", as the programs show a date to people: no year, no leading zeros.
std::string month_day_text(Date date);
// "HH:MM" of the wall clock.
std::string hour_minute_text(LocalDateTime at);
Date previous_day(Date date);
// 0 for Monday through 6 for Sunday.
int weekday_monday0(Date date);

// A number of seconds as a decimal fraction the way diagnostics print it: the shortest text
// that reads back to the same value, always with a fraction part ("61.0", "61.25").
std::string seconds_text(double seconds);

}  // namespace core
