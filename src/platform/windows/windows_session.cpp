// Windows session services: LockWorkStation, the input-desktop probe, rundll32 and shutdown
// waited for, ShellExecuteW, and the session's log-on time from the Terminal Services API. The
// notes of the monitor's runs go to the event log (monitor_run_log_windows.cpp).
// windows.h comes first: the other Win32 headers build on it.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <wtsapi32.h>

#include <chrono>

#include <string>
#include <vector>

#include "platform/launcher.h"
#include "platform/monitor_run_log.h"
#include "platform/session.h"
#include "platform/windows/wide.h"

namespace platform {
namespace {

// The access right asked for when opening the input desktop: enough to try to switch to it.
constexpr DWORD DESKTOP_SWITCHDESKTOP_ACCESS = 256;
// From 1601, where FILETIME counts, to 1970, in its units of 100 ns.
constexpr long long FILETIME_UNIX_EPOCH = 116'444'736'000'000'000LL;
constexpr long long FILETIME_UNITS_PER_SECOND = 10'000'000LL;

std::string command_text(const Command& command) {
    std::string text = command.program;
    for (const std::string& argument : command.arguments) {
        text += " " + argument;
    }
    return text;
}

class WindowsSessionServices final : public SessionServices {
public:
    LockResult lock_workstation() override {
        using LockFunction = BOOL(WINAPI*)();
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        if (user32 == nullptr) {
            user32 = LoadLibraryW(L"user32.dll");
        }
        const FARPROC found =
            user32 != nullptr ? GetProcAddress(user32, "LockWorkStation") : nullptr;
        if (found == nullptr) {
            return {LockStart::Unavailable, "LockWorkStation is not available"};
        }
        const auto lock = reinterpret_cast<LockFunction>(reinterpret_cast<void (*)()>(found));
        if (lock() != 0) {
            return {LockStart::Started, {}};
        }
        return {LockStart::Refused, "LockWorkStation: " + windows_error_text(GetLastError())};
    }

    DesktopState desktop_state() override {
        // Only the desktop the user works on can be switched to; while the lock screen is up,
        // the switch is refused.
        HDESK desktop = OpenInputDesktop(0, FALSE, DESKTOP_SWITCHDESKTOP_ACCESS);
        if (desktop == nullptr) {
            return DesktopState::Undetermined;
        }
        const BOOL switched = SwitchDesktop(desktop);
        CloseDesktop(desktop);
        return switched ? DesktopState::Unlocked : DesktopState::Locked;
    }

    std::string boot_identity() const override {
        // The boot moment: now less the time since the boot, in whole minutes since 1601 (the
        // two readings are taken together, so the rounding rarely straddles a minute).
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        const ULONGLONG ticks_ms = GetTickCount64();
        const ULONGLONG now_100ns =
            (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        const ULONGLONG boot_ms = now_100ns / 10000 - ticks_ms;
        return "boot-" + std::to_string((boot_ms + 30000) / 60000);
    }

    std::string login_session_identity() const override {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return {};
        }
        TOKEN_STATISTICS statistics{};
        DWORD size = 0;
        const BOOL read =
            GetTokenInformation(token, TokenStatistics, &statistics, sizeof statistics, &size);
        CloseHandle(token);
        if (!read) {
            return {};
        }
        DWORD session = 0;
        ProcessIdToSessionId(GetCurrentProcessId(), &session);
        // The log-on id is unique until the next boot; the session number tells the desk.
        return std::to_string(session) + "-" +
               std::to_string(statistics.AuthenticationId.HighPart) + "-" +
               std::to_string(statistics.AuthenticationId.LowPart);
    }

    bool login_session_closing() override { return GetSystemMetrics(SM_SHUTTINGDOWN) != 0; }

