/*
 * Recorded history is turned into what a parent reads: a chart of seven days, a list of events,
 * single event lines, Kivo's status and spelled-out durations. The week tests pass a history, a
 * moment taken as now, a schedule and a holiday set to core::history_week, then compare the days
 * and lines it returns. The status tests go from a heartbeat and a clock reading through
 * core::monitor_status to its short line and its sentence. The moments are fixed, nearly all in
 * December 2026, so no result depends on the day the tests run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/parent/history_report.h"
#include "support/temp_folder.h"

using core::Heartbeat;
using core::HistoryChartDay;
using core::LocalDateTime;
using core::MonitorActivity;

namespace {

// Fixes the year and month, so the cases below differ only by day and time; 2026-12-16, the usual
// today, is a Wednesday.
LocalDateTime dec(int day, int hour, int minute, int second = 0) {
    return LocalDateTime::from_parts(2026, 12, day, hour, minute, second);
}

core::Date dec_date(int day) {
    return dec(day, 0, 0).date();
}

// Reads the stored week with the nine-hour offset that the expected local times assume. A reading
// problem fails the calling test but does not stop it, so later mismatches in that test may only
// follow from this one.
core::History fixture_week() {
    const core::HistoryReading read = core::read_history(
        testing_support::read_bytes(std::filesystem::path(ORMELIN_FIXTURES) / "history-week.json"),
        std::chrono::hours(9));
    EXPECT_EQ(read.problem, "");
    return read.history;
}

// Weekdays 120 minutes, Saturday 180, Sunday 240, holidays 200.
core::Schedule budget_schedule(bool enabled) {
    core::Settings settings;
    // The minutes are filled in either way, so with `enabled` false a missing budget is the work
    // of this switch and not of empty minutes.
    settings.available_time_enabled = enabled;
    // sun, mon, tue, wed, thu, fri, sat, hol
    settings.available_time_minutes_by_day = {240, 120, 120, 120, 120, 120, 180, 200};
    return core::Schedule(settings);
}

TEST(HistoryReport, TheWeeksChartFromAFixture) {
    core::HolidaySet holidays;
    holidays.add("2026-12-14");
    // Now is 12/16, so the chart runs from 12/10 to 12/16, today included. 12/12 is a Saturday
    // (180) and 12/13 a Sunday (240). 12/14 is a Monday, which would get 120 minutes without the
    // holiday added above.
    const core::HistoryWeek week =
        core::history_week(fixture_week(), dec(16, 20, 0), budget_schedule(true), holidays);
    // 12/9 lies before the week; 12/11 has no record; 59 seconds are no minute; 12/14 is a
    // holiday with the holiday's budget.
    const std::vector<HistoryChartDay> expected = {
        {dec_date(10), 60, 120, false},  {dec_date(11), 0, 120, false},
        {dec_date(12), 180, 180, false}, {dec_date(13), 0, 240, false},
        {dec_date(14), 121, 200, true},  {dec_date(15), 60, 120, false},
        {dec_date(16), 20, 120, false},
    };
    EXPECT_EQ(week.days, expected);
    // The fixture also has a record dated after today. That day gets no bar in the chart, but its
    // date is reported here.
    EXPECT_EQ(week.latest_day_ahead, dec_date(20));

    const core::HistoryWeek without_budget =
        core::history_week(fixture_week(), dec(16, 20, 0), budget_schedule(false), holidays);
    for (const HistoryChartDay& day : without_budget.days) {
        EXPECT_FALSE(day.budget_minutes) << core::date_text(day.date);
    }
}

// Gaps in the monitoring are sorted in among the recorded events. A gap's end shows its date only
// when it falls on another day: 12/15 23:50 to 12/16 01:15 is 85 minutes, told as 1時間25分, while
// 19:02 to 19:40 names the day once.
TEST(HistoryReport, TheWeeksEventsNewestFirstInTheParentsWords) {
    const core::HistoryWeek week = core::history_week(fixture_week(), dec(16, 20, 0),
                                                      budget_schedule(false), core::HolidaySet());
    std::vector<std::string> texts;
    std::vector<std::string> warnings;
    for (const core::HistoryLine& line : week.events) {
        texts.push_back(line.text);
        if (line.warning) {
            warnings.push_back(line.text);
        }
    }
    const std::vector<std::string> expected = {
        "12/20 10:00　利用可能時間を超え、カウントダウンを始めました",
        "12/16 07:06　翌日0時まで解除しました",
        "12/16 07:05　管理者メニューから設定を開きました",
        "12/16 07:00　管理者パスワードが削除されました",
        "監視が停止していました：12/15 23:50〜12/16 01:15（1時間25分）",
        "12/15 22:10　指定動作を実行できませんでした：起動できません  詳細",
        // One moment: the later record first.
        "12/15 22:00　スリープできませんでした（この環境では使えません）",
        "12/15 22:00　制限時間となり、カウントダウンを始めました",
        "12/15 08:00　設定ファイルがOrmelin以外で変更されました",
        "12/14 21:02　一時利用を許可しました（12/14 21:32まで）",
        "12/14 21:00　PCをロックしました",
        "12/14 21:00　制限時間となり、カウントダウンを始めました",
        "監視が停止していました：12/14 19:02〜19:40（38分）",
    };
    EXPECT_EQ(texts, expected);
    // Chosen by position, so a line added to or removed from `expected` shifts these indices. They
    // are the deleted password, the two gaps and the settings changed outside Ormelin; an action
    // that could not be run, or a sleep that failed, is no warning.
    const std::vector<std::string> expected_warnings = {expected[3], expected[4], expected[8],
                                                        expected[12]};
    EXPECT_EQ(warnings, expected_warnings);
}

TEST(HistoryReport, WhatOtherHandsDidIsToldInRed) {
    const LocalDateTime at = dec(16, 20, 0);
    // Makes one event stand for `count` like ones, the last of them at `last`. For edited settings
    // the text counts the others, so 3 gives ほか2件; for gaps it gives the full 150, and the range
    // ends at the event's own end, 23:40, not at `last`, 23:39.
    const auto merged = [&](core::HistoryEvent event, long long count, LocalDateTime last) {
        event.count = count;
        event.last = last;
        return event;
    };
    // The event's fifth value is a time whose role depends on the kind: a permission's end, the
    // time the clock was moved to, or a gap's end. An end on the same day is shown as a time
    // alone, one in another year with its year. Clock moves of a day or more drop the minutes: 25
    // hours 30 minutes becomes 1日1時間, and 60 days 5 minutes becomes 60日, while 90 minutes stays
    // 1時間30分.
    const struct {
        core::HistoryEvent event;
        const char* text;
        bool warning;
    } cases[] = {
        {{at, "permission_refused", {}, {}, LocalDateTime::from_parts(2099, 12, 31, 23, 59)},
         "12/16 20:00　一時許可のファイルが不正なため無視しました（2099/12/31 23:59まで）",
         true},
        {{at, "permission_ungranted", {}, {}, dec(16, 23, 0)},
         "12/16 20:00　一時許可のファイルがKivo以外で変更されました（23:00まで）",
         true},
        {{at, "clock_moved", "ahead", {}, at.plus_minutes(60 * 24 * 60 + 5)},
         "12/16 20:00　PCの時計が60日進められました",
         true},
        {{at, "clock_moved", "back", {}, at.plus_minutes(-(25 * 60 + 30))},
         "12/16 20:00　PCの時計が1日1時間戻されました",
         true},
        {{at, "clock_moved", "back", {}, at.plus_minutes(-90)},
         "12/16 20:00　PCの時計が1時間30分戻されました",
         true},
        {{at, "history_set_aside",
          "/home/k/.local/share/Ormelin/Ormelin_history.json.unreadable-"
          "2026-12-16T200000"},
         "12/16 "
         "20:00　読み込めない利用履歴を移し、新しい履歴を始めました（移した先：/home/k/.local/"
         "share/Ormelin/Ormelin_history.json.unreadable-2026-12-16T200000）",
         true},
        {{at, "history_deleted"}, "12/16 20:00　利用履歴が削除されていました", true},
        {{at, "history_rewritten"}, "12/16 20:00　利用履歴が書き換えられていました", true},
        {{at, "wrong_password", "7"}, "12/16 20:00　誤ったパスワードが7回入力されました", true},
        // What the service records when it keeps watch over a protected account's Kivo.
        {{at, "gap", "ended", {}, dec(16, 20, 3)},
         "監視が停止していました：12/16 20:00〜20:03（3分）（Kivoが終了されていました）", true},
        {{at, "gap", "not_started", {}, dec(16, 20, 1)},
         "監視が停止していました：12/16 20:00〜20:01（1分）（Kivoを起動できませんでした）", true},
        {{at, "kept_out", "lock"},
         "12/16 20:00　Kivoの起動を妨げるプログラムがありました（Kivo.lock）", true},
        {{at, "kept_out", "name"}, "12/16 20:00　Kivoの起動を妨げるプログラムがありました", true},
        {{at, "service_locked"},
         "12/16 20:00　Kivoが応答しないため、OrmelinサービスがPCをロックしました", true},
        {{at, "service_logged_out"},
         "12/16 20:00　Kivoが応答しないため、Ormelinサービスがログアウトさせました", true},
        // Past the day's bound, like events are one entry with their count.
        {merged({at, "gap", {}, {}, dec(16, 23, 40)}, 150, dec(16, 23, 39)),
         "監視が停止していました：12/16 20:00〜23:40の間に150回", true},
        {merged({at, "settings_edited"}, 3, dec(16, 21, 15)),
         "12/16 20:00　設定ファイルがOrmelin以外で変更されました（ほか2件、21:15まで）", true},
    };
    for (const auto& c : cases) {
        const core::HistoryLine line = core::history_line(c.event);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.warning, c.warning) << c.text;
    }
}

TEST(HistoryReport, ADayIsBoundedAndWhatWentUncountedIsSaid) {
    core::History history;
    core::HistoryDay& day = history.days["2026-12-15"];
    day.used_seconds = 9223372036854775807LL;  // a file made by hand
    day.omitted = 42;
    day.events.push_back({dec(15, 21, 0), "countdown", "rule"});
    const core::HistoryWeek week =
        core::history_week(history, dec(16, 20, 0), budget_schedule(false), core::HolidaySet());
    // Index 5 is 12/15 in a week that starts on 12/10. The largest 64-bit number of seconds has to
    // come out as one full day, 1440 minutes, without overflowing on the way.
    EXPECT_EQ(week.days[5].used_minutes, 24 * 60);
    ASSERT_EQ(week.events.size(), 2u);
    // The note on omitted events has a date but no time, and stands above that day's newest event.
    EXPECT_EQ(week.events[0].text, "12/15　ほか42件（1日の記録の上限を超えた分）");
    EXPECT_FALSE(week.events[0].warning);
    EXPECT_EQ(week.events[1].text, "12/15 21:00　制限時間となり、カウントダウンを始めました");
}

TEST(HistoryReport, AnEmptyHistoryIsAWeekOfNothing) {
    const core::HistoryWeek week = core::history_week(core::History{}, dec(16, 0, 0),
                                                      budget_schedule(true), core::HolidaySet());
    // Asserted rather than expected, because front() and back() on an empty vector are undefined.
    // Midnight exactly already belongs to the new day, so the week ends on 12/16.
    ASSERT_EQ(week.days.size(), 7u);
    EXPECT_EQ(week.days.front().date, dec_date(10));
    EXPECT_EQ(week.days.back().date, dec_date(16));
    EXPECT_TRUE(week.events.empty());
    EXPECT_FALSE(week.latest_day_ahead);
}

// The cases close in on the limit from both sides: a beat 2 minutes 30 seconds old still counts as
// running, one 3 minutes old does not. A beat marked as ended means stopped even when it is ten
// seconds old.
TEST(HistoryReport, WhetherTheMonitorRuns) {
    struct Case {
        const char* what;
        std::optional<Heartbeat> heartbeat;
        MonitorActivity state;
        const char* line;
        const char* sentence;
    };
    const LocalDateTime now = dec(16, 20, 0);
    const auto beat = [](LocalDateTime at, bool ended = false) {
        return Heartbeat{core::utc_of(at, std::chrono::hours(9)), "b", "s", ended};
    };
    // Only the offset varies; the UTC instant stays that of 20:00 at nine hours ahead, so each
    // reading is the same moment seen from another zone.
    const auto reading_in = [&](std::chrono::seconds offset) {
        core::ClockReading reading;
        reading.utc = core::utc_of(now, std::chrono::hours(9));
        reading.offset = offset;
        return reading;
    };
    const std::vector<Case> cases = {
        {"no history", std::nullopt, MonitorActivity::NoRecord, "Kivo：記録なし",
         "Kivo（監視）の動作記録はまだありません。"},
        {"a beat a minute ago", beat(dec(16, 19, 59)), MonitorActivity::Running, "Kivo：動作中",
         "Kivo（監視）は動作中です。"},
        {"two and a half minutes ago", beat(dec(16, 19, 57, 30)), MonitorActivity::Running,
         "Kivo：動作中", "Kivo（監視）は動作中です。"},
        {"three minutes ago", beat(dec(16, 19, 57)), MonitorActivity::Stopped, "Kivo：停止中",
         "Kivo（監視）は動作していません（最後の動作：19:57）。"},
        {"ended with its session", beat(dec(16, 19, 59, 50), true), MonitorActivity::Stopped,
         "Kivo：停止中", "Kivo（監視）は動作していません（最後の動作：19:59）。"},
        {"yesterday", beat(dec(15, 23, 5)), MonitorActivity::Stopped, "Kivo：停止中",
         "Kivo（監視）は動作していません（最後の動作：12/15 23:05）。"},
        // The clock was set back an hour a moment ago: the running monitor's next beat comes
        // within the minute, so a beat still an hour ahead is no running monitor.
        {"ahead of a clock set back", beat(dec(16, 21, 0)), MonitorActivity::Stopped,
         "Kivo：停止中", "Kivo（監視）は動作していません（最後の動作：21:00）。"},
        {"a moment ahead", beat(dec(16, 20, 1)), MonitorActivity::Running, "Kivo：動作中",
         "Kivo（監視）は動作中です。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const core::MonitorStatus status =
            core::monitor_status(c.heartbeat, reading_in(std::chrono::hours(9)));
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(core::monitor_status_line(status), c.line);
        // `now` is passed again because the sentence gives the date of the last beat only when it
        // was not today: 19:57, but 12/15 23:05.
        EXPECT_EQ(core::monitor_status_sentence(status, now), c.sentence);
    }
    // Another time zone moves neither the heartbeat nor the answer, only the time shown.
    const core::MonitorStatus in_utc =
        core::monitor_status(beat(dec(16, 19, 59)), reading_in(std::chrono::seconds(0)));
    // The beat is still one minute old; its 19:59 at nine hours ahead reads as 10:59 in UTC.
    EXPECT_EQ(in_utc.state, MonitorActivity::Running);
    EXPECT_EQ(in_utc.last_seen, dec(16, 10, 59));

    // A file that cannot be read tells nothing either way, and says so.
    const core::MonitorStatus unknown = core::monitor_status(
        core::HistoryReading{{}, "the file is larger than any history this program writes"},
        reading_in(std::chrono::hours(9)));
    // The problem text decides the answer. NoRecord would tell the parent that Kivo has left no
    // trace yet, which an unreadable file cannot show.
    EXPECT_EQ(unknown.state, MonitorActivity::Unreadable);
    EXPECT_EQ(core::monitor_status_line(unknown), "Kivo：不明");
    EXPECT_EQ(core::monitor_status_sentence(unknown, now),
              "Kivo（監視）が動作しているかどうか分かりません（利用履歴を読み込めません）。");
}

// Parts that are zero are left out, so 60 is 1時間 without minutes, and zero itself reads as less
// than a minute. Hours are not gathered into days here: 1440 minutes stay 24時間, unlike the clock
// moves above.
TEST(HistoryReport, Durations) {
    const std::vector<std::pair<long long, std::string>> cases = {
        {0, "1分未満"}, {1, "1分"},       {59, "59分"},
        {60, "1時間"},  {61, "1時間1分"}, {1440, "24時間"}};
    for (const auto& [minutes, text] : cases) {
        EXPECT_EQ(core::duration_text(minutes), text) << minutes;
    }
}

}  // namespace
