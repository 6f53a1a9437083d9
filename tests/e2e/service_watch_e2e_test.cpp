// The service keeps watch over a protected account's session: the real service as root, a
// stand-in logind on a bus of the test's own that lists one x11 session of the child (uid 65534),
// and the real Kivo on a display of its own. Whatever the child does to Kivo (end it, stop it,
// hold its lock file or its name first, start a second one) leaves the session with one live
// Kivo again, and the parent's history says what happened. The test process moves into a mount
// namespace of its own (empty file systems over /var/lib and /run, and a password file in which
// the child's home is the test's), so nothing of the machine is touched. Needs root.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <set>
#include <string>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "service_namespace.h"
#include "support/private_display.h"

namespace {

using namespace service_e2e;
using nlohmann::json;
using testing_support::wait_until;

constexpr uid_t kChild = 65534;
const QStringList kAsChild = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
// The service looks every 15 s and gives a Kivo 30 s to beat; a loaded machine only makes things
// later, and the waits end as soon as their condition holds.
constexpr int kDeadlineMs = 60000;

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char process_state(pid_t pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    return end > 0 && end + 2 < text.size() ? text[end + 2] : 0;
}

class ServiceWatch : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = enter_private_namespace(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        if (const std::string tool = missing_tool({"Xvfb", "setpriv", "dbus-daemon"});
            !tool.empty()) {
            GTEST_SKIP() << "needs " << tool << " (scripts/common.sh installs it)";
        }
        ASSERT_TRUE(cover_var_lib_and_run());
        display_ = testing_support::start_xvfb(xvfb_, QStringLiteral("1024x768x24"));
        ASSERT_FALSE(display_.isEmpty());
        // The service takes for Kivo only the executable beside its own.
        ASSERT_TRUE(programs_.isValid());
        ASSERT_TRUE(copy_programs(programs_.path(), {QStringLiteral(SERVICE_EXECUTABLE),
                                                     QStringLiteral(KIVO_EXECUTABLE)}));
        ASSERT_NO_FATAL_FAILURE(give_the_child_a_home());
        ASSERT_NO_FATAL_FAILURE(start_logind());
        ASSERT_NO_FATAL_FAILURE(start_service());
    }

    void protect(const json& settings) {
        RawCaller root;
        const json answer = root.ask({{"version", 1},
                                      {"op", "protect"},
                                      {"account", std::to_string(kChild)},
                                      {"settings", settings},
                                      {"password", "parent-secret"}});
        ASSERT_EQ(answer["ok"], true) << answer.dump();
    }

    QByteArray logind_said() {
        logind_.waitForReadyRead(20);
        logind_said_ += logind_.readAll();
        return logind_said_;
    }

    void TearDown() override {
        for (const pid_t pid : kivos()) {
            ::kill(pid, SIGKILL);
        }
        for (const auto& process : children_) {
            if (process->processId() > 0) {
                ::kill(-static_cast<pid_t>(process->processId()), SIGKILL);
            }
            process->waitForFinished(5000);
        }
        for (QProcess* process : {&service_, &logind_, &bus_, &xvfb_}) {
            process->kill();
            process->waitForFinished(5000);
        }
        // The next test of this process shares its namespace.
        ::umount2("/etc/passwd", MNT_DETACH);
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    // The child's home is a folder of the test's: a password file of this namespace says so, so
    // that a Kivo the service starts with the account's own home finds it there.
    void give_the_child_a_home() {
        ASSERT_TRUE(home_.isValid());
        ASSERT_EQ(::chmod(home_.path().toUtf8().constData(), 0700), 0);
        ASSERT_EQ(::chown(home_.path().toUtf8().constData(), kChild, kChild), 0);
        QFile system_passwd("/etc/passwd");
        ASSERT_TRUE(system_passwd.open(QIODevice::ReadOnly));
        QByteArray lines;
        for (const QByteArray& line : system_passwd.readAll().split('\n')) {
            QList<QByteArray> fields = line.split(':');
            if (fields.size() == 7 && fields[2] == QByteArray::number(kChild)) {
                fields[5] = home_.path().toUtf8();
            }
            lines += fields.join(':') + '\n';
        }
        const QString passwd = scratch_.filePath("passwd");
        QFile file(passwd);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines.trimmed() + '\n');
        file.close();
        ASSERT_EQ(::chmod(passwd.toUtf8().constData(), 0644), 0);
        ASSERT_EQ(::mount(passwd.toUtf8().constData(), "/etc/passwd", nullptr, MS_BIND, nullptr),
                  0);
    }

