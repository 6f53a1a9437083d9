// The service's watch over the sessions on Windows: the terminal services' list of sessions,
// processes held by a handle of the service's own, and Kivo started with the session user's
// token on the session's own desktop, under an access list that keeps the user from ending or
// suspending it.
#include <windows.h>

#include <sddl.h>
#include <userenv.h>
#include <winternl.h>
#include <wtsapi32.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <tuple>
#include <vector>

#include "platform/launcher.h"
#include "platform/session_watch.h"
#include "platform/windows/service_security.h"
#include "platform/windows/thread_states.h"
#include "platform/windows/wide.h"

namespace platform {
namespace {

// WTSQuerySessionInformationW's extended class and the first level of what it answers, which
// not every SDK's headers have.
constexpr WTS_INFO_CLASS SESSION_INFO_EX = static_cast<WTS_INFO_CLASS>(25);
constexpr LONG SESSION_LOCKED = 0;  // WTS_SESSIONSTATE_LOCK; Windows 7 had it the other way round
struct SessionInfoLevel1 {
    ULONG session_id;
    WTS_CONNECTSTATE_CLASS state;
    LONG flags;
    WCHAR station[WINSTATIONNAME_LENGTH + 1];
    WCHAR user[USERNAME_LENGTH + 1];
    WCHAR domain[DOMAIN_LENGTH + 1];
    LARGE_INTEGER logon_time;
    LARGE_INTEGER connect_time;
    LARGE_INTEGER disconnect_time;
    LARGE_INTEGER last_input_time;
    LARGE_INTEGER current_time;
    DWORD counters[6];
};
struct SessionInfoEx {
    DWORD level;
    SessionInfoLevel1 level1;
};

// The kernel's thread state Waiting and its wait reason Suspended.
constexpr ULONG THREAD_WAITING = 5;
constexpr ULONG WAITS_SUSPENDED = 5;
constexpr ULONG SYSTEM_PROCESS_LIST = 5;  // SystemProcessInformation
constexpr NTSTATUS LIST_TOO_SMALL = static_cast<NTSTATUS>(0xC0000004L);

// From 1601, where FILETIME counts, to 1970, in its units of 100 ns.
constexpr long long FILETIME_UNIX_EPOCH = 116'444'736'000'000'000LL;
constexpr long long FILETIME_UNITS_PER_SECOND = 10'000'000LL;

// What the service asks of a process it holds: to wait for it, ask its name and token, and
// continue or end it; nothing that reads or writes it.
constexpr DWORD HELD_PROCESS_ACCESS =
    SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SUSPEND_RESUME | PROCESS_TERMINATE;

std::string system_error(const std::string& what, DWORD code = GetLastError()) {
    return what + ": " + windows_error_text(code);
}

// A handle closed with its owner.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~OwnedHandle() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE* out() { return &handle_; }

private:
    HANDLE handle_;
};

// A security descriptor built from SDDL text, freed with its owner.
class Descriptor {
public:
    explicit Descriptor(const std::wstring& sddl) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor_, nullptr)) {
            descriptor_ = nullptr;
        }
    }
    ~Descriptor() {
        if (descriptor_ != nullptr) {
            LocalFree(descriptor_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    PSECURITY_DESCRIPTOR get() const { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

template <typename Function>
Function ntdll_function(const char* name) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// The system's list of processes and their threads; empty when it cannot be read.
std::vector<unsigned char> system_process_list() {
    using Query = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
    static const Query query = ntdll_function<Query>("NtQuerySystemInformation");
    std::vector<unsigned char> list(256 * 1024);
    if (query == nullptr) {
        return {};
    }
    // Processes come and go between the calls: the list grows with room to spare until it fits.
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status =
            query(SYSTEM_PROCESS_LIST, list.data(), static_cast<ULONG>(list.size()), &needed);
        if (status >= 0) {
            list.resize(std::min<std::size_t>(list.size(), needed == 0 ? list.size() : needed));
            return list;
        }
        if (status != LIST_TOO_SMALL) {
            return {};
        }
        list.resize(std::max<std::size_t>(list.size() * 2, std::size_t{needed} + 64 * 1024));
    }
    return {};
}

// The SID of a token's user as text; empty when it cannot be read.
std::string token_user_sid(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    return sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

std::wstring session_text(DWORD session, WTS_INFO_CLASS what) {
    wchar_t* text = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, what, &text, &bytes) ||
        text == nullptr) {
        return {};
    }
    std::wstring copy = text;
    WTSFreeMemory(text);
    return copy;
}

// The SID of the user signed in to the session; empty when nobody is. The token is the
// system's own answer, and only the system may ask for it; elsewhere the user's name is
// looked up instead.
std::string session_user_sid(DWORD session) {
    OwnedHandle token;
    if (WTSQueryUserToken(session, token.out())) {
        return token_user_sid(token.get());
    }
    const std::wstring user = session_text(session, WTSUserName);
    if (user.empty()) {
        return {};
    }
    const std::wstring domain = session_text(session, WTSDomainName);
    const std::wstring account = domain.empty() ? user : domain + L"\\" + user;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof sid;
    wchar_t found_domain[256];
    DWORD domain_size = 256;
    SID_NAME_USE use;
    if (!LookupAccountNameW(nullptr, account.c_str(), sid, &sid_size, found_domain, &domain_size,
                            &use)) {
        return {};
    }
    return sid_text(sid);
}

// The session as the list gives it, or nothing when nobody is signed in to it.
std::optional<GraphicalSession> describe_session(DWORD id, bool active) {
    GraphicalSession session;
    session.id = std::to_string(id);
    session.account = session_user_sid(id);
    if (session.account.empty()) {
        return std::nullopt;
    }
    session.active = active;
    SessionInfoEx* info = nullptr;
    DWORD bytes = 0;
    if (WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, id, SESSION_INFO_EX,
                                    reinterpret_cast<LPWSTR*>(&info), &bytes) &&
        info != nullptr) {
        if (bytes >= sizeof(SessionInfoEx) && info->level == 1) {
            session.locked = info->level1.flags == SESSION_LOCKED;
            const long long logon = info->level1.logon_time.QuadPart;
            if (logon > FILETIME_UNIX_EPOCH) {
                session.started = std::chrono::sys_seconds(std::chrono::seconds(
                    (logon - FILETIME_UNIX_EPOCH) / FILETIME_UNITS_PER_SECOND));
            }
        }
        WTSFreeMemory(info);
    }
    return session;
}

// The console's connection state; WTSActive when it cannot be told (Wine answers nothing),
// since the console is the session the screen in front of the machine shows.
bool console_active(DWORD id) {
    WTS_CONNECTSTATE_CLASS* state = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, id, WTSConnectState,
                                     reinterpret_cast<LPWSTR*>(&state), &bytes) ||
        state == nullptr) {
        return true;
    }
    const bool active = bytes >= sizeof *state && *state == WTSActive;
    WTSFreeMemory(state);
    return active;
}

