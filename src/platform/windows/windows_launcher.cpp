// Detached start on Windows.
#include <windows.h>

#include "platform/launcher.h"
#include "platform/windows/wide.h"

namespace platform {
namespace {

// CreateProcessW without a console and in a process group of its own; no handles are inherited
// and both handles of the new process are closed at once.
LaunchResult create_detached(const Path& program, const std::vector<std::string>& arguments,
                             DWORD extra_flags, DWORD* error_code = nullptr) {
    LaunchResult result;
    const std::wstring application = program.wstring();
    // CreateProcessW may write into the command line, so it gets a buffer of its own.
    std::wstring command_line =
        utf8_to_wide(windows_command_line(path_to_utf8(program), arguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | extra_flags, nullptr, nullptr,
                        &startup, &process)) {
        const DWORD error = GetLastError();
        if (error_code != nullptr) {
            *error_code = error;
        }
        result.error = windows_error_text(error);
        return result;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    result.ok = true;
    return result;
}

class WindowsLauncher final : public Launcher {
public:
    LaunchResult start_detached(const Path& program,
                                const std::vector<std::string>& arguments) override {
        return create_detached(program, arguments, 0);
    }
};

}  // namespace

std::unique_ptr<Launcher> make_system_launcher() {
    return std::make_unique<WindowsLauncher>();
}

LaunchResult start_outliving_this_run(const Path& program) {
    // A scheduler may end the job of a task together with the task's own process. A job that
    // does not allow leaving refuses with "access denied", and then the program starts inside
    // it, as any other start would.
    DWORD error = 0;
    LaunchResult result = create_detached(program, {}, CREATE_BREAKAWAY_FROM_JOB, &error);
    if (!result.ok && error == ERROR_ACCESS_DENIED) {
        result = create_detached(program, {}, 0);
    }
    return result;
}

}  // namespace platform
