// The service's watch over the log-in sessions on Linux: logind over the system bus for the
// sessions and the session of a process, pidfds for the processes it holds, /proc for what they
// run and whether they are stopped, and a start of Kivo as the session's user that leaves the
// service out of Kivo's life: a transient unit of the system manager where systemd runs the
// machine, else a process of its own made by a double fork.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/linux/file_descriptor.h"
#include "platform/session_watch.h"

namespace platform {
namespace {

constexpr const char* LOGIND_NAME = "org.freedesktop.login1";
constexpr const char* MANAGER_PATH = "/org/freedesktop/login1";
constexpr const char* MANAGER_INTERFACE = "org.freedesktop.login1.Manager";
constexpr const char* SESSION_INTERFACE = "org.freedesktop.login1.Session";
constexpr const char* USER_INTERFACE = "org.freedesktop.login1.User";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
// The service asks every 15 s; a hung logind must not hold it for longer than that.
constexpr uint64_t BUS_CALL_TIMEOUT_USEC = 2'000'000;
constexpr auto LISTING_DEADLINE = std::chrono::seconds(10);
// Far more than any PC has; a longer answer is not taken from logind.
constexpr std::size_t SESSION_LIMIT = 1024;
// An environment read from /proc is cut here; what is cut off is not used.
constexpr std::size_t ENVIRON_LIMIT = 256 * 1024;
constexpr std::size_t TOOL_OUTPUT_LIMIT = 256 * 1024;
constexpr int TOOL_TIMEOUT_MS = 20000;
constexpr int START_TIMEOUT_MS = 10000;
constexpr const char* SAFE_PATH = "/usr/local/bin:/usr/bin:/bin";
// What Kivo needs of its session's environment, besides DISPLAY.
constexpr const char* SESSION_VARIABLES[] = {"XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                             "DBUS_SESSION_BUS_ADDRESS"};

std::string errno_text(int error_number) {
    return std::strerror(error_number);
}

std::optional<std::int64_t> parse_number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// ---------------------------------------------------------------------------------------------
// logind

class SystemBus {
public:
    SystemBus() { open_result_ = sd_bus_open_system(&bus_); }
    ~SystemBus() {
        if (bus_ != nullptr) {
            sd_bus_flush_close_unref(bus_);
        }
    }
    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;

    // Calls logind; the reply, or nothing with `error` (and the D-Bus error's name in
    // `error_name` where logind answered with one).
    template <typename Fill>
    sd_bus_message* call(const char* path, const char* interface, const char* member, Fill fill,
                         std::string& error, std::string* error_name = nullptr) {
        if (open_result_ < 0) {
            error = "cannot connect to the system bus: " + errno_text(-open_result_);
            return nullptr;
        }
        sd_bus_message* message = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error bus_error = SD_BUS_ERROR_NULL;
        int r =
            sd_bus_message_new_method_call(bus_, &message, LOGIND_NAME, path, interface, member);
        if (r >= 0) {
            r = fill(message);
        }
        if (r >= 0) {
            r = sd_bus_call(bus_, message, BUS_CALL_TIMEOUT_USEC, &bus_error, &reply);
        }
        if (r < 0) {
            if (sd_bus_error_is_set(&bus_error)) {
                error = std::string(bus_error.name) +
                        (bus_error.message != nullptr ? ": " + std::string(bus_error.message) : "");
                if (error_name != nullptr) {
                    *error_name = bus_error.name;
                }
            } else {
                error = std::string("logind did not answer ") + member + ": " + errno_text(-r);
            }
            reply = nullptr;
        }
        sd_bus_error_free(&bus_error);
        sd_bus_message_unref(message);
        return reply;
    }

    // A string or object path property of a logind object.
    std::optional<std::string> string_property(const char* path, const char* interface,
                                               const char* name, std::string& error) {
        sd_bus_message* reply = call(
            path, PROPERTIES_INTERFACE, "Get",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", interface, name); },
            error);
        if (reply == nullptr) {
            return std::nullopt;
        }
        const char* value = nullptr;
        std::optional<std::string> found;
        if (sd_bus_message_read(reply, "v", "s", &value) >= 0 && value != nullptr) {
            found = value;
        }
        sd_bus_message_unref(reply);
        if (!found) {
            error = std::string("unexpected value of ") + name + " from logind";
        }
        return found;
    }

private:
    sd_bus* bus_ = nullptr;
    int open_result_ = 0;
};

// Reads an object path answer ("o").
std::optional<std::string> read_path(sd_bus_message* reply) {
    const char* path = nullptr;
    std::optional<std::string> found;
    if (reply != nullptr && sd_bus_message_read(reply, "o", &path) >= 0 && path != nullptr) {
        found = path;
    }
    sd_bus_message_unref(reply);
    return found;
}

struct SessionProperties {
    std::string type, session_class, state;
    GraphicalSession seen;
};

// Takes apart the answer of GetAll on a session: a{sv}, of which only the properties named here
// are read; every other one, and one of an unexpected type, is skipped.
int read_session_properties(sd_bus_message* reply, SessionProperties& out) {
    int r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sv}");
    if (r < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read(reply, "s", &name)) < 0) {
            return r;
        }
        const char* contents = nullptr;
        if ((r = sd_bus_message_peek_type(reply, nullptr, &contents)) < 0) {
            return r;
        }
        const std::string_view property = name;
        const std::string_view type = contents != nullptr ? contents : "";
        std::string* text = property == "Type"      ? &out.type
                            : property == "Class"   ? &out.session_class
                            : property == "State"   ? &out.state
                            : property == "Display" ? &out.seen.display
                            : property == "Id"      ? &out.seen.id
                                                    : nullptr;
        if (text != nullptr && type == "s") {
            const char* value = nullptr;
            r = sd_bus_message_read(reply, "v", "s", &value);
            *text = value != nullptr ? value : "";
        } else if ((property == "Active" || property == "LockedHint") && type == "b") {
            int value = 0;
            r = sd_bus_message_read(reply, "v", "b", &value);
            (property == "Active" ? out.seen.active : out.seen.locked) = value != 0;
        } else if (property == "Leader" && type == "u") {
            uint32_t value = 0;
            r = sd_bus_message_read(reply, "v", "u", &value);
            out.seen.leader = value;
        } else if (property == "Timestamp" && type == "t") {
            uint64_t microseconds = 0;
            r = sd_bus_message_read(reply, "v", "t", &microseconds);
            // logind leaves it 0 for a session it never stamped.
            if (microseconds != 0) {
                out.seen.started = std::chrono::sys_seconds(
                    std::chrono::seconds(static_cast<std::int64_t>(microseconds / 1'000'000)));
            }
        } else if (property == "User" && type == "(uo)") {
            uint32_t uid = 0;
            const char* user_path = nullptr;
            r = sd_bus_message_read(reply, "v", "(uo)", &uid, &user_path);
            out.seen.account = std::to_string(uid);
        } else {
            r = sd_bus_message_skip(reply, "v");
        }
        if (r < 0 || (r = sd_bus_message_exit_container(reply)) < 0) {
            return r;
        }
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(reply);
}

// ---------------------------------------------------------------------------------------------
// /proc

// The whole of a small /proc file, or nothing; at most `limit` bytes are read.
std::optional<std::string> read_proc_file(const std::string& path, std::size_t limit,
                                          bool* cut = nullptr) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::nullopt;
    }
    std::optional<std::string> read = read_to_end(file.get(), limit);
    if (!read) {
        return std::nullopt;
    }
    std::string& content = *read;
    if (cut != nullptr) {
        *cut = content.size() >= limit;
    }
    if (content.size() > limit) {
        content.resize(limit);
    }
    return read;
}

