// The service's watch over the log-in sessions on the real system: the sessions from a logind of
// the test's own (fake_logind.py) on a private bus that stands for the system bus, real processes
// held by their pidfds, and Kivo's start in a session as its user by the fork path (this machine
// runs no systemd) with a stand-in program that tells how it was started. The test process moves
// into a mount namespace of its own, where the session's user is added to copies of /etc/passwd
// and /etc/group that only this process sees. Needs root; without it the tests skip.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/session_watch.h"
#include "service_namespace.h"
#include "support/private_display.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::GraphicalSession;
using platform::MonitorStart;
using std::chrono::sys_seconds;
using testing_support::wait_until;

// Starts `program` as a child of the test with exactly the environment given, and returns once
// it runs the program (its end of a pipe closes on exec).
pid_t start_process(const std::string& program, std::vector<std::string> environment = {},
                    const std::vector<std::string>& arguments = {"600"}) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    int exec_pipe[2];
    if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(exec_pipe[1]);
    char ignored = 0;
    while (::read(exec_pipe[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(exec_pipe[0]);
    return child;
}

void end_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A process of our own with the number `pid`, free again: clone3 may ask for a number (root in
// the process's namespace). 0 where the system refuses.
pid_t start_with_number(pid_t pid, const char* program) {
    struct {
        std::uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls,
            set_tid, set_tid_size, cgroup;
    } arguments{};
    arguments.exit_signal = SIGCHLD;
    arguments.set_tid = reinterpret_cast<std::uint64_t>(&pid);
    arguments.set_tid_size = 1;
    char* argv[] = {const_cast<char*>(program), const_cast<char*>("600"), nullptr};
    char* envp[] = {nullptr};
    const long child = ::syscall(SYS_clone3, &arguments, sizeof arguments);
    if (child == 0) {
        ::execve(program, argv, envp);
        ::_exit(127);
    }
    return child > 0 ? static_cast<pid_t>(child) : 0;
}

// ---------------------------------------------------------------------------------------------

class SessionWatch : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = service_e2e::enter_private_namespace(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        if (!fs::exists("/usr/bin/dbus-daemon") || !python_has_dbus()) {
            GTEST_SKIP() << "needs dbus-daemon and python3-dbus (scripts/common.sh installs them)";
        }
        ASSERT_TRUE(folder_.isValid());
        bus_.start("dbus-daemon",
                   {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus_path()});
        ASSERT_TRUE(wait_until([&] { return fs::exists(bus_path().toStdString()); }, 10000));
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus_path()).toUtf8().constData(), 1);
    }

    void TearDown() override {
        stop_logind();
        bus_.kill();
        bus_.waitForFinished(5000);
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        for (const pid_t pid : children_) {
            end_and_reap(pid);
        }
    }

    // The sessions the fake logind answers for, written in one step: the fake reads the file
    // again at its next call.
    void write_sessions(const json& sessions) {
        const std::string file = sessions_file();
        std::ofstream(file + ".tmp") << sessions.dump();
        fs::rename(file + ".tmp", file);
    }

    void start_logind(const json& sessions) {
        write_sessions(sessions);
        logind_.setProcessChannelMode(QProcess::MergedChannels);
        logind_.start("/usr/bin/python3", {QStringLiteral(FAKE_LOGIND), "--sessions",
                                           QString::fromStdString(sessions_file())});
        ASSERT_TRUE(wait_until(
            [&] {
                logind_.waitForReadyRead(20);
                said_ += logind_.readAll();
                return said_.contains("ready");
            },
            10000))
            << said_.constData();
    }

    void stop_logind() {
        logind_.kill();
        logind_.waitForFinished(5000);
        said_.clear();
    }

    std::optional<std::vector<GraphicalSession>> listed() {
        std::string error;
        auto sessions = platform::list_graphical_sessions(error);
        EXPECT_EQ(sessions.has_value(), error.empty()) << error;
        return sessions;
    }

    // A child of the test that runs `program`; ended at the end of the test.
    pid_t child(const std::string& program = "/bin/sleep") {
        return children_.emplace_back(start_process(program));
    }

    QString bus_path() const { return folder_.filePath("bus"); }
    std::string sessions_file() const { return folder_.filePath("sessions.json").toStdString(); }

    QTemporaryDir folder_;
    std::vector<pid_t> children_;

private:
    static bool python_has_dbus() {
        QProcess python;
        python.start("/usr/bin/python3", {"-c", "import dbus, gi"});
        return python.waitForFinished(10000) && python.exitCode() == 0;
    }

    QProcess bus_;
    QProcess logind_;
    QByteArray said_;
};

