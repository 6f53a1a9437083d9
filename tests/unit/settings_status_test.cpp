// The settings application's status texts and colours, its key-stroke and save checks and its
// summaries, as tables of cases.
#include "core/parent/settings_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>

#include "core/base/text.h"

using core::Date;
using core::HolidaySet;
using core::LocalDateTime;
using core::EditingModel;
using core::RuleEditingRecord;

namespace {

// The parameters are unsigned because std::chrono::month and day are built from unsigned; passing
// a signed int through the braces would be a narrowing error.
Date ymd(int y, unsigned m, unsigned d) {
    return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// The sum goes through sys_days, a plain count of days, so month and year ends carry by
// themselves: SATURDAY plus 369 days is 2027-07-08, and plus -1 is 2026-07-03.
Date plus_days(Date date, int days) {
    return Date(std::chrono::sys_days(date) + std::chrono::days(days));
}

// 2026-07-04 is a Saturday.
const Date SATURDAY = ymd(2026, 7, 4);
// The three dates are consecutive, so an expected "7/5" below means tomorrow as seen from
// SATURDAY, and 7/11 is the following Saturday.
const Date SUNDAY = ymd(2026, 7, 5);
const Date MONDAY = ymd(2026, 7, 6);

// Each date is added as it comes, without removing repeats; the set counts a repeated date twice,
// as CountAndYears shows. An empty list gives the set with no holidays.
HolidaySet holidays_of(std::initializer_list<Date> dates) {
    HolidaySet set;
    for (const Date date : dates) {
        set.add(date);
    }
    return set;
}

// A rule from `hour`:`minute` selecting the given day keys ("all" for all eight).
RuleEditingRecord& add_rule(EditingModel& settings, std::string hour, std::string minute,
                            std::initializer_list<std::string_view> keys = {"all"},
                            bool active = true) {
    // The record lives on the heap behind a pointer, so the reference returned at the end still
    // holds when later calls make the list of rules grow. OnAHolidayOnlyTheHolidayFlagCounts keeps
    // two such references at once.
    auto rule = std::make_unique<RuleEditingRecord>();
    rule->active.set(active);
    rule->start_hour_var.set(std::move(hour));
    rule->start_minute_var.set(std::move(minute));
    // The end is fixed at 05:00. A start of 22:00 therefore runs over midnight, and a start of
    // "05", "00" gives an empty window, which several cases use on purpose. A test that needs
    // another end sets it on the returned record.
    rule->end_hour_var.set("05");
    rule->end_minute_var.set("00");
    // With an empty list no flag is touched, and the "no day" cases rely on a new record selecting
    // nothing.
    for (const std::string_view key : keys) {
        if (key == "all") {
            for (auto& day : rule->days) {
                day.set(true);
            }
        } else {
            rule->day(key).set(true);
        }
    }
    settings.rules.push_back(std::move(rule));
    return *settings.rules.back();
}

// The date's parts convert only explicitly, and month and day only to unsigned, hence the double
// casts to int. Microseconds can be given because the next-start cases test the instants just
// before and just after a start.
LocalDateTime at(Date date, int hour, int minute, int second = 0, int microsecond = 0) {
    return LocalDateTime::from_parts(
        static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
        static_cast<int>(static_cast<unsigned>(date.day())), hour, minute, second, microsecond);
}

}  // namespace

// ---- Hints and version -------------------------------------------------------------------

TEST(SettingsStatusHints, SixteenDistinctHintsInTheirOrder) {
    // This one is an ASSERT because the lines below index up to 15: with a shorter list the test
    // has to stop here instead of reading past the end.
    ASSERT_EQ(core::HINT_MESSAGES.size(), 16u);
    EXPECT_EQ(core::HINT_MESSAGES[0], "保存してから監視を開始します。");
    // The 90 days are the same limit that FileStatusFirstMatchingRowWins checks, so a change to
    // that limit has to change this sentence as well.
    EXPECT_EQ(core::HINT_MESSAGES[5], "90日先まで祝日が無い場合は更新をおすすめします。");
    EXPECT_EQ(core::HINT_MESSAGES[8],
              "管理者メニューでは10分、30分、1時間、6時間の延長を選べます。");
    // The range repeats the one checked in the CountdownSeconds test, 5 to 300 inclusive, and has
    // to move together with it.
    EXPECT_EQ(core::HINT_MESSAGES[13], "カウントダウン秒数は5〜300秒で設定できます。");
    EXPECT_EQ(core::HINT_MESSAGES[14],
              "利用可能時間を有効にすると、制限時間外で1日に使える合計時間を曜日・祝日別に設定で"
              "きます。");
    EXPECT_EQ(core::HINT_MESSAGES[15],
              "設定画面を開いていても、保存済みルールの監視は継続します。");
    // A set drops equal texts, so a size of 16 proves that no hint was entered twice. The views
    // only borrow the texts, which stay in HINT_MESSAGES.
    const std::set<std::string_view> distinct(core::HINT_MESSAGES.begin(),
                                              core::HINT_MESSAGES.end());
    EXPECT_EQ(distinct.size(), 16u);
#ifdef _WIN32
    // Hint 11 depends on the platform, so each build checks its own wording; both variants keep
    // the total at sixteen.
    EXPECT_EQ(core::HINT_MESSAGES[11], "Windowsログイン時の監視開始は保存後に反映されます。");
#else
    EXPECT_EQ(core::HINT_MESSAGES[11], "ログイン時の監視開始は保存後に反映されます。");
#endif
    EXPECT_EQ(core::APP_VERSION, "1.6");
}

// ---- Overall status ----------------------------------------------------------------------

TEST(SettingsStatus, FirstConditionThatHoldsDecidesTextAndColour) {
    // The inputs are given by position: emergency, countdown, unsaved changes, number of enabled
    // rules, budget on. Reordering the members of StatusInputs would silently change what these
    // rows mean, since the first three are all bool.
    const struct {
        const char* name;
        core::StatusInputs inputs;
        std::string_view label;
        std::string_view color;
    } cases[] = {
        {"emergency beats everything", {true, true, true, 0, true}, "緊急回避中", "#111827"},
        {"emergency alone", {true, false, false, 3, false}, "緊急回避中", "#111827"},
        {"countdown beats unsaved", {false, true, true, 0, false}, "カウントダウン中", "#c62828"},
        {"unsaved whatever the rules", {false, false, true, 0, false}, "未保存あり", "#b36b00"},
        {"unsaved with rules", {false, false, true, 2, true}, "未保存あり", "#b36b00"},
        {"no rule, budget off", {false, false, false, 0, false}, "未設定", "#666666"},
        {"no rule, budget on", {false, false, false, 0, true}, "未設定", "#2e7d32"},
        {"rules, budget off", {false, false, false, 1, false}, "監視準備中", "#2e7d32"},
        {"rules, budget on", {false, false, false, 5, true}, "監視準備中", "#2e7d32"},
    };
    // Label and colour are checked together because they do not split the states alike. With no
    // rule the label is "未設定" either way, but the budget turns the colour from grey #666666 to
    // green #2e7d32. Once there is a rule, the budget changes neither.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::status_label(c.inputs), c.label);
        EXPECT_EQ(core::status_color(c.inputs), c.color);
    }
}

