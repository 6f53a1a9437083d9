// The channel on Windows: the named pipe \\.\pipe\OrmelinService. Its access list lets every
// signed-in user talk to the service but lets nobody else answer on the name, and the first
// instance is made with FILE_FLAG_FIRST_PIPE_INSTANCE, so a program that took the name before
// the service started is found out rather than joined. A caller is known by impersonating it,
// which the pipe allows once something was read from it: the caller is named at its first bytes.
//
// One thread serves every connection with overlapped I/O on a completion port: nothing a caller
// does (connecting and saying nothing, never reading its answers) can block it.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/service_channel.h"
#include "platform/windows/service_security.h"
#include "platform/windows/wide.h"

namespace platform {

const char* const SERVICE_CHANNEL_NAME = "\\\\.\\pipe\\OrmelinService";

namespace {

constexpr const wchar_t* PIPE_NAME = L"\\\\.\\pipe\\OrmelinService";
constexpr DWORD PIPE_BUFFER = 64 * 1024;
constexpr DWORD READ_CHUNK = 8192;
// What a caller that reads nothing may leave unsent before it is dropped.
constexpr std::size_t UNSENT_LIMIT = 1024 * 1024;
constexpr std::size_t ANSWER_LIMIT = 16 * 1024 * 1024;
// A caller is known only once it has written; until then nothing else bounds its time, so the
// channel does, as the handler does for a line.
constexpr ULONGLONG FIRST_BYTES_MS = 30'000;
// How long the last bytes to a caller being let go (a refusal, an answer that closes) wait for
// room in the pipe before the connection is closed anyway.
constexpr ULONGLONG FAREWELL_MS = 2'000;
// Instances of the pipe open at once; beyond this, callers wait for one to come free.
constexpr std::size_t INSTANCES_AT_MOST = 256;
// How long a stopping server waits for its cancelled operations to come back.
constexpr ULONGLONG DRAIN_MS = 5'000;

std::string system_error(const char* what, DWORD code = GetLastError()) {
    return std::string(what) + ": " + windows_error_text(code);
}

struct Operation {
    OVERLAPPED overlapped{};
    bool pending = false;
};

struct Connection {
    std::uint64_t id = 0;  // the key of its completions
    HANDLE pipe = INVALID_HANDLE_VALUE;
    Operation connect;
    Operation read;
    Operation write;
    char buffer[READ_CHUNK];
    // The handler's number once the caller is known and accepted.
    std::optional<std::uint64_t> number;
    // Whether the handler still counts the connection open (it forgets one that it found overdue).
    bool handler_knows = false;
    bool refused = false;
    std::string unsent;   // waiting for the write in flight to finish
    std::string writing;  // handed to the write in flight
    bool close_when_sent = false;
    ULONGLONG deadline = 0;  // 0: none
    bool closing = false;    // closed; it is forgotten once its operations are back
    bool any_pending() const { return connect.pending || read.pending || write.pending; }
};

// Who is on the other end of `pipe`, read from its token while impersonating it. The service
// never goes on as its caller: if it cannot stop impersonating, it ends.
std::optional<ChannelPeer> identify(HANDLE pipe) {
    if (!ImpersonateNamedPipeClient(pipe)) {
        return std::nullopt;
    }
    HANDLE token = nullptr;
    // Opened as the service itself: a caller that allows only identification gives a token that
    // could not be opened as the caller.
    const bool opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) != FALSE;
    std::vector<BYTE> user;
    BOOL administrator = FALSE;
    if (opened) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<BYTE> buffer(size);
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
            user.assign(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
        }
        BYTE administrators[SECURITY_MAX_SID_SIZE];
        DWORD sid_size = sizeof administrators;
        // Present and enabled: a filtered token of UAC holds the group for denying only.
        if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sid_size) ||
            !CheckTokenMembership(token, administrators, &administrator)) {
            administrator = FALSE;
        }
    }
    if (!RevertToSelf()) {
        std::abort();
    }
    if (token != nullptr) {
        CloseHandle(token);
    }
    if (user.empty()) {
        return std::nullopt;
    }
    ChannelPeer peer;
    peer.account = sid_text(user.data());
    peer.administrator = administrator != FALSE;
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, user.data(), name, &name_size, domain, &domain_size, &use)) {
        peer.name = wide_to_utf8(name);
    }
    if (peer.account.empty()) {
        return std::nullopt;
    }
    // Ids are reused: only a hold the service takes on it at once keeps it naming the caller.
    ULONG process = 0;
    if (GetNamedPipeClientProcessId(pipe, &process)) {
        peer.process = process;
    }
    return peer;
}

