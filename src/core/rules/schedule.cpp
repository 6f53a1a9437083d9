/*
 * Answers from one reading of the settings whether a restriction applies, when the next begins and
 * when the present one ends, and words the answers for display. The constructor turns the rules
 * into windows once; the queries combine these with the day's budget limit, while the holiday set
 * and the time used come from the caller. next_restriction goes through next_rule_start, which
 * writes the memo, so threads sharing a Schedule need a lock around both. The text functions keep
 * no state.
 */
#include "core/rules/schedule.h"

#include <algorithm>

#include "core/base/conversions.h"
#include "core/base/text.h"
#include "core/rules/day_keys.h"
#include "core/rules/restriction.h"

namespace core {

long long budget_limit_minutes(const std::array<long long, 8>& minutes_by_day, Date date,
                               const HolidaySet& holidays) {
    const auto index = day_key_index(day_key(date, holidays));
    if (!index) {
        return DEFAULT_AVAILABLE_TIME_MINUTES;
    }
    // Clamping on every read means a stored 0 still gives 1 minute and a stored 2000 gives 1439.
    return clamp_number(minutes_by_day[*index], MIN_AVAILABLE_TIME_MINUTES,
                        MAX_AVAILABLE_TIME_MINUTES);
}

Schedule::Schedule(const Settings& settings)
    : budget_enabled_(settings.available_time_enabled),
      budget_minutes_(settings.available_time_minutes_by_day) {
    rules_.reserve(settings.rules.size());
    for (const Rule& rule : settings.rules) {
        // An unreadable rule leaves no entry, so positions in rules_ need not match those in
        // settings.rules.
        if (const std::optional<RuleWindow> window = rule.window()) {
            rules_.push_back(*window);
        }
    }
}

bool Schedule::rule_in_force(LocalDateTime now, const HolidaySet& holidays) const {
    return std::any_of(rules_.begin(), rules_.end(), [&](const RuleWindow& rule) {
        return window_in_force(rule, now, holidays).has_value();
    });
}

std::string_view Schedule::restriction_reason(LocalDateTime now, const HolidaySet& holidays,
                                              const std::function<bool()>& budget_used_up) const {
    if (rule_in_force(now, holidays)) {
        return RESTRICTION_REASON_RULE;
    }
    // budget_enabled_ is not consulted here, so the callback has to answer false while the budget
    // is off.
    if (budget_used_up && budget_used_up()) {
        return RESTRICTION_REASON_AVAILABLE_TIME;
    }
    return {};
}

long long Schedule::budget_limit_minutes(Date date, const HolidaySet& holidays) const {
    return core::budget_limit_minutes(budget_minutes_, date, holidays);
}

std::optional<long long> Schedule::budget_seconds_left(LocalDateTime now,
                                                       long long used_seconds_today,
                                                       const HolidaySet& holidays) const {
    if (!budget_enabled_) {
        return std::nullopt;
    }
    // A negative count is taken as 0 and an overrun ends at 0: with a limit of 60 minutes and 4000
    // seconds used, 3600 - 4000 becomes 0.
    return std::max(
        0LL, budget_limit_minutes(now.date(), holidays) * 60 - std::max(0LL, used_seconds_today));
}

std::optional<LocalDateTime> Schedule::next_rule_start(LocalDateTime now,
                                                       const HolidaySet& holidays) {
    // No rule starts between the last scan's moment and its answer, so the answer holds for every
    // moment in between; with no answer, it holds for the rest of that day's scan.
    if (memo_ && memo_->holidays_revision == holidays.revision() && memo_->asked <= now &&
        (memo_->answer ? now < *memo_->answer : now.date() == memo_->asked.date())) {
        // With 10:00 asked and 15:00 answered, the memo serves 14:59 but not 15:00, because a
        // start must lie strictly after now.
        return memo_->answer;
    }
    // The memo needs no check of rules_: only the constructor fills them, and assigning another
    // Schedule replaces rules and memo together.
    memo_ = NextStartMemo{now, holidays.revision(), core::next_rule_start(rules_, holidays, now)};
    return memo_->answer;
}

std::optional<Upcoming> Schedule::next_restriction(const ScheduleMoment& moment,
                                                   const HolidaySet& holidays) {
    const LocalDateTime now = moment.now;
    const long long used = std::max(0LL, moment.used_seconds_today);
    // Use equal to the limit already restricts: 60 minutes are gone at 3600 seconds, not at 3601.
    const auto restricted_at = [&](LocalDateTime at, long long used_then) {
        return rule_in_force(at, holidays) ||
               (budget_enabled_ && used_then >= budget_limit_minutes(at.date(), holidays) * 60);
    };
    // The first restriction from `from` on, when the PC is in use all the time.
    const auto first_from = [&](LocalDateTime from, long long used_then) {
        std::optional<Upcoming> best;
        // This finds only starts after `from`, so a window already in force there goes unseen.
        // That is why after_pause tries restricted_at first.
        if (const auto start = next_rule_start(from, holidays)) {
            best = Upcoming{*start, UpcomingCause::Rule};
        }
        if (budget_enabled_) {
            const long long left =
                std::max(0LL, budget_limit_minutes(from.date(), holidays) * 60 - used_then);
            // At 23:30 with 45 minutes left this gives 00:15 tomorrow, which the date test below
            // drops, leaving the rule start if there is one. On a tie the rule start stays.
            const LocalDateTime runs_out = from.plus_seconds(static_cast<double>(left));
            // A budget that lasts into the next day is replaced by that day's.
            if (runs_out.date() == from.date() && (!best || runs_out < best->at)) {
                best = Upcoming{runs_out, UpcomingCause::Budget};
            }
        }
        return best;
    };
    // A pause ends into a restriction, or the first restriction after it. The permission counts
    // nothing; the snooze counts its time as used (on the day it ends).
    const auto after_pause = [&](LocalDateTime until, UpcomingCause cause, bool counted) {
        // A pause that ends on a later date meets a fresh budget, so today's use is not carried
        // over.
        long long used_then = until.date() == now.date() ? used : 0;
        if (counted) {
            const LocalDateTime counted_from =
                until.date() == now.date() ? now : LocalDateTime::start_of(until.date());
            // For a snooze from 23:50 to 00:10 only the 600 seconds after midnight count, since
            // the earlier ones belong to the previous day's budget.
            used_then += static_cast<long long>(seconds_between(counted_from, until));
        }
        if (restricted_at(until, used_then)) {
            return std::optional<Upcoming>(Upcoming{until, cause});
        }
        return first_from(until, used_then);
    };
    // The permission is looked at before the snooze: while both run, only the permission's end
    // decides. One that has already ended falls through.
    if (moment.permission_until && now < *moment.permission_until) {
        return after_pause(*moment.permission_until, UpcomingCause::PermissionEnds, false);
    }
    if (moment.snooze_until && now < *moment.snooze_until) {
        return after_pause(*moment.snooze_until, UpcomingCause::SnoozeEnds, true);
    }
    return first_from(now, used);
}

std::string schedule_time_text(LocalDateTime at, LocalDateTime now) {
    std::string time = hour_minute_text(at);
    const Date date = at.date();
    if (date == now.date()) {
        return time;
    }
    return month_day_text(date) + " " + time;
}

std::string dated_time_text(LocalDateTime at, LocalDateTime now) {
    // A date in another year says which, or a file or a clock far ahead would read as this
    // year's.
    const Date date = at.date();
    if (date.year() != now.date().year()) {
        return std::to_string(static_cast<int>(date.year())) + "/" + month_day_text(date) + " " +
               hour_minute_text(at);
    }
    return schedule_time_text(at, now);
}

// The first moment tried is the next whole minute: 10:15:30 gains 30 seconds, and 10:15:00 gains a
// full 60, so the answer is later than `now` in both cases.
std::optional<LocalDateTime> Schedule::restriction_end(LocalDateTime now,
                                                       const HolidaySet& holidays,
                                                       bool budget_used_up_now) const {
    // Rules begin and end on whole minutes, and the budget at midnight: minute steps find the
    // end exactly.
    const LocalDateTime first =
        now.plus_seconds(60.0 - now.second() - static_cast<double>(now.microsecond()) / 1e6);
    const Date today = now.date();
    constexpr long long WEEK_MINUTES = 7 * 24 * 60;
    for (long long step = 0; step <= WEEK_MINUTES; ++step) {
        const LocalDateTime at = first.plus_minutes(step);
        // From midnight on the flag is false, so only rule windows can prolong the restriction
        // into the following days.
        const bool budget = budget_used_up_now && at.date() == today;
        if (restriction_reason(at, holidays, [budget] { return budget; }).empty()) {
            return at;
        }
    }
    return std::nullopt;
}

CoverText cover_text(std::string_view reason, std::optional<LocalDateTime> until,
                     LocalDateTime now) {
    CoverText text;
    // These literals must stay equal to the RESTRICTION_REASON constants; a reason that matches
    // neither gets the general sentence.
    if (reason == "rule") {
        text.reason = "利用制限の時間です";
    } else if (reason == "available_time") {
        text.reason = "今日の利用可能時間を使い切りました";
    } else {
        text.reason = "利用制限の対象となりました";
    }
    text.until = until ? dated_time_text(*until, now) + "まで利用できません"
                       : std::string("制限の終わる時刻は決まっていません");
    return text;
}

long long minutes_until(LocalDateTime now, LocalDateTime at) {
    const double seconds = seconds_between(now, at);
    if (seconds <= 0) {
        return 0;
    }
    // Adding 59 before the integer division rounds up: 61 seconds give 120 / 60 = 2, while 60 give
    // 119 / 60 = 1.
    return (static_cast<long long>(seconds) + 59) / 60;
}

std::string upcoming_notice_text(const Upcoming& upcoming, long long minutes, LocalDateTime now) {
    const std::string n = std::to_string(minutes);
    // There is no default, so a compiler can warn when a new cause lacks its sentence; a value
    // outside the enumerators yields an empty text.
    switch (upcoming.cause) {
        case UpcomingCause::Rule:
            return "あと" + n + "分で利用制限の時間です（" + dated_time_text(upcoming.at, now) +
                   "から）";
        case UpcomingCause::Budget:
            return "今日の利用可能時間は残り" + n + "分です";
        case UpcomingCause::PermissionEnds:
            return "一時的な利用許可は残り" + n + "分で終わります";
        case UpcomingCause::SnoozeEnds:
            return "制限の一時停止は残り" + n + "分で終わります";
    }
    return {};
}

std::vector<std::string> time_left_lines(const TimeLeft& time_left) {
    std::vector<std::string> lines;
    // A used-up budget and a disabled one read differently: 0 seconds show 0 minutes, nothing
    // shows no limit. Seconds round up, so 1 second left still shows 1 minute.
    lines.push_back("今日の残り時間：" +
                    (time_left.budget_seconds_left
                         ? std::to_string((*time_left.budget_seconds_left + 59) / 60) + "分"
                         : std::string("上限なし")));
    lines.push_back("次の制限：" +
                    (time_left.next_restriction
                         ? dated_time_text(*time_left.next_restriction, time_left.now)
                         : std::string("--:--")));
    // A permission that has ended adds no line, so the list holds two or three lines.
    if (time_left.permission_until && time_left.now < *time_left.permission_until) {
        lines.push_back("一時許可：" + dated_time_text(*time_left.permission_until, time_left.now) +
                        "まで");
    }
    return lines;
}

}  // namespace core
