// Starts a program as an administrator as Ormelin.exe starts the protection helper
// (ShellExecuteExW "runas", which Wine runs at once without a prompt) and prints how it went:
// "finished <exit code>", "declined", "not authorised" or "failed <why>".
// Usage: elevate_probe.exe <program> <argument>...
#include <iostream>
#include <string>
#include <vector>

#include "platform/elevation.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cout << "usage: elevate_probe <program> <argument>..." << std::endl;
        return 2;
    }
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    const platform::ElevatedRun run = platform::run_as_administrator(argv[1], arguments);
    switch (run.outcome) {
        case platform::ElevatedRun::Outcome::Finished:
            std::cout << "finished " << run.exit_code << std::endl;
            break;
        case platform::ElevatedRun::Outcome::Declined:
            std::cout << "declined" << std::endl;
            break;
        case platform::ElevatedRun::Outcome::NotAuthorised:
            std::cout << "not authorised" << std::endl;
            break;
        case platform::ElevatedRun::Outcome::Failed:
            std::cout << "failed " << run.error << std::endl;
            break;
    }
    return 0;
}
