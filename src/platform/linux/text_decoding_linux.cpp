// Linux: glibc's iconv, which decodes strictly and reports where it stopped.
#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "platform/text_decoding.h"

namespace platform {

// Converts the whole input or nothing: text is assigned only on success, so after a failure it
// keeps its old value and error holds the reason.
bool decode_legacy_to_utf8(std::string_view bytes, Encoding encoding, std::string& text,
                           std::string& error) {
    const char* name = encoding == Encoding::Cp932 ? "CP932" : "SHIFT_JIS";
    const iconv_t converter = iconv_open("UTF-8", name);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        error = std::string(encoding_name(encoding)) + ": " + std::strerror(errno);
        return false;
    }
    // Three bytes of UTF-8 at most for each byte of input, and room to spare.
    std::string out(bytes.size() * 3 + 16, '\0');
    // iconv's signature wants a non-const pointer, though it only reads the input.
    char* in_pointer = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    char* out_pointer = out.data();
    size_t out_left = out.size();
    bool ok = true;
    while (in_left > 0) {
        if (iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left) !=
            static_cast<size_t>(-1)) {
            continue;
        }
        // iconv leaves in_left counting from the start of the sequence it stopped at: 10 bytes
        // with 4 left give offset 6.
        const size_t offset = bytes.size() - in_left;
        if (errno == EINVAL) {
            error = incomplete_sequence_error(encoding, offset);
        } else if (errno == EILSEQ) {
            error = invalid_sequence_error(encoding, offset);
        } else {
            error = std::string(encoding_name(encoding)) + ": " + std::strerror(errno);
        }
        ok = false;
        break;
    }
    // A call without input flushes what the converter may still hold back.
    if (ok &&
        iconv(converter, nullptr, nullptr, &out_pointer, &out_left) == static_cast<size_t>(-1)) {
        error = incomplete_sequence_error(encoding, bytes.size());
        ok = false;
    }
    iconv_close(converter);
    if (ok) {
        // out_left is the unused tail: 2 input bytes make a buffer of 22, and 19 left over means 3
        // were written.
        out.resize(out.size() - out_left);
        text = std::move(out);
    }
    return ok;
}

}  // namespace platform