    // A bus of the test's own, where the stand-in logind lists the child's x11 session on our
    // display; its leader is a process of the child's whose environment the service reads.
    void start_logind() {
        const QString address = "unix:path=" + scratch_.filePath("system_bus");
        bus_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=" + address});
        ASSERT_TRUE(wait_until([&] { return QFile::exists(scratch_.filePath("system_bus")); },
                               kDeadlineMs));
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8().constData(), 1);

        QProcessEnvironment leader_env;
        leader_env.insert("PATH", "/usr/bin:/bin");
        leader_env.insert("XDG_RUNTIME_DIR", home_.path());
        QProcess* leader = start_as_child({"sleep", "100000"}, leader_env);
        const json sessions = {{"sessions",
                                {{{"id", "c7"},
                                  {"uid", kChild},
                                  {"user", "nobody"},
                                  {"type", "x11"},
                                  {"class", "user"},
                                  {"state", "active"},
                                  {"active", true},
                                  {"display", display_.toStdString()},
                                  {"leader", leader->processId()}}}}};
        const QString file = scratch_.filePath("sessions.json");
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(sessions.dump()));
        out.close();
        logind_.setProcessChannelMode(QProcess::MergedChannels);
        logind_.start("/usr/bin/python3", {QStringLiteral(FAKE_LOGIND), "--sessions", file});
        ASSERT_TRUE(wait_until(
            [&] {
                logind_.waitForReadyRead(50);
                logind_said_ += logind_.readAll();
                return logind_said_.contains("ready");
            },
            kDeadlineMs))
            << logind_said_.toStdString();
    }

    void start_service() {
        service_.setProcessChannelMode(QProcess::MergedChannels);
        service_.start(programs_.filePath("ormelin-service"), {});
        ASSERT_TRUE(wait_until([&] { return said().contains("listening"); }, 10000))
            << said().toStdString();
    }

    QByteArray said() {
        service_.waitForReadyRead(20);
        service_said_ += service_.readAll();
        return service_said_;
    }

    QProcess* start_as_child(const QStringList& command, const QProcessEnvironment& env) {
        return start_as(children_, kAsChild, command, env);
    }

    // Kivo as the child's autostart starts it.
    void start_kivo_as_the_child() {
        QProcessEnvironment env;
        env.insert("HOME", home_.path());
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("DISPLAY", display_);
        env.insert("XDG_RUNTIME_DIR", home_.path());
        start_as_child({programs_.filePath("Kivo")}, env);
    }

    // Every running Kivo of the child: the installed executable, not a zombie.
    std::set<pid_t> kivos() const {
        std::set<pid_t> found;
        const QString kivo = QFileInfo(programs_.filePath("Kivo")).canonicalFilePath();
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = static_cast<pid_t>(entry.toLongLong(&number));
            if (number && QFileInfo("/proc/" + entry + "/exe").symLinkTarget() == kivo &&
                process_state(pid) != 'Z' && process_state(pid) != 0) {
                found.insert(pid);
            }
        }
        return found;
    }

    // Waits until exactly one Kivo runs, not stopped, and it is the session's own; its pid, or 0.
    pid_t one_live_kivo(int deadline = kDeadlineMs) {
        pid_t one = 0;
        wait_until(
            [&] {
                const std::set<pid_t> running = kivos();
                one = running.size() == 1 ? *running.begin() : 0;
                return one != 0 && process_state(one) != 'T' && claimed(one);
            },
            deadline);
        return one;
    }

    // Whether `pid` holds the claim of the session, as the service's log says.
    bool claimed(pid_t pid) {
        return said().contains(QString("Kivo %1 is the one of session c7").arg(pid).toUtf8());
    }

    // The events the service keeps for the child today.
    json events() {
        RawCaller root;
        const json answer = root.ask({{"version", 1},
                                      {"op", "read"},
                                      {"what", "history"},
                                      {"account", std::to_string(kChild)}});
        return answer.value("ok", false) ? answer["history"]["events"] : json::array();
    }

    // Waits until the history holds an event of `kind` with `detail`.
    bool recorded(const std::string& kind, const std::string& detail) {
        return wait_until(
            [&] {
                for (const json& event : events()) {
                    if (event.value("kind", "") == kind && event.value("detail", "") == detail) {
                        return true;
                    }
                }
                return false;
            },
            kDeadlineMs);
    }

    // A process of the child's that takes what Kivo needs first, as soon as it is free: the
    // byte lock of its lock file, or its name in the session (from the Kivo running now).
    QProcess* squat(const QString& what, pid_t kivo) {
        QString script;
        if (what == "lock") {
            const QString file = home_.filePath(".local/share/Ormelin/Kivo.lock");
            script = "import fcntl, os, time\n"
                     "fd = os.open('" + file + "', os.O_RDWR | os.O_CREAT, 0o600)\n"
                     "print('ready', flush=True)\n"
                     "while True:\n"
                     "    try:\n"
                     "        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0); break\n"
                     "    except OSError: time.sleep(0.001)\n"
                     "print('held', flush=True)\n"
                     "time.sleep(100000)\n";
        } else {
            // The name Kivo bound, as the kernel lists it.
            QFile list("/proc/net/unix");
            EXPECT_TRUE(list.open(QIODevice::ReadOnly));
            QByteArray name;
            for (const QByteArray& line : list.readAll().split('\n')) {
                const QByteArray path = line.mid(line.lastIndexOf(' ') + 1);
                if (path.startsWith("@OrmelinNamedMutex:uid65534:")) {
                    name = path.mid(1);
                }
            }
            EXPECT_FALSE(name.isEmpty()) << "Kivo " << kivo << " holds no name";
            script = "import socket, time\n"
                     "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                     "print('ready', flush=True)\n"
                     "while True:\n"
                     "    try:\n"
                     "        s.bind(b'\\0" + QString::fromUtf8(name).replace("\\", "\\\\") +
                     "'); break\n"
                     "    except OSError: time.sleep(0.001)\n"
                     "print('held', flush=True)\n"
                     "time.sleep(100000)\n";
        }
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        QProcess* squatter = start_as_child({"/usr/bin/python3", "-c", script}, env);
        // Kivo dies only once the squatter tries, or the Kivo the service starts again could
        // be first while the interpreter still starts up.
        QByteArray out;
        const auto says = [&](const char* word) {
            return wait_until(
                [&] {
                    squatter->waitForReadyRead(20);
                    out += squatter->readAll();
                    return out.contains(word) || squatter->state() != QProcess::Running;
                },
                kDeadlineMs);
        };
        EXPECT_TRUE(says("ready")) << out.toStdString();
        ::kill(kivo, SIGKILL);
        EXPECT_TRUE(says("held")) << out.toStdString();
        EXPECT_EQ(squatter->state(), QProcess::Running);
        return squatter;
    }

    QTemporaryDir programs_;
    QTemporaryDir home_;
    QTemporaryDir scratch_;
    QProcess xvfb_;
    QProcess bus_;
    QProcess logind_;
    QProcess service_;
    QString display_;
    QByteArray logind_said_;
    QByteArray service_said_;
    std::vector<std::unique_ptr<QProcess>> children_;
};

