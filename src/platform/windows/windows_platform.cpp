// Windows backend: Win32 directly, wide-character APIs throughout, UTF-8 at the interface.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace platform {
namespace {

// An open named mutex. While the handle stays open the name stays taken, owned or not.
class MutexHold final : public Hold {
public:
    MutexHold(HANDLE handle, bool owns_mutex) : handle_(handle), owns_mutex_(owns_mutex) {}
    ~MutexHold() override {
        release_ownership();
        CloseHandle(handle_);
    }
    void release_ownership() override {
        if (owns_mutex_) {
            ReleaseMutex(handle_);
            owns_mutex_ = false;
        }
    }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    HANDLE handle_;
    bool owns_mutex_;
};

// The event of the doorbell, per session ("Local\\"): the window to bring forward lives in this
// session, whatever the mutex's scope. Manual-reset, so that a ring stays signalled until the
// listener takes it, whatever else waited on the event meanwhile.
std::wstring doorbell_event_name(std::string_view name) {
    std::string_view base = name;
    if (const size_t slash = base.rfind('\\'); slash != std::string_view::npos) {
        base = base.substr(slash + 1);
    }
    return L"Local\\" + utf8_to_wide(base) + L"_Doorbell";
}

class EventDoorbell final : public Doorbell {
public:
    explicit EventDoorbell(HANDLE event) : event_(event) {}
    ~EventDoorbell() override { CloseHandle(event_); }
    EventDoorbell(const EventDoorbell&) = delete;
    EventDoorbell& operator=(const EventDoorbell&) = delete;

    intptr_t native_handle() const override { return reinterpret_cast<intptr_t>(event_); }

    bool take_rings() override {
        if (WaitForSingleObject(event_, 0) != WAIT_OBJECT_0) {
            return false;
        }
        ResetEvent(event_);
        return true;
    }

private:
    HANDLE event_;
};

// The open lock file with byte 0 locked. The lock is given back explicitly before the handle is
// closed: Windows frees the locks of a closed handle only "when resources allow", and a copy of
// the monitor started right after must not find the byte still taken.
class FileLockHold final : public Hold {
public:
    explicit FileLockHold(HANDLE handle) : handle_(handle) {}
    ~FileLockHold() override {
        OVERLAPPED at_zero{};
        UnlockFileEx(handle_, 0, 1, 0, &at_zero);
        CloseHandle(handle_);
    }
    FileLockHold(const FileLockHold&) = delete;
    FileLockHold& operator=(const FileLockHold&) = delete;

private:
    HANDLE handle_;
};

class WindowsPlatform final : public Platform {
public:
    std::optional<std::string> environment_variable(std::string_view name) const override {
        return windows_environment_variable(name);
    }

    std::optional<Path> local_app_data() const override { return folder_variable("LOCALAPPDATA"); }
    std::optional<Path> app_data() const override { return folder_variable("APPDATA"); }

    Path program_folder() const override {
        std::vector<wchar_t> buffer(MAX_PATH);
        for (;;) {
            const DWORD length =
                GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (length == 0) {
                return Path();
            }
            if (length < buffer.size()) {
                return Path(std::wstring(buffer.data(), length)).parent_path();
            }
            buffer.resize(buffer.size() * 2);
        }
    }

    bool create_folder(const Path& folder, std::string* error) override {
        std::error_code code;
        std::filesystem::create_directories(folder, code);
        std::error_code probe;
        if (std::filesystem::is_directory(folder, probe)) {
            return true;
        }
        if (error) {
            *error = path_to_utf8(folder) + ": " + (code ? code.message() : "not a folder");
        }
        return false;
    }

    bool write_file_atomically(const Path& target, std::string_view bytes,
                               std::string* error) override {
        Path temporary = target;
        temporary += L".tmp";
        const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (error) {
                *error = path_to_utf8(temporary) + ": " + windows_error_text(GetLastError());
            }
            return false;
        }
        bool written = true;
        while (written && !bytes.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
            DWORD count = 0;
            written = WriteFile(file, bytes.data(), chunk, &count, nullptr) != 0;
            bytes.remove_prefix(count);
        }
        written = written && FlushFileBuffers(file) != 0;
        const DWORD write_error = GetLastError();
        CloseHandle(file);
        if (!written) {
            DeleteFileW(temporary.c_str());
            if (error) {
                *error = path_to_utf8(temporary) + ": " + windows_error_text(write_error);
            }
            return false;
        }
        if (!MoveFileExW(temporary.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const DWORD move_error = GetLastError();
            DeleteFileW(temporary.c_str());
            if (error) {
                *error = path_to_utf8(target) + ": " + windows_error_text(move_error);
            }
            return false;
        }
        return true;
    }

