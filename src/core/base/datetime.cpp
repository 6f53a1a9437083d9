/*
 * Holds a local date-time as one count of microseconds since 1970-01-01 00:00 on the wall clock,
 * with no zone or daylight saving rule applied. parse_iso and from_parts turn text and calendar
 * fields into that count, and the accessors compute the fields back from it on demand. Shifting a
 * value returns a new one and leaves the original as it was. The free functions format or step
 * plain dates, or subtract two counts.
 */
#include "core/base/datetime.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace core {

using namespace std::chrono;

// Does no range check of its own: parts beyond their range carry over, so hour 24 lands on 00:00
// of the next day. parse_iso therefore validates before it calls this.
LocalDateTime LocalDateTime::from_parts(int year, int month, int day, int hour, int minute,
                                        int second, int microsecond) {
    const local_days days{std::chrono::year{year} / month / day};
    return LocalDateTime(TimePoint(days) + hours(hour) + minutes(minute) + seconds(second) +
                         microseconds(microsecond));
}

LocalDateTime LocalDateTime::start_of(Date date) {
    return LocalDateTime(TimePoint(local_days(date)));
}

namespace {

// Takes exactly `count` ASCII digits from `at`, with no sign or space; on false, `value` may hold
// a partly read number.
bool read_digits(std::string_view text, size_t at, size_t count, int& value) {
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<LocalDateTime> LocalDateTime::parse_iso(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (text.size() < 19 || !read_digits(text, 0, 4, year) || text[4] != '-' ||
        !read_digits(text, 5, 2, month) || text[7] != '-' || !read_digits(text, 8, 2, day) ||
        text[10] != 'T' || !read_digits(text, 11, 2, hour) || text[13] != ':' ||
        !read_digits(text, 14, 2, minute) || text[16] != ':' || !read_digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    int microsecond = 0;
    std::string_view rest = text.substr(19);
    if (!rest.empty()) {
        const size_t digits = rest.size() - 1;
        if (rest[0] != '.' || digits < 1 || digits > 6 ||
            !read_digits(rest, 1, digits, microsecond)) {
            return std::nullopt;
        }
        // Scales the fraction by its digit count: ".25" reads as 25 with two digits, and four
        // rounds of times ten make 250000.
        for (size_t i = digits; i < 6; ++i) {
            microsecond *= 10;
        }
    }
    const Date date = std::chrono::year{year} / month / day;
    // Digits alone would let 2023-02-30 or 24:00:00 through; ok() knows month lengths and leap
    // years.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return from_parts(year, month, day, hour, minute, second, microsecond);
}

Date LocalDateTime::date() const {
    return Date(floor<days>(point_));
}

int LocalDateTime::hour() const {
    // floor rounds down before 1970 as well, so the remainder here and in the methods below is
    // never negative.
    return static_cast<int>(duration_cast<hours>(point_ - floor<days>(point_)).count());
}

int LocalDateTime::minute() const {
    return static_cast<int>(duration_cast<minutes>(point_ - floor<hours>(point_)).count());
}

int LocalDateTime::second() const {
    return static_cast<int>(duration_cast<seconds>(point_ - floor<minutes>(point_)).count());
}

int LocalDateTime::microsecond() const {
    return static_cast<int>((point_ - floor<seconds>(point_)).count());
}

int LocalDateTime::weekday_monday0() const {
    return core::weekday_monday0(date());
}

LocalDateTime LocalDateTime::plus_seconds(double seconds) const {
    // Rounds to the nearest microsecond; a cast would lose one whenever the product falls just
    // short of a whole number.
    return LocalDateTime(point_ + microseconds(std::llround(seconds * 1e6)));
}

LocalDateTime LocalDateTime::plus_minutes(long long count) const {
    return LocalDateTime(point_ + minutes(count));
}

LocalDateTime LocalDateTime::next_midnight() const {
    // At exactly 00:00 this still moves a full day on.
    return LocalDateTime(TimePoint(floor<days>(point_) + days(1)));
}

std::string LocalDateTime::date_text() const {
    return core::date_text(date());
}

std::string LocalDateTime::iso_seconds() const {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%sT%02d:%02d:%02d", date_text().c_str(), hour(), minute(),
                  second());
    return buffer;
}

double seconds_between(LocalDateTime earlier, LocalDateTime later) {
    return static_cast<double>((later.time_point() - earlier.time_point()).count()) / 1e6;
}

std::string date_text(Date date) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return buffer;
}

Date previous_day(Date date) {
    // Goes through a day count so that months and years roll over: 2024-03-01 gives 2024-02-29.
    return Date(local_days(date) - days(1));
}

std::string month_day_text(Date date) {
    return std::to_string(static_cast<unsigned>(date.month())) + "/" +
           std::to_string(static_cast<unsigned>(date.day()));
}

std::string hour_minute_text(LocalDateTime at) {
    // By hand: the monitor's tray asks for it at every check.
    std::string text = "00:00";
    text[0] = static_cast<char>('0' + at.hour() / 10);
    text[1] = static_cast<char>('0' + at.hour() % 10);
    text[3] = static_cast<char>('0' + at.minute() / 10);
    text[4] = static_cast<char>('0' + at.minute() % 10);
    return text;
}

int weekday_monday0(Date date) {
    // c_encoding counts from Sunday as 0, so Sunday gives (0 + 6) % 7 = 6 and Monday (1 + 6) % 7 =
    // 0.
    const unsigned sunday0 = weekday(local_days(date)).c_encoding();
    return static_cast<int>((sunday0 + 6) % 7);
}

std::string seconds_text(double seconds) {
    // The shortest text that reads back to the same value, always in positional form (a gap
    // of 100000 s is "100000.0", not "1e+05"); a fixed-form double has at most about 1100
    // characters.
    char buffer[1200];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
    // A whole number prints without a point, so 61 becomes "61.0"; the n keeps "inf" and "nan"
    // from getting a fraction.
    if (text.find_first_of(".n") == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace core
