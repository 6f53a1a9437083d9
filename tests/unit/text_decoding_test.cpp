// Strict decoding: UTF-8 checked by hand, code page 932 and Shift_JIS by the system (iconv here,
// MultiByteToWideChar under Wine). The same expectations hold for both backends.
#include <gtest/gtest.h>

#include "platform/text_decoding.h"
#include "support/temp_folder.h"

using platform::Encoding;

namespace {

// Keeps the return value beside both output strings, so a test can check the outcome, the text and
// the message of one call together.
struct Decoded {
    bool ok;
    std::string text;
    std::string error;
};

// Starts from an empty result for each call, so no text or message of an earlier row can carry
// over into the next.
Decoded decode(std::string_view bytes, Encoding encoding) {
    Decoded result{};
    result.ok = platform::decode_to_utf8(bytes, encoding, result.text, result.error);
    return result;
}

TEST(Utf8SequenceLength, AcceptsOnlyWellFormedSequences) {
    const struct {
        // A std::string built from a literal ends at the first zero byte, so no row may contain
        // one. The row cut off by ASCII adds its "A" separately because a hex escape would take
        // the letter as one more digit.
        std::string bytes;
        // 0 stands for a malformed or cut-off sequence; in the other rows the length equals the
        // size of the whole string.
        size_t length;
    } cases[] = {
        {"A", 1},
        {"\xC3\xA9", 2},                     // é
        {"\xE3\x80\x80", 3},                 // ideographic space
        {"\xEF\xBB\xBF", 3},                 // byte-order mark
        {"\xF0\x9F\x8E\x8C", 4},             // a four-byte character
        {"\x80", 0},                         // stray continuation byte
        {"\xC0\xAF", 0},                     // overlong '/'
        {"\xC1\xBF", 0},                     // overlong
        {"\xE0\x80\xAF", 0},                 // overlong
        {"\xED\xA0\x80", 0},                 // surrogate
        {"\xF0\x80\x80\xAF", 0},             // overlong
        {"\xF4\x90\x80\x80", 0},             // past U+10FFFF
        {"\xF5\x80\x80\x80", 0},             // no such lead byte
        {"\xE3\x80", 0},                     // truncated
        {std::string("\xE3\x80") + "A", 0},  // truncated by ASCII
        {"\x82\xA0", 0},                     // Shift_JIS あ
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(platform::utf8_sequence_length(c.bytes, 0), c.length);
    }
}

TEST(DecodeToUtf8, Utf8IsCheckedWholeAndNamesTheFirstBadByte) {
    // The mark is a literal of its own because "\xBF" directly followed by "2024" would be read as
    // one long hex escape.
    const Decoded good = decode(
        "\xEF\xBB\xBF"
        "2024/1/1,元日",
        Encoding::Utf8);
    ASSERT_TRUE(good.ok);
    EXPECT_EQ(good.text,
              "\xEF\xBB\xBF"
              "2024/1/1,元日");  // the mark is not this layer's business

    // "2024/1/1," takes up offsets 0 to 8, so the first bad byte is 0x8C at offset 9: a
    // continuation byte with no lead byte before it.
    const Decoded bad = decode("2024/1/1,\x8C\xB3\x93\xFA", Encoding::Utf8);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "UTF-8: invalid byte sequence at offset 9");
}

TEST(DecodeToUtf8, JapaneseLegacyEncodings) {
    const struct {
        std::string name;
        std::string bytes;
        // Several byte strings appear once per encoding, since the answer may differ: 0x87 0x40 is
        // "①" in CP932 but invalid in strict Shift_JIS.
        Encoding encoding;
        bool ok;
        // The offset in a message is that of the lead byte, even when the trail byte is at fault:
        // 0x82 0x20 is reported at 0. A lone lead byte at the end is "incomplete" instead of
        // "invalid", so "AB\x82" gives offset 2.
        std::string text_or_error;
    } cases[] = {
        {"kanji and ASCII", "2024/1/1,\x8C\xB3\x93\xFA\r\n", Encoding::Cp932, true,
         "2024/1/1,元日\r\n"},
        {"kanji and ASCII", "2024/1/1,\x8C\xB3\x93\xFA\r\n", Encoding::ShiftJis, true,
         "2024/1/1,元日\r\n"},
        {"half-width katakana", "\xB1\xB2", Encoding::Cp932, true, "ｱｲ"},
        {"half-width katakana", "\xB1\xB2", Encoding::ShiftJis, true, "ｱｲ"},
        {"NEC special row", "\x87\x40", Encoding::Cp932, true, "①"},
        {"NEC special row", "A\x87\x40", Encoding::ShiftJis, false,
         "Shift_JIS: invalid byte sequence at offset 1"},
        {"IBM extension", "\xFA\x40", Encoding::Cp932, true, "ⅰ"},
        {"IBM extension", "\xFA\x40", Encoding::ShiftJis, false,
         "Shift_JIS: invalid byte sequence at offset 0"},
        {"lead byte at the end", "AB\x82", Encoding::Cp932, false,
         "CP932: incomplete byte sequence at offset 2"},
        {"lead byte at the end", "AB\x82", Encoding::ShiftJis, false,
         "Shift_JIS: incomplete byte sequence at offset 2"},
        {"bad trail byte", "\x82\x20", Encoding::Cp932, false,
         "CP932: invalid byte sequence at offset 0"},
        {"empty", "", Encoding::Cp932, true, ""},
    };
    for (const auto& c : cases) {
        // Names repeat between rows, so the encoding is needed to tell which one failed.
        SCOPED_TRACE(c.name + " as " + std::string(platform::encoding_name(c.encoding)));
        const Decoded result = decode(c.bytes, c.encoding);
        EXPECT_EQ(result.ok, c.ok) << result.error;
        // The expected outcome picks the string to compare, so text_or_error needs no second
        // column.
        EXPECT_EQ(c.ok ? result.text : result.error, c.text_or_error);
    }
}

TEST(DecodeToUtf8, TheCabinetOfficeFileIsCodePage932) {
    const std::string bytes = testing_support::read_bytes(std::filesystem::path(ORMELIN_FIXTURES) /
                                                          "syukujitsu-cp932.csv");
    // The expectations below are tied to this exact content, so a different fixture stops the test
    // here.
    ASSERT_EQ(bytes.size(), 21538u);

    EXPECT_FALSE(decode(bytes, Encoding::Utf8).ok);
    // Strict Shift_JIS has to accept the file as well, so it may contain no character that only
    // CP932 knows.
    for (const Encoding encoding : {Encoding::Cp932, Encoding::ShiftJis}) {
        SCOPED_TRACE(platform::encoding_name(encoding));
        const Decoded decoded = decode(bytes, encoding);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_TRUE(
            decoded.text.starts_with("国民の祝日・休日月日,国民の祝日・休日名称\r\n1955/1/"
                                     "1,元日\r\n1955/1/15,成人の日\r\n"));
        EXPECT_TRUE(decoded.text.ends_with("2027/11/3,文化の日\r\n2027/11/23,勤労感謝の日\r\n"));
        // The text ends with a line break, so 1068 line feeds mean the heading and 1067 lines
        // after it.
        EXPECT_EQ(std::count(decoded.text.begin(), decoded.text.end(), '\n'), 1068);
    }
}

}  // namespace
