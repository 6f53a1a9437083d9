// When a rule restricts, reduced to what decides it: whether it is switched on, its window in
// minutes of the day and the day keys it selects. The monitor's stored rules and the settings
// application's editing records both come down to this, so the two programs cannot disagree on
// whether a rule can ever apply or when it next begins.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/datetime.h"
#include "core/holidays.h"
#include "core/json.h"
#include "core/settings.h"

namespace core {

struct RuleWindow {
    bool active = false;
    // Minutes since midnight, as written; no range is imposed (24:00 is 1440, the end of the day).
    long long start = 0;
    long long end = 0;
    std::array<bool, 8> days{};  // in the order of AVAILABLE_TIME_DAY_KEYS
};

// A rule as stored in the settings file. Its times must each be "H:M" with two whole numbers;
// nothing when either cannot be read. A missing "active" counts as on: files written before the
// flag existed meant every rule to apply, and the settings application shows them so.
std::optional<RuleWindow> rule_window(const Json& rule);
// A rule as the settings application edits it, read as the file it would write; nothing while a
// time field is empty or no number, as the save then refuses it.
std::optional<RuleWindow> rule_window(const RuleEditingRecord& rule);

// Whether the rule is on, selects at least one day and its window holds at least one minute of
// a day. An equal start and end is an empty window, never a whole day.
bool can_ever_match(const RuleWindow& rule);

// The rule date whose selection puts the window in force at `now` (today, or yesterday for the
// part after midnight of a window that crosses it); nothing when the window is not in force.
std::optional<Date> window_in_force(const RuleWindow& rule, LocalDateTime now,
                                    const HolidaySet& holidays);

// How far ahead the next start of a rule is looked for: today and the 369 days after it.
inline constexpr int NEXT_RULE_START_SCAN_DAYS = 370;

// The earliest start of a rule that can ever match, strictly after `now` and within the scan:
// its start minute on a day the rule selects. A start within the current minute has already
// happened. Nothing when no rule starts within the scan.
std::optional<LocalDateTime> next_rule_start(std::span<const RuleWindow> rules,
                                             const HolidaySet& holidays, LocalDateTime now);

}  // namespace core