TEST(SettingsStatus, EnabledRulesAreThoseThatCanRestrict) {
    // Counted only what the monitor will ever apply: a rule that selects no day, cannot be read
    // or starts and ends at the same time is not announced.
    EditingModel settings;
    // An empty list counts as zero.
    EXPECT_EQ(core::count_enabled_rules(settings), 0u);
    add_rule(settings, "22", "00");
    add_rule(settings, "", "xx", {});                       // no day, unreadable time
    add_rule(settings, "07", "00", {"all"}, false);         // disabled
    add_rule(settings, "07", "00", {});                     // no day
    add_rule(settings, "05", "00");                         // 05:00 to 05:00: an empty window
    add_rule(settings, "00", "00").end_hour_var.set("24");  // the whole day
    // Six rules were added and two count: 22:00 to 05:00, and 00:00 to 24:00. The second shows
    // that 24:00 is kept apart from 00:00; if the two were treated as equal, the whole day would
    // look like an empty window and drop out.
    EXPECT_EQ(core::count_enabled_rules(settings), 2u);
}

TEST(SettingsStatus, SidebarLines) {
    // These functions only put a fixed label before a finished value. The date and time in the
    // next line have the form that next_limit_text returns, and the budget text is the one from
    // available_time_status_text.
    EXPECT_EQ(core::enabled_rules_line(3), "有効ルール：3件");
    EXPECT_EQ(core::next_limit_line("7/5 08:00"), "次の制限：7/5 08:00");
    EXPECT_EQ(core::available_time_line("上限なし（時間は計測しません）"),
              "制限時間外（今日）：上限なし（時間は計測しません）");
    EXPECT_EQ(core::STATUS_SIDEBAR_REFRESH_NOTE, "※保存時に更新します（表示中の自動更新なし）");
    EXPECT_EQ(core::STATUS_SIDEBAR_TODAY_COLOR, "#2e7d32");
}

// ---- Day selection and next start --------------------------------------------------------

TEST(SettingsStatus, OnAHolidayOnlyTheHolidayFlagCounts) {
    EditingModel settings;
    const RuleEditingRecord& saturday_only = add_rule(settings, "10", "00", {"sat"});
    const RuleEditingRecord& holiday_only = add_rule(settings, "10", "00", {"hol"});
    const HolidaySet none;
    const HolidaySet saturday_holiday = holidays_of({SATURDAY});

    EXPECT_TRUE(core::rule_selects_date(saturday_only, SATURDAY, none));
    // A holiday replaces the weekday instead of adding to it: on a Saturday holiday the "sat" flag
    // has no effect and only "hol" is looked at. A rule meant for both kinds of Saturday needs
    // both flags.
    EXPECT_FALSE(core::rule_selects_date(saturday_only, SATURDAY, saturday_holiday));
    EXPECT_FALSE(core::rule_selects_date(holiday_only, SATURDAY, none));
    EXPECT_TRUE(core::rule_selects_date(holiday_only, SATURDAY, saturday_holiday));
    EXPECT_FALSE(core::rule_selects_date(saturday_only, SUNDAY, none));
}