TEST_F(ServiceWatch, WhateverTheChildDoesToKivoTheSessionHasOneLiveKivoAgainAndTheParentIsTold) {
    ASSERT_NO_FATAL_FAILURE(protect({{"rules", json::array()}}));
    start_kivo_as_the_child();
    pid_t kivo = one_live_kivo();
    ASSERT_NE(kivo, 0) << said().toStdString();

    {
        SCOPED_TRACE("a second Kivo of the child's ends at once");
        start_kivo_as_the_child();
        EXPECT_EQ(one_live_kivo(), kivo);
    }
    {
        SCOPED_TRACE("ended: started again by the service, as the child");
        ::kill(kivo, SIGKILL);
        const pid_t again = one_live_kivo();
        ASSERT_NE(again, 0) << said().toStdString();
        EXPECT_NE(again, kivo);
        EXPECT_EQ(QFileInfo(QString("/proc/%1").arg(again)).ownerId(), kChild);
        EXPECT_TRUE(recorded("gap", "ended")) << events().dump();
        kivo = again;
    }
    {
        SCOPED_TRACE("stopped: continued");
        ::kill(kivo, SIGSTOP);
        ASSERT_TRUE(wait_until([&] { return process_state(kivo) == 'T'; }, 5000));
        EXPECT_TRUE(wait_until([&] { return process_state(kivo) != 'T'; }, kDeadlineMs))
            << said().toStdString();
        EXPECT_EQ(one_live_kivo(), kivo);
        EXPECT_TRUE(recorded("gap", "frozen")) << events().dump();
    }
    for (const char* held : {"lock", "name"}) {
        SCOPED_TRACE(std::string("its ") + held + " held by another process of the child's");
        QProcess* squatter = squat(held, kivo);
        const pid_t again = one_live_kivo();
        ASSERT_NE(again, 0) << said().toStdString();
        EXPECT_NE(again, kivo);
        EXPECT_TRUE(recorded("kept_out", held)) << events().dump();
        ::kill(-static_cast<pid_t>(squatter->processId()), SIGKILL);
        kivo = again;
    }
}