    std::optional<std::chrono::sys_seconds> login_session_started() const override {
        WTSINFOW* info = nullptr;
        DWORD size = 0;
        if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION,
                                         WTSSessionInfo, reinterpret_cast<LPWSTR*>(&info), &size) ||
            info == nullptr) {
            return std::nullopt;
        }
        // A FILETIME in UTC; zero where the system does not know it.
        const long long logon = size >= sizeof(WTSINFOW) ? info->LogonTime.QuadPart : 0;
        WTSFreeMemory(info);
        if (logon <= FILETIME_UNIX_EPOCH) {
            return std::nullopt;
        }
        return std::chrono::sys_seconds(
            std::chrono::seconds((logon - FILETIME_UNIX_EPOCH) / FILETIME_UNITS_PER_SECOND));
    }

    bool record_monitor_run(const MonitorRunNote& note) override {
        return write_monitor_run_note(note);
    }

    std::vector<MonitorRunNote> monitor_runs_since(std::chrono::sys_seconds since) const override {
        return read_monitor_run_notes(since);
    }

    CommandResult sleep() override { return run_and_wait(sleep_command()); }
    CommandResult shut_down() override { return run_and_wait(shutdown_command()); }

    int shell_open(const std::string& target, const std::string& arguments,
                   const std::string& working_folder) override {
        // Some targets (shortcuts, handlers of the shell) need COM on this thread.
        const HRESULT com =
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        const std::wstring file = utf8_to_wide(target);
        const std::wstring parameters = utf8_to_wide(arguments);
        const std::wstring folder = utf8_to_wide(working_folder);
        const HINSTANCE result = ShellExecuteW(
            nullptr, L"open", file.c_str(), parameters.empty() ? nullptr : parameters.c_str(),
            folder.empty() ? nullptr : folder.c_str(), SW_SHOWNORMAL);
        if (SUCCEEDED(com)) {
            CoUninitialize();
        }
        return static_cast<int>(reinterpret_cast<INT_PTR>(result));
    }

    std::optional<std::string> environment_variable_any_case(std::string_view name) const override {
        if (name.empty()) {
            return std::nullopt;
        }
        // Windows looks names up without regard to case by itself.
        return windows_environment_variable(name);
    }
};

}  // namespace

Command sleep_command() {
    return {"rundll32.exe", {"powrprof.dll,SetSuspendState", "0,1,0"}};
}
Command shutdown_command() {
    return {"shutdown", {"/s", "/t", "0", "/f"}};
}

namespace {

// A bare program name means the one in the system folder, by its full path: left to the
// search order, a program of the same name in the current folder would run in its place.
std::wstring program_path(const std::string& program) {
    const std::wstring name = utf8_to_wide(program);
    if (name.find_first_of(L"\\/:") != std::wstring::npos) {
        return name;
    }
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return name;
    }
    std::wstring path = std::wstring(folder, length) + L"\\" + name;
    if (name.find(L'.') == std::wstring::npos) {
        path += L".exe";
    }
    return path;
}

}  // namespace

CommandResult run_and_wait(const Command& command) {
    CommandResult result;
    const std::wstring application = program_path(command.program);
    // CreateProcessW may write into the command line, so it gets a buffer of its own.
    std::wstring line = utf8_to_wide(windows_command_line(command.program, command.arguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // A console program (shutdown.exe) started from a windowed one would flash a console.
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
        result.error =
            "cannot start " + command.program + ": " + windows_error_text(GetLastError());
        return result;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 0;
    const BOOL got = GetExitCodeProcess(process.hProcess, &exit_code);
    const DWORD got_error = GetLastError();
    CloseHandle(process.hProcess);
    if (!got) {
        result.error = command_text(command) + ": " + windows_error_text(got_error);
        return result;
    }
    if (exit_code != 0) {
        result.error =
            command_text(command) + " ended with exit status " + std::to_string(exit_code);
        return result;
    }
    result.ok = true;
    return result;
}

std::unique_ptr<SessionServices> make_system_session_services() {
    return std::make_unique<WindowsSessionServices>();
}

}  // namespace platform
