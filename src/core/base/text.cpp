/*
 * Trims, counts and converts UTF-8 text by looking at its bytes directly. Trimming decodes one
 * code point at a time from either end and stops at the first that is malformed or no white space.
 * It returns a view into the caller's bytes, as dropping the byte-order mark does, so those bytes
 * must outlive the result; narrowing digits builds a new string.
 */
#include "core/base/text.h"

#include <array>
#include <cstdint>

namespace core {
namespace {

// Decodes the code point at the front of the text; answers its byte length (0 when malformed).
size_t decode_front(std::string_view text, char32_t& code_point) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    if (text.empty()) {
        return 0;
    }
    const uint8_t lead = byte(0);
    size_t length = 0;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code_point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code_point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code_point = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed; without this the loop would
    // read past the view.
    if (text.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E3 80 80 starts as 3, becomes 0xC0, then 0x3000,
        // the ideographic space.
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    return length;
}

// The last code point's start, or npos when the tail is not a well-formed sequence.
size_t last_character_start(std::string_view text) {
    size_t start = text.size();
    // Looks back at most four bytes, the longest UTF-8 sequence, for one that is not a
    // continuation byte.
    for (size_t steps = 0; start > 0 && steps < 4; ++steps) {
        --start;
        if ((static_cast<uint8_t>(text[start]) & 0xC0) != 0x80) {
            return start;
        }
    }
    return std::string_view::npos;
}

bool is_white_space(char32_t c) {
    // The characters that count as white space in Unicode, as the C1/C0 separators included.
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) {
        return true;
    }
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

std::string_view strip_white_space(std::string_view text) {
    for (;;) {
        char32_t c = 0;
        const size_t length = decode_front(text, c);
        if (length == 0 || !is_white_space(c)) {
            break;
        }
        text.remove_prefix(length);
    }
    for (;;) {
        const size_t start = last_character_start(text);
        if (start == std::string_view::npos) {
            break;
        }
        char32_t c = 0;
        const std::string_view tail = text.substr(start);
        // The last sequence must fill the tail exactly. A space followed by a stray 0x80 decodes
        // to one byte out of two, so trimming stops there.
        if (decode_front(tail, c) != tail.size() || !is_white_space(c)) {
            break;
        }
        text.remove_suffix(tail.size());
    }
    return text;
}

size_t character_count(std::string_view text) {
    size_t count = 0;
    for (const char c : text) {
        // Continuation bytes have the form 10xxxxxx; counting the others counts each character
        // once, at its first byte.
        if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

std::string_view without_utf8_bom(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    return text;
}

std::string narrow_digits(std::string_view text) {
    // U+FF10..U+FF19 are EF BC 90..99 in UTF-8.
    std::string narrow;
    narrow.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xEF &&
            static_cast<unsigned char>(text[i + 1]) == 0xBC &&
            static_cast<unsigned char>(text[i + 2]) >= 0x90 &&
            static_cast<unsigned char>(text[i + 2]) <= 0x99) {
            // EF BC 95 gives 0x95 - 0x90 = 5, so '5'.
            narrow += static_cast<char>('0' + (static_cast<unsigned char>(text[i + 2]) - 0x90));
            // The loop's own step passes the third byte.
            i += 2;
        } else {
            narrow += text[i];
        }
    }
    return narrow;
}

}  // namespace core
