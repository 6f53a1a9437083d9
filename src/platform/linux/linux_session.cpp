// Linux counterparts of the session services: systemd-logind over the system bus for the lock,
// the lock state and the session's start, systemctl for sleep and shutdown, and for the shell
// open either a direct start of an executable (no shell in between) or xdg-open for everything
// else. The notes of the monitor's runs go to the journal (monitor_run_log_linux.cpp).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/login_session.h"
#include "platform/monitor_run_log.h"
#include "platform/session.h"

extern char** environ;

namespace platform {
namespace {

// "auto" is the caller's own session or, for a program that runs outside any session (started
// by the user's service manager, as desktops do today), the user's graphical session.
constexpr const char* LOGIND_NAME = "org.freedesktop.login1";
constexpr const char* SESSION_PATH = "/org/freedesktop/login1/session/auto";
// The folder of logind's session objects, each named by its encoded session id.
constexpr const char* SESSIONS_PATH = "/org/freedesktop/login1/session";
constexpr const char* SESSION_INTERFACE = "org.freedesktop.login1.Session";
// The monitor asks on its UI thread every few seconds; a hung bus must not freeze it for long.
constexpr uint64_t BUS_CALL_TIMEOUT_USEC = 2'000'000;

// The desktop's screen saver on the user's session bus: the freedesktop name that GNOME, KDE,
// Xfce and others answer, at the path KDE uses first and the one the others use.
constexpr const char* SCREEN_SAVER_NAME = "org.freedesktop.ScreenSaver";
constexpr const char* SCREEN_SAVER_PATHS[] = {"/ScreenSaver", "/org/freedesktop/ScreenSaver"};

// How long xdg-open is watched for an early failure. It normally hands the target over and ends
// within a fraction of a second; without a desktop it may run the program itself and stay.
constexpr int XDG_OPEN_WATCH_MS = 3000;

std::string errno_text(int error_number) {
    return std::strerror(error_number);
}

// ---------------------------------------------------------------------------------------------
// logind

enum class BusOutcome { Ok, NoLogind, NoSession, Failed };

struct BusAnswer {
    BusOutcome outcome = BusOutcome::Failed;
    std::string detail;
    bool flag = false;    // the LockedHint read
    uint64_t number = 0;  // a number read
};

class Bus {
public:
    Bus() { open_result_ = sd_bus_open_system(&bus_); }
    ~Bus() {
        if (bus_ != nullptr) {
            sd_bus_flush_close_unref(bus_);
        }
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Calls a method of the session object at `path`; `fill` appends the arguments, `read`
    // takes the reply apart.
    template <typename Fill, typename Read>
    BusAnswer call(const char* path, const char* interface, const char* member, Fill fill,
                   Read read) {
        BusAnswer answer;
        if (open_result_ < 0) {
            return connection_failure(-open_result_);
        }
        sd_bus_message* message = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r =
            sd_bus_message_new_method_call(bus_, &message, LOGIND_NAME, path, interface, member);
        if (r >= 0) {
            r = fill(message);
        }
        if (r >= 0) {
            r = sd_bus_call(bus_, message, BUS_CALL_TIMEOUT_USEC, &error, &reply);
        }
        if (r < 0) {
            answer = classify(r, error);
        } else {
            r = read(reply, answer);
            if (r < 0) {
                answer.outcome = BusOutcome::Failed;
                answer.detail = "unexpected reply from logind: " + errno_text(-r);
            } else {
                answer.outcome = BusOutcome::Ok;
            }
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(message);
        return answer;
    }

private:
    static BusAnswer connection_failure(int error_number) {
        BusAnswer answer;
        // No socket or nobody listening: there is no system bus, hence no logind.
        if (error_number == ENOENT || error_number == ECONNREFUSED) {
            answer.outcome = BusOutcome::NoLogind;
            answer.detail = "no system bus (" + errno_text(error_number) + ")";
        } else {
            answer.outcome = BusOutcome::Failed;
            answer.detail = "cannot connect to the system bus: " + errno_text(error_number);
        }
        return answer;
    }

    static BusAnswer classify(int r, const sd_bus_error& error) {
        BusAnswer answer;
        if (!sd_bus_error_is_set(&error)) {
            if (r == -ENOENT || r == -ECONNREFUSED) {
                return connection_failure(-r);
            }
            answer.outcome = BusOutcome::Failed;
            answer.detail = "logind call failed: " + errno_text(-r);
            return answer;
        }
        const std::string name = error.name;
        answer.detail = name + (error.message != nullptr ? ": " + std::string(error.message) : "");
        if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER) {
            answer.outcome = BusOutcome::NoLogind;
        } else if (name == SD_BUS_ERROR_UNKNOWN_OBJECT ||
                   name == "org.freedesktop.login1.NoSuchSession" ||
                   name == "org.freedesktop.login1.NoSessionForPID") {
            answer.outcome = BusOutcome::NoSession;
        } else {
            answer.outcome = BusOutcome::Failed;
        }
        return answer;
    }

    sd_bus* bus_ = nullptr;
    int open_result_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Processes

std::optional<std::string> find_in_path(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    const char* path_variable = std::getenv("PATH");
    const std::string search =
        path_variable != nullptr ? path_variable : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos) {
            end = search.size();
        }
        std::string folder = search.substr(start, end - start);
        if (folder.empty()) {
            folder = ".";
        }
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

struct SpawnPlan {
    std::string file;  // the file to execute, with a folder
    std::vector<std::string> argv;
    std::string working_folder;  // empty: the current folder
    int watch_ms = 0;            // how long to watch for an early end
};

struct SpawnReport {
    char failed_step = 0;  // 'F' fork, 'C' change of folder, 'E' exec; 0 when it started
    int error_number = 0;
    bool ended = false;  // ended within the watch time
    int wait_status = 0;
};

// What the intermediate and the started process tell through the status pipe.
struct StatusMessage {
    char step;
    int value;
};

void write_status(int fd, char step, int value) {
    const StatusMessage message{step, value};
    while (::write(fd, &message, sizeof message) < 0 && errno == EINTR) {
    }
}

// Starts the program detached from us: an intermediate process makes a new session, starts the
// program and ends, so the program belongs to init and never lingers as our zombie. Only
// async-signal-safe calls happen after fork, since the parent has threads (Qt's and others).
SpawnReport spawn_detached(const SpawnPlan& plan) {
    SpawnReport report;
    std::vector<char*> argv;
    for (const std::string& argument : plan.argv) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const char* file = plan.file.c_str();
    const char* folder = plan.working_folder.empty() ? nullptr : plan.working_folder.c_str();

    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        report.failed_step = 'F';
        report.error_number = errno;
        return report;
    }
    const pid_t intermediate = ::fork();
    if (intermediate < 0) {
        report.failed_step = 'F';
        report.error_number = errno;
        ::close(status_pipe[0]);
        ::close(status_pipe[1]);
        return report;
    }
    if (intermediate == 0) {
        ::close(status_pipe[0]);
        // Signal handlers of the toolkit came along with the fork; none of them may reap the
        // program before we do, and the program starts with the defaults.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigaction(SIGCHLD, &default_action, nullptr);
        sigaction(SIGPIPE, &default_action, nullptr);
        ::setsid();
        const pid_t program = ::fork();
        if (program < 0) {
            write_status(status_pipe[1], 'F', errno);
            ::_exit(0);
        }
        if (program == 0) {
            if (folder != nullptr && ::chdir(folder) != 0) {
                write_status(status_pipe[1], 'C', errno);
                ::_exit(127);
            }
            const int null_input = ::open("/dev/null", O_RDONLY);
            if (null_input >= 0 && null_input != 0) {
                ::dup2(null_input, 0);
                ::close(null_input);
            }
            // Nothing of ours (lock file, sockets) must live on in the program.
#ifdef SYS_close_range
            ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
            ::execve(file, argv.data(), environ);
            write_status(status_pipe[1], 'E', errno);
            ::_exit(127);
        }
        if (plan.watch_ms > 0) {
            const timespec step{0, 20'000'000};
            for (int waited = 0; waited < plan.watch_ms; waited += 20) {
                int status = 0;
                if (::waitpid(program, &status, WNOHANG) == program) {
                    write_status(status_pipe[1], 'X', status);
                    break;
                }
                ::nanosleep(&step, nullptr);
            }
        }
        ::_exit(0);
    }

    ::close(status_pipe[1]);
    StatusMessage message{};
    for (;;) {
        const ssize_t count = ::read(status_pipe[0], &message, sizeof message);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count != static_cast<ssize_t>(sizeof message)) {
            break;  // end of the pipe: both processes are done talking
        }
        if (message.step == 'X') {
            report.ended = true;
            report.wait_status = message.value;
        } else if (report.failed_step == 0) {
            report.failed_step = message.step;
            report.error_number = message.value;
        }
    }
    ::close(status_pipe[0]);
    while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }
    return report;
}

int code_for_start_failure(char step, int error_number) {
    if (step == 'F' || error_number == ENOMEM || error_number == E2BIG) {
        return SHELL_OUT_OF_MEMORY;
    }
    switch (error_number) {
        case EACCES:
        case EPERM:
            return SHELL_ACCESS_DENIED;
        case ENOEXEC:
            return SHELL_BAD_FORMAT;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return SHELL_PATH_NOT_FOUND;
        case ENOENT:
            return step == 'C' ? SHELL_PATH_NOT_FOUND : SHELL_FILE_NOT_FOUND;
        default:
            return SHELL_FILE_NOT_FOUND;
    }
}

bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string parent_folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A target the file system cannot find: a missing file in an existing folder is "file not
// found", a missing folder on the way "path not found", as the Windows shell answers.
int code_for_missing(const std::string& target, int error_number) {
    if (error_number == ENOENT) {
        return is_folder(parent_folder(target)) ? SHELL_FILE_NOT_FOUND : SHELL_PATH_NOT_FOUND;
    }
    return code_for_start_failure('E', error_number);
}

// "https://…", "mailto:…" and the like: a scheme of two or more characters and a colon.
bool looks_like_address(const std::string& target) {
    const size_t colon = target.find(':');
    if (colon == std::string::npos || colon < 2) {
        return false;
    }
    for (size_t i = 0; i < colon; ++i) {
        const char c = target[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
        if (!(letter || (i > 0 && other))) {
            return false;
        }
    }
    return true;
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path.front() == '/') {
        return path;
    }
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) {
        return path;
    }
    return std::string(buffer) + "/" + path;
}

