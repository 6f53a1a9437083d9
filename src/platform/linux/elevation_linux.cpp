/*
 * Runs a program through pkexec as a child process, blocks until that child ends, and turns its
 * wait status into an ElevatedRun, whose default Failed outcome stands on every early return.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/elevation.h"

extern char** environ;

namespace platform {

const char* const PROTECT_HELPER_NAME = "ormelin-protect";

namespace {

// pkexec's own exit codes: the authentication dialog was dismissed; nobody was authorised
// (a wrong password three times, or no authentication agent in the session).
constexpr int PKEXEC_DISMISSED = 126;
constexpr int PKEXEC_NOT_AUTHORISED = 127;

}  // namespace

ElevatedRun run_as_administrator(const Path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"pkexec", program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv borrows the strings' own buffers, so `words` must be complete before this loop and stay
    // unchanged until the spawn returns.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ElevatedRun run;
    pid_t child = 0;
    // posix_spawnp returns the error number itself instead of setting errno. No shell is involved,
    // so an argument with blanks stays one word.
    if (const int failed = ::posix_spawnp(&child, "pkexec", nullptr, nullptr, argv.data(), environ);
        failed != 0) {
        run.error = std::string("pkexec cannot be started: ") + std::strerror(failed);
        return run;
    }
    int status = 0;
    // A signal handler can interrupt the wait while pkexec still runs, so EINTR waits again.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            run.error = std::string("pkexec was lost: ") + std::strerror(errno);
            return run;
        }
    }
    // WEXITSTATUS means something only after a normal exit; here exit_code stays -1.
    if (!WIFEXITED(status)) {
        run.error = "pkexec ended by signal " + std::to_string(WTERMSIG(status));
        return run;
    }
    run.exit_code = WEXITSTATUS(status);
    // Status 3 gives Finished with exit_code 3; 126 gives Declined and keeps 126.
    run.outcome = run.exit_code == PKEXEC_DISMISSED        ? ElevatedRun::Outcome::Declined
                  : run.exit_code == PKEXEC_NOT_AUTHORISED ? ElevatedRun::Outcome::NotAuthorised
                                                           : ElevatedRun::Outcome::Finished;
    return run;
}

}  // namespace platform
