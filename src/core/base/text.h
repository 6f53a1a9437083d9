// Small text helpers over UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace core {

// Removes white space at both ends, Unicode white space included (the ideographic space U+3000
// that Japanese input methods type, the no-break space, ...).
std::string_view strip_white_space(std::string_view text);

// Number of characters (code points) in a UTF-8 text.
size_t character_count(std::string_view text);

// Full-width digits (０..９, what the Japanese input method types while it is on) replaced by
// their ASCII digits; everything else as it is.
std::string narrow_digits(std::string_view text);

// Drops a UTF-8 byte-order mark at the start of the text.
std::string_view without_utf8_bom(std::string_view text);

}  // namespace core
