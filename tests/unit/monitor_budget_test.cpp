// The available-time budget as the check loop counts it: a settable clock, a scripted desktop
// probe and the real usage file in a temporary data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "core/files/handoff.h"
#include "core/files/usage.h"
#include "support/monitor_loop_harness.h"

using core::LocalDateTime;
using testing_support::kFridayEvening;
using testing_support::read_bytes;
using testing_support::write_bytes;

namespace {

namespace fs = std::filesystem;

// Drives the check loop through made-up evenings and compares the seconds it books with the usage
// file. A test writes settings and usage first, then calls start(), then moves the clock check by
// check with next_check_after(), or calls the loop's tracking method directly to choose one exact
// interval. The clock begins at 21:30 on Friday 2027-01-08, so seconds go to that date. usage()
// reads the disk and not the loop's memory, so a count held only in memory shows itself through
// the countdown it opens.
class MonitorBudget : public testing_support::MonitorLoopHarness {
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
        // With the default of -1 the holiday key is left as the loop above made it; only a
        // positive number gives holidays a limit of their own.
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

    // Takes the place of an earlier session's file, so it must run before start() for the loop to
    // find these seconds at its beginning. The folder is made first because no loop may have run
    // yet. The dates are written as given, which lets a test plant a value that is no number.
    void write_usage(const core::Json& dates) {
        fs::create_directories(usage_file().parent_path());
        write_bytes(usage_file(), core::Json{{"version", 1}, {"dates", dates}}.dump());
    }

