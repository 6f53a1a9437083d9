/*
 * Holds the seconds used per date as JSON and offers the steps on it: parse, drop old dates, read
 * a count, add to it, and turn it back into text. Values stay raw JSON until used_seconds
 * interprets them, and book_seconds builds on that reading, so an unusable value is replaced by a
 * proper number.
 */
#include "core/files/usage.h"

#include <cmath>
#include <limits>

#include "core/base/conversions.h"
#include "core/base/text.h"

namespace core {

UsageState read_usage_state(std::string_view file_text) {
    UsageState state;
    if (json_nested_deeper_than(file_text, MAX_JSON_NESTING_DEPTH)) {
        return state;
    }
    Json data = Json::parse(file_text, nullptr, false);
    if (data.is_discarded() || !data.is_object()) {
        return state;
    }
    const auto dates = data.find("dates");
    if (dates == data.end() || !dates->is_object()) {
        return state;
    }
    // Only flat members are kept: a date's value is a number as written by us, or something
    // that is dropped at the next write anyway.
    for (auto& [key, value] : dates->items()) {
        if (!value.is_structured()) {
            state.dates[key] = value;
        }
    }
    return state;
}

std::string usage_state_text(const UsageState& state) {
    Json data = Json::object();
    data["version"] = 1;
    data["dates"] = state.dates;
    return json_file_text(data, 2);
}

void cleanup_usage(UsageState& state, Date today) {
    // For 2027-01-08 this is 2027-01-01: that date stays and 2026-12-31 goes. The text comparison
    // below works because year, month and day come in that order with fixed widths.
    const std::string keep_from =
        date_text(Date(std::chrono::local_days(today) - std::chrono::days(USAGE_RETENTION_DAYS)));
    Json kept = Json::object();
    for (auto& [key, value] : state.dates.items()) {
        if (key >= keep_from) {
            kept[key] = value;
        }
    }
    state.dates = std::move(kept);
}

long long used_seconds(const UsageState& state, const std::string& date) {
    const auto found = state.dates.find(date);
    if (found == state.dates.end()) {
        return 0;
    }
    return std::max(0LL, to_whole_number(*found).value_or(0));
}

void book_seconds(UsageState& state, const std::string& date, double elapsed_seconds) {
    const long long used = used_seconds(state, date);
    // 59.9 books 59. Since floor rounds downwards, -0.5 would take a second away, so pass no
    // negative interval.
    const auto whole = static_cast<long long>(std::floor(elapsed_seconds));
    // used is at least 0, so this cannot overflow. With room for 10 and 30 to add, the count stops
    // at the maximum.
    const long long room = std::numeric_limits<long long>::max() - used;
    state.dates[date] = whole > room ? std::numeric_limits<long long>::max() : used + whole;
}

}  // namespace core
