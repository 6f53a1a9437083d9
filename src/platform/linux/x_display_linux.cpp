#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/x_display.h"

namespace platform {
namespace {

// Connects to the Unix socket at `path`; an abstract socket when `abstract`.
bool accepts_connection(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                    path.size() + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

bool x_server_reachable(std::string_view display) {
    std::string_view rest = display;
    if (rest.substr(0, 5) == "unix:") {
        rest.remove_prefix(5);
    } else if (!rest.empty() && rest.front() == ':') {
        rest.remove_prefix(1);
    } else {
        return false;
    }
    // The display number, then an optional ".screen".
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        ++digits;
    }
    if (digits == 0 || digits > 6 || (digits < rest.size() && rest[digits] != '.')) {
        return false;
    }
    const std::string socket = "/tmp/.X11-unix/X" + std::string(rest.substr(0, digits));
    // Servers listen on both; a server in another network namespace only on the file.
    return accepts_connection(socket, true) || accepts_connection(socket, false);
}

}  // namespace platform
