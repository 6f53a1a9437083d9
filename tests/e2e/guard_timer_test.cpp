// The guard as the package installs it: its timer and service, loaded by a real user service
// manager (`systemd --user`, kept apart from the machine by user_manager.sh) from the same unit
// files as the package's, with the guard of this build. Kivo ended by force comes back through
// the timer within about a minute, in a unit of its own that outlives the guard's run, and its
// history marks the time it was away as a gap.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include <sys/types.h>
#include <unistd.h>

#include "core/files/autostart.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "support/private_display.h"

namespace {

namespace fs = std::filesystem;
using testing_support::wait_until;

const QString kKivo = QStringLiteral(KIVO_EXECUTABLE);
const QString kUnits = QStringLiteral(GUARD_UNITS);
const QString kUserManager = QStringLiteral(USER_MANAGER_SCRIPT);

std::set<pid_t> processes_of(const QString& program) {
    std::set<pid_t> found;
    const fs::path wanted = fs::weakly_canonical(program.toStdString());
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code unreadable;
        if (fs::read_symlink(entry.path() / "exe", unreadable) == wanted) {
            found.insert(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return found;
}

// The unit of the service manager a process runs in: the last part of its cgroup path.
std::string unit_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cgroup");
    std::string line;
    std::string unit;
    while (std::getline(file, line)) {
        if (line.starts_with("0::")) {
            unit = line.substr(line.rfind('/') + 1);
        }
    }
    return unit;
}

class GuardTimer : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "a user service manager apart from the machine needs root "
                            "(namespaces and a cgroup of its own); ./scripts/test.sh runs as root";
        }
        ASSERT_TRUE(QFileInfo::exists("/lib/systemd/systemd")) << "systemd is not installed";
        ASSERT_TRUE(processes_of(kKivo).empty()) << "a Kivo of this build is already running";
        ASSERT_TRUE(home_.isValid());
        QDir().mkpath(runtime());
        QFile::setPermissions(
            runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        display_ = testing_support::start_xvfb(xvfb_, QStringLiteral("800x600x24"));
        ASSERT_FALSE(display_.isEmpty()) << "Xvfb did not start";
        cgroup_ = "ormelin-guard-test-" + QString::number(::getpid());
    }

    void TearDown() override {
        if (manager_.state() != QProcess::NotRunning) {
            manager_.terminate();
            if (!manager_.waitForFinished(30000)) {
                manager_.kill();
                manager_.waitForFinished(5000);
            }
        }
        for (const pid_t pid : processes_of(kKivo)) {
            ::kill(pid, SIGKILL);
        }
        wait_until([] { return processes_of(kKivo).empty(); }, 10000);
        remove_cgroup();
        xvfb_.terminate();
        xvfb_.waitForFinished(5000);
    }

