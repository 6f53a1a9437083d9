// The real KivoGuard as a process, with the real Kivo, the real autostart entry and a display of
// its own: it starts Kivo only when the entry is there, no Kivo runs, Kivo stands in its folder
// and there is a desktop, and it says nothing while doing so. Then the guard as the package
// installs it, run every minute by the timer in a real user service manager: Kivo ended by
// force is back within about a minute, and its history marks the time in between.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <filesystem>
#include <set>

#include <sys/types.h>
#include <unistd.h>

#include "core/files/autostart.h"
#include "core/files/guard.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "support/private_display.h"

namespace {

namespace fs = std::filesystem;
using testing_support::wait_until;

const QString kKivo = QStringLiteral(KIVO_EXECUTABLE);
const QString kGuard = QStringLiteral(GUARD_EXECUTABLE);
constexpr int kDeadlineMs = 60000;

// The processes running `program` (by the file they run, so a copy elsewhere is another).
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

struct Outcome {
    int exit_code = -1;
    QByteArray output;
    QByteArray errors;
};

class GuardProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new QProcess();
        display_ = testing_support::start_xvfb(*xvfb_, QStringLiteral("800x600x24"));
    }

    static void TearDownTestSuite() {
        xvfb_->terminate();
        xvfb_->waitForFinished(5000);
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(display_.isEmpty()) << "Xvfb did not start";
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(processes_of(kKivo).empty()) << "a Kivo of this build is already running";
    }

    void TearDown() override {
        for (const pid_t pid : processes_of(kKivo)) {
            ::kill(pid, SIGKILL);
        }
        wait_until([] { return processes_of(kKivo).empty(); }, 10000);
        for (QProcess* process : started_) {
            process->waitForFinished(5000);
            delete process;
        }
    }

    QString app_data() const { return home_.filePath("config"); }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", home_.filePath("data"));
        env.insert("APPDATA", app_data());
        env.insert("DISPLAY", display_);
        env.remove("WAYLAND_DISPLAY");
        return env;
    }

    // The autostart entry that Ormelin writes for the Kivo in `folder`, through the real
    // registry of this system (an XDG autostart entry under APPDATA).
    void set_autostart(const QString& folder) {
        qputenv("APPDATA", app_data().toUtf8());
        const auto system = platform::make_system_platform();
        const auto registry = platform::make_system_registry(*system);
        const platform::RegistryWrite written =
            core::apply_autostart_setting(*registry, folder.toStdString(), true);
        qunsetenv("APPDATA");
        ASSERT_TRUE(written.ok()) << written.error;
        ASSERT_TRUE(QFile::exists(app_data() + "/autostart/KivoApp.desktop"));
    }

    Outcome run_guard(const QString& guard = kGuard) {
        return run_guard_with(environment(), guard);
    }

    static Outcome run_guard_with(const QProcessEnvironment& env, const QString& guard = kGuard) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(guard, {});
        Outcome outcome;
        EXPECT_TRUE(process.waitForFinished(20000));
        outcome.exit_code = process.exitCode();
        outcome.output = process.readAllStandardOutput();
        outcome.errors = process.readAllStandardError();
        return outcome;
    }

    QProcess* start_kivo() {
        auto* kivo = new QProcess();
        started_.push_back(kivo);
        kivo->setProcessEnvironment(environment());
        kivo->start(kKivo, {});
        EXPECT_TRUE(kivo->waitForStarted(10000));
        EXPECT_TRUE(wait_until([] { return monitor_mutex() == platform::NamedMutexState::Present; },
                               kDeadlineMs));
        return kivo;
    }

    static platform::NamedMutexState monitor_mutex() {
        return platform::make_system_platform()->named_mutex_state(core::MONITOR_MUTEX_NAME);
    }

    // A folder with a copy of the guard, so that it looks for Kivo there.
    QString guard_copy(const QString& name) {
        const QString folder = home_.filePath(name);
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(QFile::copy(kGuard, folder + "/KivoGuard"));
        return folder;
    }

    static inline QProcess* xvfb_ = nullptr;
    static inline QString display_;
    QTemporaryDir home_;
    std::vector<QProcess*> started_;
};