std::string describe_status(const Command& command, int status) {
    std::string text = command.program;
    for (const std::string& argument : command.arguments) {
        text += " " + argument;
    }
    if (WIFEXITED(status)) {
        return text + " ended with exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return text + " was ended by signal " + std::to_string(WTERMSIG(status));
    }
    return text + " ended abnormally";
}

// The last line the command wrote that says something.
std::string last_line(const std::string& output) {
    size_t end = output.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) {
        return {};
    }
    const size_t start = output.find_last_of('\n', end);
    return output.substr(start == std::string::npos ? 0 : start + 1,
                         end + 1 - (start == std::string::npos ? 0 : start + 1));
}

// ---------------------------------------------------------------------------------------------

// Reads one property of the session at `path` from logind; `read` takes the value out of its
// variant.
template <typename Read>
BusAnswer session_property(const char* name, Read read, const char* path = SESSION_PATH) {
    Bus bus;
    return bus.call(
        path, "org.freedesktop.DBus.Properties", "Get",
        [name](sd_bus_message* message) {
            return sd_bus_message_append(message, "ss", SESSION_INTERFACE, name);
        },
        read);
}

class LinuxSessionServices final : public SessionServices {
public:
    LockResult lock_workstation() override {
        Bus bus;
        const BusAnswer answer = bus.call(
            SESSION_PATH, SESSION_INTERFACE, "Lock", [](sd_bus_message*) { return 0; },
            [](sd_bus_message*, BusAnswer&) { return 0; });
        switch (answer.outcome) {
            case BusOutcome::Ok:
                return {LockStart::Started, {}};
            case BusOutcome::NoLogind:
                return {LockStart::Unavailable, "no logind: " + answer.detail};
            case BusOutcome::NoSession:
                return {LockStart::Unavailable, "no login session: " + answer.detail};
            case BusOutcome::Failed:
                break;
        }
        return {LockStart::Refused, answer.detail};
    }