// The variables of SESSION_VARIABLES in a process's environment (/proc/<pid>/environ, read as
// root). A value that holds a newline is left out: no program expects one there, and a line
// break could make one variable pass for two further on. The last entry of an environment cut
// at the size bound is left out too.
std::map<std::string, std::string> session_environment(std::int64_t pid) {
    std::map<std::string, std::string> found;
    bool cut = false;
    const std::optional<std::string> environ_text =
        read_proc_file("/proc/" + std::to_string(pid) + "/environ", ENVIRON_LIMIT, &cut);
    if (!environ_text) {
        return found;
    }
    std::string_view rest = *environ_text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        if (end == std::string_view::npos && cut) {
            break;
        }
        const std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string name(entry.substr(0, equals));
        const std::string_view value = entry.substr(equals + 1);
        for (const char* wanted : SESSION_VARIABLES) {
            if (name == wanted && value.find('\n') == std::string_view::npos &&
                !found.contains(name)) {
                found.emplace(name, std::string(value));
            }
        }
    }
    return found;
}

// ---------------------------------------------------------------------------------------------
// Held processes

int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

class PidfdProcess : public HeldProcess {
public:
    PidfdProcess(pid_t pid, Fd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

    std::int64_t id() const override { return pid_; }

    bool running() override {
        pollfd watched{pidfd_.get(), POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&watched, 1, 0)) < 0 && errno == EINTR) {
        }
        // Readable means it has exited; a zombie is readable too.
        return ready == 0;
    }

    bool stopped() override {
        const std::optional<std::string> stat = read_proc("stat");
        if (!stat) {
            return false;
        }
        // The state follows the command's name, which may hold any byte but ends at the last ')'.
        const std::size_t name_end = stat->rfind(')');
        return name_end != std::string::npos && name_end + 2 < stat->size() &&
               ((*stat)[name_end + 2] == 'T' || (*stat)[name_end + 2] == 't');
    }

    std::optional<Path> executable() override {
        char target[4096];
        const std::string link = "/proc/" + std::to_string(pid_) + "/exe";
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        // The id may have gone to another process while the link was read.
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target || !running()) {
            return std::nullopt;
        }
        // A file deleted since the start reads "<path> (deleted)": that name stays as it is, so
        // that it equals no file installed at <path> since.
        return Path(std::string(target, static_cast<std::size_t>(length)));
    }

    std::string session() override {
        SystemBus bus;
        std::string error;
        std::string error_name;
        std::optional<std::string> session_path = read_path(bus.call(
            MANAGER_PATH, MANAGER_INTERFACE, "GetSessionByPID",
            [&](sd_bus_message* m) {
                return sd_bus_message_append(m, "u", static_cast<uint32_t>(pid_));
            },
            error, &error_name));
        if (!session_path && error_name == "org.freedesktop.login1.NoSessionForPID") {
            // Started outside any session (by a system unit, or by the service's fork): the
            // user's graphical session as logind takes it. A system unit is not in the user's
            // slice, so logind would not name the user by the process; it is asked by the uid.
            const std::optional<std::int64_t> uid = real_uid();
            std::optional<std::string> user_path;
            if (uid) {
                user_path = read_path(bus.call(
                    MANAGER_PATH, MANAGER_INTERFACE, "GetUser",
                    [&](sd_bus_message* m) {
                        return sd_bus_message_append(m, "u", static_cast<uint32_t>(*uid));
                    },
                    error));
            }
            if (user_path) {
                session_path = display_session(bus, *user_path);
            }
        }
        if (!session_path || *session_path == "/") {
            return {};
        }
        const std::optional<std::string> id =
            bus.string_property(session_path->c_str(), SESSION_INTERFACE, "Id", error);
        // Asked by number: the answer holds only if the process is still the one held.
        return id && running() ? *id : std::string();
    }

    bool resume() override { return send(SIGCONT); }
    bool end() override { return send(SIGKILL); }

