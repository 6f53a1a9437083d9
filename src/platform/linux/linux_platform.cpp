// Linux backend: the freedesktop counterpart of every Windows service the programs use.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/linux/login_session.h"
#include "platform/platform.h"
#include "platform/x_display.h"

namespace platform {
namespace {

std::string errno_text(int error_number) {
    return std::strerror(error_number);
}

// The log-in session that "Local\" mutex names belong to.
std::string session_id() {
    if (const auto session = logind_session_of_this_process()) {
        return *session;
    }
    // Outside logind (a container, a system without it) the audit session stands in.
    const char* audit = "/proc/self/sessionid";
    const int fd = ::open(audit, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[32] = {};
        const ssize_t count = ::read(fd, buffer, sizeof(buffer) - 1);
        ::close(fd);
        if (count > 0) {
            return std::string(buffer, static_cast<size_t>(count));
        }
    }
    return "none";
}

class FdHold final : public Hold {
public:
    explicit FdHold(int fd) : fd_(fd) {}
    ~FdHold() override { ::close(fd_); }
    FdHold(const FdHold&) = delete;
    FdHold& operator=(const FdHold&) = delete;

private:
    int fd_;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// An address in the abstract namespace: no file, gone when the socket is closed or its process
// dies.
struct AbstractAddress {
    sockaddr_un address{};
    socklen_t size = 0;
};

AbstractAddress abstract_address(const std::string& name) {
    AbstractAddress result;
    result.address.sun_family = AF_UNIX;
    const size_t length = std::min(name.size(), sizeof(result.address.sun_path) - 1);
    std::memcpy(result.address.sun_path + 1, name.data(), length);  // sun_path[0] = 0: abstract
    result.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    return result;
}

// The socket that stands for a named mutex. A "Local\" name is per log-in session: the same
// name in another session is another mutex.
std::string mutex_socket_name(std::string_view name) {
    std::string socket_name = "OrmelinNamedMutex:";
    if (name.starts_with("Local\\")) {
        socket_name += "uid" + std::to_string(::getuid()) + ":session" + session_id() + ":";
    }
    socket_name += name;
    return socket_name;
}

// True when something listens at the Unix socket `path` (a file system path).
bool socket_accepts(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool accepted =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

std::string doorbell_socket_name(std::string_view name) {
    return "OrmelinDoorbell:uid" + std::to_string(::getuid()) + ":" + std::string(name);
}

// A listening socket; each connection is one ring. Abstract sockets carry no permissions, so
// the peer's user is checked on every ring.
class SocketDoorbell final : public Doorbell {
public:
    explicit SocketDoorbell(int fd) : fd_(fd) {}
    ~SocketDoorbell() override { ::close(fd_); }
    SocketDoorbell(const SocketDoorbell&) = delete;
    SocketDoorbell& operator=(const SocketDoorbell&) = delete;

    intptr_t native_handle() const override { return fd_; }

    bool take_rings() override {
        bool rung = false;
        for (;;) {
            const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (peer < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return rung;  // EAGAIN: nothing more is waiting
            }
            ucred credentials{};
            socklen_t size = sizeof(credentials);
            if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
                credentials.uid == ::getuid()) {
                rung = true;
            }
            ::close(peer);
        }
    }

private:
    int fd_;
};

class LinuxPlatform final : public Platform {
public:
    std::optional<std::string> environment_variable(std::string_view name) const override {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    }

    std::optional<Path> local_app_data() const override {
        return windows_folder_or_xdg("LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
    }

    std::optional<Path> app_data() const override {
        return windows_folder_or_xdg("APPDATA", "XDG_CONFIG_HOME", ".config");
    }

    Path program_folder() const override {
        std::error_code error;
        const Path exe = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            return std::filesystem::current_path(error);
        }
        return exe.parent_path();
    }

    bool create_folder(const Path& folder, std::string* error) override {
        std::error_code code;
        if (std::filesystem::is_directory(folder, code)) {
            return true;
        }
        // Create parent by parent so every folder we make is private to the user.
        Path partial;
        for (const Path& part : folder) {
            partial /= part;
            if (partial.empty() || partial == partial.root_path()) {
                continue;
            }
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
                if (error) {
                    *error = path_to_utf8(partial) + ": " + errno_text(errno);
                }
                return false;
            }
        }
        if (!std::filesystem::is_directory(folder, code)) {
            if (error) {
                *error = path_to_utf8(folder) + ": not a folder";
            }
            return false;
        }
        return true;
    }

