/*
 * Checks the arithmetic of restrictions: when the next one starts and why, when the one in force
 * ends, how much budget is left, which texts tell the user, and what a single check decides. Small
 * builders turn rules, budgets and moments into the inputs, and tables of cases compare the
 * results. The tests pass in the moment and the holidays, so expected values are fixed dates in
 * January 2027. Two tests depend on their order: the remembered next start is asked repeatedly of
 * one schedule, and the notices hand their memory from step to step.
 */
#include <gtest/gtest.h>

#include "support/settings_snapshot.h"

#include <optional>
#include <string>
#include <vector>

#include "core/base/datetime.h"
#include "core/base/json.h"
#include "core/rules/check_decision.h"
#include "core/rules/holidays.h"
#include "core/rules/schedule.h"
#include "core/rules/settings.h"

using core::Json;
using core::LocalDateTime;
using core::Upcoming;
using core::UpcomingCause;

namespace {

// January 2027: Thu 7, Fri 8, Sat 9, Sun 10, Mon 11 (made a holiday below), Tue 12.
LocalDateTime jan(int day, int hour, int minute, int second = 0) {
    return LocalDateTime::from_parts(2027, 1, day, hour, minute, second);
}

// Only the days listed get an entry; the others are absent rather than false. Days are "sun" to
// "sat" plus "hol", which stands for a holiday whatever its weekday.
Json rule(const char* start, const char* end, const std::vector<const char*>& days,
          bool active = true) {
    Json result = {{"id", 1},          {"name", "r"},
                   {"active", active}, {"start_time", start},
                   {"end_time", end},  {"days", Json::object()}};
    for (const char* day : days) {
        result["days"][day] = true;
    }
    return result;
}

// Without a budget the feature is switched off, though the minutes are still filled with 60; the
// flag and not the numbers must decide. With one, all days including the holiday get the same
// limit.
core::Schedule schedule(const Json& rules, std::optional<long long> budget_minutes = {}) {
    core::Settings settings;
    settings.available_time_enabled = budget_minutes.has_value();
    settings.available_time_minutes_by_day.fill(budget_minutes.value_or(60));
    settings.rules = testing_support::monitor_rules(rules);
    return core::Schedule(settings);
}

// The time used is in seconds while the budget above is in minutes, so a used-up budget of 60
// appears in the cases as 3600.
core::ScheduleMoment at(LocalDateTime now, long long used = 0,
                        std::optional<LocalDateTime> permission = std::nullopt,
                        std::optional<LocalDateTime> snooze = std::nullopt) {
    return {now, used, permission, snooze};
}

core::HolidaySet holiday_on_monday() {
    core::HolidaySet set;
    set.add("2027-01-11");
    return set;
}

// One row of the table: an empty budget means no limit, and an empty expectation means that no
// restriction is to come. An Upcoming written without a cause stands for a rule's window.
struct UpcomingCase {
    const char* what;
    Json rules;
    std::optional<long long> budget_minutes;
    core::ScheduleMoment moment;
    std::optional<Upcoming> expected;
};

TEST(Schedule, WhenTheNextRestrictionBeginsAndWhy) {
    const Json friday_22 = Json::array({rule("22:00", "23:00", {"fri"})});
    const Json friday_21_23 = Json::array({rule("21:00", "23:00", {"fri"})});
    const Json over_midnight = Json::array({rule("23:30", "06:00", {"fri"})});
    const Json holiday_only = Json::array({rule("09:00", "10:00", {"hol"})});
    const Json monday_only = Json::array({rule("09:00", "10:00", {"mon"})});
    // Budget rows worked out: 60 minutes less 50 used leaves 10, so 21:00 gives 21:10; 30 minutes
    // less 25:30 leaves 4:30, so 10:00 gives 10:04:30. At 23:30 a fresh hour would last to 00:30,
    // but midnight renews it first, so nothing is expected. With 56 minutes used at 15:00 the
    // budget ends at 15:04, inside the snooze, so the restriction begins when the snooze does end,
    // at 15:05.
    const std::vector<UpcomingCase> cases = {
        {"a window later today", friday_22, {}, at(jan(8, 21, 50)), Upcoming{jan(8, 22, 0)}},
        {"a start this very minute has begun",
         friday_22,
         {},
         at(jan(8, 22, 0, 30)),
         Upcoming{jan(15, 22, 0)}},
        {"over midnight: tonight's start",
         over_midnight,
         {},
         at(jan(8, 23, 0)),
         Upcoming{jan(8, 23, 30)}},
        {"a switched-off rule never begins",
         Json::array({rule("22:00", "23:00", {"fri"}, false)}),
         {},
         at(jan(8, 21, 0)),
         std::nullopt},
        {"a holiday rule starts on the holiday",
         holiday_only,
         {},
         at(jan(9, 12, 0)),
         Upcoming{jan(11, 9, 0)}},
        {"a weekday rule skips its day when it is a holiday",
         monday_only,
         {},
         at(jan(9, 12, 0)),
         Upcoming{jan(18, 9, 0)}},
        {"the budget runs out before the window", friday_22, 60, at(jan(8, 21, 0), 50 * 60),
         Upcoming{jan(8, 21, 10), UpcomingCause::Budget}},
        {"the window comes before the budget runs out", friday_22, 60, at(jan(8, 21, 55), 0),
         Upcoming{jan(8, 22, 0)}},
        {"a budget that lasts past midnight starts afresh", Json::array(), 60,
         at(jan(8, 23, 30), 0), std::nullopt},
        {"the budget alone", Json::array(), 30, at(jan(8, 10, 0), 25 * 60 + 30),
         Upcoming{jan(8, 10, 4, 30), UpcomingCause::Budget}},
        {"a permission ending inside a window",
         friday_21_23,
         {},
         at(jan(8, 21, 10), 0, jan(8, 21, 30)),
         Upcoming{jan(8, 21, 30), UpcomingCause::PermissionEnds}},
        {"a permission ending with the budget used up", Json::array(), 60,
         at(jan(8, 15, 0), 3600, jan(8, 15, 30)),
         Upcoming{jan(8, 15, 30), UpcomingCause::PermissionEnds}},
        {"a permission until midnight gives a fresh budget", Json::array(), 60,
         at(jan(8, 15, 0), 3600, jan(9, 0, 0)), Upcoming{jan(9, 1, 0), UpcomingCause::Budget}},
        {"a permission ending into free time: the next window after it",
         friday_22,
         {},
         at(jan(8, 20, 0), 0, jan(8, 20, 30)),
         Upcoming{jan(8, 22, 0)}},
        {"the snooze counts its time towards the budget", Json::array(), 60,
         at(jan(8, 15, 0), 56 * 60, std::nullopt, jan(8, 15, 5)),
         Upcoming{jan(8, 15, 5), UpcomingCause::SnoozeEnds}},
        {"a snooze ending inside a window",
         friday_21_23,
         {},
         at(jan(8, 21, 10), 0, std::nullopt, jan(8, 21, 15)),
         Upcoming{jan(8, 21, 15), UpcomingCause::SnoozeEnds}},
        {"a snooze ending into free time",
         friday_22,
         {},
         at(jan(8, 21, 0), 0, std::nullopt, jan(8, 21, 5)),
         Upcoming{jan(8, 22, 0)}},
        {"no rule and no budget", Json::array(), {}, at(jan(8, 10, 0)), std::nullopt},
    };
    // Makes Monday the 11th a holiday for all rows, which is why the rule for Mondays waits until
    // the 18th.
    const core::HolidaySet holidays = holiday_on_monday();
    for (const UpcomingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, so nothing remembered from one case can answer the next.
        core::Schedule s = schedule(c.rules, c.budget_minutes);
        EXPECT_EQ(s.next_restriction(c.moment, holidays), c.expected);
    }
}

// Where no screen locker answers, the cover says until when the PC stays restricted.
TEST(Schedule, WhenTheRestrictionInForceEnds) {
    struct Case {
        const char* what;
        Json rules;
        std::optional<long long> budget_minutes;
        LocalDateTime now;
        // Passed in rather than worked out from the minutes used: the caller states that the
        // budget is gone.
        bool budget_used_up;
        std::optional<LocalDateTime> expected;
        const char* reason;
        const char* until_text;
    };
    const Json friday_22 = Json::array({rule("22:00", "23:00", {"fri"})});
    const Json over_midnight = Json::array({rule("23:30", "06:00", {"fri"})});
    // The first window ends in the minute the second starts. The end reported must be 23:15, since
    // at 22:00 the PC would not become usable.
    const Json two_in_a_row =
        Json::array({rule("21:00", "22:00", {"fri"}), rule("22:00", "23:15", {"fri"})});
    // The "hol" entry is needed for a restriction without a gap: the 11th is a holiday, and a rule
    // for "mon" alone skips it.
    const Json all_days = Json::array(
        {rule("00:00", "24:00", {"sun", "mon", "tue", "wed", "thu", "fri", "sat", "hol"})});
    // An end on another date carries that date in the text, as 1/9 does. In the row with both
    // causes the budget would be renewed at midnight, but the window begun at 23:30 is then in
    // force, so the end moves on to 06:00 while the reason stays the budget.
    const Case cases[] = {
        {"a window ends today", friday_22, {}, jan(8, 22, 10, 30), false, jan(8, 23, 0), "rule",
         "23:00まで利用できません"},
        {"a window over midnight ends the next morning", over_midnight, {}, jan(8, 23, 45), false,
         jan(9, 6, 0), "rule", "1/9 06:00まで利用できません"},
        {"windows that meet end with the last", two_in_a_row, {}, jan(8, 21, 5), false,
         jan(8, 23, 15), "rule", "23:15まで利用できません"},
        {"a used-up budget ends at midnight", Json::array(), 60, jan(8, 15, 0), true,
         jan(9, 0, 0), "available_time", "1/9 00:00まで利用できません"},
        {"a used-up budget followed by a window after midnight", over_midnight, 60,
         jan(8, 20, 0), true, jan(9, 6, 0), "available_time", "1/9 06:00まで利用できません"},
        {"every minute restricted", all_days, {}, jan(8, 12, 0), false, std::nullopt, "rule",
         "制限の終わる時刻は決まっていません"},
    };
    const core::HolidaySet holidays = holiday_on_monday();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const core::Schedule s = schedule(c.rules, c.budget_minutes);
        // Empty when no end can be found, as with a rule that covers every minute; the cover then
        // says that the end is not fixed.
        const std::optional<LocalDateTime> end = s.restriction_end(c.now, holidays, c.budget_used_up);
        EXPECT_EQ(end, c.expected);
        const core::CoverText text = core::cover_text(c.reason, end, c.now);
        EXPECT_EQ(text.until, c.until_text);
    }
    // Each reason has its own sentence, and it does not need a known end.
    EXPECT_EQ(core::cover_text("rule", {}, jan(8, 1, 0)).reason, "利用制限の時間です");
    EXPECT_EQ(core::cover_text("available_time", {}, jan(8, 1, 0)).reason,
              "今日の利用可能時間を使い切りました");
}