class PipeServer {
public:
    explicit PipeServer(ChannelHandler& handler) : handler_(handler) {}
    ~PipeServer() {
        if (descriptor_ != nullptr) {
            LocalFree(descriptor_);
        }
        if (port_ != nullptr) {
            CloseHandle(port_);
        }
    }
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    bool run(const std::function<void()>& listening, std::string& error) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
                service_pipe_sddl().c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
            error = system_error("cannot build the pipe's access list");
            return false;
        }
        port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
        if (port_ == nullptr) {
            error = system_error("cannot make a completion port");
            return false;
        }
        if (!make_instance(error)) {
            return false;
        }
        listening();

        while (!handler_.stopping()) {
            if (listener_ == 0 && connections_.size() < INSTANCES_AT_MOST &&
                !make_instance(error)) {
                // With no instance of ours left open, the name was free and somebody took it;
                // otherwise the next round tries again.
                if (open_instances() == 0) {
                    break;
                }
                error.clear();
            }
            DWORD bytes = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* overlapped = nullptr;
            const BOOL done = GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, 1000);
            if (overlapped != nullptr) {
                completed(key, overlapped, bytes, done ? ERROR_SUCCESS : GetLastError());
            } else if (GetLastError() != WAIT_TIMEOUT) {
                error = system_error("cannot wait for callers");
                break;
            }
            for (const auto& [number, line] : handler_.pushed()) {
                if (Connection* c = by_number(number)) {
                    send(*c, {line, false});
                }
            }
            for (const auto& [number, said] : handler_.overdue()) {
                if (Connection* c = by_number(number)) {
                    c->handler_knows = false;
                    send(*c, {said.bytes, true});
                }
            }
            const ULONGLONG now = GetTickCount64();
            std::vector<Connection*> late;
            for (const auto& [id, c] : connections_) {
                if (!c->closing && c->deadline != 0 && now >= c->deadline) {
                    late.push_back(c.get());
                }
            }
            for (Connection* c : late) {
                gone(*c);
            }
        }
        stop();
        return error.empty();
    }

