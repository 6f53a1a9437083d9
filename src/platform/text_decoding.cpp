/*
 * Validates UTF-8 by walking from one sequence to the next, and hands the other encodings to the
 * system's decoder. The walk relies on a sequence length of 0 meaning failure, and the output is
 * assigned only once the whole input has passed.
 */
#include "platform/text_decoding.h"

#include <cstdint>

namespace platform {

std::string_view encoding_name(Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf8:
            return "UTF-8";
        case Encoding::Cp932:
            return "CP932";
        case Encoding::ShiftJis:
            return "Shift_JIS";
    }
    return "?";
}

std::string invalid_sequence_error(Encoding encoding, size_t offset) {
    return std::string(encoding_name(encoding)) + ": invalid byte sequence at offset " +
           std::to_string(offset);
}

std::string incomplete_sequence_error(Encoding encoding, size_t offset) {
    return std::string(encoding_name(encoding)) + ": incomplete byte sequence at offset " +
           std::to_string(offset);
}

size_t utf8_sequence_length(std::string_view bytes, size_t offset) {
    // The offset must lie inside the bytes: the lead byte is read without a check, and a larger
    // offset would wrap this subtraction.
    const size_t available = bytes.size() - offset;
    const auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[offset + i]); };
    const uint8_t lead = at(0);
    if (lead < 0x80) {
        return 1;
    }
    // The second byte's range depends on the lead byte: that is what rules out overlong forms,
    // surrogates and code points past U+10FFFF.
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    size_t length = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            // ED A0 80 would be the surrogate U+D800, so the second byte stops at 9F.
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            // F4 8F BF BF is U+10FFFF, the last code point.
            high = 0x8F;
        }
    } else {
        return 0;
    }
    // The length test comes first so that the second byte is read only when it exists.
    if (available < length || at(1) < low || at(1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

bool decode_to_utf8(std::string_view bytes, Encoding encoding, std::string& text,
                    std::string& error) {
    if (encoding != Encoding::Utf8) {
        return decode_legacy_to_utf8(bytes, encoding, text, error);
    }
    size_t offset = 0;
    while (offset < bytes.size()) {
        const size_t length = utf8_sequence_length(bytes, offset);
        // Without this exit a length of 0 would leave the offset unchanged and the loop would not
        // end. For the bytes 41 C3 the failure is reported at offset 1.
        if (length == 0) {
            error = invalid_sequence_error(encoding, offset);
            return false;
        }
        offset += length;
    }
    text.assign(bytes);
    return true;
}

}  // namespace platform
