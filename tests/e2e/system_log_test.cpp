// The notes of the monitor's runs in a real journal, and the start of the log-in session from a
// logind on a private bus. The journal is a journald of the test's own: the test process moves
// into a mount namespace of its own, where empty file systems hide the machine's /run and
// /var/log, and starts systemd-journald there. That takes root; without it the tests skip.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include "platform/linux/login_session.h"
#include "platform/monitor_run_log.h"
#include "platform/session.h"
#include "support/private_display.h"

namespace {

namespace fs = std::filesystem;
using platform::MonitorRunNote;
using std::chrono::sys_seconds;
using testing_support::wait_until;

constexpr const char* JOURNALD = "/lib/systemd/systemd-journald";
constexpr const char* JOURNAL_SOCKET = "/run/systemd/journal/socket";
// A user of no account on the machine: journald keeps a user journal for them all the same.
constexpr uid_t OTHER_USER = 4242;

sys_seconds now_floor() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// The notes of one test: each test marks its notes with a session text of its own, so that
// the tests of one run of this program, which share a journal, do not see each other's.
std::vector<MonitorRunNote> with_session_prefix(const std::vector<MonitorRunNote>& notes,
                                                const std::string& prefix) {
    std::vector<MonitorRunNote> found;
    for (const MonitorRunNote& note : notes) {
        if (note.session.starts_with(prefix)) {
            found.push_back(note);
        }
    }
    return found;
}

MonitorRunNote note(const std::string& session, bool ended = false) {
    MonitorRunNote made;
    made.boot = "test-boot";
    made.session = session;
    made.ended = ended;
    return made;
}

// Runs `work` in a child process of this program, with the ids of another user when `user` is
// not ours, and gives back what it wrote to its pipe. The child ends as soon as it has written.
template <typename Work>
std::string in_child(uid_t user, Work work) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        const bool switched = user == ::getuid() ||
                              (::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0 &&
                               ::setresuid(user, user, user) == 0);
        const std::string said = switched ? work() : std::string("could not switch the user");
        (void)!::write(pipe_ends[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t count; (count = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<size_t>(count));
    }
    ::close(pipe_ends[0]);
    ::waitpid(child, nullptr, 0);
    return said;
}

std::string written(const MonitorRunNote& note) {
    return platform::make_system_session_services()->record_monitor_run(note) ? "written"
                                                                              : "refused";
}

// The sessions of the notes read, one a line, of those whose session starts with `prefix`.
std::string sessions_read_since(sys_seconds since, const std::string& prefix) {
    std::string sessions;
    for (const MonitorRunNote& read :
         platform::make_system_session_services()->monitor_runs_since(since)) {
        if (read.session.starts_with(prefix)) {
            sessions += read.session + "\n";
        }
    }
    return sessions;
}

bool mount_empty(const char* folder) {
    return ::mount("none", folder, "tmpfs", 0, "mode=0755") == 0;
}

// Moves this process into a mount namespace of its own, once, where empty file systems stand
// over /run and /var/log: only this process and what it starts see them, and they go with it.
// Says why not when it cannot.
std::string enter_private_namespace() {
    static const std::string why = []() -> std::string {
        if (::geteuid() != 0) {
            return "a journal and a /run of the test's own need root (a mount namespace); "
                   "./scripts/test.sh runs as root";
        }
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("no mount namespace of our own: ") + std::strerror(errno);
        }
        if (!mount_empty("/run") || !mount_empty("/var/log")) {
            return std::string("cannot mount an empty /run or /var/log: ") + std::strerror(errno);
        }
        fs::create_directories("/run/systemd/users");
        // A journal kept on disk, as Debian keeps it: only there does journald give every user
        // a journal file of their own, readable by them.
        ::mkdir("/var/log/journal", 02755);
        if (const group* journal_group = ::getgrnam("systemd-journal")) {
            (void)!::chown("/var/log/journal", 0, journal_group->gr_gid);
        }
        return {};
    }();
    return why;
}

// ---------------------------------------------------------------------------------------------

class PrivateJournal : public ::testing::Test {
protected:
    static void SetUpTestSuite() { missing_ = start_journal(); }

    static void TearDownTestSuite() {
        if (journald_ != nullptr) {
            journald_->terminate();
            journald_->waitForFinished(5000);
            delete journald_;
            journald_ = nullptr;
        }
    }

