// Where a rule's window stands in time: whether it is in force, whether it can ever be, and when
// it next begins. Every program comes to it through Rule::window, so none can disagree on it.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/base/datetime.h"
#include "core/rules/holidays.h"
#include "core/rules/settings.h"

namespace core {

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