TEST(SettingsStatusNextLimit, TableOfCases) {
    struct Case {
        const char* name;
        // A row holds a function that fills a model rather than the model itself, so the loop
        // below can give each row a fresh EditingModel and no rule leaks from one case into the
        // next.
        std::function<void(EditingModel&)> rules;
        HolidaySet holidays;
        LocalDateTime now;
        // The text has three forms: "HH:MM" for a start still to come today, "M/D HH:MM" for a
        // later day, with the date not zero-padded, and "--:--" when no start is found. The year
        // is not shown, so 1/1 may lie in the next year.
        std::string expected;
    };
    // The rows using this rule fix the boundary: a start must lie strictly after now. At
    // 21:59:59.999999 the answer is still today's 22:00, while at exactly 22:00:00 it is already
    // tomorrow's, "7/5 22:00". Dropping the fraction of a second or comparing with "at or after"
    // would break one of them.
    const auto every_day_at_22 = [](EditingModel& s) { add_rule(s, "22", "00"); };
    const Case cases[] = {
        {"no rule", [](EditingModel&) {}, {}, at(SATURDAY, 12, 0), "--:--"},
        {"one second before the start", every_day_at_22, {}, at(SATURDAY, 21, 59, 59), "22:00"},
        {"a microsecond before the start",
         every_day_at_22,
         {},
         at(SATURDAY, 21, 59, 59, 999999),
         "22:00"},
        {"exactly at the start", every_day_at_22, {}, at(SATURDAY, 22, 0, 0), "7/5 22:00"},
        {"half a second after the start",
         every_day_at_22,
         {},
         at(SATURDAY, 22, 0, 0, 500000),
         "7/5 22:00"},
        {"zero-padded time",
         [](EditingModel& s) { add_rule(s, "7", "5"); },
         {},
         at(SATURDAY, 6, 0),
         "07:05"},
        {"sign and blanks are read",
         [](EditingModel& s) { add_rule(s, "+7", " 5"); },
         {},
         at(SATURDAY, 6, 0),
         "07:05"},
        {"midnight start, next day",
         [](EditingModel& s) { add_rule(s, "0", "0"); },
         {},
         at(SATURDAY, 0, 0, 0, 1),
         "7/5 00:00"},
        {"over the month end",
         [](EditingModel& s) { add_rule(s, "08", "00"); },
         {},
         at(ymd(2026, 7, 31), 9, 0),
         "8/1 08:00"},
        {"over the year end",
         [](EditingModel& s) { add_rule(s, "08", "00"); },
         {},
         at(ymd(2026, 12, 31), 9, 0),
         "1/1 08:00"},
        {"the earliest of several rules",
         [](EditingModel& s) {
             // The earliest start stands in the middle of the list, so neither the first nor the
             // last rule can be returned by mistake.
             add_rule(s, "22", "00");
             add_rule(s, "20", "30");
             add_rule(s, "23", "00");
         },
         {},
         at(SATURDAY, 12, 0),
         "20:30"},
        {"an earlier day beats an earlier time of day",
         [](EditingModel& s) {
             // The rule added first starts on Monday 7/6 and the second on Sunday 7/5. The Sunday
             // start wins although it comes later in the list.
             add_rule(s, "23", "00", {"mon"});
             add_rule(s, "06", "00", {"sun"});
         },
         {},
         at(SATURDAY, 12, 0),
         "7/5 06:00"},
        {"today's start passed, same weekday next week",
         [](EditingModel& s) { add_rule(s, "08", "00", {"sat"}); },
         {},
         at(SATURDAY, 9, 0),
         "7/11 08:00"},
        {"disabled rule",
         [](EditingModel& s) { add_rule(s, "22", "00", {"all"}, false); },
         {},
         at(SATURDAY, 12, 0),
         "--:--"},
        {"empty start hour",
         [](EditingModel& s) { add_rule(s, "", "00"); },
         {},
         at(SATURDAY, 12, 0),
         "--:--"},
        {"hour out of range",
         [](EditingModel& s) { add_rule(s, "24", "00"); },
         {},
         at(SATURDAY, 12, 0),
         "--:--"},
        // Only a hand-edited file holds such a time; the monitor reads 22:60 as 23:00 and
        // restricts then, so that is what is announced.
        {"minute beyond 59",
         [](EditingModel& s) { add_rule(s, "22", "60"); },
         {},
         at(SATURDAY, 12, 0),
         "23:00"},
        {"start equal to the end never starts",
         [](EditingModel& s) { add_rule(s, "05", "00"); },
         {},
         at(SATURDAY, 4, 0),
         "--:--"},
        {"the whole day, 00:00 to 24:00",
         [](EditingModel& s) { add_rule(s, "00", "00", {"sun"}).end_hour_var.set("24"); },
         {},
         at(SATURDAY, 12, 0),
         "7/5 00:00"},
        {"negative hour",
         [](EditingModel& s) { add_rule(s, "-1", "00"); },
         {},
         at(SATURDAY, 12, 0),
         "--:--"},
        {"no day selected",
         [](EditingModel& s) { add_rule(s, "22", "00", {}); },
         {},
         at(SATURDAY, 12, 0),
         "--:--"},
        {"unreadable rules are skipped, readable ones count",
         [](EditingModel& s) {
             // The unreadable rules come first on purpose: a failure to read one must skip only
             // that rule and not end the search before 21:15 is reached.
             add_rule(s, "", "00");
             add_rule(s, "x", "00");
             add_rule(s, "21", "15");
         },
         {},
         at(SATURDAY, 12, 0),
         "21:15"},
        {"holiday-only rule, empty holiday set",
         [](EditingModel& s) { add_rule(s, "10", "00", {"hol"}); },
         {},
         at(SATURDAY, 9, 0),
         "--:--"},
        {"holiday-only rule, holiday 369 days ahead",
         [](EditingModel& s) { add_rule(s, "10", "00", {"hol"}); },
         holidays_of({plus_days(SATURDAY, 369)}), at(SATURDAY, 9, 0), "7/8 10:00"},
        {"holiday-only rule, holiday 370 days ahead",
         [](EditingModel& s) { add_rule(s, "10", "00", {"hol"}); },
         holidays_of({plus_days(SATURDAY, 370)}), at(SATURDAY, 9, 0), "--:--"},
        {"holiday-only rule, past holidays only",
         [](EditingModel& s) { add_rule(s, "10", "00", {"hol"}); },
         holidays_of({plus_days(SATURDAY, -1), ymd(2020, 1, 1)}), at(SATURDAY, 9, 0), "--:--"},
        {"holiday and Saturday rule, empty holiday set",
         [](EditingModel& s) {
             // With no holidays the "hol" flag matches nothing, but the Saturday flag still
             // counts. Today's 10:00 has passed at 11:00, so the answer is a week later, 7/11.
             add_rule(s, "10", "00", {"hol", "sat"});
         },
         {},
         at(SATURDAY, 11, 0),
         "7/11 10:00"},
        {"holiday-only rule, holiday today",
         [](EditingModel& s) { add_rule(s, "10", "00", {"hol"}); }, holidays_of({SATURDAY}),
         at(SATURDAY, 9, 0), "10:00"},
        {"Saturday-only rule on a Saturday holiday starts next Saturday",
         [](EditingModel& s) { add_rule(s, "10", "00", {"sat"}); }, holidays_of({SATURDAY}),
         at(SATURDAY, 9, 0), "7/11 10:00"},
        {"weekday rule skips a Monday holiday",
         [](EditingModel& s) { add_rule(s, "10", "00", {"mon"}); }, holidays_of({MONDAY}),
         at(SATURDAY, 9, 0), "7/13 10:00"},
    };
    // The holiday-only rows fix how far the search looks. A holiday 369 days ahead, 2027-07-08, is
    // found and shown as "7/8 10:00"; one at 370 days gives "--:--". The weekday rows rely on the
    // search reaching at least a week ahead, since a start that has passed today comes back on day
    // 7.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditingModel settings;
        c.rules(settings);
        // The current time is passed in, so the expected texts do not depend on the day the test
        // runs.
        EXPECT_EQ(core::next_limit_text(settings, c.holidays, c.now), c.expected);
    }
}