    void SetUp() override {
        if (!missing_.empty()) {
            GTEST_SKIP() << missing_;
        }
    }

    // Waits until journald has written everything sent to it so far.
    static void sync_journal() { ASSERT_EQ(run_tool("journalctl", {"--sync"}), 0); }

    // How many entries of the journal, by anyone, carry the field with that value.
    static int entries_with(const std::string& field, const std::string& value) {
        QProcess journalctl;
        journalctl.start("journalctl", {"--quiet", "--output=cat", "--output-fields=MESSAGE_ID",
                                        QString::fromStdString(field + "=" + value)});
        journalctl.waitForFinished(20000);
        return journalctl.readAllStandardOutput().count('\n');
    }

    // Sends the fields as one entry through util-linux's logger, the way a child could.
    static int logger_sends(const std::string& fields) {
        QProcess logger;
        logger.start("logger", {"--journald"});
        logger.waitForStarted(10000);
        logger.write(QByteArray::fromStdString(fields));
        logger.closeWriteChannel();
        logger.waitForFinished(10000);
        return logger.exitCode();
    }

    std::unique_ptr<platform::SessionServices> session_ = platform::make_system_session_services();

private:
    static int run_tool(const QString& program, const QStringList& arguments) {
        QProcess tool;
        tool.start(program, arguments);
        return tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit
                   ? tool.exitCode()
                   : -1;
    }

    static std::string start_journal() {
        if (std::string why = enter_private_namespace(); !why.empty()) {
            return why;
        }
        for (const char* tool : {JOURNALD, "/usr/bin/journalctl", "/usr/bin/logger"}) {
            if (!fs::exists(tool)) {
                return std::string("needs ") + tool;
            }
        }
        journald_ = new QProcess();
        journald_->setProcessChannelMode(QProcess::MergedChannels);
        journald_->start(JOURNALD, {});
        if (!wait_until([] { return fs::exists(JOURNAL_SOCKET); }, 10000)) {
            return "journald did not start: " + journald_->readAll().toStdString();
        }
        // What systemd-journal-flush.service does at boot: from here on the journal is on disk.
        if (run_tool("journalctl", {"--flush"}) != 0) {
            return "journald did not move its journal to /var/log/journal";
        }
        return {};
    }

    static inline std::string missing_;
    static inline QProcess* journald_ = nullptr;
};

TEST_F(PrivateJournal, ANoteOfThisProgramIsReadBackWithTheJournalsTime) {
    const sys_seconds before = now_floor();
    ASSERT_TRUE(session_->record_monitor_run(note("round-trip")));
    ASSERT_TRUE(session_->record_monitor_run(note("round-trip", true)));
    const sys_seconds after = now_floor() + std::chrono::seconds(1);
    sync_journal();

    const auto notes = with_session_prefix(session_->monitor_runs_since(before), "round-trip");
    ASSERT_EQ(notes.size(), 2u);
    for (const MonitorRunNote& read : notes) {
        EXPECT_GE(read.at, before);
        EXPECT_LE(read.at, after);
    }
    MonitorRunNote started = note("round-trip");
    started.at = notes[0].at;
    MonitorRunNote ended = note("round-trip", true);
    ended.at = notes[1].at;
    EXPECT_EQ(notes[0], started);
    EXPECT_EQ(notes[1], ended);

    // What an administrator reads in the journal.
    EXPECT_EQ(entries_with("MESSAGE", "Kivo started in log-in session round-trip"), 1);
    EXPECT_EQ(entries_with("MESSAGE", "Kivo ended with log-in session round-trip"), 1);
}