TEST(Schedule, TheRememberedNextStartFollowsTheClockAndTheHolidays) {
    // The second rule names both "mon" and "hol", so its start on the 11th stays the same whether
    // or not that day is a holiday.
    core::Schedule s = schedule(
        Json::array({rule("22:00", "23:00", {"fri"}), rule("09:00", "10:00", {"mon", "hol"})}));
    core::HolidaySet holidays;
    EXPECT_EQ(s.next_rule_start(jan(8, 21, 0), holidays), jan(8, 22, 0));
    // Later the same evening, then the clock set back an hour, then forward past the start.
    EXPECT_EQ(s.next_rule_start(jan(8, 21, 59), holidays), jan(8, 22, 0));
    // The clock went back an hour: the remembered 22:00 is still the next start and must not be
    // skipped as already reported.
    EXPECT_EQ(s.next_rule_start(jan(8, 20, 59), holidays), jan(8, 22, 0));
    // Now the remembered start lies in the past, so it has to be searched for again; Friday's is
    // over and Monday at 09:00 follows.
    EXPECT_EQ(s.next_rule_start(jan(8, 22, 30), holidays), jan(11, 9, 0));
    EXPECT_EQ(s.next_rule_start(jan(10, 9, 0), holidays), jan(11, 9, 0));
    // A holiday file read again moves Monday's start no further, but a set without it does:
    // the set's dates, not its address, decide.
    holidays.add("2027-01-11");
    EXPECT_EQ(s.next_rule_start(jan(10, 9, 0), holidays), jan(11, 9, 0));
    // With "mon" alone the holiday does matter: the 11th drops out and the start moves a week on,
    // to the 18th.
    s = schedule(Json::array({rule("09:00", "10:00", {"mon"})}));
    EXPECT_EQ(s.next_rule_start(jan(10, 9, 0), holidays), jan(18, 9, 0));
    // The same object with other contents. A memory keyed on the address of the set would still
    // answer the 18th.
    holidays.clear();
    EXPECT_EQ(s.next_rule_start(jan(10, 9, 0), holidays), jan(11, 9, 0));
}