TEST(SettingsStatusNextLimit, ManyRulesGiveTheEarliestStart) {
    // Two hundred rules that mostly select nothing within the year, as in the rebuild benchmark:
    // the answer is the one rule that does.
    EditingModel settings;
    // The hours run through 0 to 23 again and again, but with the empty holiday set used below no
    // "hol" rule finds a day, whatever its hour.
    for (int i = 0; i < 199; ++i) {
        add_rule(settings, std::to_string(i % 24), "00", {"hol"});
    }
    // The one matching rule is the last of the two hundred, so the whole list has to be gone
    // through. From Saturday 7/4 the next Tuesday is 7/7.
    add_rule(settings, "23", "59", {"tue"});
    EXPECT_EQ(core::next_limit_text(settings, HolidaySet{}, at(SATURDAY, 12, 0)), "7/7 23:59");
}

// ---- Available time ----------------------------------------------------------------------

TEST(SettingsStatusAvailableTime, DayKeyOfADate) {
    // The key returned here is what available_time_minutes takes to find the day's limit. The
    // holiday test comes before the weekday, so a Saturday holiday uses the limit for "hol" and
    // not the one for "sat".
    EXPECT_EQ(core::available_time_day_key(SATURDAY, HolidaySet{}), "sat");
    EXPECT_EQ(core::available_time_day_key(SUNDAY, HolidaySet{}), "sun");
    EXPECT_EQ(core::available_time_day_key(MONDAY, HolidaySet{}), "mon");
    EXPECT_EQ(core::available_time_day_key(SATURDAY, holidays_of({SATURDAY})), "hol");
}

