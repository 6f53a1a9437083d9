/*
 * Checks the local date and time type, from its fields and texts through arithmetic and
 * differences to strict reading of ISO text, and then the day key built on top of it. Moments are
 * compared as whole values where the fraction matters and as text where whole seconds are enough.
 * The day key combines a date with a set of holidays, and the holiday wins over the weekday.
 */
#include <gtest/gtest.h>

#include "core/base/datetime.h"
#include "core/rules/day_keys.h"
#include "core/rules/holidays.h"

using core::LocalDateTime;

TEST(LocalDateTime, TextsAndFields) {
    const auto t = LocalDateTime::from_parts(2027, 1, 9, 7, 5, 3, 250000);
    EXPECT_EQ(t.date_text(), "2027-01-09");
    // The quarter second is dropped from the text and survives in microsecond().
    EXPECT_EQ(t.iso_seconds(), "2027-01-09T07:05:03");
    EXPECT_EQ(t.hour(), 7);
    EXPECT_EQ(t.minute(), 5);
    EXPECT_EQ(t.second(), 3);
    EXPECT_EQ(t.microsecond(), 250000);
    EXPECT_EQ(t.weekday_monday0(), 5);  // a Saturday
}

TEST(LocalDateTime, ArithmeticAcrossMonthAndYearEnds) {
    const auto last_second = LocalDateTime::from_parts(2026, 12, 31, 23, 59, 59, 500000);
    EXPECT_EQ(last_second.next_midnight(), LocalDateTime::from_parts(2027, 1, 1));
    // Half a second carries through seconds, minutes, hours, day and month into the new year.
    EXPECT_EQ(last_second.plus_seconds(0.5), LocalDateTime::from_parts(2027, 1, 1));
    // 2028 is a leap year, so the hour past 23:00 on 28 February leads to the 29th.
    EXPECT_EQ(LocalDateTime::from_parts(2028, 2, 28, 23, 0).plus_minutes(60).date_text(),
              "2028-02-29");
    // From an exact midnight the next one is a full day later, not the same moment.
    EXPECT_EQ(LocalDateTime::from_parts(2027, 3, 1).next_midnight().date_text(), "2027-03-02");
    EXPECT_EQ(core::date_text(core::previous_day(core::Date{std::chrono::year{2027} / 1 / 1})),
              "2026-12-31");
}

TEST(LocalDateTime, DifferencesKeepTheFractionAndTheSign) {
    const auto a = LocalDateTime::from_parts(2027, 1, 1, 12, 0, 0);
    // The result is the second argument minus the first, so it is negative when the second is
    // earlier.
    EXPECT_DOUBLE_EQ(core::seconds_between(a, a.plus_seconds(61.25)), 61.25);
    EXPECT_DOUBLE_EQ(core::seconds_between(a.plus_seconds(30), a), -30.0);
    // At least one decimal is written, trailing zeros beyond it are not, and large values keep
    // plain digits: 1e6 becomes "1000000.0".
    EXPECT_EQ(core::seconds_text(61.0), "61.0");
    EXPECT_EQ(core::seconds_text(61.000123), "61.000123");
    EXPECT_EQ(core::seconds_text(3600.5), "3600.5");
    EXPECT_EQ(core::seconds_text(100000.0), "100000.0");
    EXPECT_EQ(core::seconds_text(1e6), "1000000.0");
    EXPECT_EQ(core::seconds_text(-86400.25), "-86400.25");
}

TEST(LocalDateTime, ParsesIsoWithoutZone) {
    struct Case {
        const char* text;
        const char* expected;  // nullptr: refused
    };
    // A fraction of one or six digits is read; a bare point or a seventh digit is refused, as is a
    // date that does not exist. The expected texts have whole seconds, so they cannot show whether
    // the fraction was kept.
    const Case cases[] = {
        {"2027-01-09T07:05:03", "2027-01-09T07:05:03"},
        {"2027-01-09T07:05:03.5", "2027-01-09T07:05:03"},
        {"2027-01-09T07:05:03.123456", "2027-01-09T07:05:03"},
        {"2027-01-09T07:05:03Z", nullptr},
        {"2027-01-09T07:05:03+09:00", nullptr},
        {"2027-01-09T07:05:03.", nullptr},
        {"2027-01-09T07:05:03.1234567", nullptr},
        {"2027-02-30T00:00:00", nullptr},
        {"2027-01-09T24:00:00", nullptr},
        {"2027-01-09 07:05:03", nullptr},
        {"2027-1-9T07:05:03", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto parsed = LocalDateTime::parse_iso(c.text);
        if (c.expected == nullptr) {
            EXPECT_FALSE(parsed) << c.text;
        } else {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(parsed->iso_seconds(), c.expected);
        }
    }
    // Digits count from the left of the fraction: ".5" is 500000 microseconds, not 5.
    EXPECT_EQ(LocalDateTime::parse_iso("2027-01-09T07:05:03.5")->microsecond(), 500000);
}

TEST(DayKey, HolidayFirstThenWeekdayWithMondayAsZero) {
    core::HolidaySet holidays;
    holidays.add("2027-01-11");  // a Monday
    const auto key = [&](int y, int m, int d) {
        return std::string(core::day_key(core::Date{std::chrono::year{y} / m / d}, holidays));
    };
    EXPECT_EQ(key(2027, 1, 10), "sun");
    EXPECT_EQ(key(2027, 1, 11), "hol");
    EXPECT_EQ(key(2027, 1, 12), "tue");
    EXPECT_EQ(key(2027, 1, 16), "sat");
    // The holiday changes the day key alone; the same date is still weekday 0.
    EXPECT_EQ(core::weekday_monday0(core::Date{std::chrono::year{2027} / 1 / 11}), 0);
    EXPECT_EQ(core::weekday_monday0(core::Date{std::chrono::year{2027} / 1 / 17}), 6);
}
