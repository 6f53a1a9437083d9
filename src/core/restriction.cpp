/*
 * Judges stored rules against a moment and names the restriction that applies, if any.
 * get_restriction_reason first has get_matching_rule_contexts reduce the rules to windows and keep
 * those in force; the available-time limit is consulted only when none is. A rule list that is not
 * an array counts as having no rules.
 */
#include "core/restriction.h"

#include <optional>

#include "core/conversions.h"
#include "core/day_keys.h"
#include "core/rule_window.h"

namespace core {

bool is_rule_active(const Json& rule) {
    if (!rule.is_object()) {
        return false;
    }
    // Files written before the flag existed meant every rule to apply.
    const auto found = rule.find("active");
    // A flag that is present but unreadable counts as off, unlike a missing one.
    return found == rule.end() || to_flag(*found).value_or(false);
}

bool has_monitoring_conditions(bool available_time_enabled, const Json& rules) {
    if (available_time_enabled) {
        return true;
    }
    if (!rules.is_array()) {
        return false;
    }
    for (const Json& rule : rules) {
        if (is_rule_active(rule)) {
            return true;
        }
    }
    return false;
}

bool is_day_selected_for_rule(const Json& rule, Date date, const HolidaySet& holidays) {
    const auto days = rule.find("days");
    if (days == rule.end() || !days->is_object()) {
        return false;
    }
    // A holiday on a Monday looks up "hol" only, so selecting just "mon" does not cover it.
    const auto flag = days->find(day_key(date, holidays));
    return flag != days->end() && to_flag(*flag).value_or(false);
}

std::vector<MatchRecord> get_matching_rule_contexts(const Json& rules, LocalDateTime now,
                                                    const HolidaySet& holidays) {
    std::vector<MatchRecord> matches;
    if (!rules.is_array()) {
        return matches;
    }
    for (size_t index = 0; index < rules.size(); ++index) {
        const Json& rule = rules[index];
        // A rule whose times cannot be read is skipped.
        const std::optional<RuleWindow> window = rule_window(rule);
        if (!window) {
            continue;
        }
        if (const std::optional<Date> rule_date = window_in_force(*window, now, holidays)) {
            // The date can be yesterday's: 22:00 to 06:00 seen at 01:00 belongs to the evening
            // before. The pointer refers into the caller's array, which must outlive its use.
            matches.push_back({index, &rule, *rule_date});
        }
    }
    return matches;
}

std::string_view get_restriction_reason(const Json& rules, LocalDateTime now,
                                        const HolidaySet& holidays,
                                        const std::function<bool()>& available_time_limit_reached) {
    if (!get_matching_rule_contexts(rules, now, holidays).empty()) {
        return RESTRICTION_REASON_RULE;
    }
    // Calling an empty std::function throws, so it is tested first.
    if (available_time_limit_reached && available_time_limit_reached()) {
        return RESTRICTION_REASON_AVAILABLE_TIME;
    }
    return {};
}

}  // namespace core
