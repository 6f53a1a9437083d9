// The available-time budget as the monitor counts it: a settable clock, a scripted desktop
// probe and the real usage file in a temporary data folder.
#include <gtest/gtest.h>

#include <QLabel>
#include <filesystem>

#include "core/usage.h"
#include "support/kivo_harness.h"

using core::LocalDateTime;
using testing_support::kFridayEvening;
using testing_support::read_bytes;
using testing_support::write_bytes;

namespace {

namespace fs = std::filesystem;

class KivoBudget : public testing_support::KivoHarness {
protected:
    fs::path usage_file() const {
        return folder_.path() / "Ormelin" / std::string(core::AVAILABLE_TIME_USAGE_FILE);
    }

    // Budget on, `minutes` for every day key, and the rule of 23:00 (not in force at 21:30).
    void write_budget(int minutes, int holiday_minutes = -1, const std::string& holiday_file = "") {
        core::Json by_day = core::Json::object();
        for (const std::string_view key : core::AVAILABLE_TIME_DAY_KEYS) {
            by_day[std::string(key)] = minutes;
        }
        // The loop above has already given every day key the same minutes; a positive value
        // replaces only the holiday one. write_budget(100, 1, file) thus means 1 minute on
        // holidays and 100 on other days, while the default of -1 leaves holidays at `minutes`.
        if (holiday_minutes > 0) {
            by_day["hol"] = holiday_minutes;
        }
        core::Json settings = {{"available_time", {{"enabled", true}, {"minutes_by_day", by_day}}},
                               {"rules", core::Json::array({testing_support::rule_from_eleven()})}};
        if (!holiday_file.empty()) {
            settings["holiday_file"] = holiday_file;
        }
        write_settings(settings);
    }

    void write_usage(const core::Json& dates) {
        // write_bytes creates no folders, so the data folder has to be made here for tests that
        // lay down a usage file before the program starts.
        fs::create_directories(usage_file().parent_path());
        write_bytes(usage_file(), core::Json{{"version", 1}, {"dates", dates}}.dump());
    }

