/*
 * Checks how seconds of use are booked per date, written as JSON, read back and pruned, all on
 * UsageState values in memory. Text comes in through read_usage_state, book_seconds adds to a
 * date's entry, and the result is seen through used_seconds, usage_state_text or the dates member.
 * The keys are year-month-day texts whose order as text is also the order of the days, which is
 * what the cleanup test builds on.
 */
#include <gtest/gtest.h>

#include "core/files/usage.h"

using core::UsageState;

namespace {

// With a typed year in front, the chrono division operator accepts plain ints for the month and
// the day.
core::Date day(int y, int m, int d) {
    return core::Date{std::chrono::year{y} / m / d};
}

}  // namespace

TEST(UsageFile, WrittenBytesAreExact) {
    UsageState state;
    // The fraction is dropped, not rounded: 600.9 is written as 600.
    core::book_seconds(state, "2026-03-02", 600.9);
    core::book_seconds(state, "2026-03-03", 125);
    // The comparison covers the CRLF line ends, the two-space indent and the absence of a line
    // break after the last brace.
    EXPECT_EQ(core::usage_state_text(state),
              "{\r\n  \"version\": 1,\r\n  \"dates\": {\r\n    \"2026-03-02\": 600,\r\n"
              "    \"2026-03-03\": 125\r\n  }\r\n}");
    EXPECT_EQ(core::usage_state_text(UsageState{}),
              "{\r\n  \"version\": 1,\r\n  \"dates\": {}\r\n}");
}

TEST(UsageFile, ReadingNeverFails) {
    struct Case {
        const char* name;
        std::string text;
        // 0 can mean no entry or an entry that counts as nothing; expected_dates tells them apart.
        // The text "abc" gives 0 with one date kept, while an array as the whole document gives 0
        // with none.
        long long expected_today;  // seconds of 2026-03-03
        size_t expected_dates;
    };
    const Case cases[] = {
        {"missing or empty", "", 0, 0},
        {"not JSON", "{\"version\": 1, \"dates\": {\"2026-03-03\": 5", 0, 0},
        {"an array", "[1, 2]", 0, 0},
        {"dates not an object", R"({"version": 1, "dates": [1]})", 0, 0},
        {"written by us", R"({"version": 1, "dates": {"2026-03-03": 125}})", 125, 1},
        {"version ignored", R"({"version": 7, "dates": {"2026-03-03": 1}, "x": 2})", 1, 1},
        {"a text counts as 0", R"({"dates": {"2026-03-03": "abc"}})", 0, 1},
        {"a numeric text counts", R"({"dates": {"2026-03-03": " 40 "}})", 40, 1},
        {"a fraction is truncated", R"({"dates": {"2026-03-03": 59.9}})", 59, 1},
        {"negative counts as 0", R"({"dates": {"2026-03-03": -500}})", 0, 1},
        {"huge saturates", R"({"dates": {"2026-03-03": 1e300}})",
         std::numeric_limits<long long>::max(), 1},
        {"nested values dropped", R"({"dates": {"2026-03-03": {"a": 1}, "2026-03-02": 3}})", 0, 1},
        {"deep nesting refused", R"({"dates": )" + std::string(5000, '[') + "}", 0, 0},
        {"another member nested 20 deep is dropped",
         R"({"x": )" + std::string(20, '[') + std::string(20, ']') +
             R"(, "dates": {"2026-03-03": 7}})",
         7, 1},
        {"byte-order mark", "\xEF\xBB\xBF{\"dates\": {\"2026-03-03\": 9}}", 9, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UsageState state = core::read_usage_state(c.text);
        EXPECT_EQ(core::used_seconds(state, "2026-03-03"), c.expected_today);
        EXPECT_EQ(state.dates.size(), c.expected_dates);
    }
}

TEST(UsageFile, BookingDropsTheFractionAndReplacesUnreadableValues) {
    // The unreadable entry survives reading and counts as 0, so booking 5.4 replaces it with the
    // number 5, and the next 60 make 65.
    UsageState state = core::read_usage_state(R"({"dates": {"2026-03-03": "abc"}})");
    core::book_seconds(state, "2026-03-03", 5.4);
    EXPECT_EQ(state.dates["2026-03-03"], 5);
    core::book_seconds(state, "2026-03-03", 60.0);
    EXPECT_EQ(state.dates["2026-03-03"], 65);

    // This value is 7 below the largest long long, so adding 60 must stop at the maximum instead
    // of overflowing.
    state = core::read_usage_state(R"({"dates": {"2026-03-03": 9223372036854775800}})");
    core::book_seconds(state, "2026-03-03", 60);
    EXPECT_EQ(core::used_seconds(state, "2026-03-03"), std::numeric_limits<long long>::max());
}

TEST(UsageFile, CleanupKeepsTodayTheSevenDaysBeforeAndTheFuture) {
    UsageState state;
    for (int d = 1; d <= 12; ++d) {
        core::book_seconds(state, core::date_text(day(2026, 3, d)), d);
    }
    core::book_seconds(state, "2027-01-01", 1);  // after the clock was set back
    core::book_seconds(state, "0000-bad", 1);    // sorts before any date
    core::book_seconds(state, "later", 1);       // text after every date: kept like the future
    // Seven days before the 10th is the 3rd, so the 1st and the 2nd go, along with "0000-bad".
    core::cleanup_usage(state, day(2026, 3, 10));
    std::vector<std::string> kept;
    for (auto& [key, value] : state.dates.items()) {
        kept.push_back(key);
    }
    EXPECT_EQ(kept,
              (std::vector<std::string>{"2026-03-03", "2026-03-04", "2026-03-05", "2026-03-06",
                                        "2026-03-07", "2026-03-08", "2026-03-09", "2026-03-10",
                                        "2026-03-11", "2026-03-12", "2027-01-01", "later"}));

    // Across a year end.
    UsageState new_year;
    core::book_seconds(new_year, "2026-12-25", 1);
    core::book_seconds(new_year, "2026-12-26", 1);
    // Seven days before 2 January 2027 is 26 December 2026, so the entry of the 25th is just too
    // old.
    core::cleanup_usage(new_year, day(2027, 1, 2));
    EXPECT_EQ(new_year.dates.size(), 1u);
    EXPECT_TRUE(new_year.dates.contains("2026-12-26"));
}