bool parse_session_id(const std::string& text, DWORD& id) {
    const char* end = text.data() + text.size();
    const auto [stop, failed] = std::from_chars(text.data(), end, id);
    return !text.empty() && failed == std::errc() && stop == end;
}

class WindowsHeldProcess final : public HeldProcess {
public:
    WindowsHeldProcess(HANDLE process, DWORD id) : process_(process), id_(id) {}

    std::int64_t id() const override { return id_; }

    bool running() override { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

    bool stopped() override {
        return running() && every_thread_suspended(system_process_list(), id_);
    }

    std::optional<Path> executable() override {
        std::vector<wchar_t> name(MAX_PATH);
        for (;;) {
            DWORD length = static_cast<DWORD>(name.size());
            if (QueryFullProcessImageNameW(process_.get(), 0, name.data(), &length)) {
                return Path(std::wstring(name.data(), length));
            }
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || name.size() >= 32768) {
                return std::nullopt;
            }
            name.resize(name.size() * 2);
        }
    }

    std::string session() override {
        // The id stands for this process as long as the handle is open: Windows gives no id
        // of a process to another while anybody holds it.
        DWORD own = 0;
        if (!ProcessIdToSessionId(id_, &own)) {
            return {};
        }
        OwnedHandle token;
        DWORD of_token = 0;
        DWORD size = 0;
        if (!OpenProcessToken(process_.get(), TOKEN_QUERY, token.out()) ||
            !GetTokenInformation(token.get(), TokenSessionId, &of_token, sizeof of_token, &size)) {
            return {};
        }
        // A token moved into another session than the one the process runs in.
        if (own != of_token) {
            return {};
        }
        return std::to_string(own);
    }

    bool resume() override {
        using Resume = NTSTATUS(NTAPI*)(HANDLE);
        static const Resume resume_process = ntdll_function<Resume>("NtResumeProcess");
        return resume_process != nullptr && resume_process(process_.get()) >= 0;
    }

    bool end() override {
        if (!TerminateProcess(process_.get(), 1)) {
            return false;
        }
        // The end is carried out after the call returns; waiting for it a moment lets running()
        // tell the truth at once.
        WaitForSingleObject(process_.get(), 5000);
        return true;
    }

private:
    OwnedHandle process_;
    DWORD id_;
};

using FileIdentity = std::tuple<DWORD, DWORD, DWORD>;

