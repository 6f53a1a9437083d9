/*
 * Reads loosely typed JSON values as whole numbers, flags or truth values without throwing for an
 * unsuitable type. Numbers beyond the range of long long are held at its ends, and input that is
 * no number gives nothing. to_flag builds on to_whole_number, which hands strings to
 * text_to_whole_number, whereas truth_value goes by emptiness and zero alone.
 */
#include "core/base/conversions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace core {
namespace {

constexpr long long kMax = std::numeric_limits<long long>::max();
constexpr long long kMin = std::numeric_limits<long long>::min();

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::optional<long long> text_to_whole_number(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A sign alone is no number. Blanks after the sign are not skipped, so "- 5" fails in the loop
    // below.
    if (text.empty()) {
        return std::nullopt;
    }
    long long value = 0;
    bool saturated = false;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Tests before multiplying, so value never overflows. At 922337203685477580 a further 7
        // still fits and gives kMax exactly, while an 8 saturates. The loop then goes on, because
        // a later character that is no digit must still reject the text.
        if (!saturated && value > (kMax - digit) / 10) {
            saturated = true;
        }
        if (!saturated) {
            value = value * 10 + digit;
        }
    }
    if (saturated) {
        // The lowest value also comes through here: its digits exceed kMax by one, so they
        // saturate, and kMin is the exact answer.
        return negative ? kMin : kMax;
    }
    return negative ? -value : value;
}

std::optional<long long> to_whole_number(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer:
            return value.get<long long>();
        case Json::value_t::number_unsigned: {
            const auto number = value.get<unsigned long long>();
            return number > static_cast<unsigned long long>(kMax) ? kMax
                                                                  : static_cast<long long>(number);
        }
        case Json::value_t::number_float: {
            // Drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
            const double number = std::trunc(value.get<double>());
            if (std::isnan(number)) {
                return std::nullopt;
            }
            // The limit lies a little below 2^63, so the cast further down stays in range.
            // Infinities end up here and in the next test.
            if (number >= 9.2e18) {
                return kMax;
            }
            if (number <= -9.2e18) {
                return kMin;
            }
            return static_cast<long long>(number);
        }
        case Json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case Json::value_t::string:
            return text_to_whole_number(value.get_ref<const std::string&>());
        default:
            return std::nullopt;
    }
}

bool truth_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<long long>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<unsigned long long>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        default:
            return true;
    }
}

// Differs from truth_value: the string "0" is false here but true there, 0.5 is cut to 0 and so is
// false here, and "abc" gives nothing instead of true.
std::optional<bool> to_flag(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    const auto number = to_whole_number(value);
    if (!number) {
        return std::nullopt;
    }
    return *number != 0;
}

// low must not be greater than high, or std::clamp has undefined behaviour.
long long clamp_number(long long value, long long low, long long high) {
    return std::clamp(value, low, high);
}

}  // namespace core