    FileLockResult lock_first_byte(const Path& file) override {
        FileLockResult result;
        const HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA | GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            result.outcome = LockOutcome::OpenFailed;
            result.error = path_to_utf8(file) + ": " + windows_error_text(GetLastError());
            return result;
        }
        OVERLAPPED at_zero{};
        if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                        &at_zero)) {
            const DWORD error = GetLastError();
            CloseHandle(handle);
            // Only a lock violation means another process holds the byte; any other failure
            // must not pass for a running copy, or no copy would run.
            if (error == ERROR_LOCK_VIOLATION) {
                result.outcome = LockOutcome::HeldByOther;
            } else {
                result.outcome = LockOutcome::OpenFailed;
                result.error = path_to_utf8(file) + ": cannot lock: " + windows_error_text(error);
            }
            return result;
        }
        result.outcome = LockOutcome::Acquired;
        result.hold = std::make_unique<FileLockHold>(handle);
        return result;
    }

    NamedMutexResult create_named_mutex(std::string_view name) override {
        NamedMutexResult result;
        const std::wstring wide_name = utf8_to_wide(name);
        const HANDLE mutex = CreateMutexW(nullptr, TRUE, wide_name.c_str());
        const DWORD error = GetLastError();
        if (mutex == nullptr) {
            result.error = windows_error_text(error);
            return result;
        }
        result.already_exists = error == ERROR_ALREADY_EXISTS;
        result.hold = std::make_unique<MutexHold>(mutex, !result.already_exists);
        return result;
    }

    NamedMutexState named_mutex_state(std::string_view name) override {
        // Opening asks for nothing but the right to wait on it, and the handle is closed at
        // once: the mutex's owner and a program creating it at this moment see nothing of it.
        const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, utf8_to_wide(name).c_str());
        if (mutex != nullptr) {
            CloseHandle(mutex);
            return NamedMutexState::Present;
        }
        switch (GetLastError()) {
            case ERROR_FILE_NOT_FOUND:
                return NamedMutexState::Absent;
            case ERROR_ACCESS_DENIED:
                // It exists; only its rights keep this process out.
                return NamedMutexState::Present;
            default:
                return NamedMutexState::Unknown;
        }
    }

    bool desktop_available() const override {
        // Only the interactive window station ("WinSta0") is visible; a program started in a
        // service's or a batch log-on's station would show its windows to nobody.
        USEROBJECTFLAGS flags{};
        DWORD needed = 0;
        const HWINSTA station = GetProcessWindowStation();
        return station != nullptr &&
               GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed) &&
               (flags.dwFlags & WSF_VISIBLE) != 0;
    }

    std::unique_ptr<Doorbell> open_doorbell(std::string_view name) override {
        const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, doorbell_event_name(name).c_str());
        if (event == nullptr) {
            return nullptr;
        }
        return std::make_unique<EventDoorbell>(event);
    }

    bool ring_doorbell(std::string_view name) override {
        const HANDLE event =
            OpenEventW(EVENT_MODIFY_STATE, FALSE, doorbell_event_name(name).c_str());
        if (event == nullptr) {
            return false;
        }
        // This copy was just started by the user and may bring a window forward; the first copy
        // may not unless it is allowed to.
        AllowSetForegroundWindow(ASFW_ANY);
        const bool rung = SetEvent(event) != 0;
        CloseHandle(event);
        return rung;
    }

private:
    std::optional<Path> folder_variable(const char* name) const {
        const auto value = environment_variable(name);
        if (!value || value->empty()) {
            return std::nullopt;
        }
        return path_from_utf8(*value);
    }
};

}  // namespace

std::unique_ptr<Platform> make_system_platform() {
    return std::make_unique<WindowsPlatform>();
}

}  // namespace platform
