// Detached start on Linux. A child that its parent never waits for stays behind as a zombie for
// as long as the parent runs (the monitor runs all day), so the program is started from a short-
// lived intermediate process: the intermediate opens a new session, starts the program and ends
// at once; the program is then adopted by the system and nothing ties it to the starter. The
// starter waits only for the intermediate, which does nothing but fork.
//
// The process calling this has other threads (the toolkit's), so between fork and exec only
// async-signal-safe calls are made: everything the children need is prepared before the fork.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/launcher.h"
#include "platform/session.h"

extern char** environ;

namespace platform {
namespace {

// Reports `error_number` to the starter through the pipe and ends the child.
[[noreturn]] void fail_child(int report_fd, int error_number) {
    [[maybe_unused]] const ssize_t ignored = ::write(report_fd, &error_number, sizeof error_number);
    ::_exit(127);
}

// Which standard input, output and error the program gets.
enum class Streams {
    Inherited,  // this process's own
    None,       // /dev/null: the program must not depend on this process's pipes or terminal,
                // which end with it (a write to a closed pipe would end the program)
};

LaunchResult start_in_own_session(const Path& program, const std::vector<std::string>& arguments,
                                  Streams streams) {
    LaunchResult result;
    const std::string path = program.native();
    std::vector<std::string> texts;
    texts.reserve(arguments.size() + 1);
    texts.push_back(path);
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    // The program's exec closes the write end (close-on-exec); a failure writes its errno.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        result.error = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    const pid_t intermediate = ::fork();
    if (intermediate == 0) {
        ::close(report[0]);
        if (::setsid() < 0) {
            fail_child(report[1], errno);
        }
        const pid_t started = ::fork();
        if (started < 0) {
            fail_child(report[1], errno);
        }
        if (started == 0) {
            // The program starts with the signal state of a fresh process, not with what
            // the toolkit set up for itself.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction standard {};
            standard.sa_handler = SIG_DFL;
            for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
                sigaction(signal_number, &standard, nullptr);
            }
            if (streams == Streams::None) {
                const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
                if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) {
                    fail_child(report[1], errno);
                }
            }
            ::execve(argv[0], argv.data(), environ);
            fail_child(report[1], errno);
        }
        ::_exit(0);
    }
    const int fork_errno = errno;
    ::close(report[1]);
    if (intermediate < 0) {
        ::close(report[0]);
        result.error = std::string("fork: ") + std::strerror(fork_errno);
        return result;
    }
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    int child_errno = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        result.error = path + ": " + std::strerror(child_errno);
        return result;
    }
    result.ok = true;
    return result;
}

class LinuxLauncher final : public Launcher {
public:
    LaunchResult start_detached(const Path& program,
                                const std::vector<std::string>& arguments) override {
        return start_in_own_session(program, arguments, Streams::Inherited);
    }
};

}  // namespace

std::unique_ptr<Launcher> make_system_launcher() {
    return std::make_unique<LinuxLauncher>();
}

namespace {

// The manager's own tool, by its full path: nothing in the environment chooses what runs.
constexpr const char* SYSTEMD_RUN = "/usr/bin/systemd-run";

// Whether this process runs in a service of a service manager (a timer's service, for one):
// systemd keeps each unit's processes in a cgroup named after the unit. Such a service ends, and
// its remaining processes with it, when its main process ends.
bool in_service() {
    std::ifstream file("/proc/self/cgroup");
    std::string line;
    std::string unified;
    std::string named;
    while (std::getline(file, line)) {
        if (line.starts_with("0::")) {
            unified = line.substr(3);
        } else if (const size_t at = line.find(":name=systemd:"); at != std::string::npos) {
            named = line.substr(at + 14);
        }
    }
    const std::string& path = unified.empty() || unified == "/" ? named : unified;
    return path.substr(path.rfind('/') + 1).ends_with(".service");
}

}  // namespace

LaunchResult start_outliving_this_run(const Path& program) {
    if (!in_service()) {
        return start_in_own_session(program, {}, Streams::None);
    }
    // A unit of its own, which the manager garbage-collects when it ends. It lasts until its
    // last process ends, so what the program starts in turn (the settings application, a custom
    // action) is not ended with it. systemd-run returns once the program's exec succeeded or
    // failed, and says which in its exit status.
    const CommandResult run =
        run_and_wait({SYSTEMD_RUN,
                      {"--user", "--quiet", "--collect", "--property=Type=exec",
                       "--property=ExitType=cgroup", "--", program.native()}});
    return {run.ok, run.error};
}

}  // namespace platform
