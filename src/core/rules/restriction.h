// Whether the PC is restricted at a given moment, and why. Pure functions over the rules, the
// holiday set and a local date-time.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/datetime.h"
#include "core/rules/holidays.h"
#include "core/rules/settings.h"

namespace core {

inline constexpr std::string_view RESTRICTION_REASON_RULE = "rule";
inline constexpr std::string_view RESTRICTION_REASON_AVAILABLE_TIME = "available_time";

struct MatchRecord {
    size_t rule_index = 0;
    const Rule* rule = nullptr;
    Date rule_date;  // the date whose day selection put the window in force
};

// True when the budget is enabled or at least one rule is active, however broken its times.
bool has_monitoring_conditions(bool available_time_enabled, std::span<const Rule> rules);

// Holiday first: on a holiday only the "hol" flag counts, whatever the weekday flags say.
bool is_day_selected_for_rule(const Rule& rule, Date date, const HolidaySet& holidays);

// The rules whose window is in force at `now`, in rule order.
std::vector<MatchRecord> get_matching_rule_contexts(std::span<const Rule> rules,
                                                    LocalDateTime now, const HolidaySet& holidays);

// "rule", "available_time" or empty. A rule window always wins; the budget is asked only when
// no rule matches.
std::string_view get_restriction_reason(std::span<const Rule> rules, LocalDateTime now,
                                        const HolidaySet& holidays,
                                        const std::function<bool()>& available_time_limit_reached);

}  // namespace core
