#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/parent/history_report.h"
#include "support/temp_folder.h"

using core::Heartbeat;
using core::HistoryChartDay;
using core::LocalDateTime;
using core::MonitorState;

namespace {

LocalDateTime dec(int day, int hour, int minute, int second = 0) {
    return LocalDateTime::from_parts(2026, 12, day, hour, minute, second);
}

core::Date dec_date(int day) {
    return dec(day, 0, 0).date();
}

core::History fixture_week() {
    const core::HistoryReading read = core::read_history(
        testing_support::read_bytes(std::filesystem::path(ORMELIN_FIXTURES) / "history-week.json"));
    EXPECT_EQ(read.problem, "");
    return read.history;
}

// Weekdays 120 minutes, Saturday 180, Sunday 240, holidays 200.
core::Schedule budget_schedule(bool enabled) {
    core::Settings settings;
    settings.available_time_enabled = enabled;
    // sun, mon, tue, wed, thu, fri, sat, hol
    settings.available_time_minutes_by_day = {240, 120, 120, 120, 120, 120, 180, 200};
    return core::Schedule(settings);
}

TEST(HistoryReport, TheWeeksChartFromAFixture) {
    core::HolidaySet holidays;
    holidays.add("2026-12-14");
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
    EXPECT_EQ(week.latest_day_ahead, dec_date(20));

    const core::HistoryWeek without_budget =
        core::history_week(fixture_week(), dec(16, 20, 0), budget_schedule(false), holidays);
    for (const HistoryChartDay& day : without_budget.days) {
        EXPECT_FALSE(day.budget_minutes) << core::date_text(day.date);
    }
}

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
    const std::vector<std::string> expected_warnings = {expected[3], expected[4], expected[8],
                                                        expected[12]};
    EXPECT_EQ(warnings, expected_warnings);
}

TEST(HistoryReport, PermissionFilesThatTheMenuDidNotWriteAreToldInRed) {
    const LocalDateTime at = dec(16, 20, 0);
    const struct {
        std::string_view kind;
        LocalDateTime until;
        const char* text;
    } cases[] = {
        {core::HISTORY_PERMISSION_REFUSED, LocalDateTime::from_parts(2099, 12, 31, 23, 59),
         "12/16 20:00　一時許可のファイルが不正なため無視しました（2099/12/31 23:59まで）"},
        {core::HISTORY_PERMISSION_UNGRANTED, dec(16, 23, 0),
         "12/16 20:00　一時許可のファイルがKivo以外で変更されました（23:00まで）"},
    };
    for (const auto& c : cases) {
        const core::HistoryLine line =
            core::history_line({at, std::string(c.kind), {}, {}, c.until});
        EXPECT_EQ(line.text, c.text);
        EXPECT_TRUE(line.warning);
    }
}

TEST(HistoryReport, AnEmptyHistoryIsAWeekOfNothing) {
    const core::HistoryWeek week = core::history_week(core::History{}, dec(16, 0, 0),
                                                      budget_schedule(true), core::HolidaySet());
    ASSERT_EQ(week.days.size(), 7u);
    EXPECT_EQ(week.days.front().date, dec_date(10));
    EXPECT_EQ(week.days.back().date, dec_date(16));
    EXPECT_TRUE(week.events.empty());
    EXPECT_FALSE(week.latest_day_ahead);
}

TEST(HistoryReport, WhetherTheMonitorRuns) {
    struct Case {
        const char* what;
        std::optional<Heartbeat> heartbeat;
        MonitorState state;
        const char* line;
        const char* sentence;
    };
    const LocalDateTime now = dec(16, 20, 0);
    const auto beat = [](LocalDateTime at, bool ended = false) {
        return Heartbeat{at, "b", "s", ended};
    };
    const std::vector<Case> cases = {
        {"no history", std::nullopt, MonitorState::NoRecord, "Kivo：記録なし",
         "Kivo（監視）の動作記録はまだありません。"},
        {"a beat a minute ago", beat(dec(16, 19, 59)), MonitorState::Running, "Kivo：動作中",
         "Kivo（監視）は動作中です。"},
        {"two and a half minutes ago", beat(dec(16, 19, 57, 30)), MonitorState::Running,
         "Kivo：動作中", "Kivo（監視）は動作中です。"},
        {"three minutes ago", beat(dec(16, 19, 57)), MonitorState::Stopped, "Kivo：停止中",
         "Kivo（監視）は動作していません（最後の動作：19:57）。"},
        {"ended with its session", beat(dec(16, 19, 59, 50), true), MonitorState::Stopped,
         "Kivo：停止中", "Kivo（監視）は動作していません（最後の動作：19:59）。"},
        {"yesterday", beat(dec(15, 23, 5)), MonitorState::Stopped, "Kivo：停止中",
         "Kivo（監視）は動作していません（最後の動作：12/15 23:05）。"},
        // The clock was set back an hour a moment ago: the running monitor's next beat comes
        // within the minute, so a beat still an hour ahead is no running monitor.
        {"ahead of a clock set back", beat(dec(16, 21, 0)), MonitorState::Stopped, "Kivo：停止中",
         "Kivo（監視）は動作していません（最後の動作：21:00）。"},
        {"a moment ahead", beat(dec(16, 20, 1)), MonitorState::Running, "Kivo：動作中",
         "Kivo（監視）は動作中です。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const core::MonitorStatus status = core::monitor_status(c.heartbeat, now);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(core::monitor_status_line(status), c.line);
        EXPECT_EQ(core::monitor_status_sentence(status, now), c.sentence);
    }
}

TEST(HistoryReport, Durations) {
    const std::vector<std::pair<long long, std::string>> cases = {
        {0, "1分未満"}, {1, "1分"},       {59, "59分"},
        {60, "1時間"},  {61, "1時間1分"}, {1440, "24時間"}};
    for (const auto& [minutes, text] : cases) {
        EXPECT_EQ(core::duration_text(minutes), text) << minutes;
    }
}

}  // namespace
