// Detached start on Windows: CreateProcessW without a console and in a process group of its own,
// no handles inherited; both handles of the new process are closed at once.
#include <windows.h>

#include "platform/launcher.h"
#include "platform/windows/wide.h"

namespace platform {
namespace {

class WindowsLauncher final : public Launcher {
public:
    LaunchResult start_detached(const Path& program,
                                const std::vector<std::string>& arguments) override {
        LaunchResult result;
        const std::wstring application = program.wstring();
        // CreateProcessW may write into the command line, so it gets a buffer of its own.
        std::wstring command_line =
            utf8_to_wide(windows_command_line(path_to_utf8(program), arguments));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                            DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                            &process)) {
            result.error = windows_error_text(GetLastError());
            return result;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        result.ok = true;
        return result;
    }
};

}  // namespace

std::unique_ptr<Launcher> make_system_launcher() {
    return std::make_unique<WindowsLauncher>();
}

}  // namespace platform
