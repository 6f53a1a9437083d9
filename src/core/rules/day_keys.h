// Day keys: a date's key is "hol" when it is a public holiday, else its weekday's key.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/base/datetime.h"

namespace core {

class HolidaySet;

// Stored and shown in this order.
inline constexpr std::array<std::string_view, 8> AVAILABLE_TIME_DAY_KEYS = {
    "sun", "mon", "tue", "wed", "thu", "fri", "sat", "hol"};
inline constexpr std::array<std::string_view, 8> AVAILABLE_TIME_DAY_LABELS = {
    "日", "月", "火", "水", "木", "金", "土", "祝"};
// Indexed by the weekday number, Monday 0.
inline constexpr std::array<std::string_view, 7> WEEKDAY_DAY_KEYS = {"mon", "tue", "wed", "thu",
                                                                     "fri", "sat", "sun"};

std::string_view day_key(Date date, const HolidaySet& holidays);

// Position of a key in AVAILABLE_TIME_DAY_KEYS.
std::optional<size_t> day_key_index(std::string_view key);

}  // namespace core