TEST(SettingsStatusAvailableTime, MinutesOfADayKey) {
    // Two kinds of bad text are treated differently. What cannot be read as a whole number, such
    // as "", "abc" or "1.5", falls back to 60. What can be read but is out of range is clamped to
    // 1 to 1439: "-5" gives 1 and "1440" gives 1439. The twenty-digit number belongs to the second
    // kind, so it must be clamped to 1439 and not fall back to 60.
    const struct {
        std::string text;
        long long expected;
    } cases[] = {
        {"60", 60},  {"", 60},    {"abc", 60},    {" 90 ", 90},   {"\u300090\u3000", 90},
        {"0", 1},    {"-5", 1},   {"1439", 1439}, {"1440", 1439}, {"99999999999999999999", 1439},
        {"1.5", 60}, {"+30", 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EditingModel settings;
        settings.available_time_minutes_by_day[7].set(c.text);  // hol
        EXPECT_EQ(core::available_time_minutes(settings, "hol"), c.expected);
    }
    EditingModel defaults;
    EXPECT_EQ(core::available_time_minutes(defaults, "sun"), 60);
    defaults.available_time_minutes_by_day[1].set("120");
    EXPECT_EQ(core::available_time_minutes(defaults, "mon"), 120);
    // A key that names no day gives the default of 60 and not an error; the 120 just set for
    // Monday has no influence on it.
    EXPECT_EQ(core::available_time_minutes(defaults, "xyz"), 60);
}

TEST(SettingsStatusAvailableTime, UsedMinutesFromTheUsageFile) {
    const Date today = ymd(2026, 7, 4);
    const struct {
        const char* name;
        // An absent value stands for a file that does not exist, as opposed to one that exists but
        // is empty. Both must give 0.
        std::optional<std::string> text;
        // The file holds seconds and the result is whole minutes, rounded down: 59 gives 0, 119.9
        // gives 1 and 3659 gives 60. Damaged text, wrong types and negative values give 0. A value
        // too large for long long is held at its maximum before the division, which is why 1e300
        // expects that maximum divided by 60.
        long long expected;
    } cases[] = {
        {"missing file", std::nullopt, 0},
        {"empty file", "", 0},
        {"59 seconds", R"({"version": 1, "dates": {"2026-07-04": 59}})", 0},
        {"60 seconds", R"({"version": 1, "dates": {"2026-07-04": 60}})", 1},
        {"3600 seconds", R"({"version": 1, "dates": {"2026-07-04": 3600}})", 60},
        {"3659 seconds", R"({"version": 1, "dates": {"2026-07-04": 3659}})", 60},
        {"fraction cut", R"({"dates": {"2026-07-04": 119.9}})", 1},
        {"negative", R"({"dates": {"2026-07-04": -600}})", 0},
        {"other dates only", R"({"dates": {"2026-07-03": 3600}})", 0},
        {"text entry that is a number", R"({"dates": {"2026-07-04": "120"}})", 2},
        {"text entry that is not", R"({"dates": {"2026-07-04": "abc"}})", 0},
        {"entry is an object", R"({"dates": {"2026-07-04": {"s": 600}}})", 0},
        {"entry is null", R"({"dates": {"2026-07-04": null}})", 0},
        {"dates not an object", R"({"dates": [3600]})", 0},
        {"no dates", R"({"version": 1})", 0},
        {"not an object", "[1, 2, 3]", 0},
        {"cut off", R"({"version": 1, "dates": {"2026-07-04": 36)", 0},
        {"not JSON", "\xff\xfe garbage", 0},
        {"huge", R"({"dates": {"2026-07-04": 1e300}})", 9223372036854775807LL / 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view only borrows the string inside the case table, which outlives the call. An
        // absent text must stay absent here and not turn into an empty view, or the missing-file
        // case would no longer be tested.
        const std::optional<std::string_view> text =
            c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
        EXPECT_EQ(core::used_minutes_today(text, today), c.expected);
    }
}

TEST(SettingsStatusAvailableTime, StatusText) {
    // With the limit off, both numbers are ignored and the text says that time is not measured.
    EXPECT_EQ(core::available_time_status_text(false, 30, 60), "上限なし（時間は計測しません）");
    EXPECT_EQ(core::available_time_status_text(true, 0, 60), "0分／60分");
    EXPECT_EQ(core::available_time_status_text(true, 75, 1439), "75分／1439分");
}

TEST(SettingsStatusAvailableTime, DefaultsShowNothingUsedOfSixty) {
    EditingModel settings;
    settings.available_time_enabled.set(true);
    const Date today = MONDAY;
    // The steps are chained here: the date gives the key "mon", the key gives the untouched
    // default of 60 minutes, and the 59 seconds recorded for that day round down to 0, so the last
    // line reads "0分／60分".
    const long long limit =
        core::available_time_minutes(settings, core::available_time_day_key(today, HolidaySet{}));
    const long long used =
        core::used_minutes_today(R"({"version": 1, "dates": {"2026-07-06": 59}})", today);
    EXPECT_EQ(core::available_time_status_text(true, used, limit), "0分／60分");
}

// ---- Holiday lines -----------------------------------------------------------------------

TEST(SettingsStatusHolidays, FileStatusFirstMatchingRowWins) {
    // The rows are ordered like the checks. The missing-file row carries a holiday for today,
    // which would be green on its own, to prove that the file is asked about first. After that
    // come an empty set, a holiday near enough, and the recommendation to update for whatever is
    // left.
    const Date today = MONDAY;
    const struct {
        const char* name;
        bool file_exists;
        HolidaySet holidays;
        std::string_view text;
        std::string_view color;
    } cases[] = {
        {"no file", false, holidays_of({today}),
         "祝日ファイルが見つかりません（更新または参照で選択してください）", "#c62828"},
        {"no dates",
         true,
         {},
         "祝日データを読み込めません（CSV形式を確認してください）",
         "#c62828"},
        {"holiday today", true, holidays_of({today}), "90日先まで祝日データあり", "#2e7d32"},
        {"holiday in 90 days", true, holidays_of({plus_days(today, 90)}),
         "90日先まで祝日データあり", "#2e7d32"},
        {"holiday in 91 days", true, holidays_of({plus_days(today, 91)}),
         "祝日ファイルの更新をおすすめします", "#b36b00"},
        {"only past holidays", true, holidays_of({plus_days(today, -1), ymd(2020, 1, 1)}),
         "祝日ファイルの更新をおすすめします", "#b36b00"},
    };
    // Near enough means from today up to and including day 90. Counted from Monday 2026-07-06, day
    // 90 is 10-04 and still green, while day 91 is 10-05 and gives the update hint. Past holidays
    // do not count, however many there are.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::holiday_status_text(c.file_exists, c.holidays, today), c.text);
        EXPECT_EQ(core::holiday_status_color(c.file_exists, c.holidays, today), c.color);
    }
}

TEST(SettingsStatusHolidays, TodaysDayType) {
    const HolidaySet none;
    const HolidaySet saturday_holiday = holidays_of({SATURDAY});
    const struct {
        const char* name;
        // This member is a reference, so a row does not copy its set; the two sets above have to
        // be declared before the table and live as long as it does.
        const HolidaySet& holidays;
        Date today;
        bool holiday;
        std::string_view text;
        std::string_view color;
    } cases[] = {
        {"Saturday holiday", saturday_holiday, SATURDAY, true, "祝日判定", "#b36b00"},
        {"Saturday", none, SATURDAY, false, "土曜判定", "#555555"},
        {"Sunday", none, SUNDAY, false, "日曜判定", "#555555"},
        {"Monday", none, MONDAY, false, "平日判定", "#555555"},
        {"Friday", none, ymd(2026, 7, 3), false, "平日判定", "#555555"},
        {"the day after a holiday", saturday_holiday, SUNDAY, false, "日曜判定", "#555555"},
    };
    // The flag, the text and the colour must agree on one decision: a holiday is amber, while
    // Saturday, Sunday and a working day share one grey and differ only in the text. The holiday
    // is tested first, so a Saturday holiday is not reported as a Saturday.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::is_today_holiday(c.holidays, c.today), c.holiday);
        EXPECT_EQ(core::today_holiday_text(c.holidays, c.today), c.text);
        EXPECT_EQ(core::today_holiday_color(c.holidays, c.today), c.color);
    }
}

TEST(SettingsStatusHolidays, CountAndYears) {
    HolidaySet holidays;
    EXPECT_EQ(core::holiday_count_text(holidays), "登録件数：0日分");
    EXPECT_EQ(core::holiday_year_text(holidays), "対象年：祝日データなし");

    // Text that is not a date is still kept as an entry: it raises the count to 1 but has no year,
    // so the year line goes on saying that there is no data.
    holidays.add(std::string("not a date"));
    EXPECT_EQ(core::holiday_count_text(holidays), "登録件数：1日分");
    EXPECT_EQ(core::holiday_year_text(holidays), "対象年：祝日データなし");

    // The later year is added first to show that the range is made of the smallest and largest
    // year and not of the first and last entry.
    holidays.add(ymd(2027, 1, 1));
    holidays.add(ymd(1955, 1, 1));
    holidays.add(ymd(2027, 1, 1));  // a repeat counts
    // The four are the unreadable entry, 1955-01-01 and 2027-01-01 twice.
    EXPECT_EQ(core::holiday_count_text(holidays), "登録件数：4日分");
    EXPECT_EQ(core::holiday_year_text(holidays), "対象年：1955年 - 2027年");
}