    std::optional<LockResult> lock_with_screen_saver() override {
        std::string why;
        sd_bus* bus = nullptr;
        const int opened = sd_bus_open_user(&bus);
        if (opened < 0) {
            why = "no session bus (" + errno_text(-opened) + ")";
        } else {
            for (const char* path : SCREEN_SAVER_PATHS) {
                sd_bus_error error = SD_BUS_ERROR_NULL;
                sd_bus_message* message = nullptr;
                sd_bus_message* reply = nullptr;
                int r = sd_bus_message_new_method_call(bus, &message, SCREEN_SAVER_NAME, path,
                                                       SCREEN_SAVER_NAME, "Lock");
                if (r >= 0) {
                    r = sd_bus_call(bus, message, BUS_CALL_TIMEOUT_USEC, &error, &reply);
                }
                sd_bus_message_unref(message);
                const std::string said =
                    sd_bus_error_is_set(&error)
                        ? std::string(error.name) + (error.message != nullptr
                                                         ? ": " + std::string(error.message)
                                                         : std::string())
                        : errno_text(-r);
                sd_bus_error_free(&error);
                sd_bus_message_unref(reply);
                if (r >= 0) {
                    sd_bus_flush_close_unref(bus);
                    return LockResult{LockStart::Started, {}};
                }
                why = std::string(SCREEN_SAVER_NAME) + ".Lock at " + path + ": " + said;
            }
            sd_bus_flush_close_unref(bus);
        }
        // xdg-screensaver knows the lock commands of desktops without that service. It is
        // started and not waited for: whether the session locked is read from logind later.
        if (const auto tool = find_in_path("xdg-screensaver")) {
            SpawnPlan plan;
            plan.file = *tool;
            plan.argv = {*tool, "lock"};
            const SpawnReport report = spawn_detached(plan);
            if (report.failed_step == 0) {
                return LockResult{LockStart::Started, {}};
            }
            return LockResult{LockStart::Refused, why +
                                                      "; xdg-screensaver lock could not be "
                                                      "started: " +
                                                      errno_text(report.error_number)};
        }
        return LockResult{LockStart::Unavailable, why + "; no xdg-screensaver"};
    }

