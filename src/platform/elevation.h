// Running a program as an administrator, which the system asks the person at the PC to allow:
// UAC on Windows (ShellExecuteExW "runas"), polkit on Linux (pkexec, whose action asks for an
// administrator's password every time).
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

struct ElevatedRun {
    enum class Outcome {
        Finished,       // the program ran; `exit_code` is its own
        Declined,       // the person dismissed the prompt (UAC's "No", pkexec's 126)
        NotAuthorised,  // no administrator allowed it, or nobody could be asked (pkexec's 127)
        Failed,         // the program could not be started; `error` says why
    };
    Outcome outcome = Outcome::Failed;
    int exit_code = -1;
    std::string error;
};

// The helper's name in the programs' folder: "ormelin-protect", "OrmelinProtect.exe".
extern const char* const PROTECT_HELPER_NAME;

// Runs `program` with `arguments` as an administrator and waits for it to end.
ElevatedRun run_as_administrator(const Path& program, const std::vector<std::string>& arguments);

}  // namespace platform
