// The history as the parent reads it: the last seven days of use against the budget, what
// happened in them in plain words, and whether the monitor is running now.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/datetime.h"
#include "core/files/history.h"
#include "core/rules/holidays.h"
#include "core/rules/schedule.h"
#include "platform/platform.h"

namespace core {

inline constexpr int HISTORY_REPORT_DAYS = 7;

// The monitor writes its heartbeat once a minute; one this recent means it is running. Two and a
// half beats allow for a check held up by a slow disk or a busy PC.
inline constexpr double MONITOR_ALIVE_SECONDS = 150.0;

enum class MonitorActivity {
    NoRecord,    // no history yet
    Unreadable,  // a history that cannot be read: nobody can tell
    // A protected account's history is the service's, and no service answered: nobody can tell,
    // and the user's own file is no stand-in.
    Unreachable,
    Running,
    Stopped,
};

struct MonitorStatus {
    MonitorActivity state = MonitorActivity::NoRecord;
    std::optional<LocalDateTime> last_seen;  // the last heartbeat, when there is one
};

// A heartbeat from the last moments that did not say goodbye: running. A clock set back makes a
// heartbeat look ahead of now; the monitor writes a new one within a minute, so one still ahead
// after that belongs to a monitor that is no longer running.
MonitorStatus monitor_status(const std::optional<Heartbeat>& heartbeat, const ClockReading& now);
// The same of a reading of the file: one that cannot be read tells nothing either way.
MonitorStatus monitor_status(const HistoryReading& reading, const ClockReading& now);

// The sidebar's line: "Kivo：動作中" or "Kivo：停止中"; "Kivo：記録なし" without a record,
// "Kivo：不明" when the record cannot be read, "サービス未接続" when the service holding it does
// not answer.
std::string monitor_status_line(const MonitorStatus& status);
// The colour of both: green running, red stopped, grey without a record, amber when unknown.
std::string_view monitor_status_color(const MonitorStatus& status);
// The history window's sentence, with the last sign of life when the monitor stopped.
std::string monitor_status_sentence(const MonitorStatus& status, LocalDateTime now);

struct HistoryChartDay {
    Date date;
    long long used_minutes = 0;
    std::optional<long long> budget_minutes;  // nothing: the budget is off
    bool holiday = false;
    bool operator==(const HistoryChartDay&) const = default;
};

struct HistoryLine {
    LocalDateTime at;
    std::string text;
    bool warning = false;  // a time unwatched or a change by other hands: shown in red
    bool operator==(const HistoryLine&) const = default;
};

struct HistoryWeek {
    std::vector<HistoryChartDay> days;  // HISTORY_REPORT_DAYS, the oldest first, today last
    std::vector<HistoryLine> events;    // the newest first
    // The latest day after today that holds records: the clock was set back since.
    std::optional<Date> latest_day_ahead;
};

// The week up to `now`'s date. The budget line is the day's budget under `schedule`, the one set
// now (the history keeps no budget of its own). Records of days after today are listed too.
HistoryWeek history_week(const History& history, LocalDateTime now, const Schedule& schedule,
                         const HolidaySet& holidays);

// One event in the parent's words, after its moment ("12/14 21:00  …"); the gap as
// "監視が停止していました：12/14 19:02〜19:40（38分）".
HistoryLine history_line(const HistoryEvent& event);

// What the history window says when the file cannot be shown; the file is left for the monitor,
// which moves it aside and begins a new one at its next start.
inline constexpr std::string_view HISTORY_UNREADABLE_TEXT =
    "利用履歴のファイルを読み込めませんでした。Kivoが次に起動したときに新しい履歴を始めます。";
// What the history window says when the service that holds a protected account's history does
// not answer; the window reads again when it is opened or refreshed.
inline constexpr std::string_view HISTORY_UNREACHABLE_TEXT =
    "Ormelinサービスに接続できないため、利用履歴を表示できません。しばらくしてからもう一度開いてく"
    "ださい。";
// What it says when the service answered but could not give the history.
inline constexpr std::string_view HISTORY_SERVICE_REFUSED_TEXT =
    "Ormelinサービスが利用履歴を読み込めませんでした。";
// What a bar counts against what the budget counts.
inline constexpr std::string_view HISTORY_BAR_AND_BUDGET_TEXT =
    "※棒はルールの時間帯や一時許可中の利用も含みます。利用可能時間はルール外の利用だけを数えます。";
// Said when the history holds days after today.
std::string clock_set_back_text(Date latest_day_ahead);

// "月" … "日" of a date, as the chart names its days.
std::string weekday_mark(Date date);
// "38分", "1時間5分", "2時間"; "1分未満" below a minute.
std::string duration_text(long long minutes);

}  // namespace core