TEST_F(PrivateJournal, NotesOfAnotherProgramOrAnotherUserAreNotRead) {
    const sys_seconds since = now_floor();
    // A child's forgery: every field of a note, the trusted ones too, which journald replaces
    // with its own.
    const std::string own_executable = fs::read_symlink("/proc/self/exe").string();
    ASSERT_EQ(logger_sends(std::string("MESSAGE=Kivo started\nMESSAGE_ID=") +
                           platform::JOURNAL_MONITOR_RUN_MESSAGE_ID +
                           "\nORMELIN_BOOT=test-boot\nORMELIN_SESSION=others-forged\n"
                           "ORMELIN_RUN=end\n_UID=0\n_EXE=" +
                           own_executable + "\n"),
              0);
    // This program run by another user: a note of theirs, not of ours.
    EXPECT_EQ(in_child(OTHER_USER, [] { return written(note("others-user")); }), "written");
    ASSERT_TRUE(session_->record_monitor_run(note("others-own")));
    sync_journal();

    // All three are in the journal, under the same MESSAGE_ID.
    for (const char* session : {"others-forged", "others-user", "others-own"}) {
        EXPECT_EQ(entries_with("ORMELIN_SESSION", session), 1) << session;
    }
    const auto notes = with_session_prefix(session_->monitor_runs_since(since), "others-");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].session, "others-own");

    // The other user reads their own note from their own user journal, and nothing of ours.
    EXPECT_EQ(in_child(OTHER_USER, [since] { return sessions_read_since(since, ""); }),
              "others-user\n");
}

// journald reads the sender's executable when it handles an entry, not when the entry arrives:
// the note of a monitor that ends right after writing it must still count as the monitor's.
TEST_F(PrivateJournal, TheNoteOfAProgramThatEndsAtOnceIsStillItsOwn) {
    const sys_seconds since = now_floor();
    for (const uid_t user : {::getuid(), OTHER_USER}) {
        const std::string session = "at-once-" + std::to_string(user);
        EXPECT_EQ(in_child(user, [&] { return written(note(session, true)); }), "written");
        sync_journal();
        const auto read = [&] { return sessions_read_since(since, "at-once-"); };
        EXPECT_EQ(user == ::getuid() ? read() : in_child(user, read), session + "\n") << user;
    }
}

TEST_F(PrivateJournal, NotesBeforeTheGivenTimeAreLeftOut) {
    const sys_seconds first_second = now_floor();
    ASSERT_TRUE(session_->record_monitor_run(note("since-earlier")));
    // journald stamps to the microsecond; `since` counts whole seconds.
    while (now_floor() == first_second) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const sys_seconds since = now_floor();
    ASSERT_TRUE(session_->record_monitor_run(note("since-later", true)));
    sync_journal();

    const auto later = with_session_prefix(session_->monitor_runs_since(since), "since-");
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].session, "since-later");
    EXPECT_GE(later[0].at, since);

    const auto both = with_session_prefix(session_->monitor_runs_since(first_second), "since-");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].session, "since-earlier");
    EXPECT_EQ(both[1].session, "since-later");
}

TEST_F(PrivateJournal, EntriesThatAreNotWholeNotesAreSkipped) {
    // Entries of this same program and user under the notes' MESSAGE_ID that lack a field or
    // say something else (a later version of the program, say), then one whole note.
    const sys_seconds since = now_floor();
    const std::string id = std::string("MESSAGE_ID=") + platform::JOURNAL_MONITOR_RUN_MESSAGE_ID;
    const char* run = "ORMELIN_RUN=start";
    const char* boot = "ORMELIN_BOOT=test-boot";
    const char* session = "ORMELIN_SESSION=partial-bad";
    struct Case {
        const char* what;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"no run", {id, boot, session}},
        {"an unknown run", {id, boot, session, "ORMELIN_RUN=paused"}},
        {"an empty run", {id, boot, session, "ORMELIN_RUN="}},
        {"no boot", {id, session, run}},
        {"no session", {id, boot, run, "ORMELIN_NOTE=partial-bad"}},
    };
    for (const Case& c : cases) {
        std::vector<iovec> fields;
        for (const std::string& field : c.fields) {
            fields.push_back({const_cast<char*>(field.data()), field.size()});
        }
        ASSERT_GE(sd_journal_sendv(fields.data(), static_cast<int>(fields.size())), 0) << c.what;
    }
    ASSERT_TRUE(session_->record_monitor_run(note("partial-good")));
    sync_journal();
    // They all reached the journal.
    EXPECT_EQ(entries_with("ORMELIN_SESSION", "partial-bad"), 4);
    EXPECT_EQ(entries_with("ORMELIN_NOTE", "partial-bad"), 1);

    const auto notes = session_->monitor_runs_since(since);
    std::vector<MonitorRunNote> ours;
    for (const MonitorRunNote& read : notes) {
        if (read.session.starts_with("partial") || read.session.empty()) {
            ours.push_back(read);
        }
    }
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].session, "partial-good");
}

