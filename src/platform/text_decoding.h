// Strict decoding of byte strings into UTF-8 text. UTF-8 is checked here on every system; code
// page 932 and Shift_JIS come from the system: iconv on Linux, MultiByteToWideChar with
// MB_ERR_INVALID_CHARS on Windows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

enum class Encoding {
    Utf8,      // no byte-order mark handling: a mark stays as the character U+FEFF
    Cp932,     // Windows code page 932: Shift_JIS with the NEC and IBM extensions
    ShiftJis,  // Shift_JIS as JIS X 0208 defines it, without those extensions
};

// The encoding's name as failures quote it ("UTF-8", "CP932", "Shift_JIS").
std::string_view encoding_name(Encoding encoding);

// Decodes all of `bytes`. A byte sequence that does not decode makes the whole call fail: false,
// with `error` naming the encoding and the offset of the first bad byte.
bool decode_to_utf8(std::string_view bytes, Encoding encoding, std::string& text,
                    std::string& error);

// The length of the well-formed UTF-8 sequence that starts at `offset` (1 to 4), or 0 when the
// bytes there are not one: a stray continuation byte, a truncated or overlong sequence, a
// surrogate or a code point above U+10FFFF.
size_t utf8_sequence_length(std::string_view bytes, size_t offset);

// The first-failure texts both backends share.
std::string invalid_sequence_error(Encoding encoding, size_t offset);
std::string incomplete_sequence_error(Encoding encoding, size_t offset);

// The system's decoder for the legacy Japanese encodings (Cp932, ShiftJis).
bool decode_legacy_to_utf8(std::string_view bytes, Encoding encoding, std::string& text,
                           std::string& error);

}  // namespace platform
