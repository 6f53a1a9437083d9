/*
 * Turns bytes into URL-safe Base64 and back, and compares two texts without stopping at the first
 * difference. The decoder accepts only what the encoder can produce, so a decoded text encodes to
 * the same text again.
 */
#include "platform/crypto.h"

namespace platform {

std::string base64_url_no_padding(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    // The exact length, rounded up: 1 byte gives 2 characters, 2 give 3 and 3 give 4.
    text.reserve((bytes.size() * 4 + 2) / 3);
    size_t i = 0;
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned group = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += kAlphabet[(group >> 6) & 0x3F];
        text += kAlphabet[group & 0x3F];
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned group = byte(i) << 16;
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
    } else if (rest == 2) {
        const unsigned group = (byte(i) << 16) | (byte(i + 1) << 8);
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += kAlphabet[(group >> 6) & 0x3F];
    }
    return text;
}

std::optional<std::string> base64_url_decode(std::string_view text) {
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') {
            return c - 'A';
        }
        if (c >= 'a' && c <= 'z') {
            return c - 'a' + 26;
        }
        if (c >= '0' && c <= '9') {
            return c - '0' + 52;
        }
        return c == '-' ? 62 : c == '_' ? 63 : -1;
    };
    // A tail has 2 or 3 characters; a single one carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(text.size() * 3 / 4);
    unsigned group = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = value(c);
        if (v < 0) {
            return std::nullopt;
        }
        // Older bits drop off the top of the unsigned value; only the lowest 12 at most are still
        // needed.
        group = (group << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    // The bits left over are padding the encoder always sets to 0: one text per byte string.
    if ((group & ((1u << bits) - 1)) != 0) {
        // "QQ" decodes to "A" with four zero bits left over; "QR" would give "A" too, but leaves a
        // 1 and is refused.
        return std::nullopt;
    }
    return bytes;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Every byte is looked at; volatile keeps the compiler from stopping at the first difference.
    volatile unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // XOR gives 0 for equal bytes, and OR keeps every bit that ever differed, so 0 at the end
        // means equal.
        difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace platform