    core::UsageState usage() const {
        // No file means nothing booked yet: the empty state lets a test expect 0 seconds without
        // asking first whether the file exists.
        if (!fs::exists(usage_file())) {
            return {};
        }
        return core::read_usage_state(read_bytes(usage_file()));
    }
};

// Each case calls the tracking directly for one interval. Whole seconds are booked, so 5.4 gives
// 5. An interval of 60 s still counts in full, but one of 61 s is dropped altogether, not cut down
// to 60.
TEST_F(KivoBudget, WhatOneIntervalBooks) {
    struct Case {
        const char* name;
        double elapsed;
        LocalDateTime end;  // the interval's end
        platform::DesktopState desktop;
        bool budget = true;
        bool countdown = false;
        long long booked;
    };
    const LocalDateTime evening = kFridayEvening.plus_seconds(100);
    // Ten minutes into the rule that write_budget adds from 23:00, so the rule and not the budget
    // governs this moment.
    const LocalDateTime in_rule = LocalDateTime::from_parts(2027, 1, 8, 23, 10);
    constexpr auto unlocked = platform::DesktopState::Unlocked;
    const Case cases[] = {
        {"5.4 s books 5", 5.4, evening, unlocked, true, false, 5},
        {"exactly 60 s", 60, evening, unlocked, true, false, 60},
        {"61 s is a stall", 61, evening, unlocked, true, false, 0},
        {"clock set back", -30, evening, unlocked, true, false, 0},
        {"no time at all", 0, evening, unlocked, true, false, 0},
        {"locked desktop", 5, evening, platform::DesktopState::Locked, true, false, 0},
        {"undetermined desktop", 5, evening, platform::DesktopState::Undetermined, true, false, 0},
        {"budget off", 5, evening, unlocked, false, false, 0},
        {"countdown up", 5, evening, unlocked, true, true, 0},
        {"inside a rule window", 5, in_rule, unlocked, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bookings add to what the file holds, so the seconds of the case before would spoil this
        // one, as well as the check that a case booking nothing creates no file.
        fs::remove(usage_file());
        write_budget(60);
        monitor::KivoApp& kivo = start();
        // These are set after start(), which runs a first check of its own, so that they hold for
        // the one tracking call below.
        kivo.settings.available_time_enabled = c.budget;
        kivo.is_countdown_active = c.countdown;
        session_.desktop = c.desktop;
        // The last tick is derived from the interval's end. With an elapsed time of -30 it lies 30
        // s after the end, which is how a clock set back looks to the tracking.
        kivo.available_time_last_tick = c.end.plus_seconds(-c.elapsed);

        kivo._track_available_time_usage(c.end);
        EXPECT_EQ(kivo.available_time_last_tick, c.end);  // moved whatever was counted
        EXPECT_EQ(core::used_seconds(usage(), c.end.date_text()), c.booked);
        EXPECT_EQ(fs::exists(usage_file()), c.booked > 0);
    }
}

TEST_F(KivoBudget, TwoChecksAddUpAndTheFractionIsLostForGood) {
    write_budget(60);
    monitor::KivoApp& kivo = start();
    next_check_after(5.4);
    next_check_after(5.4);
    EXPECT_EQ(core::used_seconds(usage(), kFridayEvening.date_text()), 10);
    // The last tick moves to the clock's time and not merely by the 5 seconds booked, so the
    // remaining 0.4 s is not carried into the next interval.
    EXPECT_EQ(kivo.available_time_last_tick, clock_.now());
}

// From 23:59:57 to 00:00:02 are 5 seconds. They are not split into 3 and 2 at midnight: all 5 go
// to the 9th.
TEST_F(KivoBudget, AnIntervalAcrossMidnightGoesToTheDateOfItsEnd) {
    write_budget(60);
    monitor::KivoApp& kivo = start();
    kivo.available_time_last_tick = LocalDateTime::from_parts(2027, 1, 8, 23, 59, 57);
    kivo._track_available_time_usage(LocalDateTime::from_parts(2027, 1, 9, 0, 0, 2));
    EXPECT_EQ(core::used_seconds(usage(), "2027-01-08"), 0);
    EXPECT_EQ(core::used_seconds(usage(), "2027-01-09"), 5);
}

TEST_F(KivoBudget, AWriteKeepsTheLastWeekAndFutureDatesAndRepairsToday) {
    write_budget(60);
    // Today is 2027-01-08. The entry exactly seven days back stays and the one of 2026-12-31 goes,
    // while the future date is left alone. The unreadable "abc" of today counts as 0, so the 5 new
    // seconds make it 5.
    write_usage({{"2026-12-25", 100},
                 {"2026-12-31", 200},
                 {"2027-01-01", 300},
                 {"2027-01-07", 400},
                 {"2027-01-08", "abc"},
                 {"2027-02-01", 500}});
    monitor::KivoApp& kivo = start();
    kivo.available_time_last_tick = kFridayEvening.plus_seconds(-5);
    kivo._track_available_time_usage(kFridayEvening);
    // Comparing bytes also fixes the layout of the file: CRLF line ends, two spaces per level,
    // dates in ascending order and no line end after the last brace.
    EXPECT_EQ(read_bytes(usage_file()),
              "{\r\n  \"version\": 1,\r\n  \"dates\": {\r\n    \"2027-01-01\": 300,\r\n"
              "    \"2027-01-07\": 400,\r\n    \"2027-01-08\": 5,\r\n    \"2027-02-01\": 500\r\n"
              "  }\r\n}");
}

TEST_F(KivoBudget, TheHolidayLimitAppliesAndTheSecondsStayOnTheCalendarDate) {
    const fs::path holiday_file = folder_.path() / "holidays.csv";
    // 2027-01-08 is a Friday, so only the entry in this file makes its day key "hol"; without it
    // the limit would be 100 minutes instead of 1.
    write_bytes(holiday_file, "国民の祝日・休日月日,国民の祝日・休日名称\r\n2027/1/8,テスト\r\n");
    write_budget(100, 1, platform::path_to_utf8(holiday_file));
    write_usage({{"2027-01-08", 59}});
    monitor::KivoApp& kivo = start();
    EXPECT_EQ(kivo._get_available_time_day_key(kFridayEvening.date()), "hol");
    EXPECT_EQ(kivo._get_available_time_day_key(core::Date(std::chrono::year(2027) / 1 / 9)), "sat");
    EXPECT_EQ(kivo._get_available_time_limit_minutes(kFridayEvening), 1);
    // The limit of 1 minute is 60 seconds and 59 are used, so the single second of the next check
    // reaches it.
    EXPECT_FALSE(kivo._is_available_time_limit_reached(kFridayEvening));
    EXPECT_FALSE(kivo.is_countdown_active);

    next_check_after(1);
    // The holiday only selects the limit. The seconds are still booked under the calendar date,
    // here 59 + 1.
    EXPECT_EQ(core::used_seconds(usage(), "2027-01-08"), 60);
    EXPECT_TRUE(kivo.is_countdown_active);
    ASSERT_TRUE(kivo.lock_window);
    EXPECT_EQ(kivo.lock_window->reason_label()->text(), "利用可能時間を超えました");
}

TEST_F(KivoBudget, TheLimitIsReachedAtTheFirstCheckThatReachesIt) {
    write_budget(1);
    write_usage({{"2027-01-08", 50}});
    monitor::KivoApp& kivo = start();
    next_check_after(5);  // 55 s
    EXPECT_FALSE(kivo.is_countdown_active);
    EXPECT_EQ(kivo._get_restriction_reason(clock_.now()), "");
    next_check_after(5);  // 60 s
    EXPECT_TRUE(kivo.is_countdown_active);
    // The check that starts the countdown arms no further one, so the chain of checks rests while
    // the countdown is up.
    EXPECT_EQ(pending_checks(), 0u);

    // A rule window wins over a used-up budget.
    clock_.set(LocalDateTime::from_parts(2027, 1, 8, 23, 10));
    // The 60 seconds are still used up, yet inside the rule window the budget does not report its
    // limit as reached, which leaves "rule" as the reason.
    EXPECT_FALSE(kivo._is_available_time_limit_reached(clock_.now()));
    EXPECT_EQ(kivo._get_restriction_reason(clock_.now()), "rule");
}

TEST_F(KivoBudget, LimitsAreClampedAndEachDayKeyHasItsOwn) {
    write_settings(core::Json::parse(
        R"({"available_time": {"enabled": true, "minutes_by_day": {"fri": 5000, "sat": 0}}})"));
    monitor::KivoApp& kivo = start();
    // Friday's 5000 comes down to 1439, one minute short of a whole day, and Saturday's 0 goes up
    // to 1. Sunday is missing from the settings and gets 60.
    EXPECT_EQ(kivo._get_available_time_limit_minutes(kFridayEvening), 1439);
    EXPECT_EQ(kivo._get_available_time_limit_minutes(LocalDateTime::from_parts(2027, 1, 9)), 1);
    EXPECT_EQ(kivo._get_available_time_limit_minutes(LocalDateTime::from_parts(2027, 1, 10)), 60);
}

TEST_F(KivoBudget, AFailedWriteLosesTheIntervalButNoEarlierCount) {
    write_budget(60);
    write_usage({{"2027-01-08", 120}});
    const std::string before = read_bytes(usage_file());
    // Something that is no file stands where the ".tmp" file must go.
    fs::create_directories(usage_file().string() + ".tmp");
    monitor::KivoApp& kivo = start();
    // Takes away what was printed up to here, so that the message looked for below must come from
    // the next check.
    take_output();
    next_check_after(5);
    EXPECT_NE(take_output().find("Failed to save available-time usage state: "), std::string::npos);
    EXPECT_EQ(read_bytes(usage_file()), before);
    EXPECT_EQ(pending_checks(), 1u);
    // The last tick moves although nothing was saved. The failed 5 seconds are therefore not made
    // up later: the next check that can write gives 120 + 5 = 125, not 130.
    EXPECT_EQ(kivo.available_time_last_tick, clock_.now());

    fs::remove_all(usage_file().string() + ".tmp");
    next_check_after(5);
    EXPECT_EQ(core::used_seconds(usage(), "2027-01-08"), 125);
}

TEST_F(KivoBudget, AFileThatCannotBeReadIsNotWrittenOver) {
    write_budget(60);
    monitor::KivoApp& kivo = start();
    // A folder stands where the usage file belongs: it exists but reads as nothing.
    fs::create_directories(usage_file() / "kept");
    take_output();
    next_check_after(5);
    // Kept in a variable because two searches need the same output, and taking it a second time
    // would not return it again.
    const std::string output = take_output();
    EXPECT_NE(output.find("Failed to read available-time usage state: "), std::string::npos);
    EXPECT_EQ(output.find("Failed to save"), std::string::npos) << "no write may be tried";
    // The entry inside shows that the folder was neither removed nor replaced by a fresh usage
    // file.
    EXPECT_TRUE(fs::exists(usage_file() / "kept"));
    EXPECT_EQ(pending_checks(), 1u);
    EXPECT_FALSE(kivo.is_countdown_active);
}

// Whether the whole text, the dates or just today's value is unusable, the day starts from 0. A
// stored -500 is not added to either: after one check of 5 seconds the count is 5, and the file
// has become readable again.
TEST_F(KivoBudget, MalformedUsageFilesCountAsEmpty) {
    const char* const files[] = {
        "",
        "not json",
        "[1, 2]",
        R"({"dates": []})",
        R"({"dates": {"2027-01-08": -500}})",
        R"({"dates": {"2027-01-08": "many"}})",
        R"({"dates": {"2027-01-08": {"nested": 1}}})",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        write_budget(1);
        fs::create_directories(usage_file().parent_path());
        write_bytes(usage_file(), file);
        monitor::KivoApp& kivo = start();
        EXPECT_FALSE(kivo._is_available_time_limit_reached(clock_.now()));
        next_check_after(5);
        EXPECT_EQ(core::used_seconds(usage(), "2027-01-08"), 5);
    }
}

}  // namespace
