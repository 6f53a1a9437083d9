/*
 * Pins down how loosely typed JSON values become whole numbers, truth values and flags, and how a
 * number is held between two bounds. The three conversion tests each walk a table, parse the JSON
 * text of a row, pass the value to one conversion and print that text on a mismatch. They differ
 * in what they refuse: to_whole_number and to_flag answer nullopt for null, arrays, objects and
 * text that is no whole number, while truth_value has an answer for each of these. The limits at
 * which to_whole_number saturates come back as inputs of the clamp test.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "core/base/conversions.h"
#include "core/base/json.h"

using core::Json;

namespace {

constexpr long long kMax = std::numeric_limits<long long>::max();
constexpr long long kMin = std::numeric_limits<long long>::min();

// Values are given as JSON text so that each case shows exactly what a hand-edited file holds.
struct WholeNumberCase {
    const char* json;
    // nullopt means refused, which is not the same as 0: the bare number 0 converts to 0, while an
    // empty string gives no number.
    std::optional<long long> expected;
};

TEST(WholeNumber, FromEveryJsonType) {
    // The same characters can count differently bare and quoted. A bare 2.9 is cut to 2 and 1e3 is
    // 1000, but the strings "2.5" and "1e3" are refused, because a string must hold an optional
    // sign and digits, with blanks allowed just around them.
    const WholeNumberCase cases[] = {
        {"42", 42},
        {"-7", -7},
        {"0", 0},
        // Fractions are cut toward zero, not rounded and not floored.
        {"2.9", 2},
        {"-2.9", -2},
        {"0.99", 0},
        {"-0.5", 0},
        {"1e3", 1000},
        {"true", 1},
        {"false", 0},
        {R"("15")", 15},
        {R"("+15")", 15},
        {R"("-15")", -15},
        {R"("  15 ")", 15},
        {R"("\t\r\n 15\n")", 15},
        {R"("0007")", 7},
        {R"("")", std::nullopt},
        {R"("   ")", std::nullopt},
        {R"("+")", std::nullopt},
        {R"("-")", std::nullopt},
        {R"("- 5")", std::nullopt},
        {R"("+-5")", std::nullopt},
        {R"("1 5")", std::nullopt},
        {R"("2.5")", std::nullopt},
        {R"("1e3")", std::nullopt},
        {R"("0x10")", std::nullopt},
        {R"("abc")", std::nullopt},
        {R"("12abc")", std::nullopt},
        {R"("１２")", std::nullopt},  // full-width digits are not decimal digits here
        {"null", std::nullopt},
        {"[]", std::nullopt},
        {"[5]", std::nullopt},
        {"{}", std::nullopt},
        {R"({"value": 5})", std::nullopt},
        // Beyond the 64-bit range the value saturates; every caller clamps it afterwards.
        {"9223372036854775807", kMax},
        {"-9223372036854775808", kMin},
        {"18446744073709551615", kMax},
        {"99999999999999999999999", kMax},
        {"-99999999999999999999999", kMin},
        {"1e300", kMax},
        {"-1e300", kMin},
        {"9.1e18", 9'100'000'000'000'000'000LL},
        {R"("9223372036854775807")", kMax},
        {R"("9223372036854775808")", kMax},
        {R"("-9223372036854775808")", kMin},
        {R"("-9223372036854775809")", kMin},
        {R"("123456789012345678901234567890")", kMax},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::to_whole_number(Json::parse(c.json)), c.expected) << c.json;
    }
}

TEST(TruthValue, FalseOnlyForTheEmptyAndTheZero) {
    // Strings and containers are judged by being empty, not by what they hold: "0", "false" and a
    // single blank are true, and so is an array whose one element is 0.
    const struct {
        const char* json;
        bool expected;
    } cases[] = {
        {"false", false},
        {"0", false},
        {"0.0", false},
        {"-0.0", false},
        {R"("")", false},
        {"[]", false},
        {"{}", false},
        {"null", false},
        {"true", true},
        {"1", true},
        {"-1", true},
        {"0.1", true},
        {R"("0")", true},
        {R"("false")", true},
        {R"(" ")", true},
        {"[0]", true},
        {"[[]]", true},
        {R"({"a": null})", true},
        {"18446744073709551615", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::truth_value(Json::parse(c.json)), c.expected) << c.json;
    }
}

TEST(Flag, FromBooleansAndWholeNumbersOnly) {
    // A flag follows the whole-number rules, not those of truth_value: 0.5 becomes 0 and so false,
    // although truth_value calls 0.1 true. The word "true" in quotes is refused, while the JSON
    // boolean is taken.
    const struct {
        const char* json;
        std::optional<bool> expected;
    } cases[] = {
        {"true", true},
        {"false", false},
        {"1", true},
        {"0", false},
        {"-3", true},
        {"0.5", false},  // truncated to 0
        {"1.5", true},
        {R"("1")", true},
        {R"(" 0 ")", false},
        {R"("true")", std::nullopt},
        {R"("yes")", std::nullopt},
        {R"("")", std::nullopt},
        {"null", std::nullopt},
        {"[]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::to_flag(Json::parse(c.json)), c.expected) << c.json;
    }
}

TEST(ClampNumber, KeepsTheBoundsInclusive) {
    EXPECT_EQ(core::clamp_number(4, 5, 300), 5);
    EXPECT_EQ(core::clamp_number(5, 5, 300), 5);
    EXPECT_EQ(core::clamp_number(300, 5, 300), 300);
    EXPECT_EQ(core::clamp_number(301, 5, 300), 300);
    // A saturated number must land on the nearer bound, so kMin gives 1 and kMax gives 1439
    // without overflowing on the way.
    EXPECT_EQ(core::clamp_number(kMin, 1, 1439), 1);
    EXPECT_EQ(core::clamp_number(kMax, 1, 1439), 1439);
}

}  // namespace
