/*
 * Turns a recorded history, a clock reading and the current schedule into the lines, colours and
 * chart figures a parent sees. history_week walks the stored days twice, once for the bars and
 * once for the list, and sends each event through history_line, which handles stretches of time
 * itself and leaves the other kinds to event_words and merged_text. Apart from that,
 * monitor_status reduces a heartbeat to a state, which the line, colour and sentence functions
 * then put into words. Nothing here reads the clock or a file or keeps state between calls, so the
 * same inputs give the same texts.
 */
#include "core/parent/history_report.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/base/file_io.h"
#include "core/parent/settings_status.h"

namespace core {
namespace {

// The line for several gaps in history_line spells these words out itself, so a change of wording
// has to be made there too.
constexpr std::string_view GAP_WORDS = "監視が停止していました";
constexpr std::string_view SERVICE_UNREACHABLE_WORDS = "Ormelinサービスに接続できませんでした";

std::string moment_text(LocalDateTime at) {
    return month_day_text(at.date()) + " " + hour_minute_text(at);
}

// Line breaks of a system's error message would break the list apart.
std::string one_line(std::string text) {
    // Each break becomes one blank, so a CR LF pair leaves two.
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// "{what}：1/4 21:00〜21:30（30分）".
std::string span_text(std::string_view what, LocalDateTime from, LocalDateTime until) {
    // The minutes between the two times as shown, so that the sum reads true.
    const auto minute_of = [](LocalDateTime at) {
        return std::chrono::floor<std::chrono::minutes>(at.time_point());
    };
    // Both ends lose their seconds before the subtraction: 21:00:50 to 21:30:10 gives 30 minutes,
    // though only 29 minutes and 20 seconds passed. An end before the start counts as 0, which
    // duration_text words as less than a minute.
    const long long minutes = std::max<long long>(0, (minute_of(until) - minute_of(from)).count());
    // The end carries its own date only when the span crosses midnight.
    const std::string end =
        until.date() == from.date() ? hour_minute_text(until) : moment_text(until);
    return std::string(what) + "：" + moment_text(from) + "〜" + end + "（" +
           duration_text(minutes) + "）";
}

// "60日", "1日2時間", "3時間5分": how far a clock was moved.
std::string moved_text(long long seconds) {
    // 93,600 seconds are 1,560 minutes, so 1 day and 26 % 24 = 2 hours. From one day on the
    // minutes are dropped, and the hours too when they are 0. The caller passes the size of the
    // move without its sign.
    const long long minutes = seconds / 60;
    const long long days = minutes / (24 * 60);
    if (days == 0) {
        return duration_text(minutes);
    }
    const long long hours = minutes / 60 % 24;
    return std::to_string(days) + "日" + (hours > 0 ? std::to_string(hours) + "時間" : "");
}

// Picks the sentence by kind, then by detail or outcome where the kind uses them. The moment is
// not part of it; history_line puts that in front.
std::string event_words(const HistoryEvent& event) {
    const std::string_view kind = event.kind;
    if (kind == HISTORY_COUNTDOWN) {
        if (event.detail == "rule") {
            return "制限時間となり、カウントダウンを始めました";
        }
        if (event.detail == "available_time") {
            return "利用可能時間を超え、カウントダウンを始めました";
        }
        return "カウントダウンを始めました";
    }
    if (kind == HISTORY_LOCK) {
        // In the words of the countdown window ("{action}します").
        const std::string action(test_countdown_action_label(event.detail));
        // An event without an outcome reads as a success.
        if (event.outcome.empty() || event.outcome == "ok") {
            return action + "しました";
        }
        if (event.outcome == "refused") {
            return action + "できませんでした";
        }
        if (event.outcome == "unavailable") {
            return action + "できませんでした（この環境では使えません）";
        }
        // Any other outcome is shown as the error's own text, so it must be brought onto one line
        // first.
        return action + "できませんでした：" + one_line(event.outcome);
    }
    if (kind == HISTORY_PERMISSION) {
        if (event.detail == "until_midnight") {
            return "翌日0時まで解除しました";
        }
        return "一時利用を許可しました" +
               (event.until ? "（" + moment_text(*event.until) + "まで）" : std::string());
    }
    if (kind == HISTORY_SETTINGS_OPENED) {
        return "管理者メニューから設定を開きました";
    }
    if (kind == HISTORY_PASSWORD_SET) {
        return "管理者パスワードが設定されました";
    }
    if (kind == HISTORY_PASSWORD_REMOVED) {
        return "管理者パスワードが削除されました";
    }
    if (kind == HISTORY_SETTINGS_EDITED) {
        return "設定ファイルがOrmelin以外で変更されました";
    }
    // Shared by the two permission kinds below; without an end time it is empty and their
    // sentences stand alone.
    const std::string until =
        event.until ? "（" + dated_time_text(*event.until, event.at) + "まで）" : std::string();
    if (kind == HISTORY_PERMISSION_REFUSED) {
        return "一時許可のファイルが不正なため無視しました" + until;
    }
    if (kind == HISTORY_PERMISSION_UNGRANTED) {
        return "一時許可のファイルがKivo以外で変更されました" + until;
    }
    // The event's two times are the two ends of the jump, and the sign of their difference chooses
    // between forward and back. Without a second time the event falls through to the last return.
    if (kind == HISTORY_CLOCK_MOVED && event.until) {
        // Rounding comes before moved_text cuts to whole minutes: 3,599.6 seconds become 3,600 and
        // read as one hour, not as 59 minutes.
        const long long seconds =
            static_cast<long long>(std::llround(seconds_between(event.at, *event.until)));
        return "PCの時計が" + moved_text(std::llabs(seconds)) +
               (seconds >= 0 ? "進められました" : "戻されました");
    }
    if (kind == HISTORY_SET_ASIDE) {
        return "読み込めない利用履歴を移し、新しい履歴を始めました（移した先：" +
               one_line(event.detail) + "）";
    }
    if (kind == HISTORY_DELETED) {
        return "利用履歴が削除されていました";
    }
    if (kind == HISTORY_REWRITTEN) {
        return "利用履歴が書き換えられていました";
    }
    if (kind == HISTORY_ZONE_CHANGED) {
        return "PCのタイムゾーンが変更されました（UTC" + event.detail + "→UTC" + event.outcome +
               "）";
    }
    if (kind == HISTORY_WRONG_PASSWORD) {
        return "誤ったパスワードが" + event.detail + "回入力されました";
    }
    if (kind == HISTORY_SERVICE_LOCKED) {
        return "Kivoが応答しないため、OrmelinサービスがPCをロックしました";
    }
    if (kind == HISTORY_SERVICE_LOGGED_OUT) {
        return "Kivoが応答しないため、Ormelinサービスがログアウトさせました";
    }
    if (kind == HISTORY_KEPT_OUT) {
        return event.detail == "lock" ? "Kivoの起動を妨げるプログラムがありました（Kivo.lock）"
                                      : "Kivoの起動を妨げるプログラムがありました";
    }
    // A kind with no sentence of its own shows its raw name, so the event still gets a line.
    return std::string(kind);
}

// Like events merged past the day's bound: how many, up to when.
std::string merged_text(const HistoryEvent& event) {
    // The count includes the event already shown, so a count of 5 reads as 4 more. Without a last
    // time the event's own moment closes the span.
    if (event.count <= 1) {
        return {};
    }
    return "（ほか" + std::to_string(event.count - 1) + "件、" +
           hour_minute_text(event.last.value_or(event.at)) + "まで）";
}

}  // namespace

MonitorStatus monitor_status(const std::optional<Heartbeat>& heartbeat, const ClockReading& now) {
    if (!heartbeat) {
        return {};
    }
    // The age is taken in UTC, so a change of time zone does not alter it.
    const double age =
        std::chrono::duration<double>(
            now.utc - std::chrono::sys_time<std::chrono::microseconds>(heartbeat->at))
            .count();
    // A heartbeat marked as ended means stopped at once, however recent it is. The age counts in
    // both directions: 150 seconds ahead of now still passes, 151 does not.
    const bool alive = !heartbeat->ended && std::abs(age) <= MONITOR_ALIVE_SECONDS;
    // Shifted by the present offset to give wall-clock time, also when the heartbeat was written
    // under another one.
    const LocalDateTime seen(
        LocalDateTime::TimePoint((heartbeat->at + now.offset).time_since_epoch()));
    return {alive ? MonitorActivity::Running : MonitorActivity::Stopped, seen};
}

MonitorStatus monitor_status(const HistoryReading& reading, const ClockReading& now) {
    // Checked first, because an unreadable file must not pass for one without a heartbeat, which
    // would read as no record.
    if (!reading.problem.empty()) {
        return {MonitorActivity::Unreadable, std::nullopt};
    }
    return monitor_status(reading.history.heartbeat, now);
}

std::string monitor_status_line(const MonitorStatus& status) {
    // There is no default label, so a compiler that checks switches can point out a state added
    // later.
    switch (status.state) {
        case MonitorActivity::Running:
            return "Kivo：動作中";
        case MonitorActivity::Stopped:
            return "Kivo：停止中";
        case MonitorActivity::Unreadable:
            return "Kivo：不明";
        case MonitorActivity::Unreachable:
            return "サービス未接続";
        case MonitorActivity::NoRecord:
            break;
    }
    return "Kivo：記録なし";
}

std::string_view monitor_status_color(const MonitorStatus& status) {
    switch (status.state) {
        case MonitorActivity::Running:
            return COLOR_GREEN;
        case MonitorActivity::Stopped:
            return COLOR_RED;
        case MonitorActivity::Unreadable:
        case MonitorActivity::Unreachable:
            return COLOR_AMBER;
        case MonitorActivity::NoRecord:
            break;
    }
    return COLOR_GREY;
}

std::string clock_set_back_text(Date latest_day_ahead) {
    return "今日より後の日付（" + month_day_text(latest_day_ahead) +
           "まで）の記録があります。PCの時計が戻された可能性があります。";
}

std::string monitor_status_sentence(const MonitorStatus& status, LocalDateTime now) {
    switch (status.state) {
        case MonitorActivity::Running:
            return "Kivo（監視）は動作中です。";
        case MonitorActivity::Stopped: {
            // Stopped needs a last_seen. monitor_status sets it whenever it gives that state, and
            // a status built by hand must do the same.
            const LocalDateTime seen = *status.last_seen;
            const std::string when =
                seen.date() == now.date() ? hour_minute_text(seen) : moment_text(seen);
            return "Kivo（監視）は動作していません（最後の動作：" + when + "）。";
        }
        case MonitorActivity::Unreadable:
            return "Kivo（監視）が動作しているかどうか分かりません（利用履歴を読み込めません）。";
        case MonitorActivity::Unreachable:
            return "Kivo（監視）が動作しているかどうか分かりません（Ormelinサービスに接続できません"
                   "）。";
        case MonitorActivity::NoRecord:
            break;
    }
    return "Kivo（監視）の動作記録はまだありません。";
}

std::string weekday_mark(Date date) {
    static constexpr const char* MARKS[] = {"月", "火", "水", "木", "金", "土", "日"};
    // The marks start with Monday, to match an index where Monday is 0.
    return MARKS[weekday_monday0(date)];
}

std::string duration_text(long long minutes) {
    if (minutes < 1) {
        return "1分未満";
    }
    if (minutes < 60) {
        return std::to_string(minutes) + "分";
    }
    const std::string hours = std::to_string(minutes / 60) + "時間";
    return minutes % 60 == 0 ? hours : hours + std::to_string(minutes % 60) + "分";
}

HistoryLine history_line(const HistoryEvent& event) {
    if (event.kind == HISTORY_GAP) {
        // A stretch without an end is shown as ending where it began.
        const LocalDateTime until = event.until.value_or(event.at);
        // Several gaps merged into one event get their outer bounds and their number, but no total
        // duration and no cause.
        if (event.count > 1) {
            return {event.at,
                    "監視が停止していました：" + moment_text(event.at) + "〜" +
                        hour_minute_text(until) + "の間に" + std::to_string(event.count) + "回",
                    true};
        }
        const std::string cause = event.detail == HISTORY_GAP_FROZEN ? "（Kivoが一時停止されていました）"
                                  : event.detail == HISTORY_GAP_ENDED ? "（Kivoが終了されていました）"
                                  : event.detail == HISTORY_GAP_NOT_STARTED
                                      ? "（Kivoを起動できませんでした）"
                                      : "";
        return {event.at, span_text(GAP_WORDS, event.at, until) + cause, true};
    }
    if (event.kind == HISTORY_SERVICE_UNREACHABLE) {
        return {event.at,
                span_text(SERVICE_UNREACHABLE_WORDS, event.at, event.until.value_or(event.at)),
                true};
    }
    return {event.at, moment_text(event.at) + "　" + event_words(event) + merged_text(event),
            is_warning_kind(event.kind)};
}

namespace {

HistoryLine omitted_line(Date date, long long omitted) {
    // After the day's last event, where the list, newest first, shows it first.
    return {LocalDateTime::start_of(date).plus_seconds(24 * 60 * 60 - 1),
            month_day_text(date) + "　ほか" + std::to_string(omitted) +
                "件（1日の記録の上限を超えた分）",
            false};
}

}  // namespace

HistoryWeek history_week(const History& history, LocalDateTime now, const Schedule& schedule,
                         const HolidaySet& holidays) {
    HistoryWeek week;
    const Date today = now.date();
    const std::chrono::sys_days last{today};
    // Today is one of the seven: for 10 January the first day is 4 January.
    const Date first{last - std::chrono::days{HISTORY_REPORT_DAYS - 1}};
    for (int offset = HISTORY_REPORT_DAYS - 1; offset >= 0; --offset) {
        HistoryChartDay day;
        day.date = Date{last - std::chrono::days{offset}};
        // A day without a record keeps its bar, with 0 minutes.
        if (const auto found = history.days.find(date_text(day.date));
            found != history.days.end()) {
            // The stored count is forced into the range of one day before it is divided, so a bad
            // value cannot stretch the chart. Part minutes are dropped: 5,430 seconds give 90.
            day.used_minutes =
                std::clamp<long long>(found->second.used_seconds, 0, HISTORY_DAY_SECONDS) / 60;
        }
        if (schedule.budget_enabled()) {
            day.budget_minutes = schedule.budget_limit_minutes(day.date, holidays);
        }
        day.holiday = holidays.contains(day.date);
        week.days.push_back(day);
    }
    // Days are kept by their date text, which sorts as the dates do.
    for (auto it = history.days.lower_bound(date_text(first)); it != history.days.end(); ++it) {
        for (const HistoryEvent& event : it->second.events) {
            week.events.push_back(history_line(event));
        }
        if (it->second.omitted > 0) {
            week.events.push_back(omitted_line(
                LocalDateTime::parse_iso(it->first + "T00:00:00")->date(), it->second.omitted));
        }
        // The days come in rising order, so the last one to pass this test is the latest.
        if (it->first > date_text(today)) {
            week.latest_day_ahead = LocalDateTime::parse_iso(it->first + "T00:00:00")->date();
        }
    }
    // In time order, events of one moment as they were recorded; then the newest first.
    std::stable_sort(week.events.begin(), week.events.end(),
                     [](const HistoryLine& a, const HistoryLine& b) { return a.at < b.at; });
    std::reverse(week.events.begin(), week.events.end());
    return week;
}

}  // namespace core