TEST_F(SessionWatch, TheGraphicalSessionsInUseAreListedWithWhatTheyAre) {
    struct Row {
        json session;
        std::optional<GraphicalSession> listed;  // nothing: left out
    };
    const Row rows[] = {
        {{{"id", "2"},
          {"uid", 1001},
          {"type", "x11"},
          {"active", true},
          {"display", ":0"},
          {"leader", 812},
          {"timestamp", 1797573377999999}},
         GraphicalSession{"2", "1001", true, false, ":0", 812,
                          sys_seconds(std::chrono::seconds(1797573377))}},
        {{{"id", "c3"},
          {"uid", 1002},
          {"type", "wayland"},
          {"active", false},
          {"state", "online"},
          {"locked", true},
          {"leader", 900}},
         GraphicalSession{"c3", "1002", false, true, "", 900, std::nullopt}},
        {{{"id", "4"}, {"uid", 1001}, {"type", "tty"}}, std::nullopt},
        {{{"id", "c5"}, {"uid", 112}, {"type", "x11"}, {"class", "greeter"}}, std::nullopt},
        {{{"id", "6"}, {"uid", 1003}, {"type", "x11"}, {"state", "closing"}}, std::nullopt},
        {{{"id", "7"}, {"uid", 1003}, {"type", "unspecified"}, {"class", "background"}},
         std::nullopt},
        // An id that logind writes with escapes in the session's path.
        {{{"id", "8-b"}, {"uid", 1004}, {"type", "wayland"}, {"display", ":1"}},
         GraphicalSession{"8-b", "1004", true, false, ":1", 0, std::nullopt}},
    };
    json table = json::array();
    std::vector<GraphicalSession> expected;
    for (const Row& row : rows) {
        table.push_back(row.session);
        if (row.listed) {
            expected.push_back(*row.listed);
        }
    }
    start_logind(table);
    EXPECT_EQ(listed(), expected);

    // What changes while the session runs is seen at the next listing.
    table[0]["locked"] = true;
    table[0]["active"] = false;
    table[1]["state"] = "closing";
    write_sessions(table);
    expected[0].locked = true;
    expected[0].active = false;
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(listed(), expected);
}

TEST_F(SessionWatch, NothingIsListedWhereLogindDoesNotAnswerAsIt) {
    // Nobody owns logind's name on the bus.
    EXPECT_EQ(listed(), std::nullopt);
    // No bus at all.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    EXPECT_EQ(listed(), std::nullopt);
}

