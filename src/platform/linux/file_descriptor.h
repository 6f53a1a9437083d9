// A file descriptor that is closed when it goes out of scope, and a whole read from one: the
// Linux backends read small files of the system (/proc, the zone files) and hold sockets.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace platform {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    Fd(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// What `fd` holds up to its end, but never more than `limit` bytes and one: a longer answer
// tells the caller that there was more. Nothing when a read fails.
inline std::optional<std::string> read_to_end(int fd, std::size_t limit) {
    std::string content;
    char buffer[8192];
    while (content.size() <= limit) {
        const std::size_t want = std::min(sizeof buffer, limit + 1 - content.size());
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

}  // namespace platform
