#include "core/rules/rule_window.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/rules/day_keys.h"

namespace core {
namespace {

constexpr long long MINUTES_PER_DAY = 24 * 60;
constexpr size_t HOLIDAY_DAY_INDEX = 7;  // "hol" in AVAILABLE_TIME_DAY_KEYS
constexpr uint8_t HOLIDAY_BIT = 1U << HOLIDAY_DAY_INDEX;
constexpr long long MICROSECONDS_PER_MINUTE = 60LL * 1000 * 1000;

Date plus_days(Date date, int days) {
    return Date(std::chrono::sys_days(date) + std::chrono::days(days));
}

// Position in AVAILABLE_TIME_DAY_KEYS (sun first) of a weekday counted from Monday.
size_t weekday_day_index(int weekday_monday0) {
    return static_cast<size_t>((weekday_monday0 + 1) % 7);
}

size_t day_index_of(Date date, const HolidaySet& holidays) {
    return holidays.contains(date) ? HOLIDAY_DAY_INDEX
                                   : weekday_day_index(core::weekday_monday0(date));
}

// The day-key position of each day of the scan, worked out when a rule first asks about that
// day and then shared by all rules: the holiday lookup is the costly part of a step, and a long
// rule list asks about the same few dates over and over.
class ScanDays {
public:
    ScanDays(Date today, const HolidaySet& holidays)
        : today_(today), holidays_(holidays), today_weekday_(core::weekday_monday0(today)) {}

    size_t day_index(int offset) {
        while (known_ <= offset) {
            const bool holiday =
                !holidays_.empty() && holidays_.contains(plus_days(today_, known_));
            indexes_[static_cast<size_t>(known_)] = static_cast<uint8_t>(
                holiday ? HOLIDAY_DAY_INDEX : weekday_day_index((today_weekday_ + known_) % 7));
            ++known_;
        }
        return indexes_[static_cast<size_t>(offset)];
    }

    // Whether any day of the scan is a holiday.
    bool holiday_in_scan() {
        if (!holiday_in_scan_known_) {
            holiday_in_scan_ = holidays_.contains_between(
                today_, plus_days(today_, NEXT_RULE_START_SCAN_DAYS - 1));
            holiday_in_scan_known_ = true;
        }
        return holiday_in_scan_;
    }

private:
    Date today_;
    const HolidaySet& holidays_;
    int today_weekday_;
    int known_ = 0;
    bool holiday_in_scan_known_ = false;
    bool holiday_in_scan_ = false;
    std::array<uint8_t, NEXT_RULE_START_SCAN_DAYS> indexes_{};
};

}  // namespace

bool can_ever_match(const RuleWindow& rule) {
    if (!rule.active ||
        std::none_of(rule.days.begin(), rule.days.end(), [](bool d) { return d; })) {
        return false;
    }
    if (rule.start < rule.end) {
        // [start, end) must share a minute with [0, 1440).
        return rule.start < MINUTES_PER_DAY && rule.end > 0;
    }
    if (rule.start > rule.end) {
        // [start, 1440) on the rule date or [0, end) on the day after.
        return rule.start < MINUTES_PER_DAY || rule.end > 0;
    }
    return false;
}

std::optional<Date> window_in_force(const RuleWindow& rule, LocalDateTime now,
                                    const HolidaySet& holidays) {
    if (!rule.active) {
        return std::nullopt;
    }
    // Seconds are ignored: a window is in force from the first second of its start minute.
    const long long current = now.hour() * 60LL + now.minute();
    const Date today = now.date();
    const auto selects = [&](Date date) { return rule.days[day_index_of(date, holidays)]; };
    if (rule.start <= rule.end) {
        if (rule.start <= current && current < rule.end && selects(today)) {
            return today;
        }
        return std::nullopt;
    }
    // Over midnight: the part after midnight is governed by the previous day's selection and
    // holiday status, never by today's.
    if (current >= rule.start && selects(today)) {
        return today;
    }
    if (current < rule.end) {
        const Date yesterday = previous_day(today);
        if (selects(yesterday)) {
            return yesterday;
        }
    }
    return std::nullopt;
}

std::optional<LocalDateTime> next_rule_start(std::span<const RuleWindow> rules,
                                             const HolidaySet& holidays, LocalDateTime now) {
    const auto since_midnight =
        now.time_point() - std::chrono::floor<std::chrono::days>(now.time_point());
    const long long now_microseconds = since_midnight.count();
    const Date today = now.date();
    ScanDays days(today, holidays);

    // The earliest candidate as minutes from today's midnight.
    std::optional<long long> best;
    for (const RuleWindow& rule : rules) {
        // A start outside the day is never reached by the clock.
        if (!can_ever_match(rule) || rule.start < 0 || rule.start >= MINUTES_PER_DAY) {
            continue;
        }
        // Today's start counts only when it is strictly later than now (at second 0, so a rule
        // starting this very minute has already started); every later day's start is later.
        int offset = rule.start * MICROSECONDS_PER_MINUTE > now_microseconds ? 0 : 1;
        if (best && offset * MINUTES_PER_DAY + rule.start >= *best) {
            continue;  // cannot beat the candidate already found
        }
        uint8_t selected = 0;  // bit i: the day key at position i of AVAILABLE_TIME_DAY_KEYS
        for (size_t i = 0; i < rule.days.size(); ++i) {
            selected |= static_cast<uint8_t>(rule.days[i] ? 1U << i : 0U);
        }
        // A rule that selects only holidays when none falls within the scan would walk all 370
        // days for nothing.
        if (selected == HOLIDAY_BIT && !days.holiday_in_scan()) {
            continue;
        }
        for (; offset < NEXT_RULE_START_SCAN_DAYS; ++offset) {
            if (best && offset * MINUTES_PER_DAY + rule.start >= *best) {
                break;  // this rule cannot beat the candidate already found
            }
            if ((selected >> days.day_index(offset)) & 1U) {
                best = offset * MINUTES_PER_DAY + rule.start;
                break;
            }
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return LocalDateTime::start_of(today).plus_minutes(*best);
}

}  // namespace core