private:
    // A file of the process's /proc folder, confirmed as the held process's own afterwards.
    std::optional<std::string> read_proc(const char* name) {
        std::optional<std::string> content =
            read_proc_file("/proc/" + std::to_string(pid_) + "/" + name, 64 * 1024);
        if (!content || !running()) {
            return std::nullopt;
        }
        return content;
    }

    std::optional<std::int64_t> real_uid() {
        const std::optional<std::string> status = read_proc("status");
        if (!status) {
            return std::nullopt;
        }
        std::istringstream lines(*status);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("Uid:")) {
                std::istringstream fields(line.substr(4));
                std::int64_t uid = -1;
                fields >> uid;
                return fields ? std::optional<std::int64_t>(uid) : std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> display_session(SystemBus& bus, const std::string& user_path) {
        std::string error;
        sd_bus_message* reply = bus.call(
            user_path.c_str(), PROPERTIES_INTERFACE, "Get",
            [&](sd_bus_message* m) {
                return sd_bus_message_append(m, "ss", USER_INTERFACE, "Display");
            },
            error);
        if (reply == nullptr) {
            return std::nullopt;
        }
        const char* id = nullptr;
        const char* path = nullptr;
        std::optional<std::string> found;
        if (sd_bus_message_read(reply, "v", "(so)", &id, &path) >= 0 && path != nullptr) {
            found = path;
        }
        sd_bus_message_unref(reply);
        return found;
    }

    bool send(int signal_number) {
        return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal_number, nullptr, 0) == 0;
    }

    pid_t pid_;
    Fd pidfd_;
};