// The volume and the file's index on it; nothing when the system tells none (Wine answers
// zeros for every file).
std::optional<FileIdentity> file_identity(const Path& path) {
    OwnedHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (file.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file.get(), &info) ||
        (info.nFileIndexHigh == 0 && info.nFileIndexLow == 0)) {
        return std::nullopt;
    }
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::wstring full_path(const Path& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return {};
    }
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    full.resize(length < size ? length : 0);
    return full;
}

}  // namespace

bool every_thread_suspended(std::span<const unsigned char> list, std::int64_t id) {
    std::size_t offset = 0;
    while (offset + sizeof(SYSTEM_PROCESS_INFORMATION) <= list.size()) {
        SYSTEM_PROCESS_INFORMATION process;
        std::memcpy(&process, list.data() + offset, sizeof process);
        if (reinterpret_cast<std::uintptr_t>(process.UniqueProcessId) ==
            static_cast<std::uintptr_t>(id)) {
            // The threads follow their process's entry.
            const std::size_t first = offset + sizeof process;
            if (process.NumberOfThreads == 0 ||
                first + process.NumberOfThreads * sizeof(SYSTEM_THREAD_INFORMATION) > list.size()) {
                return false;
            }
            for (ULONG i = 0; i < process.NumberOfThreads; ++i) {
                SYSTEM_THREAD_INFORMATION thread;
                std::memcpy(&thread, list.data() + first + i * sizeof thread, sizeof thread);
                if (thread.ThreadState != THREAD_WAITING || thread.WaitReason != WAITS_SUSPENDED) {
                    return false;
                }
            }
            return true;
        }
        if (process.NextEntryOffset == 0) {
            return false;
        }
        offset += process.NextEntryOffset;
    }
    return false;
}

std::optional<std::vector<GraphicalSession>> list_graphical_sessions(std::string& error) {
    WTS_SESSION_INFOW* listed = nullptr;
    DWORD count = 0;
    if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &listed, &count)) {
        error = system_error("cannot list the sessions");
        return std::nullopt;
    }
    std::vector<DWORD> active;
    for (DWORD i = 0; i < count; ++i) {
        if (listed[i].State == WTSActive) {
            active.push_back(listed[i].SessionId);
        }
    }
    WTSFreeMemory(listed);

    std::vector<GraphicalSession> sessions;
    for (const DWORD id : active) {
        if (std::optional<GraphicalSession> session = describe_session(id, true)) {
            sessions.push_back(std::move(*session));
        }
    }
    // The console's session, whatever the list said of it: Wine lists no sessions at all.
    const DWORD console = WTSGetActiveConsoleSessionId();
    if (console != 0xFFFFFFFF && std::find(active.begin(), active.end(), console) == active.end()) {
        if (std::optional<GraphicalSession> session =
                describe_session(console, console_active(console))) {
            sessions.push_back(std::move(*session));
        }
    }
    return sessions;
}

std::unique_ptr<HeldProcess> hold_process(std::int64_t id, std::string& error) {
    const std::string name = "process " + std::to_string(id);
    if (id <= 0 || id > 0xFFFFFFFFLL) {
        error = name + " is no process";
        return nullptr;
    }
    const DWORD process_id = static_cast<DWORD>(id);
    const HANDLE process = OpenProcess(HELD_PROCESS_ACCESS, FALSE, process_id);
    if (process == nullptr) {
        error = system_error("cannot hold " + name);
        return nullptr;
    }
    auto held = std::make_unique<WindowsHeldProcess>(process, process_id);
    // Somebody else's handle keeps an ended process openable; it counts as gone.
    if (!held->running()) {
        error = name + " has ended";
        return nullptr;
    }
    return held;
}