// ---- Dirty indicator ---------------------------------------------------------------------

TEST(SettingsStatus, DirtyIndicator) {
    // The two colours are those of the overall status: amber as for "未保存あり" and green as for
    // "監視準備中".
    const core::DirtyIndicator changed = core::dirty_indicator_state(true);
    EXPECT_EQ(changed.text, "⚠ 未保存の変更があります");
    EXPECT_EQ(changed.color, "#b36b00");
    const core::DirtyIndicator saved = core::dirty_indicator_state(false);
    EXPECT_EQ(saved.text, "✓ 設定は保存済みです");
    EXPECT_EQ(saved.color, "#2e7d32");
}

// ---- Key-stroke checks -------------------------------------------------------------------

TEST(SettingsValidators, KeyStrokeChecks) {
    // Forty digits do not fit any built-in integer type. The checks have to refuse such a paste as
    // too large, not let it overflow into a value that happens to be in range.
    const std::string long_paste(40, '1');
    const struct {
        std::string proposed;
        // These checks see a field while it is being typed, so they are looser than the checks of
        // a save. Empty text passes everywhere, or a field could not be cleared. The countdown
        // takes 0 to 4 although its minimum is 5, because "1" has to be possible on the way to
        // "15".
        bool hour, minute, available, countdown, grace;
    } cases[] = {
        // text, then accepted by: hour, minute, available time, countdown, login grace
        {"", true, true, true, true, true},
        {"0", true, true, false, true, false},
        {"1", true, true, true, true, true},
        {"5", true, true, true, true, true},
        {"07", true, true, true, true, true},
        {"23", true, true, true, true, true},
        {"24", false, true, true, true, true},
        {"59", false, true, true, true, true},
        {"60", false, false, true, true, true},
        {"123", false, false, true, true, true},
        {"300", false, false, true, true, true},
        {"301", false, false, true, false, false},
        {"1000", false, false, true, false, false},
        {"1439", false, false, true, false, false},
        {"1440", false, false, false, false, false},
        {"0300", false, false, true, false, true},  // length limits count leading zeros
        {"+5", true, true, true, true, true},
        {" 5", true, true, true, true, true},
        {"5 ", true, true, true, true, true},
        {"+05", false, false, true, true, true},  // sign counts toward the length
        {"  5", false, false, true, true, true},
        {"-0", true, true, false, true, false},
        {"-1", false, false, false, false, false},
        {"+", false, false, false, false, false},
        {" ", false, false, false, false, false},
        {"a", false, false, false, false, false},
        {"1a", false, false, false, false, false},
        {"5.0", false, false, false, false, false},
        {"1_0", false, false, false, false, false},
        {"0x1", false, false, false, false, false},
        {"\t5", true, true, true, true, true},           // a tab is a blank too
        {"\u30005", false, false, false, false, false},  // the ideographic space is not
        {"５", false, false, false, false, false},       // full-width: the entries narrow it first
        {long_paste, false, false, false, false, false},
        {"000000000000000000000000000000001", false, false, true, false, true},
    };
    // The limits shown by the rows are: hour up to 23 and minute up to 59 with at most two
    // characters, available time 1 to 1439, countdown 0 to 300 with at most three characters, and
    // login grace 1 to 300. Available time and grace have no length limit, so thirty-two zeros and
    // a 1 pass there as 1, while "0300" is a valid grace but too long for the countdown.
    for (const auto& c : cases) {
        // The quotes make blanks and the empty text visible in a failure message.
        SCOPED_TRACE("\"" + c.proposed + "\"");
        EXPECT_EQ(core::validate_time_input_hour(c.proposed), c.hour);
        EXPECT_EQ(core::validate_time_input_minute(c.proposed), c.minute);
        EXPECT_EQ(core::validate_available_time_input(c.proposed), c.available);
        EXPECT_EQ(core::validate_countdown_input(c.proposed), c.countdown);
        EXPECT_EQ(core::validate_login_grace_seconds_input(c.proposed), c.grace);
    }
}

TEST(SettingsValidators, TheEndOfAWindowMayBeMidnight) {
    // An end hour of 24 is accepted only while the minute is zero or empty, since 24:00 is the
    // last instant of the day and 24:30 does not exist. With any other hour the minute does not
    // matter: "23" beside "30" passes. The limit of two characters still holds, so "024" is
    // refused.
    const struct {
        std::string proposed, other;
        bool accepted;
    } hours[] = {
        // end hour typed, end minute as it stands
        {"24", "00", true},  {"24", "0", true},    {"24", "", true},
        {"24", "30", false}, {"25", "00", false},  {"23", "30", true},
        {"", "30", true},    {"024", "00", false}, {"2", "59", true},
    };
    for (const auto& c : hours) {
        SCOPED_TRACE("hour \"" + c.proposed + "\" minute \"" + c.other + "\"");
        EXPECT_EQ(core::validate_end_hour_input(c.proposed, c.other), c.accepted);
        // Only the end takes 24.
        EXPECT_EQ(core::validate_time_input_hour(c.proposed), c.proposed != "24" && c.accepted);
    }
    // This is the same rule seen from the other field. Both checks are needed because either field
    // may be changed last: with 24 standing, minute "30" is refused, and with 30 standing, hour
    // "24" is refused. To go from 23:30 to 24:00 the minute has to be cleared or set to zero
    // first. An empty hour leaves the ordinary range of 0 to 59.
    const struct {
        std::string proposed, other;
        bool accepted;
    } minutes[] = {
        // end minute typed, end hour as it stands
        {"0", "24", true},   {"00", "24", true}, {"", "24", true}, {"1", "24", false},
        {"30", "24", false}, {"30", "23", true}, {"59", "", true}, {"60", "23", false},
    };
    for (const auto& c : minutes) {
        SCOPED_TRACE("minute \"" + c.proposed + "\" hour \"" + c.other + "\"");
        EXPECT_EQ(core::validate_end_minute_input(c.proposed, c.other), c.accepted);
    }
}

