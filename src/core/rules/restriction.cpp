/*
 * Matches rules against a local moment by turning each into its window and asking window_in_force
 * which date governs it. get_restriction_reason rests on get_matching_rule_contexts and turns to
 * the budget callback only when the match list is empty.
 */
#include "core/rules/restriction.h"

#include <algorithm>
#include <optional>

#include "core/rules/day_keys.h"
#include "core/rules/rule_window.h"

namespace core {

bool has_monitoring_conditions(bool available_time_enabled, std::span<const Rule> rules) {
    return available_time_enabled ||
           std::any_of(rules.begin(), rules.end(), [](const Rule& rule) { return rule.active; });
}

bool is_day_selected_for_rule(const Rule& rule, Date date, const HolidaySet& holidays) {
    const auto index = day_key_index(day_key(date, holidays));
    // A day key without an index counts as not selected.
    return index && rule.days[*index];
}

std::vector<MatchRecord> get_matching_rule_contexts(std::span<const Rule> rules,
                                                    LocalDateTime now, const HolidaySet& holidays) {
    std::vector<MatchRecord> matches;
    for (size_t index = 0; index < rules.size(); ++index) {
        const Rule& rule = rules[index];
        // A rule whose times cannot be read is skipped.
        const std::optional<RuleWindow> window = rule.window();
        if (!window) {
            continue;
        }
        if (const std::optional<Date> rule_date = window_in_force(*window, now, holidays)) {
            // The record points into the caller's span, so it must not outlive the rules. In a
            // 22:00 to 06:00 window at 01:00, rule_date is yesterday.
            matches.push_back({index, &rule, *rule_date});
        }
    }
    return matches;
}

std::string_view get_restriction_reason(std::span<const Rule> rules, LocalDateTime now,
                                        const HolidaySet& holidays,
                                        const std::function<bool()>& available_time_limit_reached) {
    if (!get_matching_rule_contexts(rules, now, holidays).empty()) {
        return RESTRICTION_REASON_RULE;
    }
    // Calling an empty std::function would throw, so it is tested first.
    if (available_time_limit_reached && available_time_limit_reached()) {
        return RESTRICTION_REASON_AVAILABLE_TIME;
    }
    return {};
}

}  // namespace core