private:
    // A new instance of the pipe waiting for a caller. The first is made only if no other
    // program holds the name; the later ones join it, which the access list allows nobody else.
    bool make_instance(std::string& error) {
        const bool first = open_instances() == 0;
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor_, FALSE};
        const HANDLE pipe = CreateNamedPipeW(
            PIPE_NAME,
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, PIPE_BUFFER, PIPE_BUFFER, 0, &attributes);
        if (pipe == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            error = first && code == ERROR_ACCESS_DENIED
                        ? "another program holds the pipe \\\\.\\pipe\\OrmelinService"
                        : system_error("cannot make the pipe \\\\.\\pipe\\OrmelinService", code);
            return false;
        }
        // The flag alone is not honoured everywhere (Wine ignores it): the first instance must
        // also be the only one of the name.
        DWORD instances = 0;
        if (first &&
            (!GetNamedPipeHandleStateW(pipe, nullptr, &instances, nullptr, nullptr, nullptr, 0) ||
             instances != 1)) {
            error = "another program holds the pipe \\\\.\\pipe\\OrmelinService";
            CloseHandle(pipe);
            return false;
        }
        const std::uint64_t id = next_id_++;
        if (CreateIoCompletionPort(pipe, port_, id, 0) == nullptr) {
            error = system_error("cannot watch the pipe");
            CloseHandle(pipe);
            return false;
        }
        auto owned = std::make_unique<Connection>();
        Connection& c = *owned;
        c.id = id;
        c.pipe = pipe;
        connections_.emplace(id, std::move(owned));
        if (ConnectNamedPipe(pipe, &c.connect.overlapped)) {
            c.connect.pending = true;
            listener_ = id;
            return true;
        }
        switch (GetLastError()) {
            case ERROR_IO_PENDING:
                c.connect.pending = true;
                listener_ = id;
                break;
            case ERROR_PIPE_CONNECTED:
                // A caller came between the instance and the wait; no completion follows.
                connected(c);
                break;
            default:
                // The caller came and went already.
                close(c);
                break;
        }
        return true;
    }

    std::size_t open_instances() const {
        return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                      [](auto& c) { return !c.second->closing; }));
    }

    Connection* by_id(std::uint64_t id) {
        const auto found = connections_.find(id);
        return found == connections_.end() ? nullptr : found->second.get();
    }

    Connection* by_number(std::uint64_t number) {
        for (const auto& [id, c] : connections_) {
            if (c->number == number && !c->closing) {
                return c.get();
            }
        }
        return nullptr;
    }

    void completed(ULONG_PTR id, OVERLAPPED* overlapped, DWORD bytes, DWORD code) {
        Connection* c = by_id(id);
        if (c == nullptr) {
            return;
        }
        if (overlapped == &c->connect.overlapped) {
            c->connect.pending = false;
            if (listener_ == id) {
                listener_ = 0;
            }
            if (c->closing) {
                forget_when_done(id);
            } else if (code == ERROR_SUCCESS || code == ERROR_PIPE_CONNECTED) {
                connected(*c);
            } else {
                close(*c);
            }
        } else if (overlapped == &c->read.overlapped) {
            c->read.pending = false;
            if (c->closing) {
                forget_when_done(id);
            } else if (code != ERROR_SUCCESS) {
                gone(*c);
            } else {
                received(*c, std::string_view(c->buffer, bytes));
            }
        } else if (overlapped == &c->write.overlapped) {
            c->write.pending = false;
            if (c->closing) {
                forget_when_done(id);
            } else if (code != ERROR_SUCCESS) {
                gone(*c);
            } else {
                // What the pipe did not take goes first next time.
                c->writing.erase(0, std::min<std::size_t>(bytes, c->writing.size()));
                c->unsent.insert(0, c->writing);
                c->writing.clear();
                flush(*c);
            }
        }
    }

    void connected(Connection& c) {
        c.deadline = GetTickCount64() + FIRST_BYTES_MS;
        read(c);
    }

    void received(Connection& c, std::string_view bytes) {
        if (c.close_when_sent || c.refused) {
            return;
        }
        if (!c.number) {
            const std::optional<ChannelPeer> peer = identify(c.pipe);
            if (!peer) {
                close(c);
                return;
            }
            ChannelReply refusal;
            c.number = handler_.opened(*peer, refusal);
            if (!c.number) {
                c.refused = true;
                send(c, {refusal.bytes, true});
                return;
            }
            c.handler_knows = true;
            c.deadline = 0;
        }
        if (!bytes.empty()) {
            send(c, handler_.received(*c.number, bytes));
        } else {
            read(c);
        }
    }

    // Adds what the handler said to what goes out, and reads again once all of it is out.
    void send(Connection& c, const ChannelReply& said) {
        c.unsent += said.bytes;
        if (said.close && !c.close_when_sent) {
            c.close_when_sent = true;
            c.deadline = GetTickCount64() + FAREWELL_MS;
        }
        if (c.unsent.size() > UNSENT_LIMIT) {
            gone(c);
            return;
        }
        flush(c);
    }

    void flush(Connection& c) {
        if (c.closing || c.write.pending) {
            return;
        }
        if (c.unsent.empty()) {
            if (c.close_when_sent) {
                gone(c);
            } else {
                read(c);
            }
            return;
        }
        c.writing = std::move(c.unsent);
        c.unsent.clear();
        c.write.overlapped = OVERLAPPED{};
        if (WriteFile(c.pipe, c.writing.data(), static_cast<DWORD>(c.writing.size()), nullptr,
                      &c.write.overlapped) ||
            GetLastError() == ERROR_IO_PENDING) {
            c.write.pending = true;
        } else {
            gone(c);
        }
    }

    // A caller who has not read its answers is not read from either.
    void read(Connection& c) {
        if (c.closing || c.read.pending || c.write.pending || !c.unsent.empty()) {
            return;
        }
        c.read.overlapped = OVERLAPPED{};
        if (ReadFile(c.pipe, c.buffer, READ_CHUNK, nullptr, &c.read.overlapped) ||
            GetLastError() == ERROR_IO_PENDING) {
            c.read.pending = true;
        } else {
            gone(c);
        }
    }

    // The caller went away, or is let go: the handler hears of it if it still counts it.
    void gone(Connection& c) {
        if (c.number && c.handler_knows) {
            c.handler_knows = false;
            handler_.closed(*c.number);
        }
        close(c);
    }

    // Closes the instance. What was written stays readable by the caller; what was not is
    // cancelled, and the connection is forgotten once its operations are back.
    void close(Connection& c) {
        if (c.closing) {
            return;
        }
        c.closing = true;
        if (c.any_pending()) {
            CancelIoEx(c.pipe, nullptr);
        }
        CloseHandle(c.pipe);
        c.pipe = INVALID_HANDLE_VALUE;
        forget_when_done(c.id);
    }

    void forget_when_done(std::uint64_t id) {
        const auto found = connections_.find(id);
        if (found != connections_.end() && found->second->closing &&
            !found->second->any_pending()) {
            if (listener_ == id) {
                listener_ = 0;
            }
            connections_.erase(found);
        }
    }

    void stop() {
        std::vector<Connection*> open;
        for (const auto& [id, c] : connections_) {
            open.push_back(c.get());
        }
        for (Connection* c : open) {
            gone(*c);
        }
        const ULONGLONG until = GetTickCount64() + DRAIN_MS;
        while (!connections_.empty() && GetTickCount64() < until) {
            DWORD bytes = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* overlapped = nullptr;
            const DWORD wait = static_cast<DWORD>(until - GetTickCount64());
            if (!GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, wait) &&
                overlapped == nullptr) {
                break;
            }
            completed(key, overlapped, bytes, ERROR_OPERATION_ABORTED);
        }
        // An operation that never came back may still be written to by the system: its memory
        // is left to the process rather than freed under it.
        for (auto& [id, c] : connections_) {
            static_cast<void>(c.release());
        }
        connections_.clear();
    }

    ChannelHandler& handler_;
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    HANDLE port_ = nullptr;
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    std::uint64_t next_id_ = 1;
    std::uint64_t listener_ = 0;  // the instance waiting for a caller
};

}  // namespace

