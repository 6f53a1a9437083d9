// The available-time usage file: seconds of unlocked use outside the rule windows, per
// calendar date. Only the monitor writes it; the settings application reads today's entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/datetime.h"
#include "core/base/json.h"

namespace core {

inline constexpr std::string_view AVAILABLE_TIME_USAGE_FILE = "Ormelin_available_time_usage.json";
// An interval longer than this counts nothing: the PC slept, or the program stalled.
inline constexpr double LONGEST_COUNTED_INTERVAL_SECONDS = 60.0;
inline constexpr int USAGE_RETENTION_DAYS = 7;

struct UsageState {
    // Date text -> seconds, in the order read and then added. Values are kept as read; a value
    // that is no whole number counts as 0 until the next counted interval replaces it.
    Json dates = Json::object();
};

// Never fails: a missing, unreadable or malformed file is version 1 with no dates.
UsageState read_usage_state(std::string_view file_text);

// The exact bytes: 2-space indent, CR LF, version 1 first, no final line break.
std::string usage_state_text(const UsageState& state);

// Keeps only the dates from seven days before today on (compared as text, so dates in the
// future stay).
void cleanup_usage(UsageState& state, Date today);

// Today's count as a whole number of seconds, at least 0; 0 when missing or unreadable.
long long used_seconds(const UsageState& state, const std::string& date_text);

// Books the whole seconds of an interval on a date (the fraction is dropped).
void book_seconds(UsageState& state, const std::string& date_text, double elapsed_seconds);

}  // namespace core
