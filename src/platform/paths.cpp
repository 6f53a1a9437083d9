/*
 * Converts between UTF-8 text and Path through char8_t strings, so the bytes are never read in
 * another narrow encoding.
 */
#include "platform/platform.h"

namespace platform {

Path path_from_utf8(std::string_view utf8) {
    return Path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_to_utf8(const Path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace platform