bool serve_channel(ChannelHandler& handler, const std::function<void()>& listening,
                   std::string& error) {
    error.clear();
    PipeServer server(handler);
    return server.run(listening, error);
}

namespace {

class PipeChannelClient : public ChannelClient {
public:
    PipeChannelClient(HANDLE pipe, HANDLE event) : pipe_(pipe), event_(event) {}
    ~PipeChannelClient() override {
        CloseHandle(pipe_);
        CloseHandle(event_);
    }
    PipeChannelClient(const PipeChannelClient&) = delete;
    PipeChannelClient& operator=(const PipeChannelClient&) = delete;

    bool server_is_privileged() override {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (GetSecurityInfo(pipe_, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
            return false;
        }
        // Under Wine every process is the same user and a pipe's owner reads back as that
        // user's group, whoever made it: there is nobody to tell apart.
        const bool privileged = is_system_or_administrators(owner) || running_under_wine();
        LocalFree(descriptor);
        return privileged;
    }

    std::optional<std::string> exchange(std::string_view line, int timeout_ms,
                                        std::string& error) override {
        const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(std::max(timeout_ms, 0));
        std::string out(line);
        out += '\n';
        for (std::size_t done = 0; done < out.size();) {
            DWORD moved = 0;
            if (!transfer(true, out.data() + done, static_cast<DWORD>(out.size() - done), until,
                          moved, error)) {
                return std::nullopt;
            }
            done += moved;
        }
        while (true) {
            if (const std::size_t end = read_.find('\n'); end != std::string::npos) {
                std::string answer = read_.substr(0, end);
                read_.erase(0, end + 1);
                return answer;
            }
            char buffer[8192];
            DWORD got = 0;
            if (!transfer(false, buffer, sizeof buffer, until, got, error)) {
                return std::nullopt;
            }
            read_.append(buffer, got);
            if (read_.size() > ANSWER_LIMIT) {
                error = "the service's answer is too long";
                return std::nullopt;
            }
        }
    }

    std::optional<std::string> next_line(int timeout_ms, std::string& error) override {
        const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(std::max(timeout_ms, 0));
        while (true) {
            if (const std::size_t end = read_.find('\n'); end != std::string::npos) {
                std::string line = read_.substr(0, end);
                read_.erase(0, end + 1);
                return line;
            }
            // A look first: a read started on an empty pipe would have to be cancelled.
            DWORD available = 0;
            if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) {
                error = failure(GetLastError());
                return std::nullopt;
            }
            if (available == 0 && GetTickCount64() >= until) {
                return std::nullopt;
            }
            char buffer[8192];
            DWORD got = 0;
            if (!transfer(false, buffer, sizeof buffer, until, got, error)) {
                if (error == NO_ANSWER_IN_TIME) {
                    error.clear();
                }
                return std::nullopt;
            }
            read_.append(buffer, got);
            if (read_.size() > ANSWER_LIMIT) {
                error = "the service's answer is too long";
                return std::nullopt;
            }
        }
    }

private:
    static constexpr const char* NO_ANSWER_IN_TIME = "the service did not answer in time";