// ---- Checks of a save --------------------------------------------------------------------

TEST(SettingsValidators, LoginGraceSecondsCountOnlyWhileTheGraceIsOn) {
    // While the grace is off the text is not read, so even "abc" does not block a save. While it
    // is on, the number must be 1 to 300 with blanks around it allowed, and the empty text that
    // the key-stroke check lets through is refused.
    const struct {
        bool enabled;
        std::string text;
        bool valid;
    } cases[] = {
        {false, "", true},    {false, "abc", true}, {false, "60", true}, {true, "", false},
        {true, "abc", false}, {true, "0", false},   {true, "1", true},   {true, "300", true},
        {true, "301", false}, {true, " 30 ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.enabled) + " \"" + c.text + "\"");
        EXPECT_EQ(core::login_grace_seconds_valid(c.enabled, c.text), c.valid);
    }
    EXPECT_EQ(core::LOGIN_GRACE_SECONDS_ERROR_TEXT, "猶予期間は1〜300秒で入力してください。");
}

TEST(SettingsValidators, CountdownSeconds) {
    // Here the lower limit of 5 is enforced: "0", "4" and the empty text pass while typing but not
    // at a save. Both ends of the range, 5 and 300, are valid.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", false},    {"0", false},   {"4", false},   {"5", true},  {"15", true},  {"300", true},
        {"301", false}, {"abc", false}, {" 60 ", true}, {"+5", true}, {"-5", false}, {"5.5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::countdown_seconds_valid(c.text), c.valid);
    }
    EXPECT_EQ(core::COUNTDOWN_SECONDS_ERROR_TEXT,
              "カウントダウン終了までの秒数は5〜300秒で入力してください。");
}

TEST(SettingsValidators, CustomAction) {
    // The target matters only for the action "custom"; for the other actions an empty or blank
    // target is fine.
    EXPECT_TRUE(core::custom_action_valid("lock", ""));
    EXPECT_TRUE(core::custom_action_valid("sleep", "   "));
    EXPECT_TRUE(core::custom_action_valid("custom", "notepad.exe"));
    EXPECT_TRUE(core::custom_action_valid("custom", "  notepad.exe  "));
    EXPECT_FALSE(core::custom_action_valid("custom", ""));
    // Blank is judged after trimming, and the ideographic space is trimmed like a tab, so a target
    // made only of such characters counts as missing.
    EXPECT_FALSE(core::custom_action_valid("custom", " \t\u3000 "));
    EXPECT_EQ(core::CUSTOM_ACTION_ERROR_TEXT,
              "指定動作で実行するファイルまたはコマンドを設定してください。");
}

TEST(SettingsValidators, AvailableTimeFirstFailingDay) {
    EditingModel settings;
    // Off: the fields are not looked at.
    settings.available_time_minutes_by_day[0].set("");
    EXPECT_EQ(core::first_invalid_available_time_day(settings), std::nullopt);

    // The empty text set for day 0 above stays in place; switching the limit on is the only
    // change, and it alone makes that day fail.
    settings.available_time_enabled.set(true);
    EXPECT_EQ(core::first_invalid_available_time_day(settings), 0u);

    // A save is stricter than available_time_minutes, which reads the same fields: that function
    // turns "0" into 1, "1440" into 1439 and "" into 60, while here all three are refused.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"1", true},     {"1439", true}, {" 90 ", true}, {"\u300090", true}, {"0", false},
        {"1440", false}, {"", false},    {"abc", false}, {"-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EditingModel s;
        s.available_time_enabled.set(true);
        s.available_time_minutes_by_day[3].set(c.text);  // wed
        EXPECT_EQ(core::first_invalid_available_time_day(s),
                  c.valid ? std::nullopt : std::optional<size_t>(3));
    }

    // Only the first failing day is reported.
    EditingModel two_bad;
    two_bad.available_time_enabled.set(true);
    // The later day is set first to show that the answer follows the index of the day, not the
    // order in which the fields were changed.
    two_bad.available_time_minutes_by_day[7].set("0");
    two_bad.available_time_minutes_by_day[2].set("1440");
    EXPECT_EQ(core::first_invalid_available_time_day(two_bad), 2u);

    // The index returned by first_invalid_available_time_day chooses the day's name in the
    // message: 0 gives "日" and 7, the holiday entry, gives "祝".
    EXPECT_EQ(core::available_time_error_text(0),
              "日の利用可能時間は1〜1439分で入力してください。\n"
              "24時間使える設定にする場合は、この設定を無効にしてください。");
    EXPECT_EQ(core::available_time_error_text(7),
              "祝の利用可能時間は1〜1439分で入力してください。\n"
              "24時間使える設定にする場合は、この設定を無効にしてください。");
}