    DesktopState desktop_state() override {
        const BusAnswer answer =
            session_property("LockedHint", [](sd_bus_message* reply, BusAnswer& out) {
                int value = 0;
                const int r = sd_bus_message_read(reply, "v", "b", &value);
                out.flag = value != 0;
                return r;
            });
        switch (answer.outcome) {
            case BusOutcome::Ok:
                return answer.flag ? DesktopState::Locked : DesktopState::Unlocked;
            case BusOutcome::NoLogind:
            case BusOutcome::NoSession:
                // Nothing can lock this desktop through logind: it counts as unlocked.
                return DesktopState::Unlocked;
            case BusOutcome::Failed:
                break;
        }
        return DesktopState::Undetermined;
    }

    bool login_session_closing() override {
        const BusAnswer answer =
            session_property("State", [](sd_bus_message* reply, BusAnswer& out) {
                const char* state = nullptr;
                const int r = sd_bus_message_read(reply, "v", "s", &state);
                out.flag = r >= 0 && state != nullptr && std::strcmp(state, "closing") == 0;
                return r;
            });
        return answer.outcome == BusOutcome::Ok && answer.flag;
    }

    CommandResult sleep() override { return run_and_wait(sleep_command()); }
    CommandResult shut_down() override { return run_and_wait(shutdown_command()); }

    int shell_open(const std::string& target, const std::string& arguments,
                   const std::string& working_folder) override {
        if (target.empty()) {
            return SHELL_FILE_NOT_FOUND;
        }
        struct stat info {};
        const bool exists = ::stat(target.c_str(), &info) == 0;
        const int stat_errno = exists ? 0 : errno;
        if (!exists && looks_like_address(target)) {
            return open_with_desktop(target);
        }
        // A bare name is a program on the PATH first, as the Windows shell finds notepad.
        if (const auto program = find_in_path(target)) {
            return start_program(*program, arguments, working_folder);
        }
        if (!exists) {
            return code_for_missing(target, stat_errno);
        }
        const std::string path = absolute(target);
        if (S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0) {
            return start_program(path, arguments, working_folder);
        }
        if (::access(path.c_str(), R_OK) != 0 && errno == EACCES) {
            return SHELL_ACCESS_DENIED;
        }
        return open_with_desktop(path);
    }

    std::string boot_identity() const override {
        std::ifstream file("/proc/sys/kernel/random/boot_id");
        std::string id;
        std::getline(file, id);
        return id;
    }

    std::string login_session_identity() const override {
        if (const auto session = logind_session_of_this_process()) {
            return *session;
        }
        // Outside logind's own bookkeeping (a container, a nested session) the session the
        // log-in named is the best there is.
        const char* named = std::getenv("XDG_SESSION_ID");
        return named != nullptr ? std::string(named) : std::string();
    }

    std::optional<std::chrono::sys_seconds> login_session_started() const override {
        // The session that login_session_identity() names, asked for by its id rather than as
        // "auto", so that the time and the name always belong to one session.
        const auto id = logind_session_of_this_process();
        char* path = nullptr;
        if (!id || sd_bus_path_encode(SESSIONS_PATH, id->c_str(), &path) < 0) {
            return std::nullopt;
        }
        const BusAnswer answer = session_property(
            "Timestamp",
            [](sd_bus_message* reply, BusAnswer& out) {
                return sd_bus_message_read(reply, "v", "t", &out.number);
            },
            path);
        std::free(path);
        // Microseconds of the realtime clock; zero when logind never stamped the session.
        if (answer.outcome != BusOutcome::Ok || answer.number == 0) {
            return std::nullopt;
        }
        return std::chrono::sys_seconds(
            std::chrono::seconds(static_cast<int64_t>(answer.number / 1'000'000)));
    }

