#include <windows.h>

#include <shellapi.h>

#include "platform/elevation.h"
#include "platform/windows/wide.h"

namespace platform {

const char* const PROTECT_HELPER_NAME = "OrmelinProtect.exe";

ElevatedRun run_as_administrator(const Path& program, const std::vector<std::string>& arguments) {
    // The arguments are ids and SIDs, never spaces or quotes; each is quoted all the same.
    std::wstring parameters;
    for (const std::string& argument : arguments) {
        parameters += (parameters.empty() ? L"\"" : L" \"") + utf8_to_wide(argument) + L"\"";
    }
    const std::wstring file = program.wstring();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    ElevatedRun run;
    if (!ShellExecuteExW(&info)) {
        const DWORD error = GetLastError();
        if (error == ERROR_CANCELLED) {
            run.outcome = ElevatedRun::Outcome::Declined;
        } else {
            run.error = windows_error_text(error);
        }
        return run;
    }
    if (info.hProcess == nullptr) {
        run.error = "the helper was started without a process to wait for";
        return run;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    run.outcome = ElevatedRun::Outcome::Finished;
    run.exit_code = static_cast<int>(code);
    return run;
}

}  // namespace platform