    bool write_file_atomically(const Path& target, std::string_view bytes,
                               std::string* error) override {
        Path temporary = target;
        temporary += ".tmp";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (error) {
                *error = path_to_utf8(temporary) + ": " + errno_text(errno);
            }
            return false;
        }
        const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
        const int write_errno = errno;
        ::close(fd);
        if (!written) {
            ::unlink(temporary.c_str());
            if (error) {
                *error = path_to_utf8(temporary) + ": " + errno_text(write_errno);
            }
            return false;
        }
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            const int rename_errno = errno;
            ::unlink(temporary.c_str());
            if (error) {
                *error = path_to_utf8(target) + ": " + errno_text(rename_errno);
            }
            return false;
        }
        return true;
    }

    FileLockResult lock_first_byte(const Path& file) override {
        FileLockResult result;
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            result.outcome = LockOutcome::OpenFailed;
            result.error = path_to_utf8(file) + ": " + errno_text(errno);
            return result;
        }
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 1;
        if (::fcntl(fd, F_SETLK, &lock) != 0) {
            const int error = errno;
            ::close(fd);
            // Only these two mean another process holds the byte. Anything else (a file
            // system without locks) must not pass for a running copy, or no copy would run.
            if (error == EACCES || error == EAGAIN) {
                result.outcome = LockOutcome::HeldByOther;
            } else {
                result.outcome = LockOutcome::OpenFailed;
                result.error = path_to_utf8(file) + ": cannot lock: " + errno_text(error);
            }
            return result;
        }
        result.outcome = LockOutcome::Acquired;
        result.hold = std::make_unique<FdHold>(fd);
        return result;
    }

    std::unique_ptr<Doorbell> open_doorbell(std::string_view name) override {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            return nullptr;
        }
        const AbstractAddress address = abstract_address(doorbell_socket_name(name));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.size) != 0 ||
            ::listen(fd, 8) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<SocketDoorbell>(fd);
    }

    bool ring_doorbell(std::string_view name) override {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        const AbstractAddress address = abstract_address(doorbell_socket_name(name));
        // A local connection lands in the listener's backlog at once; nothing is sent.
        const bool rung =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.size) == 0;
        ::close(fd);
        return rung;
    }

    NamedMutexResult create_named_mutex(std::string_view name) override {
        // A socket bound in the abstract namespace stands for the mutex: the name is unique on
        // the machine while the socket is open, and the kernel frees it when the process dies.
        NamedMutexResult result;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            result.error = "socket: " + errno_text(errno);
            return result;
        }
        const AbstractAddress address = abstract_address(mutex_socket_name(name));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.size) != 0) {
            const int bind_errno = errno;
            ::close(fd);
            if (bind_errno == EADDRINUSE) {
                result.already_exists = true;
            } else {
                result.error = "bind: " + errno_text(bind_errno);
            }
            return result;
        }
        result.hold = std::make_unique<FdHold>(fd);
        return result;
    }

    NamedMutexState named_mutex_state(std::string_view name) override {
        // The kernel lists every bound Unix socket of this network namespace, abstract ones with
        // "@" for their leading zero. Reading the list binds nothing: binding the name to find
        // out would, for a moment, make a monitor starting just then believe another one runs.
        std::ifstream list("/proc/net/unix");
        if (!list) {
            return NamedMutexState::Unknown;
        }
        // The name as it is bound: cut to what an address holds.
        const std::string wanted =
            "@" + mutex_socket_name(name).substr(0, sizeof(sockaddr_un::sun_path) - 1);
        std::string line;
        std::getline(list, line);  // the column heads
        while (std::getline(list, line)) {
            // The path is the last column; names of ours hold no blanks.
            const size_t blank = line.rfind(' ');
            if (blank != std::string::npos &&
                line.compare(blank + 1, std::string::npos, wanted) == 0) {
                return NamedMutexState::Present;
            }
        }
        return list.eof() ? NamedMutexState::Absent : NamedMutexState::Unknown;
    }

    bool desktop_available() const override {
        const auto display = environment_variable("DISPLAY");
        if (display && !display->empty() && x_server_reachable(*display)) {
            return true;
        }
        const auto wayland = environment_variable("WAYLAND_DISPLAY");
        if (!wayland || wayland->empty()) {
            return false;
        }
        if (wayland->front() == '/') {
            return socket_accepts(*wayland);
        }
        const auto runtime = environment_variable("XDG_RUNTIME_DIR");
        return runtime && !runtime->empty() && socket_accepts(*runtime + "/" + *wayland);
    }

private:
    std::optional<Path> windows_folder_or_xdg(const char* windows_variable,
                                              const char* xdg_variable,
                                              const char* home_relative) const {
        for (const char* variable : {windows_variable, xdg_variable}) {
            const auto value = environment_variable(variable);
            if (value && !value->empty()) {
                return path_from_utf8(*value);
            }
        }
        const auto home = environment_variable("HOME");
        if (home && !home->empty()) {
            return path_from_utf8(*home) / home_relative;
        }
        return std::nullopt;
    }
};

}  // namespace

std::unique_ptr<Platform> make_system_platform() {
    return std::make_unique<LinuxPlatform>();
}

}  // namespace platform
