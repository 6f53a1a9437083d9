// The store on Linux: folders owned by root with exactly the mode they are made with, files
// that are no link and have one name only. The service runs with a umask of 077.
#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>

#include "platform/service_store.h"

namespace platform {
namespace {

constexpr off_t STORE_FILE_LIMIT = 64 * 1024 * 1024;

std::string system_error(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

mode_t mode_of(StoreFolderAccess access) {
    return access == StoreFolderAccess::Private ? 0700 : 0711;
}

bool is_systems_folder(const struct stat& info, StoreFolderAccess access) {
    return S_ISDIR(info.st_mode) && info.st_uid == 0 && info.st_gid == 0 &&
           (info.st_mode & 07777) == mode_of(access);
}

// A name beside `folder` that is not taken: "<folder>.set-aside-<UTC time>[-<n>]".
std::optional<Path> free_name_beside(const Path& folder) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    for (int n = 0; n < 100; ++n) {
        Path aside = folder;
        aside += ".set-aside-" + std::string(stamp) + (n == 0 ? "" : "-" + std::to_string(n));
        struct stat info {};
        if (::lstat(aside.c_str(), &info) != 0 && errno == ENOENT) {
            return aside;
        }
    }
    return std::nullopt;
}

}  // namespace

Path service_store_folder() {
    return "/var/lib/ormelin";
}

std::optional<Path> service_copies_folder() {
    return Path("/var/lib/ormelin-accounts");
}

StoreFolderCheck prepare_store_folder(const Path& folder, StoreFolderAccess access) {
    StoreFolderCheck check;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0) {
        if (is_systems_folder(info, access)) {
            check.ok = true;
            return check;
        }
        // rename() moves a link itself, never what it points to.
        const std::optional<Path> aside = free_name_beside(folder);
        if (!aside) {
            check.error = "no free name to set the folder aside";
            return check;
        }
        if (::rename(folder.c_str(), aside->c_str()) != 0) {
            check.error = system_error("cannot set the folder aside");
            return check;
        }
        check.set_aside = aside;
    } else if (errno != ENOENT) {
        check.error = system_error("cannot look at the folder");
        return check;
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
        check.error = system_error("cannot make the folder");
        return check;
    }
    // Owned by root as made; the mode is set whatever the umask, and then checked once more
    // through a handle on the folder itself, so that no swap in between goes unseen.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        check.error = system_error("cannot open the folder made");
        return check;
    }
    const bool made = ::fchown(fd, 0, 0) == 0 && ::fchmod(fd, mode_of(access)) == 0 &&
                      ::fstat(fd, &info) == 0 && is_systems_folder(info, access);
    if (!made) {
        check.error = system_error("cannot give the folder its owner and mode");
    }
    ::close(fd);
    check.ok = made;
    return check;
}

std::optional<std::string> read_store_file(const Path& file, std::string& error) {
    error.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) {
            error = errno == ELOOP ? "it is a symbolic link" : system_error("cannot open it");
        }
        return std::nullopt;
    }
    struct stat info {};
    std::string content;
    if (::fstat(fd, &info) != 0) {
        error = system_error("cannot look at it");
    } else if (!S_ISREG(info.st_mode)) {
        error = "it is no plain file";
    } else if (info.st_nlink != 1) {
        error = "it has more than one name (a hard link)";
    } else if (info.st_size > STORE_FILE_LIMIT) {
        error = "it is larger than any file of the store";
    } else {
        content.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                error = got < 0 ? system_error("cannot read it") : "it changed while read";
                break;
            }
            done += static_cast<std::size_t>(got);
        }
    }
    ::close(fd);
    if (!error.empty()) {
        return std::nullopt;
    }
    return content;
}

namespace {

// The access list of a file that root may read and write and one more user may read, in the
// form the kernel takes as the "system.posix_acl_access" attribute (its posix_acl_xattr.h): a
// version, then entries of tag, permissions and id, little-endian, in the order of their tags.
std::string reader_access_list(uid_t reader) {
    constexpr std::uint32_t VERSION = 2;
    constexpr std::uint16_t USER_OBJ = 0x01, USER = 0x02, GROUP_OBJ = 0x04, MASK = 0x10,
                            OTHER = 0x20;
    constexpr std::uint16_t READ = 4, WRITE = 2;
    constexpr std::uint32_t NO_ID = 0xFFFFFFFF;
    std::string list;
    const auto put = [&list](auto value) {
        const char* bytes = reinterpret_cast<const char*>(&value);
        list.append(bytes, sizeof value);
    };
    const auto entry = [&](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
        put(htole16(tag));
        put(htole16(permissions));
        put(htole32(id));
    };
    put(htole32(VERSION));
    entry(USER_OBJ, READ | WRITE, NO_ID);
    entry(USER, READ, reader);
    entry(GROUP_OBJ, 0, NO_ID);
    entry(MASK, READ, NO_ID);
    entry(OTHER, 0, NO_ID);
    return list;
}

// Writes through a temporary file beside `file`; `prepare` gets the temporary file's handle
// before anything is written, and may refuse with `error`.
bool write_through_temporary(const Path& file, std::string_view bytes, std::string& error,
                             const std::function<bool(int)>& prepare) {
    Path temporary = file;
    temporary += ".tmp";
    ::unlink(temporary.c_str());
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = system_error("cannot make the temporary file");
        return false;
    }
    bool written = prepare(fd);
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        written = put > 0;
        done += written ? static_cast<std::size_t>(put) : 0;
        if (!written) {
            error = system_error("cannot write the temporary file");
        }
    }
    if (written && ::fsync(fd) != 0) {
        error = system_error("cannot write the temporary file");
        written = false;
    }
    ::close(fd);
    if (written && ::rename(temporary.c_str(), file.c_str()) != 0) {
        error = system_error("cannot move the temporary file into place");
        written = false;
    }
    if (!written) {
        ::unlink(temporary.c_str());
    }
    return written;
}

}  // namespace

bool write_store_file(const Path& file, std::string_view bytes, std::string& error) {
    return write_through_temporary(file, bytes, error, [](int) { return true; });
}

bool write_store_file_readable_by(const Path& file, std::string_view bytes,
                                  const std::string& reader, std::string& error) {
    std::uint32_t uid = 0;
    const auto [end, failure] = std::from_chars(reader.data(), reader.data() + reader.size(), uid);
    if (failure != std::errc() || end != reader.data() + reader.size() || reader.empty()) {
        error = "the reader " + reader + " is no uid";
        return false;
    }
    // The list is set before a byte is written, so the reader never sees the file half written
    // nor does anybody else ever see it at all.
    return write_through_temporary(file, bytes, error, [&](int fd) {
        const std::string list = reader_access_list(static_cast<uid_t>(uid));
        if (::fsetxattr(fd, "system.posix_acl_access", list.data(), list.size(), 0) != 0) {
            error = system_error("cannot give the reader its access");
            return false;
        }
        return true;
    });
}

}  // namespace platform

namespace platform {

std::optional<std::string> read_own_account_copy(std::string& error) {
    error.clear();
    const Path file = *service_copies_folder() / (std::to_string(::getuid()) + ".json");
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            error = system_error("cannot look at it");
        }
        return std::nullopt;
    }
    // The folder is root's and no user may write in it; a file someone else owns is no copy.
    if (info.st_uid != 0) {
        error = "it does not belong to the system";
        return std::nullopt;
    }
    return read_store_file(file, error);
}

}  // namespace platform
