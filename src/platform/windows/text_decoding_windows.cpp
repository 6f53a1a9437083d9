// Windows: MultiByteToWideChar with MB_ERR_INVALID_CHARS, which refuses the whole input when one
// byte sequence does not decode. Windows has one table for both Japanese encodings, code page
// 932; Shift_JIS is that table without the extensions Microsoft and NEC added to it.
#include <windows.h>

#include "platform/text_decoding.h"
#include "platform/windows/wide.h"

namespace platform {
namespace {

constexpr UINT CODE_PAGE_932 = 932;

bool is_cp932_lead(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Lead bytes of the rows JIS X 0208 defines; rows 9 to 15 (0x85 to 0x87) and 85 to 94 (0xEB to
// 0xEF) are empty there, and everything from 0xF0 on belongs to the extensions.
bool is_shift_jis_lead(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x84) || (byte >= 0x88 && byte <= 0x9F) ||
           (byte >= 0xE0 && byte <= 0xEA);
}

// Single bytes code page 932 maps but JIS X 0201 does not define.
bool is_extension_single_byte(unsigned char byte) {
    return byte == 0x80 || byte == 0xA0 || byte >= 0xFD;
}

bool decodes(std::string_view piece) {
    return MultiByteToWideChar(CODE_PAGE_932, MB_ERR_INVALID_CHARS, piece.data(),
                               static_cast<int>(piece.size()), nullptr, 0) > 0;
}

// Walks the input character by character to name the first one that does not decode: the
// system call only says that something did not.
std::string first_failure(std::string_view bytes, Encoding encoding) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const bool lead = encoding == Encoding::ShiftJis
                              ? is_shift_jis_lead(byte) || (byte >= 0x85 && byte <= 0x87) ||
                                    (byte >= 0xEB && byte <= 0xFC)
                              : is_cp932_lead(byte);
        const size_t length = lead ? 2 : 1;
        if (i + length > bytes.size()) {
            return incomplete_sequence_error(encoding, i);
        }
        const bool refused = encoding == Encoding::ShiftJis &&
                             (lead ? !is_shift_jis_lead(byte) : is_extension_single_byte(byte));
        if (refused || !decodes(bytes.substr(i, length))) {
            return invalid_sequence_error(encoding, i);
        }
        i += length;
    }
    return {};
}

}  // namespace

bool decode_legacy_to_utf8(std::string_view bytes, Encoding encoding, std::string& text,
                           std::string& error) {
    if (bytes.empty()) {
        text.clear();
        return true;
    }
    if (bytes.size() > 0x7FFFFFFF) {
        error = std::string(encoding_name(encoding)) + ": the input is too large";
        return false;
    }
    if (encoding == Encoding::ShiftJis) {
        // The structural check refuses the extensions before the table is asked.
        if (std::string failure = first_failure(bytes, encoding); !failure.empty()) {
            error = std::move(failure);
            return false;
        }
    }
    const int size = static_cast<int>(bytes.size());
    const int wide_size =
        MultiByteToWideChar(CODE_PAGE_932, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (wide_size <= 0) {
        error = first_failure(bytes, encoding);
        if (error.empty()) {
            error = std::string(encoding_name(encoding)) + ": decoding failed (error " +
                    std::to_string(GetLastError()) + ")";
        }
        return false;
    }
    std::wstring wide(static_cast<size_t>(wide_size), L'\0');
    MultiByteToWideChar(CODE_PAGE_932, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(),
                        wide_size);
    text = wide_to_utf8(wide);
    return true;
}

}  // namespace platform
