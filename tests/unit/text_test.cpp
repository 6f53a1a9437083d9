#include <gtest/gtest.h>

#include <string>

#include "core/base/text.h"

namespace {

TEST(StripWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\r\nabc \t", "abc"},
        {"a b", "a b"},
        // Ideographic space, as a Japanese input method types it, and the no-break space.
        {"\u3000C:\\tools\\run.exe\u3000", "C:\\tools\\run.exe"},
        {"\u00A0x\u00A0", "x"},
        {"\u2003\u3000 mixed \u3000\u2003", "mixed"},
        {"\u3000内\u3000側\u3000", "内\u3000側"},
        // Not white space: ideographic full stop and a zero-width space stay.
        {"\u3002x\u200B", "\u3002x\u200B"},
        // Broken UTF-8 at either end stops the stripping instead of being cut apart.
        {" abc\xE3\x80", "abc\xE3\x80"},
        {"\x80 abc ", "\x80 abc"},
        {"\xE3\x80\x80", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(core::strip_white_space(c.text)), c.expected) << c.text;
    }
}

TEST(CharacterCount, CountsCodePoints) {
    EXPECT_EQ(core::character_count(""), 0u);
    EXPECT_EQ(core::character_count("07"), 2u);
    EXPECT_EQ(core::character_count("７"), 1u);
    EXPECT_EQ(core::character_count("平日の夜"), 4u);
    EXPECT_EQ(core::character_count("a\U0001F600"), 2u);
}

TEST(WithoutUtf8Bom, DropsOnlyALeadingMark) {
    EXPECT_EQ(core::without_utf8_bom("\xEF\xBB\xBF{}"), "{}");
    EXPECT_EQ(core::without_utf8_bom("{}\xEF\xBB\xBF"), "{}\xEF\xBB\xBF");
    EXPECT_EQ(core::without_utf8_bom("\xEF\xBB\xBF\xEF\xBB\xBF{}"), "\xEF\xBB\xBF{}");
    EXPECT_EQ(core::without_utf8_bom("\xEF\xBB"), "\xEF\xBB");
    EXPECT_EQ(core::without_utf8_bom(""), "");
}

TEST(NarrowDigits, FullWidthDigitsBecomeAsciiAndNothingElseChanges) {
    const struct {
        std::string text, narrow;
    } cases[] = {
        {"２２", "22"},
        {"０９", "09"},
        {"1３", "13"},
        {"１２３４５６７８９０", "1234567890"},
        {"", ""},
        {"ａ", "ａ"},     // full-width letters stay
        {"－１", "－1"},  // so does the full-width minus
        {"\u3000５", "\u30005"},
        {"\xEF\xBC", "\xEF\xBC"},          // a cut-off sequence stays as it is
        {"\xEF\xBC\x8F", "\xEF\xBC\x8F"},  // U+FF0F, just below the digits
        {"\xEF\xBC\x9A", "\xEF\xBC\x9A"},  // U+FF1A, just above
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::narrow_digits(c.text), c.narrow) << c.text;
    }
}

}  // namespace
