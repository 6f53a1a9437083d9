// Starting another program detached: the starter neither waits for it nor keeps any tie to it.
// Windows: CreateProcessW with DETACHED_PROCESS and CREATE_NEW_PROCESS_GROUP and the arguments
// quoted into one command line. Linux: the program runs in a session of its own and is adopted
// by the system at once, so it never lingers as a child of the starter.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

struct LaunchResult {
    bool ok = false;
    std::string error;  // the system's text when the program could not be started
};

class Launcher {
public:
    virtual ~Launcher() = default;

    // Starts `program` (a full path) with the arguments, each one element, and returns as soon as
    // the program runs or failed to start.
    virtual LaunchResult start_detached(const Path& program,
                                        const std::vector<std::string>& arguments) = 0;
};

std::unique_ptr<Launcher> make_system_launcher();

// Starts `program`, without arguments, detached as above and so that it also outlives whatever
// the system keeps this process's run in, and returns once it runs or failed to start. Windows:
// out of the job object a scheduler may run this process in, where the job allows it. Linux:
// inside a service (the guard's timer runs it as one), whose remaining processes end with the
// service, the user's service manager is asked to run the program as a unit of its own
// (systemd-run), like a program the desktop starts; anywhere else the program is started
// detached. Either way it gets none of this process's standard streams, which may end with it.
LaunchResult start_outliving_this_run(const Path& program);

// One argument quoted for a Windows command line, so that the C runtime and CommandLineToArgvW
// read it back unchanged: left as it is unless it is empty or holds a blank or a double quote;
// otherwise in double quotes, with a backslash before every quote inside, and the backslashes
// that come before a quote or the closing quote doubled.
std::string quote_windows_argument(std::string_view argument);

// The whole command line: the program path in double quotes (a path never holds one), then each
// argument quoted as above, separated by single blanks. UTF-8 in, UTF-8 out.
std::string windows_command_line(std::string_view program,
                                 const std::vector<std::string>& arguments);

}  // namespace platform
