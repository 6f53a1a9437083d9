// How values read from the settings file are taken as numbers and truth values. The file is
// edited by hand at times, so every reader tolerates the types the writer never produces.
#pragma once

#include <optional>
#include <string_view>

#include "core/base/json.h"

namespace core {

// A JSON integer as is, a fraction truncated toward zero, true/false as 1/0, a text holding a
// decimal integer (optional sign, surrounding white space). Values beyond the 64-bit range
// saturate, which every caller then clamps. Anything else: nothing.
std::optional<long long> to_whole_number(const Json& value);
std::optional<long long> text_to_whole_number(std::string_view text);

// false for false, 0, "", [], {} and null; true for everything else.
bool truth_value(const Json& value);

// A JSON boolean, or a whole number that is true when not 0. Anything else: nothing.
std::optional<bool> to_flag(const Json& value);

long long clamp_number(long long value, long long low, long long high);

}  // namespace core
