#include "core/base/file_io.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace core {

ReadStatus read_whole_file(const platform::Path& path, std::string& content, std::string& error) {
    std::error_code code;
    if (!std::filesystem::exists(path, code)) {
        return ReadStatus::Missing;
    }
    // A folder opens like a file on Linux and then reports a nonsense size; say what it is.
    if (std::filesystem::is_directory(path, code)) {
        error = platform::path_to_utf8(path) + ": " + std::strerror(EISDIR);
        return ReadStatus::Failed;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = platform::path_to_utf8(path) + ": " + std::strerror(errno);
        return ReadStatus::Failed;
    }
    // One read of the whole size where the size is known: the monitor reads its files in every
    // check, and a character-by-character copy costs more than the rest of the check.
    content.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);
    if (size > 0) {
        content.resize(static_cast<size_t>(size));
        file.read(content.data(), size);
        content.resize(static_cast<size_t>(file.gcount()));
        file.clear(file.rdstate() & ~(std::ios::failbit | std::ios::eofbit));
    }
    // Whatever else is there (a file that grew, or one whose size the system does not know).
    content.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        error = platform::path_to_utf8(path) + ": read failed";
        return ReadStatus::Failed;
    }
    return ReadStatus::Ok;
}

}  // namespace core