TEST_F(SessionWatch, AnAnswerLongerThanAnyMachineHasIsNotTaken) {
    json table = json::array();
    for (int i = 0; i < 1500; ++i) {
        table.push_back({{"id", "s" + std::to_string(i)}, {"uid", 1000}, {"type", "tty"}});
    }
    start_logind(table);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(listed(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

TEST_F(SessionWatch, AHeldProcessIsStoppedResumedAndEndedThroughItsHold) {
    const pid_t pid = child();
    std::string error;
    const auto held = platform::hold_process(pid, error);
    ASSERT_NE(held, nullptr) << error;
    EXPECT_EQ(held->id(), pid);
    EXPECT_TRUE(held->running());
    EXPECT_FALSE(held->stopped());

    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    EXPECT_TRUE(wait_until([&] { return held->stopped(); }, 5000));
    EXPECT_TRUE(held->resume());
    EXPECT_TRUE(wait_until([&] { return !held->stopped(); }, 5000));
    EXPECT_TRUE(held->running());

    EXPECT_TRUE(held->end());
    // Ended but not yet reaped counts as ended.
    EXPECT_TRUE(wait_until([&] { return !held->running(); }, 5000));
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
    ::waitpid(pid, nullptr, 0);
    EXPECT_FALSE(held->resume());
    EXPECT_FALSE(held->end());
    EXPECT_EQ(held->executable(), std::nullopt);
    EXPECT_EQ(platform::hold_process(pid, error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST_F(SessionWatch, AReusedIdReachesNoOtherProcess) {
    start_logind(json::array({{{"id", "c1"}, {"uid", 0}, {"type", "x11"}}}));
    const pid_t pid = start_process("/bin/sleep");
    std::string error;
    const auto held = platform::hold_process(pid, error);
    ASSERT_NE(held, nullptr) << error;
    EXPECT_EQ(held->session(), "c1");
    end_and_reap(pid);

    const pid_t other = start_with_number(pid, "/bin/sleep");
    if (other == 0) {
        GTEST_SKIP() << "the system gives no process a number asked for: " << std::strerror(errno);
    }
    children_.push_back(other);
    ASSERT_EQ(other, pid);
    ASSERT_EQ(::kill(other, SIGSTOP), 0);
    ASSERT_TRUE(wait_until(
        [&] {
            std::ifstream stat("/proc/" + std::to_string(other) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            return text.find(") T") != std::string::npos;
        },
        5000));
    // Everything asked by the number is the other process's: the hold knows it is not its own.
    EXPECT_FALSE(held->running());
    EXPECT_FALSE(held->stopped());
    EXPECT_EQ(held->executable(), std::nullopt);
    EXPECT_EQ(held->session(), "");
    EXPECT_FALSE(held->resume());
    EXPECT_FALSE(held->end());
    EXPECT_EQ(::kill(other, 0), 0);
}

TEST_F(SessionWatch, TheExecutableIsTheFileTheProcessRuns) {
    const fs::path sleep = fs::canonical("/bin/sleep");
    const fs::path copy = folder_.filePath("sleep-copy").toStdString();
    fs::copy_file(sleep, copy);
    fs::create_symlink(sleep, folder_.filePath("sleep-link").toStdString());

    std::string error;
    const auto held = platform::hold_process(child(), error);
    ASSERT_NE(held, nullptr) << error;
    EXPECT_EQ(held->executable(), sleep);

    struct Case {
        fs::path a, b;
        bool same;
    };
    const Case cases[] = {
        {sleep, "/bin/sleep", true},
        {sleep, folder_.filePath("sleep-link").toStdString(), true},
        {sleep, copy, false},
        {"/nonexistent/Kivo", "/nonexistent/Kivo", true},
        {"/nonexistent/Kivo", "/nonexistent/../nonexistent/Kivo", true},
        {"/nonexistent/Kivo", "/nonexistent/Kivo2", false},
        {"Kivo", "Kivo", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.string() + " and " + c.b.string());
        EXPECT_EQ(platform::same_executable(c.a, c.b), c.same);
    }

    // A file deleted since the start, with another one put in its place, is not that one.
    const auto from_copy = platform::hold_process(child(copy.string()), error);
    ASSERT_NE(from_copy, nullptr) << error;
    EXPECT_EQ(from_copy->executable(), copy);
    fs::remove(copy);
    fs::copy_file(sleep, copy);
    const std::optional<fs::path> deleted = from_copy->executable();
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(*deleted, copy.string() + " (deleted)");
    EXPECT_FALSE(platform::same_executable(*deleted, copy));

    // Kivo as the service knows it: beside the service's own executable.
    EXPECT_EQ(platform::monitor_beside_service(),
              fs::read_symlink("/proc/self/exe").parent_path() / "Kivo");
}

TEST_F(SessionWatch, TheSessionOfAHeldProcessIsLogindsAnswer) {
    const pid_t pid = child();
    std::string error;
    const auto held = platform::hold_process(pid, error);
    ASSERT_NE(held, nullptr) << error;

    struct Case {
        const char* what;
        json logind;  // null: no logind on the bus
        std::string session;
    };
    const json sessions = json::array(
        {{{"id", "c1"}, {"uid", 0}, {"type", "tty"}}, {{"id", "c7"}, {"uid", 0}, {"type", "x11"}}});
    const Case cases[] = {
        {"in a session", sessions, "c1"},
        // As a process that a system unit or the service's fork started: in no session, the
        // user's graphical session is the one.
        {"outside any session", {{"sessions", sessions}, {"outside", {pid}}}, "c7"},
        {"outside, with no graphical session",
         {{"sessions", json::array({sessions[0]})}, {"outside", {pid}}},
         ""},
        {"a user without a session", json::array({{{"id", "c2"}, {"uid", 1000}}}), ""},
        {"no logind", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.logind.is_null()) {
            start_logind(c.logind);
        }
        EXPECT_EQ(held->session(), c.session);
        stop_logind();
    }
}

// ---------------------------------------------------------------------------------------------

// Kivo's start in a session by the fork path, as the session's user: a user that this test adds
// to its own copies of /etc/passwd and /etc/group, with a group besides its own.
class MonitorStartByFork : public SessionWatch {
protected:
    static void SetUpTestSuite() {
        if (!service_e2e::enter_private_namespace().empty()) {
            return;
        }
        accounts_ = new QTemporaryDir();
        const auto free_id = [](unsigned id) {
            while (::getpwuid(id) != nullptr || ::getgrgid(id) != nullptr ||
                   ::getgrgid(id + 1) != nullptr) {
                ++id;
            }
            return id;
        };
        uid_ = free_id(4300);
        gid_ = uid_;
        extra_gid_ = uid_ + 1;
        const fs::path folder = accounts_->path().toStdString();
        home_ = folder / "home";
        programs_ = folder / "programs";
        fs::create_directories(home_);
        fs::create_directories(programs_);
        ::chmod(folder.c_str(), 0755);
        ::chmod(programs_.c_str(), 0755);
        if (::chown(home_.c_str(), uid_, gid_) != 0) {
            return;
        }
        const std::string name = "ormelin-watch";
        fs::copy_file("/etc/passwd", folder / "passwd");
        fs::copy_file("/etc/group", folder / "group");
        std::ofstream(folder / "passwd", std::ios::app)
            << name << ":x:" << uid_ << ":" << gid_ << "::" << home_.string() << ":/bin/sh\n";
        std::ofstream(folder / "group", std::ios::app)
            << name << ":x:" << gid_ << ":\n"
            << "ormelin-extra:x:" << extra_gid_ << ":" << name << "\n";
        for (const char* file : {"passwd", "group"}) {
            const std::string copy = (folder / file).string();
            const std::string target = std::string("/etc/") + file;
            ::chmod(copy.c_str(), 0644);
            if (::mount(copy.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                return;
            }
        }
        fs::copy_file(SESSION_STAND_IN, programs_ / "stand-in");
        ::chmod((programs_ / "stand-in").c_str(), 0755);
        ready_ = true;
    }

    static void TearDownTestSuite() {
        ::umount("/etc/passwd");
        ::umount("/etc/group");
        delete accounts_;
        accounts_ = nullptr;
    }

    void SetUp() override {
        SessionWatch::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(ready_) << "the test's user could not be made";
    }

    void TearDown() override {
        for (const pid_t pid : started_) {
            ::kill(pid, SIGKILL);
        }
        fs::remove(report_file());
        SessionWatch::TearDown();
    }

    static fs::path report_file() { return home_ / "stand-in.txt"; }

    // What the stand-in wrote of itself: its key=value lines, the environment as "env" lines.
    struct Report {
        std::map<std::string, std::string> fields;
        std::map<std::string, std::string> environment;
    };

    std::optional<Report> report() {
        if (!wait_until([] { return fs::exists(report_file()); }, 10000)) {
            return std::nullopt;
        }
        Report read;
        std::ifstream file(report_file());
        for (std::string line; std::getline(file, line);) {
            const std::size_t equals = line.find('=');
            const std::string key = line.substr(0, equals);
            const std::string value = line.substr(equals + 1);
            if (key == "env") {
                const std::size_t inner = value.find('=');
                read.environment[value.substr(0, inner)] = value.substr(inner + 1);
            } else {
                read.fields[key] = value;
            }
        }
        started_.push_back(std::stoi(read.fields["pid"]));
        return read;
    }

    // A session leader with that environment, as the display manager's process would be.
    pid_t leader(const std::vector<std::string>& environment) {
        return children_.emplace_back(start_process("/bin/sleep", environment));
    }

    GraphicalSession session(const std::string& display, pid_t leader_pid) const {
        return GraphicalSession{"c9",    std::to_string(uid_), true,        false,
                                display, leader_pid,           std::nullopt};
    }

    static std::string stand_in() { return (programs_ / "stand-in").string(); }

    static inline QTemporaryDir* accounts_ = nullptr;
    static inline uid_t uid_ = 0;
    static inline gid_t gid_ = 0;
    static inline gid_t extra_gid_ = 0;
    static inline fs::path home_;
    static inline fs::path programs_;
    static inline bool ready_ = false;
    std::vector<pid_t> started_;
};

TEST_F(MonitorStartByFork, KivoRunsAsTheUserWithTheSessionsEnvironmentOnly) {
    const std::string runtime = "/run/user/" + std::to_string(uid_);
    const std::map<std::string, std::string> always = {
        {"HOME", home_.string()},
        {"USER", "ormelin-watch"},
        {"LOGNAME", "ormelin-watch"},
        {"SHELL", "/bin/sh"},
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
    };
    struct Case {
        const char* what;
        std::string display;
        std::vector<std::string> leader_environment;
        std::map<std::string, std::string> more;  // expected besides `always`
    };
    const Case cases[] = {
        {"X11: the display from logind, the rest from the leader",
         ":7",
         {"DISPLAY=:99", "XAUTHORITY=/var/lib/gdm/auth", "XDG_RUNTIME_DIR=" + runtime,
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus", "HOME=/root", "PATH=/tmp/evil",
          "LD_LIBRARY_PATH=/tmp/evil", "XDG_SESSION_ID=other"},
         {{"DISPLAY", ":7"},
          {"XAUTHORITY", "/var/lib/gdm/auth"},
          {"XDG_RUNTIME_DIR", runtime},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus"}}},
        {"Wayland: no X display, the compositor's socket from the leader",
         "",
         {"WAYLAND_DISPLAY=wayland-3", "XDG_RUNTIME_DIR=" + runtime},
         {{"WAYLAND_DISPLAY", "wayland-3"}, {"XDG_RUNTIME_DIR", runtime}}},
        {"a value with a line break is left out",
         ":7",
         {"XAUTHORITY=/tmp/auth\nDISPLAY=:66", "XDG_RUNTIME_DIR=" + runtime},
         {{"DISPLAY", ":7"}, {"XDG_RUNTIME_DIR", runtime}}},
        {"no leader known", ":7", {}, {{"DISPLAY", ":7"}}},
    };
    // A file the service holds open and could pass on, as it holds its socket and its store.
    const int held_open = ::open(sessions_file().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held_open, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t leader_pid = c.leader_environment.empty() ? 0 : leader(c.leader_environment);
        const MonitorStart start =
            platform::start_monitor_in_session(session(c.display, leader_pid), stand_in());
        EXPECT_TRUE(start.started) << start.error;
        EXPECT_FALSE(start.waiting);
        const std::optional<Report> seen = report();
        ASSERT_TRUE(seen.has_value());
        std::map<std::string, std::string> expected = always;
        expected.insert(c.more.begin(), c.more.end());
        EXPECT_EQ(seen->environment, expected);

        std::map<std::string, std::string> fields = seen->fields;
        const std::string uid = std::to_string(uid_);
        const std::string gid = std::to_string(gid_);
        EXPECT_EQ(fields["uid"], uid + "," + uid);
        EXPECT_EQ(fields["gid"], gid + "," + gid);
        EXPECT_EQ(fields["groups"], gid + "," + std::to_string(extra_gid_));
        EXPECT_EQ(fields["regains_root"], "no");
        EXPECT_EQ(fields["session_leader"], "yes");
        EXPECT_EQ(fields["folder"], home_.string());
        EXPECT_EQ(fields["fds"], "0:/dev/null,1:/dev/null,2:/dev/null");

        // Not the test's child, nor the child of anything the start left behind.
        const pid_t pid = std::stoi(fields["pid"]);
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line) && !line.starts_with("PPid:")) {
        }
        ASSERT_TRUE(line.starts_with("PPid:"));
        const pid_t parent = std::stoi(line.substr(5));
        EXPECT_NE(parent, ::getpid());
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);

        ::kill(pid, SIGKILL);
        fs::remove(report_file());
    }
    ::close(held_open);
}

TEST_F(MonitorStartByFork, WithoutADisplayNothingStartsYet) {
    for (const pid_t leader_pid :
         {leader({"XAUTHORITY=/tmp/auth", "XDG_RUNTIME_DIR=/run/user/1"}), 0}) {
        SCOPED_TRACE(leader_pid);
        const MonitorStart start =
            platform::start_monitor_in_session(session("", leader_pid), stand_in());
        EXPECT_TRUE(start.waiting);
        EXPECT_FALSE(start.started);
        EXPECT_EQ(start.error, "");
    }
    EXPECT_FALSE(wait_until([] { return fs::exists(report_file()); }, 1000));
}

TEST_F(MonitorStartByFork, WhatCannotStartSaysWhy) {
    // A file the user may not run, and one that is not there.
    const fs::path closed = programs_ / "closed";
    fs::copy_file(stand_in(), closed, fs::copy_options::overwrite_existing);
    ::chmod(closed.c_str(), 0700);
    struct Case {
        const char* what;
        GraphicalSession session;
        fs::path monitor;
    };
    GraphicalSession of_root = session(":7", 0);
    of_root.account = "0";
    GraphicalSession of_nobody_known = session(":7", 0);
    of_nobody_known.account = "4299999";
    GraphicalSession of_no_number = session(":7", 0);
    of_no_number.account = "12a";
    const Case cases[] = {
        {"not runnable by the user", session(":7", 0), closed},
        {"missing", session(":7", 0), programs_ / "missing"},
        {"a session of root", of_root, stand_in()},
        {"a uid of no account", of_nobody_known, stand_in()},
        {"not a uid", of_no_number, stand_in()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MonitorStart start = platform::start_monitor_in_session(c.session, c.monitor);
        EXPECT_FALSE(start.started);
        EXPECT_FALSE(start.waiting);
        EXPECT_NE(start.error, "");
    }
    EXPECT_FALSE(wait_until([] { return fs::exists(report_file()); }, 1000));
}

}  // namespace

// The start where systemd runs the machine, which this one does not: a folder at
// /run/systemd/system says it does, and a stand-in at /usr/bin/systemd-run writes down each call
// and answers the query of the user's environment as the user's service manager would. What
// systemd then does with the unit is seen on the booted Debian.
class MonitorStartBySystemd : public MonitorStartByFork {
protected:
    void SetUp() override {
        MonitorStartByFork::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(fs::exists("/usr/bin/systemd-run"));
        ASSERT_EQ(::mount("none", "/run", "tmpfs", 0, "mode=0755"), 0);
        fs::create_directories("/run/systemd/system");
        const fs::path tool = folder_.filePath("systemd-run").toStdString();
        std::ofstream(tool) << "#!/bin/sh\n"
                            << "{ for word in \"$@\"; do printf '%s\\n' \"$word\"; done; "
                            << "echo --end--; } >> " << runs_file() << "\n"
                            << "case \"$*\" in *show-environment*) cat " << environment_file()
                            << "; exit $(cat " << exit_file() << ");; esac\n";
        ::chmod(tool.c_str(), 0755);
        ::chmod(folder_.path().toUtf8().constData(), 0755);
        ASSERT_EQ(::mount(tool.c_str(), "/usr/bin/systemd-run", nullptr, MS_BIND, nullptr), 0);
    }

    void TearDown() override {
        ::umount("/usr/bin/systemd-run");
        ::umount("/run");
        MonitorStartByFork::TearDown();
    }

    std::string runs_file() const { return folder_.filePath("runs.txt").toStdString(); }
    std::string environment_file() const {
        return folder_.filePath("environment.txt").toStdString();
    }
    std::string exit_file() const { return folder_.filePath("exit.txt").toStdString(); }

    // The calls of systemd-run, each the list of its arguments.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> calls(1);
        std::ifstream file(runs_file());
        for (std::string word; std::getline(file, word);) {
            if (word == "--end--") {
                calls.emplace_back();
            } else {
                calls.back().push_back(word);
            }
        }
        calls.pop_back();
        return calls;
    }
};

TEST_F(MonitorStartBySystemd, KivoIsAUnitOfTheSystemRunningAsTheUser) {
    const std::string uid = std::to_string(uid_);
    const std::string gid = std::to_string(gid_);
    const std::string runtime = "/run/user/" + uid;
    struct Case {
        const char* what;
        std::string environment;  // what the user's service manager tells
        int exit_code;
        bool started, waiting;
        std::vector<std::string> set;  // the variables Kivo's unit gets
    };
    const Case cases[] = {
        {"the desktop told its environment",
         "DISPLAY=:0\nXAUTHORITY=$'/home/a b/.Xauthority'\nLANG=ja_JP.UTF-8\n"
         "DBUS_SESSION_BUS_ADDRESS=unix:path=" +
             runtime +
             "/bus\n"
             "WAYLAND_DISPLAY=$'wayland-0\\nDISPLAY=:9'\n",
         0,
         true,
         false,
         {"--setenv=XDG_RUNTIME_DIR=" + runtime,
          "--setenv=DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus", "--setenv=DISPLAY=:0",
          "--setenv=XAUTHORITY=/home/a b/.Xauthority"}},
        {"Wayland",
         "WAYLAND_DISPLAY=wayland-0\n",
         0,
         true,
         false,
         {"--setenv=XDG_RUNTIME_DIR=" + runtime, "--setenv=WAYLAND_DISPLAY=wayland-0"}},
        {"the desktop has not told it yet",
         "LANG=C\nXDG_RUNTIME_DIR=" + runtime + "\n",
         0,
         false,
         true,
         {}},
        {"the user's service manager does not answer", "", 1, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(runs_file());
        std::ofstream(environment_file()) << c.environment;
        std::ofstream(exit_file()) << c.exit_code;
        const MonitorStart start = platform::start_monitor_in_session(session(":5", 0), stand_in());
        EXPECT_EQ(start.started, c.started) << start.error;
        EXPECT_EQ(start.waiting, c.waiting);
        EXPECT_EQ(start.error.empty(), c.started || c.waiting) << start.error;

        const auto calls = runs();
        ASSERT_EQ(calls.size(), c.started ? 2u : 1u);
        // The environment comes from systemctl as the user, in a unit of its own.
        EXPECT_EQ(calls[0],
                  (std::vector<std::string>{"--uid=" + uid, "--gid=" + gid, "--pipe", "--wait",
                                            "--quiet", "--collect", "--property=RuntimeMaxSec=15",
                                            "--setenv=XDG_RUNTIME_DIR=" + runtime,
                                            "/usr/bin/systemctl", "--user", "show-environment"}));
        if (c.started) {
            std::vector<std::string> kivo = calls[1];
            ASSERT_GE(kivo.size(), 6u);
            EXPECT_EQ(
                std::vector<std::string>(kivo.begin(), kivo.begin() + 4),
                (std::vector<std::string>{"--uid=" + uid, "--gid=" + gid, "--collect", "--quiet"}));
            EXPECT_TRUE(kivo[4].starts_with("--unit=ormelin-kivo-c9-") &&
                        kivo[4].ends_with(".service"))
                << kivo[4];
            EXPECT_EQ(kivo.back(), stand_in());
            std::vector<std::string> set;
            std::copy_if(kivo.begin(), kivo.end(), std::back_inserter(set),
                         [](const std::string& word) { return word.starts_with("--setenv="); });
            std::vector<std::string> expected = c.set;
            std::sort(set.begin(), set.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(set, expected);
        }
    }
}
