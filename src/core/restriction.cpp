#include "core/restriction.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/conversions.h"
#include "core/day_keys.h"

namespace core {
namespace {

// Minutes since midnight of a "HH:MM" text: exactly two parts, each a whole number. No range
// test: "24:00" gives 1440 and so reaches to midnight.
std::optional<long long> minute_of_day(const Json& rule, std::string_view key) {
    const auto found = rule.find(key);
    if (found == rule.end() || !found->is_string()) {
        return std::nullopt;
    }
    const std::string& text = found->get_ref<const std::string&>();
    const size_t colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
        return std::nullopt;
    }
    const auto hours = text_to_whole_number(std::string_view(text).substr(0, colon));
    const auto minutes = text_to_whole_number(std::string_view(text).substr(colon + 1));
    if (!hours || !minutes) {
        return std::nullopt;
    }
    // Bounded so that absurd numbers cannot overflow; they never match a real minute anyway.
    const auto bound = [](long long v) { return std::clamp(v, -100'000'000LL, 100'000'000LL); };
    return bound(*hours) * 60 + bound(*minutes);
}

}  // namespace

bool is_rule_active(const Json& rule) {
    if (!rule.is_object()) {
        return false;
    }
    const auto found = rule.find("active");
    return found != rule.end() && to_flag(*found).value_or(false);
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
    const auto flag = days->find(day_key(date, holidays));
    return flag != days->end() && to_flag(*flag).value_or(false);
}

std::vector<MatchRecord> get_matching_rule_contexts(const Json& rules, LocalDateTime now,
                                                    const HolidaySet& holidays) {
    std::vector<MatchRecord> matches;
    if (!rules.is_array()) {
        return matches;
    }
    const long long current = now.hour() * 60LL + now.minute();
    const Date today = now.date();
    for (size_t index = 0; index < rules.size(); ++index) {
        const Json& rule = rules[index];
        if (!is_rule_active(rule)) {
            continue;
        }
        const auto start = minute_of_day(rule, "start_time");
        const auto end = minute_of_day(rule, "end_time");
        if (!start || !end) {
            continue;
        }
        if (*start <= *end) {
            // [start, end) within the day; start == end is an empty window, not a whole day.
            if (*start <= current && current < *end &&
                is_day_selected_for_rule(rule, today, holidays)) {
                matches.push_back({index, &rule, today});
            }
            continue;
        }
        // Over midnight: [start, 24:00) on the rule date and [00:00, end) the day after, which
        // is governed by the previous day's selection and holiday status.
        if (current >= *start && is_day_selected_for_rule(rule, today, holidays)) {
            matches.push_back({index, &rule, today});
        } else if (current < *end) {
            const Date yesterday = previous_day(today);
            if (is_day_selected_for_rule(rule, yesterday, holidays)) {
                matches.push_back({index, &rule, yesterday});
            }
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
    if (available_time_limit_reached && available_time_limit_reached()) {
        return RESTRICTION_REASON_AVAILABLE_TIME;
    }
    return {};
}

}  // namespace core