    // One write or read, waited for until `until`.
    bool transfer(bool writing, char* data, DWORD size, ULONGLONG until, DWORD& moved,
                  std::string& error) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_;
        ResetEvent(event_);
        const BOOL started = writing ? WriteFile(pipe_, data, size, nullptr, &overlapped)
                                     : ReadFile(pipe_, data, size, nullptr, &overlapped);
        if (!started && GetLastError() != ERROR_IO_PENDING) {
            error = failure(GetLastError());
            return false;
        }
        const ULONGLONG now = GetTickCount64();
        const DWORD wait = now >= until ? 0 : static_cast<DWORD>(until - now);
        if (WaitForSingleObject(event_, wait) != WAIT_OBJECT_0) {
            CancelIoEx(pipe_, &overlapped);
            // The operation may have finished meanwhile; either way it is over once this returns.
            if (GetOverlappedResult(pipe_, &overlapped, &moved, TRUE) && moved > 0) {
                return true;
            }
            error = NO_ANSWER_IN_TIME;
            return false;
        }
        if (!GetOverlappedResult(pipe_, &overlapped, &moved, FALSE)) {
            error = failure(GetLastError());
            return false;
        }
        return true;
    }

    static std::string failure(DWORD code) {
        if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED ||
            code == ERROR_NO_DATA) {
            return "the service closed the connection";
        }
        return system_error("cannot talk to the service", code);
    }

    HANDLE pipe_;
    HANDLE event_;
    std::string read_;
};

}  // namespace

std::unique_ptr<ChannelClient> connect_to_service(std::string& error) {
    // Identification only: the service may learn who is calling but never act as the caller.
    constexpr DWORD flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // Every instance may be busy for a moment while the service makes the next one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        pipe = CreateFileW(PIPE_NAME, SERVICE_PIPE_CLIENT_ACCESS, 0, nullptr, OPEN_EXISTING, flags,
                           nullptr);
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY ||
            !WaitNamedPipeW(PIPE_NAME, 2000)) {
            break;
        }
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        error = system_error("the service does not answer at \\\\.\\pipe\\OrmelinService");
        return nullptr;
    }
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        error = system_error("cannot make an event");
        CloseHandle(pipe);
        return nullptr;
    }
    return std::make_unique<PipeChannelClient>(pipe, event);
}

}  // namespace platform