TEST(Schedule, TheBudgetLeftAndTheReason) {
    const Json rules = Json::array({rule("21:00", "23:00", {"fri"})});
    core::Schedule with_budget = schedule(rules, 60);
    const core::HolidaySet none;
    // 60 minutes are 3600 seconds, less 1000 used. The next two lines hold the range: more use
    // than budget gives 0 and never a negative rest, and a negative use counts as none, so the
    // rest cannot exceed 3600.
    EXPECT_EQ(with_budget.budget_seconds_left(jan(8, 10, 0), 1000, none), 2600);
    EXPECT_EQ(with_budget.budget_seconds_left(jan(8, 10, 0), 9000, none), 0);
    EXPECT_EQ(with_budget.budget_seconds_left(jan(8, 10, 0), -50, none), 3600);
    // No budget is an empty value and not 0, which would mean used up.
    EXPECT_EQ(schedule(rules).budget_seconds_left(jan(8, 10, 0), 0, none), std::nullopt);

    int asked = 0;
    // Counts how often it is called and then answers that the budget is used up, so the test can
    // see whether the question was asked at all.
    const auto used_up = [&] { return ++asked, true; };
    EXPECT_EQ(with_budget.restriction_reason(jan(8, 21, 30), none, used_up), "rule");
    EXPECT_EQ(asked, 0);  // a window in force wins without asking the budget
    // One minute before the window no rule applies, so the budget is asked and gives the reason.
    EXPECT_EQ(with_budget.restriction_reason(jan(8, 20, 59), none, used_up), "available_time");
    EXPECT_EQ(with_budget.restriction_reason(jan(8, 20, 59), none, [] { return false; }), "");

    // Out-of-range minutes are clamped as the monitor reads them; a holiday takes its own day.
    std::array<long long, 8> minutes{};
    // Far above a day's length, so the result shows the upper bound, 1439, one minute short of 24
    // hours.
    minutes.fill(5000);
    // Index 7 is the holiday's own entry. Its 0 is raised to the lower bound of 1, and that
    // differs from the 1439 of the other days, so the result tells which entry was read.
    minutes[7] = 0;
    EXPECT_EQ(core::budget_limit_minutes(minutes, jan(8, 0, 0).date(), none), 1439);
    EXPECT_EQ(core::budget_limit_minutes(minutes, jan(11, 0, 0).date(), holiday_on_monday()), 1);
}