    // The manager's cgroup and every one it made below it, emptied by its end.
    void remove_cgroup() const {
        for (const char* root : {"/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
            const fs::path top = fs::path(root) / cgroup_.toStdString();
            std::error_code error;
            if (!fs::is_directory(top, error)) {
                continue;
            }
            std::vector<fs::path> folders;
            for (const auto& entry : fs::recursive_directory_iterator(top, error)) {
                if (entry.is_directory()) {
                    folders.push_back(entry.path());
                }
            }
            std::sort(folders.rbegin(), folders.rend());
            for (const fs::path& folder : folders) {
                ::rmdir(folder.c_str());
            }
            ::rmdir(top.c_str());
        }
    }

    QString runtime() const { return home_.filePath("runtime"); }
    QString app_data() const { return home_.filePath("config"); }
    QString data_folder() const { return home_.filePath("data/Ormelin"); }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home_.path());
        env.insert("XDG_RUNTIME_DIR", runtime());
        env.insert("LOCALAPPDATA", home_.filePath("data"));
        env.insert("APPDATA", app_data());
        env.insert("DISPLAY", display_);
        env.insert("QT_QPA_PLATFORM", "xcb");
        // The log-in session as the log-in names it: no logind runs here.
        env.insert("XDG_SESSION_ID", "guard-timer-session");
        env.remove("WAYLAND_DISPLAY");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        return env;
    }

    void set_autostart() {
        qputenv("APPDATA", app_data().toUtf8());
        const auto system = platform::make_system_platform();
        const auto registry = platform::make_system_registry(*system);
        const platform::RegistryWrite written = core::apply_autostart_setting(
            *registry, QFileInfo(kKivo).absolutePath().toStdString(), true);
        qunsetenv("APPDATA");
        ASSERT_TRUE(written.ok()) << written.error;
    }

    // The gaps of Kivo's history as (from, until).
    QList<QPair<QDateTime, QDateTime>> gaps() const {
        QFile file(data_folder() + "/Ormelin_history.json");
        QList<QPair<QDateTime, QDateTime>> found;
        if (!file.open(QIODevice::ReadOnly)) {
            return found;
        }
        const QJsonObject days = QJsonDocument::fromJson(file.readAll())["days"].toObject();
        for (const QJsonValue day : days) {
            for (const QJsonValue event : day["events"].toArray()) {
                if (event["kind"].toString() == "gap") {
                    found.push_back(
                        {QDateTime::fromString(event["at"].toString(), Qt::ISODate),
                         QDateTime::fromString(event["until"].toString(), Qt::ISODate)});
                }
            }
        }
        return found;
    }

    QTemporaryDir home_;
    QProcess xvfb_;
    QString display_;
    QString cgroup_;
    QProcess manager_;
};

TEST_F(GuardTimer, KivoEndedByForceIsBackWithinAboutAMinuteAndTheHistoryShowsTheGap) {
    set_autostart();
    manager_.setProcessEnvironment(environment());
    manager_.setProcessChannelMode(QProcess::MergedChannels);
    manager_.start("bash", {kUserManager, cgroup_, kUnits});
    ASSERT_TRUE(manager_.waitForStarted(10000));

    // Kivo as the desktop starts it at log-in, outside the manager.
    QProcess first;
    first.setProcessEnvironment(environment());
    first.start(kKivo, {});
    ASSERT_TRUE(
        wait_until([&] { return QFile::exists(data_folder() + "/Ormelin_history.json"); }, 60000))
        << first.readAll().constData();
    ASSERT_EQ(manager_.state(), QProcess::Running) << manager_.readAll().constData();
    // Its first heartbeat is written; from now on the time until the next start is a gap.
    QThread::msleep(1000);
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(10000));
    const QDateTime ended = QDateTime::currentDateTime();

    // The timer runs the guard at the next full minute.
    std::set<pid_t> back;
    ASSERT_TRUE(wait_until(
        [&] {
            back = processes_of(kKivo);
            return !back.empty();
        },
        80000))
        << "no Kivo within 80 s; the manager wrote:\n"
        << manager_.readAll().constData();
    const QDateTime restarted = QDateTime::currentDateTime();
    EXPECT_LE(ended.secsTo(restarted), 62);

    // It runs in a unit of its own, not in the guard's service, and outlives the guard's run.
    ASSERT_EQ(back.size(), 1u);
    const pid_t kivo = *back.begin();
    const std::string unit = unit_of(kivo);
    EXPECT_TRUE(unit.starts_with("run-") && unit.ends_with(".service")) << unit;
    QThread::msleep(5000);
    EXPECT_EQ(processes_of(kKivo), back);

    // The history: one gap, from the last heartbeat before the end to the start by the guard.
    QList<QPair<QDateTime, QDateTime>> found;
    ASSERT_TRUE(wait_until(
        [&] {
            found = gaps();
            return !found.isEmpty();
        },
        30000));
    ASSERT_EQ(found.size(), 1);
    EXPECT_LE(found[0].first, ended);
    EXPECT_GE(found[0].second, ended);
    EXPECT_LE(found[0].first.secsTo(found[0].second), 65)
        << found[0].first.toString(Qt::ISODate).toStdString() << " to "
        << found[0].second.toString(Qt::ISODate).toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