#ifndef ORMELIN_SANITIZE
// The child runs Kivo so that it beats and claims but never locks (the stand-in stands for a Kivo
// held under LD_PRELOAD or a debugger). A rule applies, its countdown is 5 s and its action the
// lock: the service asks logind to lock the session once the countdown and a minute went by
// without a lock, and, since nothing locks there, ends the session 10 s later. Takes about 90 s,
// so it runs in the plain build only.
TEST_F(ServiceWatch, AKivoThatNeverLocksIsOvertakenByTheServiceWhichLocksAndThenEndsTheSession) {
    const QString kivo = programs_.filePath("Kivo");
    ASSERT_TRUE(QFile::remove(kivo));
    ASSERT_TRUE(QFile::copy(QStringLiteral(STAND_IN_EXECUTABLE), kivo));
    ASSERT_EQ(::chmod(kivo.toUtf8().constData(), 0755), 0);
    json days = json::object();
    for (const char* day : {"sun", "mon", "tue", "wed", "thu", "fri", "sat", "hol"}) {
        days[day] = true;
    }
    ASSERT_NO_FATAL_FAILURE(protect({{"countdown_seconds", 5},
                                     {"lock_action", {{"action_type", "lock"}}},
                                     {"rules",
                                      {{{"id", 1},
                                        {"name", "終日"},
                                        {"active", true},
                                        {"start_time", "00:00"},
                                        {"end_time", "24:00"},
                                        {"days", days}}}}}));
    QElapsedTimer since;
    since.start();
    start_kivo_as_the_child();
    ASSERT_TRUE(wait_until([&] { return said().contains("is the one of session c7"); }, kDeadlineMs))
        << said().toStdString();

    ASSERT_TRUE(wait_until([&] { return logind_said().contains("LockSession c7"); }, 120000))
        << said().toStdString();
    EXPECT_GE(since.elapsed(), 60000) << "locked before the countdown and its minute went by";
    ASSERT_TRUE(wait_until([&] { return logind_said().contains("TerminateSession c7"); }, 30000))
        << said().toStdString();
    EXPECT_TRUE(recorded("service_locked", ""));
    EXPECT_TRUE(recorded("service_logged_out", ""));
}

// No Kivo at all: the child removed what the service would start (here, it is not installed), and
// no rule applies, only a budget of one minute a day. The service counts the child's use itself
// from the session's state, shows that count as the day's usage, and once the minute is used
// locks the session a minute later, as no live Kivo answered. Takes about two minutes.
TEST_F(ServiceWatch, WithNoKivoAtAllTheServiceCountsTheUseItselfAndLocksOnceTheBudgetIsUsedUp) {
    ASSERT_TRUE(QFile::remove(programs_.filePath("Kivo")));
    json minutes = json::object();
    for (const char* day : {"sun", "mon", "tue", "wed", "thu", "fri", "sat", "hol"}) {
        minutes[day] = 1;
    }
    ASSERT_NO_FATAL_FAILURE(protect({{"countdown_seconds", 5},
                                     {"lock_action", {{"action_type", "lock"}}},
                                     {"available_time", {{"enabled", true}, {"minutes_by_day", minutes}}},
                                     {"rules", json::array()}}));
    QElapsedTimer since;
    since.start();
    const auto used_today = [] {
        RawCaller root;
        const json answer = root.ask({{"version", 1},
                                      {"op", "read"},
                                      {"what", "usage"},
                                      {"account", std::to_string(kChild)}});
        const json dates = answer.value("dates", json::object());
        long long most = 0;
        for (const auto& [date, seconds] : dates.items()) {
            most = std::max(most, seconds.get<long long>());
        }
        return most;
    };
    ASSERT_TRUE(wait_until([&] { return used_today() >= 60; }, 120000)) << said().toStdString();
    EXPECT_GE(since.elapsed(), 55000) << "counted faster than the time went by";
    EXPECT_FALSE(logind_said().contains("LockSession c7")) << "locked before the minute was used";

    ASSERT_TRUE(wait_until([&] { return logind_said().contains("LockSession c7"); }, 120000))
        << said().toStdString();
    EXPECT_TRUE(recorded("service_locked", ""));
}
#endif

}  // namespace
