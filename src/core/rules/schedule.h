// The restrictions as a schedule: whether one applies now and why, when the next one begins, and
// how much of today's budget is left. The monitor's check, its notices and its tray icon, and the
// settings application's sidebar all ask this one place, so none of them can tell another story.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/datetime.h"
#include "core/rules/holidays.h"
#include "core/rules/rule_window.h"
#include "core/rules/settings.h"

namespace core {

// Why the next restriction begins.
enum class UpcomingCause {
    Rule,            // a rule window starts
    Budget,          // the day's budget is used up, if the PC stays in use
    PermissionEnds,  // the temporary permission ends while a restriction would apply
    SnoozeEnds,      // the pause for the settings application ends while one would apply
};

struct Upcoming {
    LocalDateTime at;
    UpcomingCause cause = UpcomingCause::Rule;
    auto operator<=>(const Upcoming&) const = default;
};

// What the monitor knows beside the settings at one moment.
struct ScheduleMoment {
    LocalDateTime now;
    long long used_seconds_today = 0;  // the budget's count for now's date
    std::optional<LocalDateTime> permission_until;
    std::optional<LocalDateTime> snooze_until;
};

// Today's budget in minutes, clamped to 1..1439; `minutes_by_day` in the order of
// AVAILABLE_TIME_DAY_KEYS.
long long budget_limit_minutes(const std::array<long long, 8>& minutes_by_day, Date date,
                               const HolidaySet& holidays);

// The rules and the budget of one settings file, read once when the file changes.
class Schedule {
public:
    Schedule() = default;
    // A rule whose times cannot be read never restricts.
    explicit Schedule(const Settings& settings);

    bool budget_enabled() const { return budget_enabled_; }
    std::span<const RuleWindow> rules() const { return rules_; }

    // Whether a rule window is in force at `now` (Kivo's matching: the day that selects it).
    bool rule_in_force(LocalDateTime now, const HolidaySet& holidays) const;
    // Whether time in use at `now` uses up the budget: the budget is on and no window is in force.
    bool budget_counts(LocalDateTime now, const HolidaySet& holidays) const {
        return budget_enabled_ && !rule_in_force(now, holidays);
    }
    // "rule", "available_time" or empty; a rule window always wins, and the budget is asked only
    // when no window is in force.
    std::string_view restriction_reason(LocalDateTime now, const HolidaySet& holidays,
                                        const std::function<bool()>& budget_used_up) const;
    long long budget_limit_minutes(Date date, const HolidaySet& holidays) const;
    // Seconds of the budget left on now's date, at least 0; nothing with the budget off.
    std::optional<long long> budget_seconds_left(LocalDateTime now, long long used_seconds_today,
                                                 const HolidaySet& holidays) const;
    // The earliest rule start strictly after `now`. Worked out over the whole scan only when the
    // rules, the holiday set or the day change, or the clock went back or passed the last answer.
    std::optional<LocalDateTime> next_rule_start(LocalDateTime now, const HolidaySet& holidays);
    // When the next restriction begins, none applying at `moment.now`: with a temporary
    // permission or the snooze, their end if a restriction would then apply, else the first
    // restriction after it; otherwise the earlier of the next rule start and the moment the
    // budget runs out, if the PC stays in use (time inside a window is not counted, and a
    // budget that would last past midnight starts afresh).
    std::optional<Upcoming> next_restriction(const ScheduleMoment& moment,
                                             const HolidaySet& holidays);
    // The first whole minute after `now` at which no restriction applies, looked for up to a
    // week ahead; nothing when every minute of that week is restricted. A budget used up now
    // stays used up until midnight, when the next day's budget begins unused.
    std::optional<LocalDateTime> restriction_end(LocalDateTime now, const HolidaySet& holidays,
                                                 bool budget_used_up_now) const;

private:
    std::vector<RuleWindow> rules_;
    bool budget_enabled_ = false;
    std::array<long long, 8> budget_minutes_{};
    // The last full scan: its moment, its holiday set and its answer.
    struct NextStartMemo {
        LocalDateTime asked;
        unsigned long long holidays_revision = 0;
        std::optional<LocalDateTime> answer;
    };
    std::optional<NextStartMemo> memo_;
};

// ---- Texts ------------------------------------------------------------------------------

// "HH:MM" on now's date, "M/D HH:MM" on another.
std::string schedule_time_text(LocalDateTime at, LocalDateTime now);
// The same, with the year when it is not now's: Kivo's tray, notices and cover, and the history's
// permission records.
std::string dated_time_text(LocalDateTime at, LocalDateTime now);
// Whole minutes from `now` until `at`, rounded up; 0 when `at` is not later.
long long minutes_until(LocalDateTime now, LocalDateTime at);

// The lines the cover shows while the lock cannot be had: why the PC is not usable now and
// until when ("rule", "available_time" or another reason; `until` as restriction_end answers).
struct CoverText {
    std::string reason;
    std::string until;
};
CoverText cover_text(std::string_view reason, std::optional<LocalDateTime> until,
                     LocalDateTime now);

// The notice of a restriction `minutes` ahead, in the child's words.
std::string upcoming_notice_text(const Upcoming& upcoming, long long minutes, LocalDateTime now);

// The lines of the monitor's tray icon: the budget left today, the next restriction and, while
// one runs, the end of the temporary permission.
struct TimeLeft {
    LocalDateTime now;
    std::optional<long long> budget_seconds_left;  // nothing: the budget is off
    std::optional<LocalDateTime> next_restriction;
    std::optional<LocalDateTime> permission_until;
};
std::vector<std::string> time_left_lines(const TimeLeft& time_left);

}  // namespace core