Path monitor_beside_service() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        // Nothing rather than a bare name, which would be looked for in the current folder.
        if (length == 0) {
            return Path();
        }
        if (length < buffer.size()) {
            return Path(std::wstring(buffer.data(), length)).parent_path() / L"Kivo.exe";
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool same_executable(const Path& a, const Path& b) {
    const std::optional<FileIdentity> first = file_identity(a);
    const std::optional<FileIdentity> second = file_identity(b);
    if (first && second) {
        return *first == *second;
    }
    // Windows ignores the case of names, which is how the same file may be written twice.
    const std::wstring full_a = full_path(a);
    const std::wstring full_b = full_path(b);
    return !full_a.empty() &&
           CompareStringOrdinal(full_a.c_str(), static_cast<int>(full_a.size()), full_b.c_str(),
                                static_cast<int>(full_b.size()), TRUE) == CSTR_EQUAL;
}

MonitorStart start_monitor_in_session(const GraphicalSession& session, const Path& monitor) {
    MonitorStart result;
    DWORD id = 0;
    if (!parse_session_id(session.id, id)) {
        result.error = "no session number: " + session.id;
        return result;
    }
    OwnedHandle user_token;
    if (!WTSQueryUserToken(id, user_token.out())) {
        result.error = system_error("cannot get the token of session " + session.id);
        return result;
    }
    OwnedHandle token;
    if (!DuplicateTokenEx(user_token.get(),
                          TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_IMPERSONATE,
                          nullptr, SecurityIdentification, TokenPrimary, token.out())) {
        result.error = system_error("cannot make a token for session " + session.id);
        return result;
    }
    // The session may have changed hands since it was listed: Kivo starts for the account it
    // was meant for, or not at all.
    const std::string user = token_user_sid(token.get());
    if (!session.account.empty() && user != session.account) {
        result.error = "session " + session.id + " belongs to another account now";
        return result;
    }
    const std::optional<std::wstring> process_sddl = kivo_process_sddl(user);
    const std::optional<std::wstring> thread_sddl = kivo_thread_sddl(user);
    if (!process_sddl || !thread_sddl) {
        result.error = "the user of session " + session.id + " is not known";
        return result;
    }
    // The first thread gets a list of its own as well: through a thread handle of full access
    // the user could suspend or redirect the process as surely as through the process's.
    const Descriptor process_descriptor(*process_sddl);
    const Descriptor thread_descriptor(*thread_sddl);
    if (process_descriptor.get() == nullptr || thread_descriptor.get() == nullptr) {
        result.error = system_error("cannot build Kivo's access list");
        return result;
    }
    SECURITY_ATTRIBUTES process_attributes{sizeof process_attributes, process_descriptor.get(),
                                           FALSE};
    SECURITY_ATTRIBUTES thread_attributes{sizeof thread_attributes, thread_descriptor.get(), FALSE};

    // The user's own environment, not the service's.
    void* environment = nullptr;
    if (!CreateEnvironmentBlock(&environment, token.get(), FALSE)) {
        result.error = system_error("cannot make the environment of session " + session.id);
        return result;
    }
    wchar_t desktop[] = L"winsta0\\default";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop;
    const std::wstring application = monitor.wstring();
    const std::wstring folder = monitor.parent_path().wstring();
    const auto create = [&](DWORD flags, PROCESS_INFORMATION& started) {
        // CreateProcessAsUserW may write into the command line, so each try gets its own.
        std::wstring command_line = utf8_to_wide(windows_command_line(path_to_utf8(monitor), {}));
        return CreateProcessAsUserW(
                   token.get(), application.c_str(), command_line.data(), &process_attributes,
                   &thread_attributes, FALSE, CREATE_UNICODE_ENVIRONMENT | flags, environment,
                   folder.empty() ? nullptr : folder.c_str(), &startup, &started) != FALSE;
    };
    // Out of any job the service may run in, so that its end ends no Kivo; a job that does not
    // allow leaving refuses, and then Kivo starts inside it as any other start would.
    PROCESS_INFORMATION started{};
    bool created = create(CREATE_BREAKAWAY_FROM_JOB, started);
    if (!created && GetLastError() == ERROR_ACCESS_DENIED) {
        created = create(0, started);
    }
    const DWORD code = GetLastError();
    DestroyEnvironmentBlock(environment);
    if (!created) {
        result.error = system_error(
            "cannot start " + path_to_utf8(monitor) + " in session " + session.id, code);
        return result;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    result.started = true;
    return result;
}

const bool END_SESSION_WHEN_LOCK_FAILS = false;

namespace {

std::optional<DWORD> session_number(const GraphicalSession& session, std::string& error) {
    DWORD number = 0;
    const auto [end, problem] =
        std::from_chars(session.id.data(), session.id.data() + session.id.size(), number);
    if (problem != std::errc() || end != session.id.data() + session.id.size()) {
        error = "no session " + session.id;
        return std::nullopt;
    }
    return number;
}

}  // namespace

bool lock_session(const GraphicalSession& session, std::string& error) {
    const std::optional<DWORD> number = session_number(session, error);
    if (!number) {
        return false;
    }
    // Back to the sign-in screen: the session goes on, and only its user's password opens it.
    if (!WTSDisconnectSession(WTS_CURRENT_SERVER_HANDLE, *number, FALSE)) {
        error = "WTSDisconnectSession: error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

bool end_session(const GraphicalSession& session, std::string& error) {
    const std::optional<DWORD> number = session_number(session, error);
    if (!number) {
        return false;
    }
    if (!WTSLogoffSession(WTS_CURRENT_SERVER_HANDLE, *number, FALSE)) {
        error = "WTSLogoffSession: error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

}  // namespace platform
