/*
 * Loads a file into a string byte for byte, telling an absent file from one that cannot be opened.
 */
#include "core/file_io.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace core {

ReadStatus read_whole_file(const platform::Path& path, std::string& content, std::string& error) {
    std::error_code code;
    // The error_code overload keeps exists from throwing; a query that fails also answers false
    // and so comes back as Missing.
    if (!std::filesystem::exists(path, code)) {
        return ReadStatus::Missing;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = platform::path_to_utf8(path) + ": " + std::strerror(errno);
        return ReadStatus::Failed;
    }
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        error = platform::path_to_utf8(path) + ": read failed";
        return ReadStatus::Failed;
    }
    return ReadStatus::Ok;
}

}  // namespace core