    bool record_monitor_run(const MonitorRunNote& note) override {
        return write_monitor_run_note(note);
    }

    std::vector<MonitorRunNote> monitor_runs_since(std::chrono::sys_seconds since) const override {
        return read_monitor_run_notes(since);
    }

    std::optional<std::string> environment_variable_any_case(std::string_view name) const override {
        if (name.empty() || name.find('=') != std::string_view::npos) {
            return std::nullopt;
        }
        if (const char* exact = std::getenv(std::string(name).c_str())) {
            return std::string(exact);
        }
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const std::string_view pair(*entry);
            const size_t equals = pair.find('=');
            if (equals != name.size()) {
                continue;
            }
            bool same = true;
            for (size_t i = 0; i < equals && same; ++i) {
                same = ascii_lower(pair[i]) == ascii_lower(name[i]);
            }
            if (same) {
                return std::string(pair.substr(equals + 1));
            }
        }
        return std::nullopt;
    }

private:
    static char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

    static int start_program(const std::string& file, const std::string& arguments,
                             const std::string& working_folder) {
        SpawnPlan plan;
        plan.file = file;
        plan.argv.push_back(file);
        for (std::string& word : split_shell_words(arguments)) {
            plan.argv.push_back(std::move(word));
        }
        plan.working_folder = working_folder;
        const SpawnReport report = spawn_detached(plan);
        if (report.failed_step != 0) {
            return code_for_start_failure(report.failed_step, report.error_number);
        }
        return SHELL_OPEN_STARTED;
    }

    // Documents, folders and addresses go to the desktop's choice of program.
    static int open_with_desktop(const std::string& target) {
        const auto opener = find_in_path("xdg-open");
        if (!opener) {
            return SHELL_NO_ASSOCIATION;
        }
        SpawnPlan plan;
        plan.file = *opener;
        plan.argv = {*opener, target};
        plan.watch_ms = XDG_OPEN_WATCH_MS;
        const SpawnReport report = spawn_detached(plan);
        if (report.failed_step != 0) {
            return code_for_start_failure(report.failed_step, report.error_number);
        }
        if (!report.ended) {
            return SHELL_OPEN_STARTED;  // still busy opening it: handed over
        }
        if (WIFEXITED(report.wait_status)) {
            switch (WEXITSTATUS(report.wait_status)) {
                case 0:
                    return SHELL_OPEN_STARTED;
                case 2:  // xdg-open: the file does not exist
                    return SHELL_FILE_NOT_FOUND;
                default:  // no tool for it, or the opening failed
                    return SHELL_NO_ASSOCIATION;
            }
        }
        return SHELL_NO_ASSOCIATION;
    }
};

}  // namespace

Command sleep_command() {
    return {"systemctl", {"suspend"}};
}
Command shutdown_command() {
    return {"systemctl", {"poweroff"}};
}

CommandResult run_and_wait(const Command& command) {
    CommandResult result;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& argument : command.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    // Its error output is kept for the message. Standard input is empty: a command that wants
    // to ask for a password on a terminal must not hold up the program that waits for it.
    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
        result.error = "cannot start " + command.program + ": " + errno_text(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, error_pipe[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    const int spawn_error =
        posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(error_pipe[1]);
    if (spawn_error != 0) {
        ::close(error_pipe[0]);
        result.error = "cannot start " + command.program + ": " + errno_text(spawn_error);
        return result;
    }

    std::string output;
    char buffer[512];
    for (;;) {
        const ssize_t count = ::read(error_pipe[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        output.append(buffer, static_cast<size_t>(count));
        if (output.size() > 64 * 1024) {
            output.erase(0, output.size() - 4096);  // only the end is of use
        }
    }
    ::close(error_pipe[0]);
    int status = 0;
    pid_t waited = 0;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
        result.error = command.program + ": " + errno_text(errno);
        return result;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.ok = true;
        return result;
    }
    result.error = describe_status(command, status);
    const std::string said = last_line(output);
    if (!said.empty()) {
        result.error += " (" + said + ")";
    }
    return result;
}

std::unique_ptr<SessionServices> make_system_session_services() {
    return std::make_unique<LinuxSessionServices>();
}

}  // namespace platform