TEST(SettingsValidators, RuleTimes) {
    const struct {
        const char* name;
        std::string sh, sm, eh, em;
        // Readable means only that all four fields are whole numbers. The range is not looked at
        // here, so 25:99 passes, and so does "-0". One empty or blank field is enough to fail the
        // rule.
        bool readable;
    } cases[] = {
        {"ordinary", "22", "00", "05", "00", true},
        {"as typed", "7", "5", "0", "0", true},
        {"out of range passes", "25", "99", "05", "00", true},
        {"sign and blanks", "+7", " 5", "-0", "00", true},
        {"start minute emptied", "22", "", "05", "00", false},
        {"end hour emptied", "22", "00", "", "00", false},
        {"only blanks", "22", "00", "05", " ", false},
        {"letters", "22", "00", "05", "ab", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuleEditingRecord rule;
        rule.start_hour_var.set(c.sh);
        rule.start_minute_var.set(c.sm);
        rule.end_hour_var.set(c.eh);
        rule.end_minute_var.set(c.em);
        EXPECT_EQ(core::rule_times_readable(rule), c.readable);
    }

    EditingModel settings;
    EXPECT_EQ(core::first_rule_with_unreadable_time(settings), std::nullopt);
    add_rule(settings, "22", "00");
    add_rule(settings, "22", "", {"all"}, false);  // disabled rules are checked too
    add_rule(settings, "", "00");
    // The index counts from zero, so the second rule is 1. The third rule is unreadable too, which
    // shows that the search stops at the first one.
    EXPECT_EQ(core::first_rule_with_unreadable_time(settings), 1u);
    // The message takes a finished label from the caller and does not count itself; index 1
    // corresponds to the label "ルール 2".
    EXPECT_EQ(core::rule_time_error_text("ルール 2"),
              "ルール設定に不正な時刻入力があります: ルール 2");
}

TEST(SettingsValidators, AWindowThatStartsAndEndsAtOnceIsFound) {
    EditingModel settings;
    // No rules means nothing to report, and the result is an absent value, which differs from
    // index 0.
    EXPECT_EQ(core::first_rule_with_empty_window(settings), std::nullopt);
    add_rule(settings, "22", "00");
    add_rule(settings, "00", "00").end_hour_var.set("24");  // the whole day is fine
    add_rule(settings, "5", "0", {"all"}, false);           // 5:0 is 05:00: empty, even disabled
    add_rule(settings, "05", "00");
    // The times are compared as numbers, so "5", "0" equals "05", "00" although the texts differ.
    // The disabled rule at index 2 is reported before the enabled one at index 3, unlike in
    // count_enabled_rules, which leaves disabled rules out.
    EXPECT_EQ(core::first_rule_with_empty_window(settings), 2u);
    EXPECT_EQ(core::empty_window_error_text("ルール 3"),
              "開始時刻と終了時刻が同じルールは制限されません: ルール 3\n"
              "1日中制限する場合は、開始を00:00、終了を24:00にしてください。");
}

// ---- Summaries and labels ----------------------------------------------------------------

TEST(CustomActionSummary, TableOfCases) {
    // The limit is 58 characters after the prefix. A text of 58 is shown whole; at 59 it is cut to
    // 55 plus three dots, which makes 58 again.
    const std::string target_58(58, 'a');
    const std::string target_59(59, 'b');
    // The last five letters differ from the rest, so a cut at the wrong place would show up in the
    // result.
    const std::string target_60 = std::string(55, 'c') + "DEFGH";
    std::string japanese_60;
    for (int i = 0; i < 60; ++i) {
        // Each of these letters takes three bytes in UTF-8. The first 55 are the ones that must
        // survive the cut, and the different letter after them shows if one too many is kept.
        // Counting bytes instead of characters would cut far too early, possibly inside a letter.
        japanese_60 += (i < 55 ? "あ" : "ん");
    }
    std::string japanese_55;
    for (int i = 0; i < 55; ++i) {
        japanese_55 += "あ";
    }
    const struct {
        const char* name;
        // Target and arguments are trimmed, joined by two blanks and measured together. With a
        // target of 50, six characters of arguments make 50 + 2 + 6 = 58 and fit; seven make 59,
        // so 55 are kept, which leaves "123" of the arguments before the dots.
        std::string target, arguments, expected;
    } cases[] = {
        {"no target", "", "x", "実行するファイルまたはコマンドが未設定です"},
        {"blank target", " \u3000 ", "", "実行するファイルまたはコマンドが未設定です"},
        {"target alone", "notepad.exe", "", "設定：notepad.exe"},
        {"trimmed", "  notepad.exe ", " \t", "設定：notepad.exe"},
        {"with arguments", "notepad.exe", " C:\\memo.txt ", "設定：notepad.exe  C:\\memo.txt"},
        {"58 characters whole", target_58, "", "設定：" + target_58},
        {"59 characters cut", target_59, "", "設定：" + std::string(55, 'b') + "..."},
        {"60 characters cut", target_60, "", "設定：" + std::string(55, 'c') + "..."},
        {"arguments count toward the length", std::string(50, 'd'), "123456",
         "設定：" + std::string(50, 'd') + "  123456"},
        {"arguments cut", std::string(50, 'd'), "1234567",
         "設定：" + std::string(50, 'd') + "  123..."},
        {"Japanese 58 characters whole", japanese_60.substr(0, 58 * 3), "",
         "設定：" + japanese_60.substr(0, 58 * 3)},
        {"Japanese cut by characters", japanese_60, "", "設定：" + japanese_55 + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::custom_action_summary_text(c.target, c.arguments), c.expected);
    }
    // A cut summary is 58 characters after the prefix.
    EXPECT_EQ(core::character_count(core::custom_action_summary_text(japanese_60, "")), 3u + 58u);
}

TEST(SettingsStatus, TestCountdownActionLabels) {
    EXPECT_EQ(core::test_countdown_action_label("lock"), "PCをロック");
    EXPECT_EQ(core::test_countdown_action_label("sleep"), "スリープ");
    EXPECT_EQ(core::test_countdown_action_label("shutdown"), "シャットダウン");
    EXPECT_EQ(core::test_countdown_action_label("custom"), "指定動作を実行");
    // Names that are not known get a general word instead of an empty label. The comparison is
    // exact, so "Lock" with a capital letter is unknown as well.
    EXPECT_EQ(core::test_countdown_action_label(""), "アクション");
    EXPECT_EQ(core::test_countdown_action_label("Lock"), "アクション");
}