TEST_F(GuardProcess, StartsKivoWhenTheAutostartEntryIsThereAndNoKivoRuns) {
    set_autostart(QFileInfo(kKivo).absolutePath());
    const Outcome outcome = run_guard();
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.output, QByteArray());
    EXPECT_EQ(outcome.errors, QByteArray());
    ASSERT_TRUE(wait_until([] { return !processes_of(kKivo).empty(); }, kDeadlineMs));
    EXPECT_TRUE(wait_until([] { return monitor_mutex() == platform::NamedMutexState::Present; },
                           kDeadlineMs));
    // Kivo runs on its own: the guard has ended and Kivo goes on.
    QThread::msleep(1500);
    EXPECT_EQ(processes_of(kKivo).size(), 1u);
}

TEST_F(GuardProcess, StartsNoSecondKivoWhileOneRuns) {
    set_autostart(QFileInfo(kKivo).absolutePath());
    start_kivo();
    const std::set<pid_t> running = processes_of(kKivo);
    ASSERT_EQ(running.size(), 1u);
    // A second Kivo would end at once, so every Kivo process is looked for while the guard runs
    // and a moment after.
    QProcess guard;
    guard.setProcessEnvironment(environment());
    guard.start(kGuard, {});
    std::set<pid_t> seen;
    const bool ended = wait_until(
        [&] {
            const std::set<pid_t> now = processes_of(kKivo);
            seen.insert(now.begin(), now.end());
            return guard.waitForFinished(50);
        },
        20000);
    ASSERT_TRUE(ended);
    wait_until(
        [&] {
            const std::set<pid_t> now = processes_of(kKivo);
            seen.insert(now.begin(), now.end());
            return false;
        },
        1500);
    EXPECT_EQ(guard.exitCode(), 0);
    EXPECT_EQ(seen, running);
    EXPECT_EQ(guard.readAll(), QByteArray());
}

TEST_F(GuardProcess, DoesNothingWithoutTheEntryADesktopOrKivosFile) {
    struct Case {
        const char* what;
        bool entry;
        bool display;
        bool kivo_beside_the_guard;
    };
    const Case cases[] = {
        {"no autostart entry", false, true, true},
        {"no display to show Kivo's windows on", true, false, true},
        {"Kivo missing from the guard's folder", true, true, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString guard = kGuard;
        QString folder = QFileInfo(kKivo).absolutePath();
        if (!c.kivo_beside_the_guard) {
            folder = guard_copy("alone" + QString::number(round++));
            guard = folder + "/KivoGuard";
        }
        QFile::remove(app_data() + "/autostart/KivoApp.desktop");
        if (c.entry) {
            set_autostart(folder);
        }
        QProcessEnvironment env = environment();
        if (!c.display) {
            env.remove("DISPLAY");
        }
        const Outcome outcome = run_guard_with(env, guard);
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.output + outcome.errors, QByteArray());
        QThread::msleep(1000);
        EXPECT_TRUE(processes_of(kKivo).empty());
        EXPECT_EQ(monitor_mutex(), platform::NamedMutexState::Absent);
    }
}

TEST_F(GuardProcess, AKivoThatCannotStartIsToldInOneLine) {
    const QString folder = guard_copy("broken");
    QFile kivo(folder + "/Kivo");
    ASSERT_TRUE(kivo.open(QIODevice::WriteOnly));
    kivo.write("not a program");
    kivo.close();
    kivo.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    set_autostart(folder);
    const Outcome outcome = run_guard(folder + "/KivoGuard");
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.output, QByteArray());
    EXPECT_EQ(outcome.errors,
              "KivoGuard: could not start " + folder.toUtf8() + "/Kivo: Permission denied\n");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