TEST(Schedule, TheTextsOfTheNoticesAndTheTray) {
    const LocalDateTime now = jan(8, 21, 55);
    // A moment today is given by its time alone; the next case falls after midnight and gets its
    // date in front.
    EXPECT_EQ(core::upcoming_notice_text(Upcoming{jan(8, 22, 0)}, 5, now),
              "あと5分で利用制限の時間です（22:00から）");
    EXPECT_EQ(core::upcoming_notice_text(Upcoming{jan(9, 0, 5)}, 10, now),
              "あと10分で利用制限の時間です（1/9 00:05から）");
    // For the budget, the permission and the snooze the text gives only the minutes left, so the
    // moment in the Upcoming can be any.
    EXPECT_EQ(core::upcoming_notice_text(Upcoming{now, UpcomingCause::Budget}, 5, now),
              "今日の利用可能時間は残り5分です");
    EXPECT_EQ(core::upcoming_notice_text(Upcoming{now, UpcomingCause::PermissionEnds}, 1, now),
              "一時的な利用許可は残り1分で終わります");
    EXPECT_EQ(core::upcoming_notice_text(Upcoming{now, UpcomingCause::SnoozeEnds}, 5, now),
              "制限の一時停止は残り5分で終わります");

    using Lines = std::vector<std::string>;
    // The values are, in order: now, budget seconds left, next start, end of the permission.
    EXPECT_EQ(core::time_left_lines({now, 35 * 60, jan(8, 22, 0), std::nullopt}),
              (Lines{"今日の残り時間：35分", "次の制限：22:00"}));
    // Seconds left count as a started minute; no budget, no next start; a permission running.
    EXPECT_EQ(core::time_left_lines({now, 61, std::nullopt, jan(8, 21, 30)}),
              (Lines{"今日の残り時間：2分", "次の制限：--:--"}));
    // No budget reads as no limit, and a start at midnight belongs to the next date. The
    // permission runs until 21:30, after now, so it adds a third line; above, at 21:55, the same
    // permission was over and added none.
    EXPECT_EQ(core::time_left_lines({jan(8, 21, 0), std::nullopt, jan(9, 0, 0), jan(8, 21, 30)}),
              (Lines{"今日の残り時間：上限なし", "次の制限：1/9 00:00", "一時許可：21:30まで"}));
    // A moment in another year says which: New Year's Eve, and a clock or a file far ahead.
    const LocalDateTime new_years_eve = LocalDateTime::from_parts(2026, 12, 31, 23, 50);
    EXPECT_EQ(core::upcoming_notice_text(Upcoming{jan(1, 0, 0)}, 10, new_years_eve),
              "あと10分で利用制限の時間です（2027/1/1 00:00から）");
    // Index 2 is the permission's line, which is there only while a permission runs.
    EXPECT_EQ(core::time_left_lines({now, std::nullopt, std::nullopt,
                                     LocalDateTime::from_parts(2099, 12, 31, 23, 59)})[2],
              "一時許可：2099/12/31 23:59まで");
}