// ---------------------------------------------------------------------------------------------
// Starting Kivo

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name, home, shell;
};

std::optional<Account> account_of(const GraphicalSession& session, std::string& error) {
    const std::optional<std::int64_t> uid = parse_number(session.account);
    if (!uid || *uid < 0 || *uid > 0xFFFFFFFELL) {
        error = "the session's user is not a uid: " + session.account;
        return std::nullopt;
    }
    if (*uid == 0) {
        error = "Kivo is never started as root";
        return std::nullopt;
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(static_cast<uid_t>(*uid), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        error = "no account has the uid " + session.account;
        return std::nullopt;
    }
    return Account{found->pw_uid, found->pw_gid, found->pw_name, found->pw_dir,
                   found->pw_shell != nullptr ? found->pw_shell : ""};
}

// Runs a tool with the arguments as they are (no shell in between), stdin and stderr on
// /dev/null; its exit code and the first TOOL_OUTPUT_LIMIT bytes of its output. A tool that
// takes longer than TOOL_TIMEOUT_MS is ended.
struct ToolRun {
    int exit_code = -1;
    std::string output;
    std::string error;
};

ToolRun run_tool(const std::vector<std::string>& arguments) {
    ToolRun run;
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    char path_variable[] = "PATH=/usr/bin:/bin";
    char* environment[] = {path_variable, nullptr};
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        run.error = "no pipe: " + errno_text(errno);
        return run;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        run.error = "cannot fork: " + errno_text(errno);
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    if (child == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(out[1], 1);
        ::dup2(null_fd, 2);
        ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
        ::execve(argv[0], argv.data(), environment);
        ::_exit(127);
    }
    ::close(out[1]);
    Fd reading(out[0]);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(TOOL_TIMEOUT_MS);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watched{reading.get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            ::kill(child, SIGKILL);
            run.error = arguments[0] + " did not finish in time";
            break;
        }
        char buffer[8192];
        const ssize_t got = ::read(reading.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        if (run.output.size() < TOOL_OUTPUT_LIMIT) {
            run.output.append(buffer, static_cast<std::size_t>(got));
        }
    }
    int status = 0;
    pid_t waited = 0;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != child && run.error.empty()) {
        run.error = "cannot tell how " + arguments[0] + " ended: " + errno_text(errno);
    }
    if (run.error.empty()) {
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

std::string tool_path(const char* name) {
    for (const char* folder : {"/usr/bin/", "/bin/"}) {
        const std::string candidate = std::string(folder) + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::string("/usr/bin/") + name;
}

// One line of `systemctl show-environment`: NAME=value, the value in $'...' where it holds a
// blank or a shell character, with a backslash before a backslash or a quote. A value with any
// other escape holds a control character or is not UTF-8, and is not used.
std::optional<std::pair<std::string, std::string>> environment_line(const std::string& line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) {
        return std::nullopt;
    }
    std::string value = line.substr(equals + 1);
    if (value.starts_with("$'")) {
        if (value.size() < 3 || value.back() != '\'') {
            return std::nullopt;
        }
        std::string unquoted;
        for (std::size_t i = 2; i + 1 < value.size(); ++i) {
            if (value[i] == '\\') {
                if (i + 2 >= value.size() || (value[i + 1] != '\\' && value[i + 1] != '\'')) {
                    return std::nullopt;
                }
                ++i;
            }
            unquoted += value[i];
        }
        value = unquoted;
    }
    return std::pair(line.substr(0, equals), value);
}

// A unit name of ours for the session: the session id with every byte other than an ASCII
// letter or digit written as "_" and two hex digits, and the start's moment, so that the unit of
// a Kivo just ended, which systemd may still hold, never stands in the way of the next.
std::string unit_name(const std::string& session_id) {
    static const char digits[] = "0123456789abcdef";
    std::string safe;
    for (const unsigned char c : session_id.substr(0, 64)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            safe += static_cast<char>(c);
        } else {
            safe += {'_', digits[c >> 4], digits[c & 15]};
        }
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return "ormelin-kivo-" + safe + "-" + std::to_string(now.count()) + ".service";
}

// With systemd: the user's own service manager holds the session's DISPLAY and the rest (the
// desktop imports them at its start). It is asked by systemctl running as the user in a
// transient unit of the system manager: the service's own sandbox hides /run/user, and
// `--machine=user@.host` takes machined and a PAM session of its own.
MonitorStart start_as_system_unit(const GraphicalSession& session, const Account& account,
                                  const Path& monitor) {
    MonitorStart start;
    const std::string uid = std::to_string(account.uid);
    const std::string gid = std::to_string(account.gid);
    const std::string runtime = "XDG_RUNTIME_DIR=/run/user/" + uid;
    const ToolRun asked =
        run_tool({tool_path("systemd-run"), "--uid=" + uid, "--gid=" + gid, "--pipe", "--wait",
                  "--quiet", "--collect", "--property=RuntimeMaxSec=15", "--setenv=" + runtime,
                  tool_path("systemctl"), "--user", "show-environment"});
    if (asked.exit_code != 0) {
        start.error = "the user's service manager did not tell the environment" +
                      (asked.error.empty() ? "" : ": " + asked.error);
        return start;
    }
    std::map<std::string, std::string> found;
    std::istringstream lines(asked.output);
    for (std::string line; std::getline(lines, line);) {
        if (const auto variable = environment_line(line)) {
            for (const char* wanted :
                 {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
                if (variable->first == wanted && !variable->second.empty()) {
                    found[variable->first] = variable->second;
                }
            }
        }
    }
    if (!found.contains("DISPLAY") && !found.contains("WAYLAND_DISPLAY")) {
        start.waiting = true;
        return start;
    }
    std::vector<std::string> command = {tool_path("systemd-run"), "--uid=" + uid, "--gid=" + gid,
                                        "--collect", "--quiet", "--unit=" + unit_name(session.id),
                                        "--description=Kivo in the session " + session.id,
                                        // The user's home, where there is one.
                                        "--property=WorkingDirectory=-~", "--setenv=" + runtime};
    for (const auto& [name, value] : found) {
        command.push_back("--setenv=" + name + "=" + value);
    }
    command.push_back(monitor.string());
    const ToolRun started = run_tool(command);
    if (started.exit_code != 0) {
        start.error =
            "systemd-run did not start Kivo" + (started.error.empty() ? "" : ": " + started.error);
        return start;
    }
    start.started = true;
    return start;
}

struct StatusMessage {
    char step;
    int error_number;
};

void write_status(int fd, char step, int error_number) {
    const StatusMessage message{step, error_number};
    while (::write(fd, &message, sizeof message) < 0 && errno == EINTR) {
    }
}

std::string step_text(char step) {
    switch (step) {
        case 'F':
            return "cannot fork";
        case 'S':
            return "cannot make a session of its own";
        case 'G':
            return "cannot take the user's groups";
        case 'U':
            return "cannot become the user";
        case 'R':
            return "the process could become root again";
        case 'N':
            return "cannot open /dev/null";
        case 'E':
            return "cannot run Kivo";
        default:
            return "cannot start Kivo";
    }
}

// Without systemd: a double fork, so that Kivo never is the service's child, and in the second
// child the session's user and nothing of the service. Everything the second child needs is
// made before the fork: after it only async-signal-safe calls happen, since the service has
// threads. initgroups() reads the group database, so its list is taken here (getgrouplist,
// what initgroups uses) and set there with setgroups().
MonitorStart start_by_fork(const GraphicalSession& session, const Account& account,
                           const Path& monitor) {
    MonitorStart start;
    std::map<std::string, std::string> from_leader;
    if (session.leader > 0) {
        // The leader is held while its environment is read, so that what is read is the
        // leader's and not a later process's with its id.
        std::string ignored;
        if (const auto leader = hold_process(session.leader, ignored)) {
            from_leader = session_environment(session.leader);
            if (!leader->running()) {
                from_leader.clear();
            }
        }
    }
    if (session.display.empty() && !from_leader.contains("WAYLAND_DISPLAY")) {
        start.waiting = true;
        return start;
    }

    std::vector<gid_t> groups(64);
    int group_count = static_cast<int>(groups.size());
    if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &group_count) < 0) {
        groups.resize(static_cast<std::size_t>(group_count));
        if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &group_count) < 0) {
            start.error = "cannot read the groups of " + account.name;
            return start;
        }
    }
    groups.resize(static_cast<std::size_t>(group_count));

    std::vector<std::string> variables = {"HOME=" + account.home, "USER=" + account.name,
                                          "LOGNAME=" + account.name, "SHELL=" + account.shell,
                                          std::string("PATH=") + SAFE_PATH};
    if (!session.display.empty()) {
        variables.push_back("DISPLAY=" + session.display);
    }
    for (const auto& [name, value] : from_leader) {
        variables.push_back(name + "=" + value);
    }
    std::vector<char*> environment;
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    std::string program = monitor.string();
    char* argv[] = {program.data(), nullptr};
    const char* home = account.home.c_str();
    const uid_t uid = account.uid;
    const gid_t gid = account.gid;
    rlimit open_files{};
    ::getrlimit(RLIMIT_NOFILE, &open_files);
    const int fd_bound = static_cast<int>(std::min<rlim_t>(open_files.rlim_cur, 65536));

    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        start.error = "no pipe: " + errno_text(errno);
        return start;
    }
    const pid_t intermediate = ::fork();
    if (intermediate < 0) {
        start.error = "cannot fork: " + errno_text(errno);
        ::close(status_pipe[0]);
        ::close(status_pipe[1]);
        return start;
    }
    if (intermediate == 0) {
        ::close(status_pipe[0]);
        const int report = status_pipe[1];
        // Kivo starts with every signal at its default and none blocked.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
            sigaction(signal_number, &default_action, nullptr);
        }
        const pid_t program_pid = ::fork();
        if (program_pid < 0) {
            write_status(report, 'F', errno);
        }
        if (program_pid != 0) {
            ::_exit(0);
        }
        if (::setsid() < 0) {
            write_status(report, 'S', errno);
            ::_exit(127);
        }
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0) {
            write_status(report, 'G', errno);
            ::_exit(127);
        }
        if (::setresuid(uid, uid, uid) != 0) {
            write_status(report, 'U', errno);
            ::_exit(127);
        }
        if (::setuid(0) == 0 || ::setgid(0) == 0 || ::getuid() != uid || ::geteuid() != uid ||
            ::getgid() != gid || ::getegid() != gid) {
            write_status(report, 'R', EPERM);
            ::_exit(127);
        }
        // A missing home leaves Kivo at the root, never in the service's folder.
        if (::chdir(home) != 0) {
            (void)!::chdir("/");
        }
        ::umask(022);
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd < 0) {
            write_status(report, 'N', errno);
            ::_exit(127);
        }
        for (int fd = 0; fd < 3; ++fd) {
            if (null_fd != fd) {
                ::dup2(null_fd, fd);
            }
        }
        // Nothing of the service's (its socket, its store) lives on in Kivo; the status pipe
        // closes with the exec too.
        if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
            for (int fd = 3; fd < fd_bound; ++fd) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
        ::execve(argv[0], argv, environment.data());
        write_status(report, 'E', errno);
        ::_exit(127);
    }

    ::close(status_pipe[1]);
    Fd reading(status_pipe[0]);
    while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The pipe ends once Kivo runs (close on exec) or its process ended after a failure. A
    // home on a file server that hangs must not hold the service for ever.
    pollfd watched{reading.get(), POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&watched, 1, START_TIMEOUT_MS)) < 0 && errno == EINTR) {
    }
    if (ready == 0) {
        start.error = "Kivo's process did not come as far as running Kivo in time";
        return start;
    }
    StatusMessage message{};
    ssize_t count = 0;
    while ((count = ::read(reading.get(), &message, sizeof message)) < 0 && errno == EINTR) {
    }
    if (count == static_cast<ssize_t>(sizeof message)) {
        start.error = step_text(message.step) + ": " + errno_text(message.error_number);
        return start;
    }
    start.started = true;
    return start;
}

}  // namespace

