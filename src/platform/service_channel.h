// The channel between the system service and the programs of a user's session: on Linux the
// Unix socket /run/ormelin/service.sock, which every user may connect to and where the kernel
// tells who is calling (SO_PEERCRED); on Windows the named pipe \\.\pipe\OrmelinService, where
// the caller is known by impersonating it, never by a process id (ids are reused).
//
// This layer moves bytes and names the caller; what the bytes mean is decided above it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Linux: "/run/ormelin/service.sock"; Windows: "\\.\pipe\OrmelinService".
extern const char* const SERVICE_CHANNEL_NAME;

// Who is on the other end, as the system tells it.
struct ChannelPeer {
    std::string account;         // Linux: the uid in decimal; Windows: the user's SID
    std::string name;            // the account's name, empty where the system cannot tell it
    bool administrator = false;  // root; a token with the Administrators group enabled
    // The calling process's id when it connected (SO_PEERCRED, GetNamedPipeClientProcessId);
    // 0 where the system cannot tell it. Only a hold taken on it at once (session_watch.h)
    // keeps standing for that process.
    std::int64_t process = 0;
};

struct ChannelReply {
    std::string bytes;
    bool close = false;  // close the connection once the bytes are sent
};

// What the server asks of the service. The server calls it from one thread at a time.
class ChannelHandler {
public:
    virtual ~ChannelHandler() = default;
    // A caller connected: the connection's number, or nothing and `refusal` to send before the
    // connection is closed.
    virtual std::optional<std::uint64_t> opened(const ChannelPeer& peer, ChannelReply& refusal) = 0;
    virtual ChannelReply received(std::uint64_t connection, std::string_view bytes) = 0;
    // Asked at least once a second: connections to answer and close because they took too long.
    virtual std::vector<std::pair<std::uint64_t, ChannelReply>> overdue() = 0;
    // Lines the service sends of its own accord, each to its connection: asked after every reply
    // and at least once a second.
    virtual std::vector<std::pair<std::uint64_t, std::string>> pushed() { return {}; }
    // The caller went away (or the server closed the connection after a reply that said so).
    virtual void closed(std::uint64_t connection) = 0;
    // Whether to stop serving; asked at least once a second.
    virtual bool stopping() = 0;
};

// Listens on the channel and serves until the handler says stop. `listening` is called once the
// channel accepts callers. False with `error` when the channel cannot be made.
bool serve_channel(ChannelHandler& handler, const std::function<void()>& listening,
                   std::string& error);

// The programs' end of the channel.
class ChannelClient {
public:
    virtual ~ChannelClient() = default;
    // Whether the server is the system's own (Linux: its uid is 0; Windows: the pipe belongs to
    // SYSTEM or Administrators), so that a program a user started under the channel's name gets
    // nothing secret. Under Wine every process is the same user, and this is relaxed there.
    virtual bool server_is_privileged() = 0;
    // Sends one request line (a newline is added) and waits up to `timeout_ms` for one answer
    // line (returned without its newline).
    virtual std::optional<std::string> exchange(std::string_view line, int timeout_ms,
                                                std::string& error) = 0;
    // The next line the server sent, waiting up to `timeout_ms` (0: only what is there already):
    // an answer still to come, or a line it sent of its own accord. Nothing without `error` when
    // none came in time; nothing with `error` when the connection broke.
    virtual std::optional<std::string> next_line(int timeout_ms, std::string& error) {
        (void)timeout_ms;
        (void)error;
        return std::nullopt;
    }
};

// Connects to the service; nothing with `error` when it does not answer.
std::unique_ptr<ChannelClient> connect_to_service(std::string& error);

}  // namespace platform