TEST(CheckDecision, WhatOneCheckDoes) {
    using core::CheckAction;
    struct Case {
        const char* what;
        // In order: whether there is something to monitor, the reason for a restriction (empty for
        // none), whether a custom action stands in for it, and whether the login grace runs. Those
        // left out are false.
        core::CheckFacts facts;
        // An empty decision means that the check does nothing.
        core::CheckDecision expected;
    };
    const std::vector<Case> cases = {
        {"nothing to monitor", {false, "rule"}, {}},
        {"no restriction", {true, ""}, {}},
        {"a rule applies", {true, "rule"}, {CheckAction::OpenCountdown, "rule"}},
        {"the budget is used up",
         {true, "available_time"},
         {CheckAction::OpenCountdown, "available_time"}},
        {"the login grace holds it back", {true, "rule", false, true}, {}},
        {"a custom action stands for the restriction", {true, "rule", true}, {}},
        {"the restriction cleared after a custom action",
         {true, "", true},
         {CheckAction::EndCustomWait, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(core::decide_check(c.facts), c.expected);
    }
}

TEST(CheckDecision, EachNoticeOnceAndOnlyTheNearestAfterAJump) {
    // Shared by the steps of the first evening and the checks at the end.
    const Upcoming at_22{jan(8, 22, 0)};
    struct Step {
        LocalDateTime now;
        Upcoming upcoming;
        const char* shown;  // nullptr: nothing
    };
    // Checks every few seconds as the evening goes on; then the clock jumps.
    const std::vector<Step> steps = {
        {jan(8, 21, 49, 55), at_22, nullptr},
        {jan(8, 21, 50, 0), at_22, "あと10分で利用制限の時間です（22:00から）"},
        {jan(8, 21, 50, 5), at_22, nullptr},
        {jan(8, 21, 54, 59), at_22, nullptr},
        {jan(8, 21, 55, 1), at_22, "あと5分で利用制限の時間です（22:00から）"},
        {jan(8, 21, 59, 0), at_22, "あと1分で利用制限の時間です（22:00から）"},
        {jan(8, 21, 59, 30), at_22, nullptr},
        // Another restriction: it gets its own notices, the nearest first.
        {jan(8, 22, 57, 0), Upcoming{jan(8, 23, 0), UpcomingCause::PermissionEnds},
         "一時的な利用許可は残り3分で終わります"},
        {jan(8, 22, 59, 10), Upcoming{jan(8, 23, 0), UpcomingCause::PermissionEnds},
         "一時的な利用許可は残り1分で終わります"},
        // The budget's end moves while the PC rests: still the same restriction.
        {jan(8, 23, 10, 0), Upcoming{jan(8, 23, 19, 0), UpcomingCause::Budget},
         "今日の利用可能時間は残り9分です"},
        {jan(8, 23, 12, 0), Upcoming{jan(8, 23, 21, 59), UpcomingCause::Budget}, nullptr},
        {jan(8, 23, 17, 0), Upcoming{jan(8, 23, 21, 59), UpcomingCause::Budget},
         "今日の利用可能時間は残り5分です"},
    };
    // Starts empty and is carried through all steps, so the rows cannot be reordered or run alone.
    core::NoticeMemory memory;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.now.iso_seconds());
        const auto due = core::due_notice(memory, step.upcoming, step.now);
        // Must stop the test on a mismatch: a missed notice would leave the memory wrong for the
        // later steps.
        ASSERT_EQ(due.has_value(), step.shown != nullptr);
        if (due) {
            EXPECT_EQ(due->text, step.shown);
            // The memory changes only when a notice is shown; a check that shows nothing leaves it
            // as it was.
            memory = due->memory;
        }
    }
    // Nothing far ahead, nothing past, nothing without a restriction.
    EXPECT_FALSE(core::due_notice({}, at_22, jan(8, 21, 49, 59)));
    // At the start itself the restriction is in force, so there is nothing left to announce.
    EXPECT_FALSE(core::due_notice({}, at_22, jan(8, 22, 0)));
    EXPECT_FALSE(core::due_notice({}, std::nullopt, jan(8, 21, 59)));
}

}  // namespace