std::optional<std::vector<GraphicalSession>> list_graphical_sessions(std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + LISTING_DEADLINE;
    SystemBus bus;
    sd_bus_message* reply = bus.call(
        MANAGER_PATH, MANAGER_INTERFACE, "ListSessions", [](sd_bus_message*) { return 0; }, error);
    if (reply == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> paths;
    int r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(susso)");
    while (r >= 0 && paths.size() <= SESSION_LIMIT) {
        const char* id = nullptr;
        uint32_t uid = 0;
        const char* user = nullptr;
        const char* seat = nullptr;
        const char* path = nullptr;
        r = sd_bus_message_read(reply, "(susso)", &id, &uid, &user, &seat, &path);
        if (r <= 0) {
            break;
        }
        paths.emplace_back(path);
    }
    sd_bus_message_unref(reply);
    if (r < 0) {
        error = "unexpected list of sessions from logind: " + errno_text(-r);
        return std::nullopt;
    }
    if (paths.size() > SESSION_LIMIT) {
        error = "logind listed more than " + std::to_string(SESSION_LIMIT) + " sessions";
        return std::nullopt;
    }

    std::vector<GraphicalSession> sessions;
    for (const std::string& path : paths) {
        if (std::chrono::steady_clock::now() > deadline) {
            error = "logind took too long to tell the sessions";
            return std::nullopt;
        }
        std::string error_name;
        sd_bus_message* properties = bus.call(
            path.c_str(), PROPERTIES_INTERFACE, "GetAll",
            [](sd_bus_message* m) { return sd_bus_message_append(m, "s", SESSION_INTERFACE); },
            error, &error_name);
        if (properties == nullptr) {
            // A session that ended since the list was made is simply gone.
            if (error_name == SD_BUS_ERROR_UNKNOWN_OBJECT ||
                error_name == "org.freedesktop.login1.NoSuchSession") {
                error.clear();
                continue;
            }
            return std::nullopt;
        }
        SessionProperties read;
        r = read_session_properties(properties, read);
        sd_bus_message_unref(properties);
        if (r < 0) {
            error = "unexpected properties of " + path + " from logind: " + errno_text(-r);
            return std::nullopt;
        }
        if ((read.type == "x11" || read.type == "wayland") && read.session_class == "user" &&
            read.state != "closing" && !read.seen.id.empty()) {
            sessions.push_back(std::move(read.seen));
        }
    }
    return sessions;
}

std::unique_ptr<HeldProcess> hold_process(std::int64_t id, std::string& error) {
    if (id <= 0 || id > std::numeric_limits<pid_t>::max()) {
        error = "no process has the id " + std::to_string(id);
        return nullptr;
    }
    Fd pidfd(pidfd_open(static_cast<pid_t>(id)));
    if (pidfd.get() < 0) {
        error = "cannot hold the process " + std::to_string(id) + ": " + errno_text(errno);
        return nullptr;
    }
    auto held = std::make_unique<PidfdProcess>(static_cast<pid_t>(id), std::move(pidfd));
    if (!held->running()) {
        error = "the process " + std::to_string(id) + " has ended";
        return nullptr;
    }
    return held;
}

Path monitor_beside_service() {
    std::error_code ignored;
    const Path own = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return own.parent_path() / "Kivo";
}

bool same_executable(const Path& a, const Path& b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    return a.is_absolute() && a.lexically_normal() == b.lexically_normal();
}

MonitorStart start_monitor_in_session(const GraphicalSession& session, const Path& monitor) {
    MonitorStart start;
    const std::optional<Account> account = account_of(session, start.error);
    if (!account) {
        return start;
    }
    return sd_booted() > 0 ? start_as_system_unit(session, *account, monitor)
                           : start_by_fork(session, *account, monitor);
}

namespace {

bool ask_logind_about(const char* member, const GraphicalSession& session, std::string& error) {
    SystemBus bus;
    sd_bus_message* reply = bus.call(
        MANAGER_PATH, MANAGER_INTERFACE, member,
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", session.id.c_str()); },
        error);
    if (reply == nullptr) {
        return false;
    }
    sd_bus_message_unref(reply);
    return true;
}

}  // namespace

const bool END_SESSION_WHEN_LOCK_FAILS = true;

bool lock_session(const GraphicalSession& session, std::string& error) {
    return ask_logind_about("LockSession", session, error);
}

bool end_session(const GraphicalSession& session, std::string& error) {
    return ask_logind_about("TerminateSession", session, error);
}

}  // namespace platform
