// The channel on Linux: a Unix stream socket in /run/ormelin that every user may connect to. The
// kernel names each caller (SO_PEERCRED), and the server is named to each client the same way.
// One thread serves every connection with poll(); nothing a caller does can block it.
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/linux/file_descriptor.h"
#include "platform/service_channel.h"

namespace platform {

const char* const SERVICE_CHANNEL_NAME = "/run/ormelin/service.sock";

namespace {

// Also the start of SERVICE_CHANNEL_NAME: change both together, or the folder checked is not the
// one holding the socket.
constexpr const char* CHANNEL_FOLDER = "/run/ormelin";
// What a caller that reads nothing may leave unsent before it is dropped.
constexpr std::size_t UNSENT_LIMIT = 1024 * 1024;
constexpr std::size_t ANSWER_LIMIT = 16 * 1024 * 1024;

// Call it right after the failure, before another call can overwrite errno.
std::string system_error(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

sockaddr_un channel_address() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, SERVICE_CHANNEL_NAME, sizeof address.sun_path - 1);
    return address;
}

std::string account_name(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return {};
}

struct Connection {
    Fd socket;
    std::string unsent;
    bool close_when_sent = false;
};

// Sends what the socket takes now; false when the caller is gone.
bool send_some(Connection& c) {
    while (!c.unsent.empty()) {
        const ssize_t sent =
            ::send(c.socket.get(), c.unsent.data(), c.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            // A full socket is no failure: if it took 6000 of 10000 bytes, 4000 stay in unsent
            // until poll() reports room.
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        c.unsent.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
}

// The folder of the socket is made by the service manager at start; where it is not, the
// service makes it. A folder that anybody but root could write would let a user swap the socket.
bool prepare_channel_folder(std::string& error) {
    if (::mkdir(CHANNEL_FOLDER, 0755) == 0) {
        // Whatever the service's umask, every user must reach the socket.
        ::chmod(CHANNEL_FOLDER, 0755);
    } else if (errno != EEXIST) {
        error = system_error("cannot make /run/ormelin");
        return false;
    }
    struct stat info {};
    // Checked for a folder just made too. lstat() keeps a symbolic link from passing, and 022
    // masks the write bits of group and others: 0755 passes, 0775 leaves 020 and fails.
    if (::lstat(CHANNEL_FOLDER, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 ||
        (info.st_mode & 022) != 0) {
        error = "/run/ormelin is not a folder that only root may write";
        return false;
    }
    return true;
}

}  // namespace

bool serve_channel(ChannelHandler& handler, const std::function<void()>& listening,
                   std::string& error) {
    if (!prepare_channel_folder(error)) {
        return false;
    }
    ::unlink(SERVICE_CHANNEL_NAME);
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_un address = channel_address();
    if (listener.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(SERVICE_CHANNEL_NAME, 0666) != 0 || ::listen(listener.get(), 64) != 0) {
        error = system_error("cannot listen on /run/ormelin/service.sock");
        return false;
    }
    listening();

    std::map<std::uint64_t, Connection> connections;
    const auto drop = [&](std::uint64_t number) {
        connections.erase(number);
        handler.closed(number);
    };
    const auto reply = [&](std::uint64_t number, const ChannelReply& said) {
        Connection& c = connections.at(number);
        c.unsent += said.bytes;
        c.close_when_sent = c.close_when_sent || said.close;
        if (!send_some(c) || c.unsent.size() > UNSENT_LIMIT ||
            (c.close_when_sent && c.unsent.empty())) {
            drop(number);
        }
    };

    while (!handler.stopping()) {
        std::vector<pollfd> watched{{listener.get(), POLLIN, 0}};
        std::vector<std::uint64_t> numbers;
        for (const auto& [number, c] : connections) {
            // A caller who has not read its answers is not read from either.
            const short events = c.unsent.empty() ? POLLIN : POLLOUT;
            watched.push_back({c.socket.get(), events, 0});
            numbers.push_back(number);
        }
        if (::poll(watched.data(), watched.size(), 1000) < 0 && errno != EINTR) {
            error = system_error("cannot wait for callers");
            break;
        }
        for (std::size_t i = 1; i < watched.size(); ++i) {
            const std::uint64_t number = numbers[i - 1];
            const short seen = watched[i].revents;
            if (seen == 0 || !connections.contains(number)) {
                continue;
            }
            Connection& c = connections.at(number);
            if (!c.unsent.empty()) {
                if ((seen & (POLLERR | POLLHUP | POLLNVAL)) != 0 || !send_some(c) ||
                    (c.close_when_sent && c.unsent.empty())) {
                    drop(number);
                }
                continue;
            }
            char buffer[8192];
            const ssize_t got = ::recv(c.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (got <= 0) {
                drop(number);
                continue;
            }
            reply(number, handler.received(number, {buffer, static_cast<std::size_t>(got)}));
        }
        if ((watched[0].revents & POLLIN) != 0) {
            // Every caller waiting is taken at once; each is named by the kernel.
            while (true) {
                Fd accepted(
                    ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (accepted.get() < 0) {
                    break;
                }
                ucred credentials{};
                socklen_t length = sizeof credentials;
                if (::getsockopt(accepted.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) !=
                    0) {
                    continue;
                }
                ChannelPeer peer{std::to_string(credentials.uid), account_name(credentials.uid),
                                 credentials.uid == 0, credentials.pid};
                ChannelReply refusal;
                const std::optional<std::uint64_t> number = handler.opened(peer, refusal);
                if (!number) {
                    ::send(accepted.get(), refusal.bytes.data(), refusal.bytes.size(),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
                    continue;
                }
                connections.emplace(*number, Connection{std::move(accepted), {}, false});
            }
        }
        for (const auto& [number, line] : handler.pushed()) {
            if (connections.contains(number)) {
                reply(number, {line, false});
            }
        }
        for (const auto& [number, said] : handler.overdue()) {
            if (connections.contains(number)) {
                Connection& c = connections.at(number);
                c.unsent += said.bytes;
                send_some(c);
                connections.erase(number);
            }
        }
    }
    for (auto& [number, c] : connections) {
        handler.closed(number);
    }
    connections.clear();
    ::unlink(SERVICE_CHANNEL_NAME);
    return error.empty();
}

namespace {

class UnixChannelClient : public ChannelClient {
public:
    explicit UnixChannelClient(Fd socket) : socket_(std::move(socket)) {}

    // The kernel gives a client the credentials the server had when it called listen(). If they
    // cannot be read, the answer is no.
    bool server_is_privileged() override {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        return ::getsockopt(socket_.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
               credentials.uid == 0;
    }

    std::optional<std::string> exchange(std::string_view line, int timeout_ms,
                                        std::string& error) override {
        std::string out(line);
        out += '\n';
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t sent =
                ::send(socket_.get(), out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent <= 0) {
                error = system_error("the service did not take the request");
                return std::nullopt;
            }
            done += static_cast<std::size_t>(sent);
        }
        std::optional<std::string> answer = next_line(timeout_ms, error);
        if (!answer && error.empty()) {
            error = "the service did not answer in time";
        }
        return answer;
    }

    std::optional<std::string> next_line(int timeout_ms, std::string& error) override {
        while (true) {
            if (const std::size_t end = read_.find('\n'); end != std::string::npos) {
                std::string line = read_.substr(0, end);
                read_.erase(0, end + 1);
                return line;
            }
            pollfd watched{socket_.get(), POLLIN, 0};
            const int ready = ::poll(&watched, 1, timeout_ms);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 0) {
                return std::nullopt;
            }
            if (ready < 0) {
                error = system_error("cannot wait for the service");
                return std::nullopt;
            }
            char buffer[8192];
            const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                error = got == 0 ? "the service closed the connection"
                                 : system_error("cannot read the service's answer");
                return std::nullopt;
            }
            read_.append(buffer, static_cast<std::size_t>(got));
            if (read_.size() > ANSWER_LIMIT) {
                error = "the service's answer is too long";
                return std::nullopt;
            }
        }
    }

private:
    Fd socket_;
    std::string read_;
};

}  // namespace

// Who listens is not checked here; server_is_privileged() tells. The socket blocks, so send() in
// exchange() waits for room instead of failing.
std::unique_ptr<ChannelClient> connect_to_service(std::string& error) {
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = channel_address();
    if (socket.get() < 0 ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = system_error("the service does not answer at /run/ormelin/service.sock");
        return nullptr;
    }
    return std::make_unique<UnixChannelClient>(std::move(socket));
}

}  // namespace platform
