/*
 * Checks when a stored rule is in force at a given local time, which calendar date it then counts
 * for, and how that combines with the time budget. Rules are built as JSON in the shape of the
 * settings file, usually from one valid rule with a single field changed, and pass through the
 * monitor's reader before the code under test sees them. Most matching tests are tables run
 * through one checking function, which compares the match list with an expected date. The dates
 * are fixed around January 2027, so no result depends on the clock.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/datetime.h"
#include "core/rules/holidays.h"
#include "core/base/json.h"
#include "core/rules/restriction.h"
#include "support/settings_snapshot.h"

using core::Json;
using core::LocalDateTime;

namespace {

using testing_support::monitor_rules;

// Reads one rule for functions that take a core::Rule rather than a list. Input that is not an
// object still yields a Rule, one that selects no day.
core::Rule as_read(const Json& rule) {
    return core::rule_from_file(rule, core::SettingsReader::Monitor);
}

// January 2027: Thu 7, Fri 8, Sat 9, Sun 10, Mon 11, Tue 12.
LocalDateTime jan(int day, int hour, int minute, int second = 0) {
    return LocalDateTime::from_parts(2027, 1, day, hour, minute, second);
}

// Builds a valid, active rule. The times are passed on as written, so "7:5" or "24:00" reach the
// reader unchanged, and days not listed are absent rather than false.
Json rule(const char* start, const char* end, const std::vector<const char*>& days) {
    Json result = {{"id", 1},         {"name", "r"},
                   {"active", true},  {"start_time", start},
                   {"end_time", end}, {"days", Json::object()}};
    for (const char* day : days) {
        result["days"][day] = true;
    }
    return result;
}

// Takes the base by value, so the caller's rule stays as it was and can serve many cases. The
// field is added if the base lacks it.
Json with(Json base, const char* key, const Json& value) {
    base[key] = value;
    return base;
}

// Removes the field altogether, which the reader can treat differently from a false value: a
// missing "active" means on.
Json without(Json base, const char* key) {
    base.erase(key);
    return base;
}

core::HolidaySet holiday_set(const std::vector<const char*>& dates) {
    core::HolidaySet set;
    for (const char* date : dates) {
        set.add(date);
    }
    return set;
}

// One rule at one moment. The expected date is that of the day on which the window began, so for
// the hours after midnight it is the day before now. Cases that leave out the holidays run with
// none.
struct MatchCase {
    const char* what;
    Json rule;
    LocalDateTime now;
    const char* rule_date;  // nullptr: not in force
    std::vector<const char*> holidays = {};
};

void check(const std::vector<MatchCase>& cases) {
    for (const MatchCase& c : cases) {
        const auto rules = monitor_rules(Json::array({c.rule}));
        const auto matches =
            core::get_matching_rule_contexts(rules, c.now, holiday_set(c.holidays));
        // Many cases share one description, so the time is needed to tell which of them failed.
        const std::string label = std::string(c.what) + " at " + c.now.iso_seconds();
        // Handled first and left with continue, so that below this point rule_date is a real text
        // and can be compared.
        if (c.rule_date == nullptr) {
            EXPECT_TRUE(matches.empty()) << label;
            continue;
        }
        // Asserted because the next lines index matches[0]. A failure leaves the function, and the
        // remaining cases of that table do not run.
        ASSERT_EQ(matches.size(), 1u) << label;
        EXPECT_EQ(core::date_text(matches[0].rule_date), c.rule_date) << label;
        EXPECT_EQ(matches[0].rule_index, 0u) << label;
        // A match points at the element in the list and not at a copy, so the list must outlive
        // the matches.
        EXPECT_EQ(matches[0].rule, &rules[0]) << label;
    }
}

TEST(RuleMatching, WindowsWithinADayAndOverMidnight) {
    // The start belongs to the window and the end does not: it holds from Friday 22:00:00 to
    // Saturday 05:59:59. Friday at 02:00 would belong to Thursday's window, and Thursday is not
    // selected.
    const Json night_fri = rule("22:00", "06:00", {"fri"});
    // With Thursday selected as well, Friday the 8th at 02:00 matches and counts for the 7th,
    // while 23:00 that evening counts for the 8th.
    const Json night_thu_fri = rule("22:00", "06:00", {"thu", "fri"});
    // An end of 00:00 lies before the start, so the window runs over midnight with nothing left
    // after it. Its last second is 23:59:59 on Friday.
    const Json late_fri = rule("21:00", "00:00", {"fri"});
    // Because the end is excluded, 23:59 leaves the last minute of the day free; "24:00" in the
    // next rule covers it.
    const Json all_day_fri = rule("00:00", "23:59", {"fri"});
    const Json to_midnight_fri = rule("22:00", "24:00", {"fri"});
    // Includes "hol", so when the empty windows below do not match, day selection cannot be the
    // reason.
    const std::vector<const char*> every_day = {"sun", "mon", "tue", "wed",
                                                "thu", "fri", "sat", "hol"};
    // Hours and minutes are read as numbers, with or without padding: "7:5" is 07:05, so 07:04:59
    // is still outside and 07:05 is inside.
    check({
        {"22-06 fri", night_fri, jan(8, 23, 30), "2027-01-08"},
        {"22-06 fri", night_fri, jan(8, 22, 0), "2027-01-08"},
        {"22-06 fri", night_fri, jan(8, 21, 59, 59), nullptr},
        {"22-06 fri", night_fri, jan(9, 5, 59), "2027-01-08"},
        {"22-06 fri", night_fri, jan(9, 5, 59, 59), "2027-01-08"},
        {"22-06 fri", night_fri, jan(9, 6, 0), nullptr},
        {"22-06 fri", night_fri, jan(9, 23, 0), nullptr},
        {"22-06 fri", night_fri, jan(8, 2, 0), nullptr},
        {"22-06 thu fri", night_thu_fri, jan(8, 2, 0), "2027-01-07"},
        {"22-06 thu fri", night_thu_fri, jan(8, 23, 0), "2027-01-08"},
        // The day before New Year's Day is a Thursday of the previous year.
        {"22-06 thu fri", night_thu_fri, LocalDateTime::from_parts(2027, 1, 1, 3, 0), "2026-12-31"},
        {"21-00 fri", late_fri, jan(8, 21, 0), "2027-01-08"},
        {"21-00 fri", late_fri, jan(8, 23, 59, 59), "2027-01-08"},
        {"21-00 fri", late_fri, jan(8, 20, 59), nullptr},
        {"21-00 fri", late_fri, jan(9, 0, 0), nullptr},
        {"00-23:59 fri", all_day_fri, jan(8, 0, 0), "2027-01-08"},
        {"00-23:59 fri", all_day_fri, jan(8, 23, 58, 59), "2027-01-08"},
        {"00-23:59 fri", all_day_fri, jan(8, 23, 59), nullptr},
        {"00-23:59 fri", all_day_fri, jan(9, 12, 0), nullptr},
        {"22-24 fri", to_midnight_fri, jan(8, 23, 59, 59), "2027-01-08"},
        {"22-24 fri", to_midnight_fri, jan(9, 0, 0), nullptr},
        // An empty window is not a whole day.
        {"10-10 every day", rule("10:00", "10:00", every_day), jan(8, 10, 0), nullptr},
        {"00-00 every day", rule("00:00", "00:00", every_day), jan(8, 0, 0), nullptr},
        {"7:5-8:00", rule("7:5", "8:00", {"fri"}), jan(8, 7, 5), "2027-01-08"},
        {"7:5-8:00", rule("7:5", "8:00", {"fri"}), jan(8, 7, 4, 59), nullptr},
        {"07:05-7:6", rule("07:05", "7:6", {"fri"}), jan(8, 7, 6), nullptr},
    });
}

TEST(RuleMatching, RulesThatDoNotTakePart) {
    const Json base = rule("07:00", "08:00", {"fri"});
    // Lies inside the base window on a selected day, so a case that does not match fails through
    // its one changed field.
    const LocalDateTime inside = jan(8, 7, 30);
    // A rule that cannot be read is skipped without an error. A time needs exactly an hour and a
    // minute, so "7" and "7:05:00" both fail. Flags accept booleans and the numbers 1 and 0, but
    // text does not switch anything on, not even "true".
    check({
        {"readable", base, inside, "2027-01-08"},
        {"inactive", with(base, "active", false), inside, nullptr},
        // Files from before the flag: every rule applies, as the settings application shows.
        {"active missing", without(base, "active"), inside, "2027-01-08"},
        {"active 1", with(base, "active", 1), inside, "2027-01-08"},
        {"active 0", with(base, "active", 0), inside, nullptr},
        {"active text", with(base, "active", "true"), inside, nullptr},
        {"start 7", with(base, "start_time", "7"), inside, nullptr},
        {"start 7:05:00", with(base, "start_time", "7:05:00"), inside, nullptr},
        {"end 08:00:00", with(base, "end_time", "08:00:00"), inside, nullptr},
        {"end missing", without(base, "end_time"), inside, nullptr},
        {"start missing", without(base, "start_time"), inside, nullptr},
        {"start a number", with(base, "start_time", 700), inside, nullptr},
        {"start 7:xx", with(base, "start_time", "7:xx"), inside, nullptr},
        {"start empty", with(base, "start_time", ""), inside, nullptr},
        {"start :", with(base, "start_time", ":"), inside, nullptr},
        {"days missing", without(base, "days"), inside, nullptr},
        {"days a list", with(base, "days", Json::array({"fri"})), inside, nullptr},
        {"day flag 1", with(base, "days", {{"fri", 1}}), inside, "2027-01-08"},
        {"day flag text", with(base, "days", {{"fri", "yes"}}), inside, nullptr},
        {"other day only", with(base, "days", {{"thu", true}}), inside, nullptr},
    });
}

// A date in the holiday set counts only by its "hol" flag, in both directions; the part of a
// window after midnight goes by the previous day, holiday status included.
TEST(RuleMatching, HolidaysOverrideTheWeekday) {
    // The 11th is a Monday, so the same date can be tested as an ordinary Monday and as a holiday.
    const std::vector<const char*> monday_holiday = {"2027-01-11"};
    const Json day_mon = rule("09:00", "17:00", {"mon"});
    const Json day_hol = rule("09:00", "17:00", {"hol"});
    const Json night_hol = rule("22:00", "06:00", {"hol"});
    // On Monday the 11th at 05:00 the window in question began on Sunday the 10th, which is no
    // holiday. The "sun" flag therefore decides, and the match counts for the 10th.
    const Json night_sun_hol = rule("22:00", "06:00", {"sun", "hol"});
    const Json night_mon = rule("22:00", "06:00", {"mon"});
    // For the night rule with only "hol", Monday 05:00 does not match, since Sunday was no
    // holiday. Tuesday 05:59 does, since its window began on the holiday, and at 06:00 it is over.
    check({
        {"day mon, holiday", day_mon, jan(11, 12, 0), nullptr, monday_holiday},
        {"day mon, no holiday", day_mon, jan(11, 12, 0), "2027-01-11"},
        {"day hol, holiday", day_hol, jan(11, 12, 0), "2027-01-11", monday_holiday},
        {"day hol, next day", day_hol, jan(12, 12, 0), nullptr, monday_holiday},
        {"day hol, saturday holiday", day_hol, jan(9, 12, 0), "2027-01-09", {"2027-01-09"}},
        {"day hol, no holiday", day_hol, jan(11, 12, 0), nullptr},
        {"night hol, holiday evening", night_hol, jan(11, 23, 0), "2027-01-11", monday_holiday},
        {"night hol, morning after", night_hol, jan(12, 5, 59), "2027-01-11", monday_holiday},
        {"night hol, morning after", night_hol, jan(12, 6, 0), nullptr, monday_holiday},
        {"night hol, holiday morning", night_hol, jan(11, 5, 0), nullptr, monday_holiday},
        {"night hol, eve", night_hol, jan(10, 23, 0), nullptr, monday_holiday},
        {"night sun hol, holiday morning", night_sun_hol, jan(11, 5, 0), "2027-01-10",
         monday_holiday},
        {"night mon, holiday evening", night_mon, jan(11, 23, 0), nullptr, monday_holiday},
        {"night mon, morning after holiday", night_mon, jan(12, 5, 0), nullptr, monday_holiday},
        {"night mon, morning after", night_mon, jan(12, 5, 0), "2027-01-11"},
        {"night hol, after new year",
         night_hol,
         LocalDateTime::from_parts(2027, 1, 2, 3, 0),
         "2027-01-01",
         {"2027-01-01"}},
    });
}

TEST(RuleMatching, DaySelectionAnswersHolidayFirst) {
    const core::HolidaySet holidays = holiday_set({"2027-01-11"});
    const core::Date holiday_monday{std::chrono::year{2027} / 1 / 11};
    const core::Date tuesday{std::chrono::year{2027} / 1 / 12};
    // Only the date and the day flags count here; the window from 0:0 to 1:0 plays no part. On the
    // same Monday "mon" gives no and "hol" gives yes, because the holiday status is looked at
    // before the weekday.
    EXPECT_FALSE(
        core::is_day_selected_for_rule(as_read(rule("0:0", "1:0", {"mon"})), holiday_monday, holidays));
    EXPECT_TRUE(
        core::is_day_selected_for_rule(as_read(rule("0:0", "1:0", {"hol"})), holiday_monday, holidays));
    EXPECT_TRUE(core::is_day_selected_for_rule(as_read(rule("0:0", "1:0", {"tue"})), tuesday, holidays));
    EXPECT_FALSE(core::is_day_selected_for_rule(as_read(rule("0:0", "1:0", {"hol"})), tuesday, holidays));
    EXPECT_FALSE(core::is_day_selected_for_rule(as_read(Json("not a rule")), tuesday, holidays));
}

TEST(RuleMatching, EveryMatchingRuleInRuleOrder) {
    // Entries that are no rules still take up a position, so an index always refers to the place
    // in the stored list. At 07:30 entry 5 has not begun yet, and entry 6 is a nested list, which
    // is not opened up.
    const auto rules = monitor_rules(Json::array({
        42,
        with(rule("07:00", "08:00", {"fri"}), "active", false),
        rule("07:00", "08:00", {"fri"}),
        "not a rule",
        rule("23:00", "07:45", {"thu"}),
        rule("08:00", "09:00", {"fri"}),
        Json::array({rule("07:00", "08:00", {"fri"})}),
    }));
    const auto matches = core::get_matching_rule_contexts(rules, jan(8, 7, 30), {});
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].rule_index, 2u);
    EXPECT_EQ(matches[0].rule, &rules[2]);
    EXPECT_EQ(core::date_text(matches[0].rule_date), "2027-01-08");
    EXPECT_EQ(matches[1].rule_index, 4u);
    // Entry 4 began on Thursday the 7th at 23:00 and runs until 07:45, so it is still in force on
    // Friday at 07:30 and keeps Thursday's date.
    EXPECT_EQ(core::date_text(matches[1].rule_date), "2027-01-07");

    // Anything but a list gives no rules at all, and so no matches, rather than an error.
    for (const Json& not_a_list : {Json(), Json::object(), Json("rules"), Json(5)}) {
        EXPECT_TRUE(
            core::get_matching_rule_contexts(monitor_rules(not_a_list), jan(8, 7, 30), {}).empty());
    }
}

TEST(RestrictionReason, RuleWinsWithoutAskingTheBudget) {
    const auto rules = monitor_rules(Json::array({rule("07:00", "08:00", {"fri"})}));
    int budget_questions = 0;
    // Makes a budget callback with a fixed answer that counts its calls. The inner lambda copies
    // used_up, since that parameter is gone once the outer call returns, but refers to the
    // counter, which outlives it.
    const auto budget = [&](bool used_up) {
        return std::function<bool()>([&budget_questions, used_up] {
            ++budget_questions;
            return used_up;
        });
    };

    // The budget is used up here too, yet the rule is the reason reported, and the counter shows
    // the callback was not called.
    EXPECT_EQ(core::get_restriction_reason(rules, jan(8, 7, 30), {}, budget(true)),
              core::RESTRICTION_REASON_RULE);
    EXPECT_EQ(budget_questions, 0);

    // 08:00 is the excluded end of the window, so no rule applies and the budget decides, asked
    // exactly once.
    EXPECT_EQ(core::get_restriction_reason(rules, jan(8, 8, 0), {}, budget(true)),
              core::RESTRICTION_REASON_AVAILABLE_TIME);
    EXPECT_EQ(budget_questions, 1);

    EXPECT_EQ(core::get_restriction_reason(rules, jan(8, 8, 0), {}, budget(false)), "");
    // An empty std::function is allowed and means no budget limit. Calling one would throw, so it
    // has to be tested before use.
    EXPECT_EQ(core::get_restriction_reason(rules, jan(8, 8, 0), {}, {}), "");
    EXPECT_EQ(core::get_restriction_reason(rules, jan(8, 7, 0), {}, {}),
              core::RESTRICTION_REASON_RULE);
    // Pins the texts themselves, since the comparisons above would still pass if a constant
    // changed its value.
    EXPECT_EQ(core::RESTRICTION_REASON_RULE, "rule");
    EXPECT_EQ(core::RESTRICTION_REASON_AVAILABLE_TIME, "available_time");
}

TEST(MonitoringConditions, BudgetOrAnyActiveRule) {
    // Has no readable window and could never match, but still counts below: only the active flag
    // is looked at, not whether the rule can ever restrict.
    const Json broken_but_active = {{"active", true}, {"start_time", "x"}};
    const Json inactive = with(rule("07:00", "08:00", {"fri"}), "active", false);
    // Either the budget or one active rule is enough. A rule without days counts, and so does an
    // empty object, while numbers and texts in the list do not. An object in place of the list
    // gives no rules, even though it has an "active" of its own.
    const struct {
        bool budget;
        Json rules;
        bool expected;
    } cases[] = {
        {false, Json::array(), false},
        {true, Json::array(), true},
        {false, Json::array({inactive}), false},
        {true, Json::array({inactive}), true},
        {false, Json::array({inactive, broken_but_active}), true},
        {false, Json::array({rule("07:00", "08:00", {})}), true},
        {false, Json::array({42, "x"}), false},
        {false, Json::array({Json::object()}), true},  // no "active": on
        {false, Json::object({{"active", true}}), false},
        {false, Json(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::has_monitoring_conditions(c.budget, monitor_rules(c.rules)), c.expected)
            << c.budget << " " << c.rules.dump();
    }
}

}  // namespace