    // Lets a test tell a message said once from one repeated at every check, which a plain find
    // could not.
    static size_t count_of(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

    // No file means nothing booked yet, so a test can ask for the seconds of a date before the
    // first write and get 0.
    core::UsageState usage() const {
        if (!fs::exists(usage_file())) {
            return {};
        }
        return core::read_usage_state(read_bytes(usage_file()));
    }
};

TEST_F(MonitorBudget, WhatOneIntervalBooks) {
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
        // Without this the seconds of the row before would be added to this one, and the test for
        // the file's existence would mean nothing.
        fs::remove(usage_file());
        write_budget(60);
        core::MonitorLoop& loop = start();
        // The switches are set on the running state after start(), so that only the tracking call
        // below meets them and the start itself is the same in every row.
        state().settings.available_time_enabled = c.budget;
        state().is_countdown_active = c.countdown;
        session_.desktop = c.desktop;
        // The interval is laid backwards from its end. For the clock set back, -30 puts the last
        // tick 30 s after the end.
        state().available_time_last_tick = c.end.plus_seconds(-c.elapsed);

        loop._track_available_time_usage(c.end);
        EXPECT_EQ(state().available_time_last_tick, c.end);  // moved whatever was counted
        EXPECT_EQ(core::used_seconds(usage(), c.end.date_text()), c.booked);
        // An interval that books nothing must not create the file either.
        EXPECT_EQ(fs::exists(usage_file()), c.booked > 0);
    }
}

// Each check rounds down by itself: 5.4 s twice is 10.8 s, but 5 + 5 = 10 is booked. The last tick
// moves to the present time and not to the last whole second, so the 0.4 s is not carried into the
// next interval.
TEST_F(MonitorBudget, TwoChecksAddUpAndTheFractionIsLostForGood) {
    write_budget(60);
    start();
    next_check_after(5.4);
    next_check_after(5.4);
    EXPECT_EQ(core::used_seconds(usage(), kFridayEvening.date_text()), 10);
    EXPECT_EQ(state().available_time_last_tick, clock_.now());
}

// The five seconds from 23:59:57 to 00:00:02 are not split at midnight: all of them go to the 9th,
// and the 8th stays at 0.
TEST_F(MonitorBudget, AnIntervalAcrossMidnightGoesToTheDateOfItsEnd) {
    write_budget(60);
    core::MonitorLoop& loop = start();
    state().available_time_last_tick = LocalDateTime::from_parts(2027, 1, 8, 23, 59, 57);
    loop._track_available_time_usage(LocalDateTime::from_parts(2027, 1, 9, 0, 0, 2));
    EXPECT_EQ(core::used_seconds(usage(), "2027-01-08"), 0);
    EXPECT_EQ(core::used_seconds(usage(), "2027-01-09"), 5);
}

// Seen from the 8th, the 1st is seven days back and stays, while December 31 is eight days back
// and goes. The text under today's date counts as 0, so the five new seconds replace it.
TEST_F(MonitorBudget, AWriteKeepsTheLastWeekAndFutureDatesAndRepairsToday) {
    write_budget(60);
    write_usage({{"2026-12-25", 100},
                 {"2026-12-31", 200},
                 {"2027-01-01", 300},
                 {"2027-01-07", 400},
                 {"2027-01-08", "abc"},
                 {"2027-02-01", 500}});
    core::MonitorLoop& loop = start();
    state().available_time_last_tick = kFridayEvening.plus_seconds(-5);
    loop._track_available_time_usage(kFridayEvening);
    // The comparison is byte for byte, so it also fixes the line ends (CR LF), the indent of two
    // spaces and the missing newline at the end of the file.
    EXPECT_EQ(read_bytes(usage_file()),
              "{\r\n  \"version\": 1,\r\n  \"dates\": {\r\n    \"2027-01-01\": 300,\r\n"
              "    \"2027-01-07\": 400,\r\n    \"2027-01-08\": 5,\r\n    \"2027-02-01\": 500\r\n"
              "  }\r\n}");
}

// The 8th is a Friday that the holiday file lists, so its limit comes from "hol" (1 minute) and
// not from "fri" (100). The used seconds are still stored under the date: 59 lie just below the
// limit, and one more second makes 60 and opens the countdown.
TEST_F(MonitorBudget, TheHolidayLimitAppliesAndTheSecondsStayOnTheCalendarDate) {
    const fs::path holiday_file = folder_.path() / "holidays.csv";
    write_bytes(holiday_file, "国民の祝日・休日月日,国民の祝日・休日名称\r\n2027/1/8,テスト\r\n");
    write_budget(100, 1, platform::path_to_utf8(holiday_file));
    write_usage({{"2027-01-08", 59}});
    core::MonitorLoop& loop = start();
    EXPECT_EQ(loop._get_available_time_day_key(kFridayEvening.date()), "hol");
    EXPECT_EQ(loop._get_available_time_day_key(core::Date(std::chrono::year(2027) / 1 / 9)), "sat");
    EXPECT_EQ(loop._get_available_time_limit_minutes(kFridayEvening), 1);
    EXPECT_FALSE(loop._is_available_time_limit_reached(kFridayEvening));
    EXPECT_FALSE(state().is_countdown_active);

    next_check_after(1);
    EXPECT_EQ(core::used_seconds(usage(), "2027-01-08"), 60);
    EXPECT_TRUE(state().is_countdown_active);
    EXPECT_EQ(answer().countdown, "available_time");
    EXPECT_EQ(countdown_on_screen(), "available_time");
}

// The limit is inclusive: 50 + 5 = 55 s leaves the desktop alone, and 60 s of a one-minute budget
// opens the countdown at that same check. The loop then stops going on, since the countdown has
// taken over.
TEST_F(MonitorBudget, TheLimitIsReachedAtTheFirstCheckThatReachesIt) {
    write_budget(1);
    write_usage({{"2027-01-08", 50}});
    core::MonitorLoop& loop = start();
    next_check_after(5);  // 55 s
    EXPECT_FALSE(state().is_countdown_active);
    EXPECT_EQ(loop._get_restriction_reason(clock_.now()), "");
    next_check_after(5);  // 60 s
    EXPECT_TRUE(state().is_countdown_active);
    EXPECT_FALSE(loop_goes_on());

    // A rule window wins over a used-up budget.
    clock_.set(LocalDateTime::from_parts(2027, 1, 8, 23, 10));
    // The 60 s are still used up, yet the limit reports itself as not reached while the rule is in
    // force, so one reason is given and not two.
    EXPECT_FALSE(loop._is_available_time_limit_reached(clock_.now()));
    EXPECT_EQ(loop._get_restriction_reason(clock_.now()), "rule");
}

// 5000 minutes come down to 1439, one less than a whole day, and 0 goes up to 1. Sunday the 10th
// has no entry and gets 60.
TEST_F(MonitorBudget, LimitsAreClampedAndEachDayKeyHasItsOwn) {
    write_settings(core::Json::parse(
        R"({"available_time": {"enabled": true, "minutes_by_day": {"fri": 5000, "sat": 0}}})"));
    core::MonitorLoop& loop = start();
    EXPECT_EQ(loop._get_available_time_limit_minutes(kFridayEvening), 1439);
    EXPECT_EQ(loop._get_available_time_limit_minutes(LocalDateTime::from_parts(2027, 1, 9)), 1);
    EXPECT_EQ(loop._get_available_time_limit_minutes(LocalDateTime::from_parts(2027, 1, 10)), 60);
}

// The usage file itself can still be read here, so the next count starts from what it holds. The
// five seconds of the failed write are gone for good: after the obstacle is removed the file goes
// from 120 to 125, not to 130.
TEST_F(MonitorBudget, AFailedWriteLosesTheIntervalButNoEarlierCount) {
    write_budget(60);
    write_usage({{"2027-01-08", 120}});
    const std::string before = read_bytes(usage_file());
    // Something that is no file stands where the ".tmp" file must go.
    fs::create_directories(usage_file().string() + ".tmp");
    start();
    // Throws away what the start said, so that the next look at the output sees only the failed
    // write.
    take_output();
    next_check_after(5);
    EXPECT_NE(take_output().find("Failed to save available-time usage state: "), std::string::npos);
    EXPECT_EQ(read_bytes(usage_file()), before);
    EXPECT_TRUE(loop_goes_on());
    // The tick moves on although nothing was saved; otherwise the next check would take in the
    // lost interval as well.
    EXPECT_EQ(state().available_time_last_tick, clock_.now());

    fs::remove_all(usage_file().string() + ".tmp");
    next_check_after(5);
    EXPECT_EQ(core::used_seconds(usage(), "2027-01-08"), 125);
}

// The file has 40 s, and the first check makes it 45 while it can still be read. After that only
// the loop's memory knows the 45, so the next check must write 50 into a new file; starting from
// nothing would give the child a fresh minute.
TEST_F(MonitorBudget, AFileThatTurnsUnreadableIsMovedAsideAndTheCountGoesOn) {
    struct Way {
        const char* name;
        std::function<void(const fs::path&)> make_unreadable;
        const char* error;
    };
    const Way ways[] = {
        // It exists, but nothing can read it as a file.
        {"a folder in its place",
         [](const fs::path& file) { fs::create_directories(file / "kept"); }, "Is a directory"},
#ifndef _WIN32
        // Windows lets only privileged users make links.
        {"a link that leads to itself",
         [](const fs::path& file) { fs::create_symlink(file.filename(), file); },
         "Too many levels of symbolic links"},
#endif
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        clock_.set(kFridayEvening);
        // Each way starts with an empty data folder and the clock set back, so files moved aside
        // earlier are gone and the expected time stamp is the same.
        fs::remove_all(folder_.path() / "Ormelin");
        write_budget(1);
        write_usage({{"2027-01-07", 100}, {"2027-01-08", 40}});
        start();
        next_check_after(5);
        // The name must be free before a folder or a link can be made under it.
        fs::remove(usage_file());
        way.make_unreadable(usage_file());
        take_output();

        next_check_after(5);  // 21:30:10
        fs::path aside = usage_file();
        aside += ".unreadable-2027-01-08T213010";
        // The whole output is compared, so any further message in this check fails the test, and
        // the order is fixed too: first the failed read, then the move.
        EXPECT_EQ(take_output(), "Failed to read available-time usage state: " +
                                     platform::path_to_utf8(usage_file()) + ": " + way.error +
                                     " (counting goes on from memory)\n"
                                     "Moved the unreadable available-time usage file aside: " +
                                     platform::path_to_utf8(aside) + "\n");
        // Looks at the moved entry itself without following it. The moved link still names the old
        // path, where the new file now stands, so following it would test the wrong file.
        EXPECT_TRUE(fs::exists(fs::symlink_status(aside)));
        // The week as last read, and this interval, are in the new file.
        EXPECT_EQ(core::used_seconds(usage(), "2027-01-07"), 100);
        EXPECT_EQ(core::used_seconds(usage(), "2027-01-08"), 50);
        next_check_after(5);
        EXPECT_FALSE(state().is_countdown_active);
        next_check_after(5);  // 60 s
        EXPECT_TRUE(state().is_countdown_active);
    }
}

// With no earlier reading to go on from, the count begins at 0. The time stamp is that of the
// first check, 21:30:05, so reading at the start leaves the entry where it is and the move comes
// when there are seconds to write. The "kept" inside shows that the contents moved along.
TEST_F(MonitorBudget, AFileUnreadableAtStartCountsAsEmptyAndIsKeptAside) {
    write_budget(1);
    fs::create_directories(usage_file() / "kept");
    core::MonitorLoop& loop = start();
    EXPECT_FALSE(loop._is_available_time_limit_reached(clock_.now()));
    next_check_after(5);
    EXPECT_EQ(core::used_seconds(usage(), "2027-01-08"), 5);
    EXPECT_TRUE(fs::exists(usage_file().string() + ".unreadable-2027-01-08T213005/kept"));
    // Read at start, at the first check and by every limit test: said once.
    const std::string output = take_output();
    EXPECT_EQ(count_of(output, "Failed to read available-time usage state: "), 1u) << output;
}

// Neither the file nor anything in its place can be written: the count and the limit go on
// from memory, each failure is said once, and nothing on disk is touched.
TEST_F(MonitorBudget, WhenNothingCanBeWrittenTheCountAndTheLimitGoOnFromMemory) {
    // The obstacle is a function because it must be put up only after the first check has saved 45
    // s; the counts then go 50, 55 and 60 without reaching the disk.
    struct Case {
        const char* name;
        std::function<void()> block;
        std::vector<std::string> said;  // each exactly once
        bool file_left;
    };
    const Case cases[] = {
        {"the data folder cannot be reached",
         [&] { platform_.folder_creation_fails = true; },
         {"Failed to read available-time usage state: ",
          "Failed to save available-time usage state: permission denied\n"},
         true},
        {"an unreadable file is moved aside, but nothing can take its place",
         [&] {
             // Two obstacles are needed: the folder makes the usage file unreadable, and the one
             // at ".tmp" stops the new file that would replace it after the move.
             fs::remove(usage_file());
             fs::create_directories(usage_file() / "kept");
             fs::create_directories(usage_file().string() + ".tmp");
         },
         {"Failed to read available-time usage state: ",
          "Moved the unreadable available-time usage file aside: ",
          "Failed to save available-time usage state: "},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock_.set(kFridayEvening);
        // Undoes the obstacle of the case before, or this one could not save its first check.
        platform_.folder_creation_fails = false;
        fs::remove_all(folder_.path() / "Ormelin");
        write_budget(1);
        write_usage({{"2027-01-08", 40}});
        start();
        next_check_after(5);
        // Taken before the obstacle goes up, so it holds the 45 s of the last write that worked.
        const std::string before = read_bytes(usage_file());
        c.block();
        take_output();
        next_check_after(5);
        next_check_after(5);  // 55 s
        EXPECT_FALSE(state().is_countdown_active);
        next_check_after(5);  // 60 s, counted in memory only
        ASSERT_TRUE(state().is_countdown_active);
        EXPECT_EQ(countdown_on_screen(), "available_time");
        const std::string output = take_output();
        // Three checks fail in the same way, so a count of exactly 1 shows that the later ones
        // kept silent.
        for (const std::string& line : c.said) {
            EXPECT_EQ(count_of(output, line), 1u) << line << " in:\n" << output;
        }
        // In the second case the folder has been moved away and nothing could take its place, so
        // no usage file is left.
        EXPECT_EQ(fs::is_regular_file(usage_file()), c.file_left);
        if (c.file_left) {
            EXPECT_EQ(read_bytes(usage_file()), before);
        }
    }
}

// The ten seconds counted in memory must be added to the file once: 45 + 10 + 5 gives 60 at the
// first check that can write. The check after it gives 65; adding the ten again would give 75.
TEST_F(MonitorBudget, AFileReadableAgainGetsWhatWasCountedMeanwhile) {
    write_budget(60);
    write_usage({{"2027-01-08", 40}});
    start();
    next_check_after(5);  // 45 s in the file
    platform_.folder_creation_fails = true;
    next_check_after(5);
    next_check_after(5);  // 55 s in memory, 45 s in the file
    EXPECT_EQ(core::used_seconds(usage(), "2027-01-08"), 45);
    platform_.folder_creation_fails = false;
    next_check_after(5);
    EXPECT_EQ(core::used_seconds(usage(), "2027-01-08"), 60);
    next_check_after(5);
    EXPECT_EQ(core::used_seconds(usage(), "2027-01-08"), 65) << "counted once, not again";

    // A new failure after the recovery is said again.
    take_output();
    platform_.folder_creation_fails = true;
    next_check_after(5);
    const std::string output = take_output();
    EXPECT_EQ(count_of(output, "Failed to read available-time usage state: "), 1u) << output;
    EXPECT_EQ(count_of(output, "Failed to save available-time usage state: "), 1u) << output;
}

// These files can be read but hold no usable number for today, and each is taken as 0 seconds. A
// negative number must not count as credit: from -500 the five seconds would leave -495, and the
// one-minute limit would come far too late.
TEST_F(MonitorBudget, MalformedUsageFilesCountAsEmpty) {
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
        core::MonitorLoop& loop = start();
        EXPECT_FALSE(loop._is_available_time_limit_reached(clock_.now()));
        next_check_after(5);
        // Exactly 5 shows that the bad content neither added to the count nor stopped the write.
        EXPECT_EQ(core::used_seconds(usage(), "2027-01-08"), 5);
    }
}

}  // namespace

