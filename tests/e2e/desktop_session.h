// A desktop of its own for end-to-end tests of the real programs: an Xvfb display, a private
// session bus with the accessibility bus on it, and a temporary data folder. Widgets are read and
// pressed by their names through the accessibility bus (atspi_driver.py); windows are found by
// their titles with xdotool. Every process the programs start inherits the data folder, which is
// how the tests find (and at the end stop) a Kivo that Ormelin started.
#pragma once

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>

#include "support/private_display.h"

namespace e2e {

using testing_support::wait_until;

struct ToolRun {
    int exit_code = -1;
    QString output;
};

class DesktopSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"Xvfb", "xdotool", "dbus-daemon"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                missing_ = tool;
                return;
            }
        }
        if (!QFile::exists(kBusLauncher) || !python_has_atspi()) {
            missing_ = "at-spi2-core and python3-pyatspi";
            return;
        }
        session_dir_ = new QTemporaryDir();
        xvfb_ = new QProcess();
        display_ = testing_support::start_xvfb(*xvfb_);
        if (display_.isEmpty()) {
            missing_ = "a running Xvfb";
            return;
        }
        bus_ = "unix:path=" + session_dir_->filePath("bus");
        dbus_ = start_daemon("dbus-daemon",
                             {"--session", "--nofork", "--nopidfile", "--address=" + bus_});
        if (!wait_until([] { return QFile::exists(session_dir_->filePath("bus")); }, 10000)) {
            missing_ = "a running session bus";
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus_);
        env.insert("DISPLAY", display_);
        atspi_bus_ = start_daemon(kBusLauncher, {"--launch-immediately"}, env);
        // A program that starts before the accessibility bus is known on the session bus never
        // publishes its widgets: wait until the bus answers where it is.
        wait_until(
            [&env] {
                QProcess ask;
                ask.setProcessEnvironment(env);
                ask.start("dbus-send", {"--session", "--print-reply", "--dest=org.a11y.Bus",
                                        "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
                return ask.waitForFinished(2000) && ask.exitCode() == 0;
            },
            10000);
    }

    static void TearDownTestSuite() {
        for (QProcess** daemon : {&atspi_bus_, &dbus_, &xvfb_}) {
            if (*daemon != nullptr) {
                (*daemon)->terminate();
                (*daemon)->waitForFinished(5000);
                delete *daemon;
                *daemon = nullptr;
            }
        }
        delete session_dir_;
        session_dir_ = nullptr;
    }

    void SetUp() override {
        if (missing_ != nullptr) {
            GTEST_SKIP() << "needs " << missing_ << " (scripts/common.sh installs it)";
        }
        ASSERT_TRUE(data_.isValid());
        ASSERT_TRUE(QDir(data_.path()).mkpath("Ormelin"));
        ASSERT_TRUE(QDir(data_.path()).mkpath("config"));
    }

    void TearDown() override {
        for (QProcess* process : started_) {
            process->kill();
            process->waitForFinished(5000);
            delete process;
        }
        stop_programs_of_this_test();
    }

    // A display of this test's own (a small screen, say) instead of the suite's.
    QString own_display_;

    // The environment of the programs under test.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", data_.path());
        env.insert("APPDATA", data_.filePath("config"));
        env.insert("DISPLAY", own_display_.isEmpty() ? display_ : own_display_);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus_);
        env.remove("WAYLAND_DISPLAY");
        env.insert(extra_environment_);
        return env;
    }

    // Added to the environment of every program the test starts.
    QProcessEnvironment extra_environment_;

    QProcess* start_program(const QString& program, const QStringList& arguments = {}) {
        auto* process = new QProcess();
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program, arguments);
        started_.push_back(process);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // Starts one of the programs that run once per session or machine. Their guards are shared
    // with every test on the machine, and a copy from the test before may still be on its way
    // out: a start that ends at once with exit code 0 (the second-copy ending) is tried again.
    QProcess* start_single_copy(const QString& program, const QStringList& arguments = {}) {
        for (int attempt = 0;; ++attempt) {
            QProcess* process = start_program(program, arguments);
            if (!process->waitForFinished(1500) || process->exitCode() != 0 || attempt == 10) {
                return process;
            }
            QThread::msleep(500);
        }
    }

    // Runs a tool to its end on the test display.
    ToolRun run(const QString& program, const QStringList& arguments,
                int timeout_ms = 20000) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        ToolRun result;
        if (process.waitForFinished(timeout_ms)) {
            result.exit_code = process.exitCode();
        }
        result.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        return result;
    }

    // The accessibility driver against the program `app` ("Ormelin", "Kivo").
    ToolRun atspi(const QString& app, const QStringList& arguments) const {
        return run("/usr/bin/python3", QStringList{kDriver, app} + arguments, 30000);
    }

    // The ids of the visible windows whose title matches the regular expression.
    QStringList windows(const QString& title) const {
        return run("xdotool", {"search", "--onlyvisible", "--name", title})
            .output.split('\n', Qt::SkipEmptyParts);
    }

    QString data_file(const QString& name) const { return data_.filePath("Ormelin/" + name); }

    // The password as the registry store of the Linux build keeps it.
    void store_password(const QByteArray& password) {
        const QByteArray digest =
            QCryptographicHash::hash(password, QCryptographicHash::Sha256).toHex();
        ASSERT_TRUE(QDir(data_.filePath("config")).mkpath("Ormelin"));
        QFile store(data_.filePath("config/Ormelin/registry.json"));
        ASSERT_TRUE(store.open(QIODevice::WriteOnly));
        store.write(R"({"keys": [{"key": "Software\\KivoApp", "values": [{"name": "PasswordHash",
            "type": "REG_SZ", "data": ")" +
                    digest + "\"}]}]}");
    }
    void write_data_file(const QString& name, const QByteArray& bytes) const {
        QFile file(data_file(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // The processes of `program` that run with this test's data folder.
    QList<qint64> programs_of_this_test(const QString& program) const {
        QList<qint64> pids;
        const QByteArray marker = "LOCALAPPDATA=" + data_.path().toUtf8();
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number) {
                continue;
            }
            QFile exe_link("/proc/" + entry + "/exe");
            if (QFileInfo(exe_link.symLinkTarget()).fileName() != program) {
                continue;
            }
            QFile environ_file("/proc/" + entry + "/environ");
            if (environ_file.open(QIODevice::ReadOnly) &&
                environ_file.readAll().split('\0').contains(marker)) {
                pids.push_back(pid);
            }
        }
        return pids;
    }

    // Stops them and waits until they are gone: a Kivo still dying would hold the session's
    // single-instance guard, and the next test's Kivo would end at once.
    void stop_programs_of_this_test() const {
        const auto running = [this] {
            return programs_of_this_test("Kivo") + programs_of_this_test("Ormelin");
        };
        for (const qint64 pid : running()) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        wait_until([&] { return running().isEmpty(); }, 10000);
    }

    // Whether the suite's display still answers, for the message of a failed expectation: a
    // program that could not connect says little more than that.
    static QString display_report() {
        if (xvfb_ == nullptr || xvfb_->state() != QProcess::Running) {
            return "Xvfb has ended: " + (xvfb_ ? QString::fromUtf8(xvfb_->readAll()) : QString());
        }
        return testing_support::x_server_answers(display_) ? display_ + " answers"
                                                           : display_ + " does not answer";
    }

    // What a started program printed so far, for the message of a failed expectation.
    static QString output_of(QProcess* process) { return QString::fromUtf8(process->readAll()); }

    QTemporaryDir data_;

private:
    static bool python_has_atspi() {
        QProcess python;
        python.start("/usr/bin/python3", {"-c", "import pyatspi"});
        return python.waitForFinished(10000) && python.exitCode() == 0;
    }

    static QProcess* start_daemon(
        const QString& program, const QStringList& arguments,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        auto* process = new QProcess();
        process->setProcessEnvironment(env);
        process->start(program, arguments);
        process->waitForStarted(5000);
        return process;
    }

    static inline const QString kBusLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
    static inline const QString kDriver = QStringLiteral(ATSPI_DRIVER);
    static inline const char* missing_ = nullptr;
    static inline QTemporaryDir* session_dir_ = nullptr;
    static inline QProcess* xvfb_ = nullptr;
    static inline QProcess* dbus_ = nullptr;
    static inline QProcess* atspi_bus_ = nullptr;
    static inline QString display_;
    static inline QString bus_;
    std::vector<QProcess*> started_;
};

}  // namespace e2e