TEST_F(PrivateJournal, AFloodOfNotesGivesTheNewest) {
    const sys_seconds since = now_floor();
    const size_t written = platform::MONITOR_RUN_NOTES_READ_AT_MOST + 5;
    for (size_t i = 0; i < written; ++i) {
        ASSERT_TRUE(session_->record_monitor_run(note("flood-" + std::to_string(i)))) << i;
    }
    sync_journal();
    const auto notes = with_session_prefix(session_->monitor_runs_since(since), "flood-");
    ASSERT_EQ(notes.size(), platform::MONITOR_RUN_NOTES_READ_AT_MOST);
    EXPECT_EQ(notes.front().session, "flood-5");
    EXPECT_EQ(notes.back().session, "flood-" + std::to_string(written - 1));
}

TEST_F(PrivateJournal, WithoutJournaldNothingIsWritten) {
    // An empty folder over journald's sockets, as on a system without journald.
    ASSERT_EQ(::mount("none", "/run/systemd/journal", "tmpfs", 0, nullptr), 0)
        << std::strerror(errno);
    const bool written = session_->record_monitor_run(note("no-journald"));
    ASSERT_EQ(::umount("/run/systemd/journal"), 0) << std::strerror(errno);
    EXPECT_FALSE(written);
}

// ---------------------------------------------------------------------------------------------

// The start of the log-in session, from the fake logind on a private bus that stands for the
// system bus. systemd's note of the user's graphical session (/run/systemd/users/<uid>, in the
// private /run above) tells the process's session.
class LoginSessionStart : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = enter_private_namespace(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        if (!fs::exists("/usr/bin/dbus-daemon") || run_python("import dbus, gi") != 0) {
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
        std::error_code ignored;
        fs::remove(users_file(), ignored);
    }

    static int run_python(const QString& code) {
        QProcess python;
        python.start("/usr/bin/python3", {"-c", code});
        return python.waitForFinished(10000) ? python.exitCode() : -1;
    }

    static std::string users_file() { return "/run/systemd/users/" + std::to_string(::getuid()); }

    void start_logind(const QStringList& arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        logind_.setProcessEnvironment(env);
        logind_.setProcessChannelMode(QProcess::MergedChannels);
        logind_.start("/usr/bin/python3", QStringList{QStringLiteral(FAKE_LOGIND)} + arguments);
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

    QString bus_path() const { return folder_.filePath("bus"); }

    QTemporaryDir folder_;
    QProcess bus_;
    QProcess logind_;
    QByteArray said_;
    std::unique_ptr<platform::SessionServices> session_ = platform::make_system_session_services();
};

TEST_F(LoginSessionStart, TheSessionsTimestampComesFromLogind) {
    // The session of this process as the platform layer tells it: the graphical session that
    // systemd's note names, unless this test runs inside a real session of logind's.
    std::ofstream(users_file()) << "NAME=root\nSTATE=active\nDISPLAY=c7\n";
    const auto id = platform::logind_session_of_this_process();
    ASSERT_TRUE(id.has_value());

    struct Case {
        const char* what;
        QStringList logind;  // the fake logind's arguments; empty: no logind on the bus
        std::optional<sys_seconds> started;
    };
    const QString session = QString::fromStdString(*id);
    const Case cases[] = {
        {"no logind", {}, std::nullopt},
        {"the session's time, to the second",
         {"--session", session, "--timestamp", "1797573377999999"},
         sys_seconds(std::chrono::seconds(1797573377))},
        {"a session logind never stamped",
         {"--session", session, "--timestamp", "0"},
         std::nullopt},
        // logind answers for another session only: this one is not asked for as "auto".
        {"another session",
         {"--session", "other", "--timestamp", "1797573377000000"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.logind.isEmpty()) {
            start_logind(c.logind);
        }
        EXPECT_EQ(session_->login_session_started(), c.started);
        stop_logind();
    }
}

TEST_F(LoginSessionStart, WithoutASessionNothingIsAsked) {
    // No note of systemd's and, outside logind's own bookkeeping, no session of the process.
    if (platform::logind_session_of_this_process().has_value()) {
        GTEST_SKIP() << "this test runs inside a session of the machine's logind";
    }
    start_logind({"--timestamp", "1797573377000000"});
    EXPECT_EQ(session_->login_session_started(), std::nullopt);
    EXPECT_FALSE(said_.contains("Timestamp")) << said_.constData();
}

}  // namespace