namespace {

// Two things that end a countdown without an action must leave no trace of it: the seconds it was
// up are no use of the budget, and a save that the countdown's end takes is the parent's own.
TEST_F(MonitorBudget, ACountdownEndedByASaveCountsNothingAndIsNoEditByOtherHands) {
    // The budget of one minute has to run out first: 50 s and two checks of 5 s open the
    // countdown. The later change to two minutes then leaves 60 s to use, so the countdown can end
    // without an action.
    write_budget(1);
    write_usage({{"2027-01-08", 50}});
    start();
    next_check_after(5);
    next_check_after(5);  // 60 s: the countdown opens
    ASSERT_TRUE(state().is_countdown_active);

    // The parent saves two minutes while the number runs down; the settings application writes
    // its resume request right after the file.
    write_budget(2);
    write_bytes(data_file(core::RESUME_MONITOR_FILE), "1799443800.5");
    countdown_to_zero();
    ASSERT_FALSE(state().is_countdown_active);
    ASSERT_TRUE(loop_goes_on());

    next_check_after(5);
    next_check_after(5);
    // 60 s before the countdown and two checks after it make 70. If the last tick had stayed where
    // the countdown opened, the first of these checks could have booked the countdown's seconds as
    // well.
    EXPECT_EQ(core::used_seconds(usage(), "2027-01-08"), 70);
    // Goes through every day of the history, so an edit noted under another date would be found
    // too.
    for (const auto& [date, day] : loop().history().days) {
        for (const core::HistoryEvent& event : day.events) {
            EXPECT_NE(event.kind, core::HISTORY_SETTINGS_EDITED) << date;
        }
    }
}

// Kivo held (SIGSTOP) while the PC was awake and in use: the time was used, up to the rule's
// start; a suspend of the same length was not.
TEST_F(MonitorBudget, AFreezeIsUseAndASuspendIsNot) {
    // Both rounds move the clock by the same 40 minutes, so only the kind of gap can explain the
    // different counts. The budget of 600 minutes is far larger than either, so no countdown gets
    // in the way.
    for (const bool frozen : {true, false}) {
        SCOPED_TRACE(frozen ? "frozen" : "asleep");
        fs::remove(usage_file());
        write_budget(600);
        session_.login_session = frozen ? "frozen" : "asleep";
        clock_.set(kFridayEvening);
        start();
        next_check_after(5);
        // 21:30:05 to 22:10:05, all of it outside the rule of 23:00.
        if (frozen) {
            clock_.advance_seconds(40 * 60);
        } else {
            clock_.suspend_seconds(40 * 60);
        }
        // The clock has already been moved, so this check adds no time of its own and sees the gap
        // as one interval. Frozen, it books 5 + 2400 s; asleep, the 5 s stay alone.
        next_check_after(0);
        EXPECT_EQ(core::used_seconds(usage(), "2027-01-08"), frozen ? 5 + 40 * 60 : 5);
    }
    // Frozen from 22:10:05 across the rule's start to 23:10:05: only the 50 minutes before it.
    clock_.advance_seconds(60 * 60);
    // Goes on from the suspended round, which left 5 s booked at 22:10:05. From there to 23:00 are
    // 2995 s, so about 3000 are expected in all; the margin of 60 s allows for where the rule's
    // start is found, but not for the ten minutes inside the rule.
    next_check_after(0);
    EXPECT_NEAR(static_cast<double>(core::used_seconds(usage(), "2027-01-08")), 5 + 50 * 60, 60);
}

}  // namespace
