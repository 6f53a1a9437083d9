// The real Kivo under its own Xvfb display, with a temporary data folder: the countdown window
// is found by its title with xdotool, and libfaketime moves Kivo's clock to a chosen date.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>
#include <iostream>

#include <sys/types.h>
#include <unistd.h>

#include "support/faketime_leftovers.h"
#include "support/private_display.h"

namespace {

const QString kKivo = QStringLiteral(KIVO_EXECUTABLE);
const QString kWindowTitle = QStringLiteral("^制限時間到達$");

using testing_support::wait_until;

// Long enough for a machine whose two cores are busy with other builds and tests: a wait ends as
// soon as its condition holds, so a generous deadline costs nothing when all is well.
constexpr int kDeadlineMs = 60000;

class KivoOnDisplay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"Xvfb", "xdotool", "faketime"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                missing_tool_ = tool;
                return;
            }
        }
        xvfb_ = new QProcess();
        display_ = testing_support::start_xvfb(*xvfb_, QStringLiteral("1024x768x24"));
        if (display_.isEmpty()) {
            missing_tool_ = "a running Xvfb";
            return;
        }
    }

    static void TearDownTestSuite() {
        if (xvfb_ != nullptr) {
            xvfb_->terminate();
            xvfb_->waitForFinished(5000);
            delete xvfb_;
            xvfb_ = nullptr;
        }
    }

    void SetUp() override {
        if (missing_tool_ != nullptr) {
            GTEST_SKIP() << "needs " << missing_tool_ << " (scripts/common.sh installs it)";
        }
        ASSERT_TRUE(data_.isValid());
        ASSERT_TRUE(QDir(data_.path()).mkpath("Ormelin"));
    }

    void TearDown() override {
        if (kivo_ != nullptr) {
            // faketime runs Kivo as its child: the whole group goes, or a Kivo left behind would
            // hold the session mutex and every later Kivo of the suite would end at once.
            if (kivo_->processId() > 0) {
                ::kill(-static_cast<pid_t>(kivo_->processId()), SIGKILL);
            }
            kivo_->waitForFinished(5000);
            delete kivo_;
        }
    }

    QString data_file(const QString& name) const { return data_.filePath("Ormelin/" + name); }

    void write_data_file(const QString& name, const QByteArray& bytes) const {
        QFile file(data_file(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Starts Kivo on the test display; with `fake_start` its clock starts at that local time.
    void start_kivo(const QString& fake_start = {}) {
        ASSERT_NO_FATAL_FAILURE(launch_kivo(fake_start));
        // Now and then, on a loaded machine, Kivo cannot connect to the suite's display although
        // it answered a moment before (the cause is not known yet). That says nothing about
        // Kivo: the display is made again if it is gone, and Kivo started once more.
        // Kivo names its data folder once it has its display.
        wait_until(
            [&] {
                return output().contains("Kivo data folder: ") ||
                       kivo_->state() == QProcess::NotRunning;
            },
            10000);
        if (kivo_->state() == QProcess::NotRunning &&
            output().contains("could not connect to display")) {
            std::cerr << "Kivo could not connect to " << display_.toStdString() << " ("
                      << (testing_support::x_server_answers(display_) ? "it answers now"
                                                                      : "it does not answer")
                      << "); starting it again" << std::endl;
            if (!testing_support::x_server_answers(display_)) {
                display_ = testing_support::start_xvfb(*xvfb_, QStringLiteral("1024x768x24"));
            }
            delete kivo_;
            kivo_ = nullptr;
            seen_.clear();
            ASSERT_NO_FATAL_FAILURE(launch_kivo(fake_start));
        }
    }

    void launch_kivo(const QString& fake_start) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", data_.path());
        env.insert("DISPLAY", display_);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("WAYLAND_DISPLAY");
        env.insert(extra_environment_);
        for (const QString& name : removed_environment_) {
            env.remove(name);
        }
        kivo_ = new QProcess();
        kivo_->setProcessEnvironment(env);
        kivo_->setProcessChannelMode(QProcess::MergedChannels);
        // A process group of its own, ended as one in TearDown.
        kivo_->setChildProcessModifier([] { ::setpgid(0, 0); });
        if (fake_start.isEmpty() && wrapper_.isEmpty()) {
            kivo_->start(kKivo, {});
        } else if (fake_start.isEmpty()) {
            kivo_->start(wrapper_.first(), wrapper_.mid(1) << kKivo);
        } else {
            // libfaketime is preloaded ahead of everything; a sanitizer build must accept that.
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
            kivo_->setProcessEnvironment(env);
            testing_support::sweep_faketime_leftovers();
            kivo_->start("faketime", {"-f", "@" + fake_start, kKivo});
        }
        ASSERT_TRUE(kivo_->waitForStarted(10000));
    }

    // Runs xdotool on the test display and answers what it wrote.
    QString xdotool(const QStringList& arguments) const {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display_);
        tool.setProcessEnvironment(env);
        tool.start("xdotool", arguments);
        tool.waitForFinished(5000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    // The ids of the visible windows whose title matches `title` (a regular expression).
    QStringList windows_titled(const QString& title) const {
        return xdotool({"search", "--onlyvisible", "--name", title})
            .split('\n', Qt::SkipEmptyParts);
    }

    // The ids of the visible windows titled "制限時間到達".
    QStringList countdown_windows() const { return windows_titled(kWindowTitle); }

    // "500x365" for a window of that size.
    QString window_size(const QString& id) const {
        const QString text = xdotool({"getwindowgeometry", id});
        const qsizetype at = text.indexOf("Geometry: ");
        return at < 0 ? QString() : text.mid(at + 10).section('\n', 0, 0).trimmed();
    }

    bool window_up() const { return !countdown_windows().isEmpty(); }

    // Everything Kivo has written so far.
    QByteArray output() {
        if (kivo_ != nullptr) {
            // Without an event loop the pipe is only read while waiting on it.
            kivo_->waitForReadyRead(20);
            seen_ += kivo_->readAll();
        }
        return seen_;
    }

    static inline QProcess* xvfb_ = nullptr;
    static inline QString display_;
    static inline const char* missing_tool_ = nullptr;
    QTemporaryDir data_;
    QProcess* kivo_ = nullptr;
    QByteArray seen_;
    // Added to Kivo's environment, and taken out of it.
    QProcessEnvironment extra_environment_;
    QStringList removed_environment_;
    // A program and its arguments that start Kivo, given as the last argument.
    QStringList wrapper_;
};

// A rule in force all day, every day, whatever the date.
QByteArray settings_with_rule_all_day(int countdown, const QString& action_target,
                                      const QString& action_arguments) {
    return QStringLiteral(R"({"countdown_seconds": %1,
        "lock_action": {"action_type": "custom", "custom_target": "%2", "custom_arguments": "%3"},
        "rules": [{"id": 1, "name": "終日", "active": true, "start_time": "00:00",
                   "end_time": "24:00", "days": {"sun": true, "mon": true, "tue": true,
                   "wed": true, "thu": true, "fri": true, "sat": true, "hol": true}}]})")
        .arg(countdown)
        .arg(action_target, action_arguments)
        .toUtf8();
}

TEST_F(KivoOnDisplay, CountdownRunsTheCustomActionAndThenWaitsForTheRuleToClear) {
    const QString marker = data_.filePath("marker");
    write_data_file("Ormelin.json", settings_with_rule_all_day(5, "/usr/bin/touch", marker));
    QElapsedTimer since_start;
    since_start.start();
    start_kivo();

    ASSERT_TRUE(wait_until([&] { return window_up(); }, kDeadlineMs)) << output().constData();
    EXPECT_FALSE(QFile::exists(marker));

    ASSERT_TRUE(wait_until([&] { return QFile::exists(marker); }, kDeadlineMs))
        << output().constData();
    // The window opened after the start and the action came five seconds after that; a busy
    // machine only makes the marker later, never earlier.
    EXPECT_GE(since_start.elapsed(), 5000);
    EXPECT_TRUE(wait_until([&] { return !window_up(); }, kDeadlineMs)) << output().constData();

    // The rule still applies, but after a custom action no new countdown opens until a check
    // finds no restriction. A settings file that cannot be read leaves the rule in force and
    // makes every check say so: two such lines are two checks, however slow the machine.
    write_data_file("Ormelin.json", "{ not json");
    bool opened = false;
    EXPECT_TRUE(wait_until(
        [&] {
            opened = opened || window_up();
            return output().count("Error loading settings: ") >= 2;
        },
        kDeadlineMs))
        << output().constData();
    EXPECT_FALSE(opened || window_up()) << output().constData();
    EXPECT_EQ(kivo_->state(), QProcess::Running);
}

TEST_F(KivoOnDisplay, ASaveDuringTheCountdownIsHonouredAtZero) {
    // Friday 8 January 2027, a rule from 21:00 to 23:00 on Fridays; Kivo's clock starts at
    // 21:29:50. While the countdown runs, a parent saves the rule away: the settings file
    // changes and the save's resume request appears, as the settings application writes them.
    const QString marker = data_.filePath("marker");
    write_data_file("Ormelin.json", QStringLiteral(R"({"countdown_seconds": 20,
        "lock_action": {"action_type": "custom", "custom_target": "/usr/bin/touch",
                        "custom_arguments": "%1"},
        "rules": [{"id": 1, "name": "夜", "active": true, "start_time": "21:00",
                   "end_time": "23:00", "days": {"fri": true}}]})")
                                        .arg(marker)
                                        .toUtf8());
    start_kivo("2027-01-08 21:29:50");
    ASSERT_TRUE(wait_until([&] { return window_up(); }, kDeadlineMs)) << output().constData();

    write_data_file("Ormelin.json", R"({"countdown_seconds": 20, "rules": [{"id": 1,
        "name": "夜", "active": true, "start_time": "21:00", "end_time": "23:00",
        "days": {"sat": true}}]})");
    write_data_file("kivo_resume_now.flag", "1799443800.5");

    ASSERT_TRUE(wait_until(
        [&] { return output().contains("Action cancelled: Rule is no longer satisfied"); },
        kDeadlineMs))
        << output().constData();
    EXPECT_TRUE(wait_until([&] { return !window_up(); }, kDeadlineMs)) << output().constData();
    EXPECT_FALSE(QFile::exists(data_file("kivo_resume_now.flag")));
    EXPECT_FALSE(QFile::exists(marker));
}

// Settings files from before rules carried an "active" flag: the settings application shows such
// a rule switched on, and Kivo applies it.
TEST_F(KivoOnDisplay, ARuleStoredWithoutTheActiveFlagIsApplied) {
    // Friday 8 January 2027; the rule starts at 22:00 on Fridays, Kivo's clock at 21:59:55.
    write_data_file("Ormelin.json", R"({"countdown_seconds": 300, "rules": [{"id": 1,
        "name": "夜", "start_time": "22:00", "end_time": "23:00", "days": {"fri": true}}]})");
    start_kivo("2027-01-08 21:59:55");
    EXPECT_TRUE(wait_until([&] { return window_up(); }, kDeadlineMs)) << output().constData();
}

TEST_F(KivoOnDisplay, ATemporaryPermissionSuspendsTheRuleUntilItEndsOnTheFakedDate) {
    // Friday 8 January 2027, a rule from 21:00 to 23:00 on Fridays; Kivo's clock starts at
    // 21:29:50 and the permission ends at 21:30:05.
    write_data_file("Ormelin.json", R"({"countdown_seconds": 300, "rules": [{"id": 1,
        "name": "夜", "active": true, "start_time": "21:00", "end_time": "23:00",
        "days": {"fri": true}}]})");
    write_data_file("Ormelin_admin_override.json",
                    "{\r\n  \"version\": 1,\r\n  \"mode\": \"timed\",\r\n  \"until\": "
                    "\"2027-01-08T21:30:05\"\r\n}");
    start_kivo("2027-01-08 21:29:50");

    QElapsedTimer since_start;
    since_start.start();
    // Under the permission: no window, the file stays.
    while (since_start.elapsed() < 9000) {
        ASSERT_FALSE(window_up()) << output().constData();
        ASSERT_TRUE(QFile::exists(data_file("Ormelin_admin_override.json")));
        QThread::msleep(500);
    }
    // The first check at or after 21:30:05 deletes the file and finds the rule in force.
    EXPECT_TRUE(wait_until([&] { return !QFile::exists(data_file("Ormelin_admin_override.json")); },
                           kDeadlineMs))
        << output().constData();
    EXPECT_TRUE(wait_until([&] { return window_up(); }, kDeadlineMs)) << output().constData();
}

TEST_F(KivoOnDisplay, AResumeRequestIsConsumedWithinOneCheckPeriod) {
    write_data_file("Ormelin.json", R"({"available_time": {"enabled": true}})");
    start_kivo();
    ASSERT_TRUE(wait_until([&] { return output().contains("Kivo data folder: "); }, kDeadlineMs));
    // A settings file that cannot be read makes every check say so (and changes nothing else):
    // the lines count the checks, whatever the load of the machine does to their timing.
    write_data_file("Ormelin.json", "{ not json");
    const auto checks = [&] { return output().count("Error loading settings: "); };
    ASSERT_TRUE(wait_until([&] { return checks() >= 1; }, kDeadlineMs)) << output().constData();
    const qsizetype before = checks();
    write_data_file("kivo_resume_now.flag", "1799443800.5");
    // A check that was already under way may miss it; the one after must take it.
    ASSERT_TRUE(wait_until([&] { return checks() >= before + 2; }, kDeadlineMs))
        << output().constData();
    EXPECT_FALSE(QFile::exists(data_file("kivo_resume_now.flag"))) << output().constData();
}

TEST_F(KivoOnDisplay, AQuestionLeftOpenLeavesALaterCountdownUsable) {
    // Friday 8 January 2027: the rule begins at 21:00, five seconds after Kivo's clock starts.
    // The holiday file knows no date in the next 90 days, so Kivo asks whether to update it
    // before the countdown opens, and nobody answers.
    write_data_file("Ormelin.json", R"({"countdown_seconds": 120, "rules": [{"id": 1,
        "name": "夜", "active": true, "start_time": "21:00", "end_time": "23:00",
        "days": {"fri": true}}]})");
    write_data_file("syukujitsu.csv",
                    "国民の祝日・休日月日,国民の祝日・休日名称\r\n2020/1/1,元日\r\n");
    start_kivo("2027-01-08 20:59:55");

    const QString question = QStringLiteral("^祝日ファイル更新の確認$");
    ASSERT_TRUE(wait_until([&] { return !windows_titled(question).isEmpty(); }, kDeadlineMs))
        << output().constData();
    ASSERT_FALSE(window_up()) << "the countdown must open after the question";
    ASSERT_TRUE(wait_until([&] { return window_up(); }, kDeadlineMs)) << output().constData();
    const QString countdown = countdown_windows().first();
    const QString opened_size = window_size(countdown);
    EXPECT_TRUE(opened_size.startsWith("500x")) << opened_size.toStdString();
    ASSERT_FALSE(windows_titled(question).isEmpty()) << "the question is still open";

    // Return on its focused "管理者メニュー" opens the menu (no password is set): the window
    // grows to its menu height (365, or more where the font needs it).
    xdotool({"key", "Return"});
    const auto menu_height = [&] {
        const QString size = window_size(countdown);
        return size.startsWith("500x") ? size.mid(4).toInt() : 0;
    };
    EXPECT_TRUE(wait_until([&] { return menu_height() >= 365; }, kDeadlineMs))
        << window_size(countdown).toStdString() << "\n"
        << output().constData();
    EXPECT_FALSE(windows_titled(question).isEmpty());
}

TEST_F(KivoOnDisplay, TheBudgetStillRestrictsWhenTheUsageFileTurnsUnreadable) {
    // One minute a day, 45 seconds used; no rule.
    write_data_file("Ormelin.json", R"({"countdown_seconds": 300, "available_time": {
        "enabled": true, "minutes_by_day": {"sun": 1, "mon": 1, "tue": 1, "wed": 1, "thu": 1,
        "fri": 1, "sat": 1, "hol": 1}}})");
    write_data_file("Ormelin_available_time_usage.json",
                    R"({"version": 1, "dates": {"2027-01-08": 45}})");
    start_kivo("2027-01-08 12:00:00");
    ASSERT_TRUE(wait_until([&] { return output().contains("Kivo data folder: "); }, kDeadlineMs))
        << output().constData();

    // A folder in the file's place: nobody, root included, can read it as a file.
    const QString usage = data_file("Ormelin_available_time_usage.json");
    ASSERT_TRUE(QFile::remove(usage));
    ASSERT_TRUE(QDir().mkpath(usage + "/kept"));

    // Three more checks reach the minute.
    EXPECT_TRUE(wait_until([&] { return window_up(); }, kDeadlineMs)) << output().constData();
    const QByteArray seen = output();
    EXPECT_EQ(seen.count("Failed to read available-time usage state: "), 1) << seen.constData();
    EXPECT_TRUE(seen.contains("Moved the unreadable available-time usage file aside: "))
        << seen.constData();
    const QStringList aside =
        QDir(data_.filePath("Ormelin"))
            .entryList({"Ormelin_available_time_usage.json.unreadable-*"}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(QFile::exists(data_file(aside.first() + "/kept")));
}

// Inside a Wayland session with XWayland the countdown goes to the X server, where it can stay on
// top; a platform the user chose stands.
TEST_F(KivoOnDisplay, UnderWaylandTheCountdownUsesTheXServer) {
    struct Case {
        const char* name;
        const char* chosen_platform;  // QT_QPA_PLATFORM, or nothing
        bool on_x;
    };
    const Case cases[] = {
        {"no platform chosen", nullptr, true},
        {"the user's choice", "offscreen", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_data_file("Ormelin.json", settings_with_rule_all_day(300, "/bin/true", ""));
        // No compositor answers at this name: a Kivo that tried Wayland could not start.
        extra_environment_.insert("WAYLAND_DISPLAY", "wayland-of-no-compositor");
        extra_environment_.insert("XDG_SESSION_TYPE", "wayland");
        removed_environment_ = {"QT_QPA_PLATFORM"};
        if (c.chosen_platform != nullptr) {
            extra_environment_.insert("QT_QPA_PLATFORM", c.chosen_platform);
            removed_environment_.clear();
        }
        start_kivo();
        ASSERT_TRUE(
            wait_until([&] { return output().contains("Kivo data folder: "); }, kDeadlineMs))
            << output().constData();
        EXPECT_EQ(output().contains("Wayland session: using Qt's xcb platform on DISPLAY "), c.on_x)
            << output().constData();
        if (c.on_x) {
            EXPECT_TRUE(wait_until([&] { return window_up(); }, kDeadlineMs))
                << output().constData();
        } else {
            EXPECT_FALSE(window_up());
        }
        EXPECT_EQ(kivo_->state(), QProcess::Running) << output().constData();
        TearDown();
        kivo_ = nullptr;
        seen_.clear();
        extra_environment_ = QProcessEnvironment();
    }
}

// A logind of the test's own that accepts the lock request and locks nothing, on a private bus
// that stands for both the system bus and the session bus.
class KivoWithFakeLogind : public KivoOnDisplay {
protected:
    void SetUp() override {
        KivoOnDisplay::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty() || !python_has("dbus") ||
            !python_has("gi.repository.GLib")) {
            GTEST_SKIP() << "needs dbus-daemon and python3-dbus (scripts/common.sh installs them)";
        }
        const QString bus = "unix:path=" + data_.filePath("bus");
        bus_daemon_.start("dbus-daemon",
                          {"--session", "--nofork", "--nopidfile", "--address=" + bus});
        ASSERT_TRUE(wait_until([&] { return QFile::exists(data_.filePath("bus")); }, kDeadlineMs));
        extra_environment_.insert("DBUS_SYSTEM_BUS_ADDRESS", bus);
        extra_environment_.insert("DBUS_SESSION_BUS_ADDRESS", bus);
    }

    void TearDown() override {
        for (QProcess* process : {&logind_, &bus_daemon_}) {
            process->kill();
            process->waitForFinished(5000);
        }
        KivoOnDisplay::TearDown();
    }

    void start_logind(const QStringList& arguments = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(extra_environment_);
        logind_.setProcessEnvironment(env);
        logind_.setProcessChannelMode(QProcess::MergedChannels);
        logind_.start("/usr/bin/python3", QStringList{kFakeLogind} + arguments);
        ASSERT_TRUE(wait_until([&] { return logind_said().contains("ready"); }, kDeadlineMs))
            << logind_said().constData();
    }

    // Everything the fake logind has written so far: one line per call.
    QByteArray logind_said() {
        logind_.waitForReadyRead(20);
        logind_seen_ += logind_.readAll();
        return logind_seen_;
    }

    void write_lock_settings() {
        write_data_file("Ormelin.json", R"({"countdown_seconds": 5,
            "lock_action": {"action_type": "lock"},
            "rules": [{"id": 1, "name": "終日", "active": true, "start_time": "00:00",
                       "end_time": "24:00", "days": {"sun": true, "mon": true, "tue": true,
                       "wed": true, "thu": true, "fri": true, "sat": true, "hol": true}}]})");
    }

    bool error_box_up() const { return !windows_titled(QStringLiteral("^エラー$")).isEmpty(); }

private:
    static bool python_has(const QString& module) {
        QProcess python;
        python.start("/usr/bin/python3", {"-c", "import " + module});
        return python.waitForFinished(10000) && python.exitCode() == 0;
    }

    static inline const QString kFakeLogind = QStringLiteral(FAKE_LOGIND);
    QProcess bus_daemon_;
    QProcess logind_;
    QByteArray logind_seen_;
};

TEST_F(KivoWithFakeLogind, ALockThatDidNotHappenIsSaidAndTheRestrictionGoesOn) {
    write_lock_settings();
    start_logind();
    start_kivo();
    ASSERT_TRUE(wait_until([&] { return window_up(); }, kDeadlineMs)) << output().constData();
    ASSERT_TRUE(wait_until([&] { return logind_said().contains("Lock\n"); }, kDeadlineMs))
        << output().constData();

    // Nothing answers the screen saver's name on this bus either: the box and the reason why.
    ASSERT_TRUE(wait_until([&] { return error_box_up(); }, kDeadlineMs)) << output().constData();
    const QByteArray said = output();
    EXPECT_TRUE(
        said.contains("The session could not be locked: the session still reports "
                      "itself unlocked "))
        << said.constData();
    EXPECT_TRUE(said.contains("org.freedesktop.ScreenSaver.Lock")) << said.constData();
    // The restriction goes on: Kivo's cover stands in for the countdown, with the box still
    // open behind it.
    EXPECT_TRUE(
        wait_until([&] { return !windows_titled("^Kivo 利用制限中$").isEmpty(); }, kDeadlineMs))
        << output().constData();
    EXPECT_FALSE(window_up());
    EXPECT_TRUE(error_box_up());
    EXPECT_EQ(kivo_->state(), QProcess::Running);
}

TEST_F(KivoWithFakeLogind, TheDesktopsScreenSaverLocksWhatLogindDidNot) {
    write_lock_settings();
    start_logind({"--screen-saver"});
    start_kivo();
    ASSERT_TRUE(wait_until([&] { return window_up(); }, kDeadlineMs)) << output().constData();
    ASSERT_TRUE(
        wait_until([&] { return logind_said().contains("ScreenSaver.Lock\n"); }, kDeadlineMs))
        << output().constData() << logind_said().constData();
    EXPECT_TRUE(output().contains("asked the desktop's screen saver to lock."))
        << output().constData();

    // Each check asks logind whether the session is locked: two such answers after the lock
    // are two checks that found it locked and opened nothing.
    bool opened = false;
    EXPECT_TRUE(wait_until(
        [&] {
            opened = opened || window_up() || error_box_up();
            return logind_said().count("LockedHint true") >= 2;
        },
        kDeadlineMs))
        << logind_said().constData();
    EXPECT_FALSE(opened || window_up()) << output().constData();
    EXPECT_FALSE(output().contains("could not be locked")) << output().constData();
}

// The history's gaps: Kivo ended by force, or by a signal while the session goes on, leaves the
// time until its next start marked as unwatched; an end with the session leaves nothing.
class KivoHistoryGaps : public KivoWithFakeLogind {
protected:
    void SetUp() override {
        KivoWithFakeLogind::SetUp();
        // The log-in session as the log-in names it (this test runs outside logind's own).
        extra_environment_.insert("XDG_SESSION_ID", "e2e-session");
    }

    // The gaps of the history file as (from, until).
    QList<QPair<QDateTime, QDateTime>> gaps() const {
        QFile file(data_file("Ormelin_history.json"));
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

    void wait_for_start() {
        ASSERT_TRUE(
            wait_until([&] { return output().contains("Kivo data folder: "); }, kDeadlineMs))
            << output().constData();
    }

    // Ends Kivo with a signal and waits until it is gone.
    void end_kivo(int signal) {
        ::kill(static_cast<pid_t>(kivo_->processId()), signal);
        ASSERT_TRUE(kivo_->waitForFinished(kDeadlineMs));
        output();
        last_run_ = seen_;
        seen_.clear();
        delete kivo_;
        kivo_ = nullptr;
    }

    QByteArray last_run_;  // what the Kivo ended last wrote
};

TEST_F(KivoHistoryGaps, AnEndByForceOrBehindTheSessionsBackIsAGap) {
    start_logind();
    const QDateTime first_start = QDateTime::currentDateTime().addSecs(-1);
    start_kivo();
    wait_for_start();
    end_kivo(SIGKILL);
    const QDateTime ended = QDateTime::currentDateTime();
    QThread::msleep(2000);
    start_kivo();
    wait_for_start();
    QList<QPair<QDateTime, QDateTime>> found = gaps();
    ASSERT_EQ(found.size(), 1) << output().constData();
    // It begins at the last heartbeat (the start, well within a minute of the end) and ends at
    // the start after.
    EXPECT_GE(found[0].first, first_start);
    EXPECT_LE(found[0].first, ended);
    EXPECT_GE(found[0].second, ended.addSecs(1));
    EXPECT_LE(found[0].second, QDateTime::currentDateTime());

    // A plain `kill` while the session goes on is no log-out.
    end_kivo(SIGTERM);
    EXPECT_TRUE(last_run_.contains("Ending while the session goes on.")) << last_run_.constData();
    QThread::msleep(1500);
    start_kivo();
    wait_for_start();
    EXPECT_EQ(gaps().size(), 2) << output().constData();
}

// The history's events of one kind, across its days.
QJsonArray history_events(const QString& path, const QString& kind) {
    QFile file(path);
    QJsonArray found;
    if (!file.open(QIODevice::ReadOnly)) {
        return found;
    }
    for (const QJsonValue day : QJsonDocument::fromJson(file.readAll())["days"].toObject()) {
        for (const QJsonValue event : day["events"].toArray()) {
            if (event["kind"].toString() == kind) {
                found.push_back(event);
            }
        }
    }
    return found;
}

// A script that ends Kivo again and again hides nothing: every end is counted, and the file
// stays small.
TEST_F(KivoHistoryGaps, AHundredAndFiftyKillsInADayAreAllCounted) {
    start_logind();
    start_kivo();
    wait_for_start();
    for (int kill = 0; kill < 150; ++kill) {
        end_kivo(SIGKILL);
        start_kivo();
        wait_for_start();
    }
    const QJsonArray gaps = history_events(data_file("Ormelin_history.json"), "gap");
    long long counted = 0;
    for (const QJsonValue gap : gaps) {
        counted += gap["count"].toInteger(1);
    }
    // Started just before midnight, the ends spread over two days, each day within its bound.
    EXPECT_EQ(counted, 150);
    EXPECT_LE(gaps.size(), 2 * 101);
    EXPECT_LT(QFileInfo(data_file("Ormelin_history.json")).size(), 64 * 1024);
}

TEST_F(KivoHistoryGaps, AHistoryDeletedOrMarkedEndedWhileKivoWasEndedIsFound) {
    start_logind();
    start_kivo();
    wait_for_start();
    end_kivo(SIGKILL);
    ASSERT_TRUE(QFile::remove(data_file("Ormelin_history.json")));
    start_kivo();
    wait_for_start();
    EXPECT_EQ(history_events(data_file("Ormelin_history.json"), "history_deleted").size(), 1)
        << output().constData();

    // The heartbeat marked "ended" by hand, as if Kivo had ended with the session.
    end_kivo(SIGKILL);
    QFile file(data_file("Ormelin_history.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject history = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QJsonObject beat = history["heartbeat"].toObject();
    beat["ended"] = true;
    history["heartbeat"] = beat;
    write_data_file("Ormelin_history.json", QJsonDocument(history).toJson());
    start_kivo();
    wait_for_start();
    EXPECT_EQ(history_events(data_file("Ormelin_history.json"), "history_rewritten").size(), 1)
        << output().constData();
    EXPECT_EQ(gaps().size(), 1);
}

TEST_F(KivoHistoryGaps, ADamagedOrOversizedHistoryIsSetAsideAndTheNewOneSaysWhere) {
    start_logind();
    const QList<QPair<const char*, QByteArray>> cases = {
        {"damaged", "{\"version\": 2, \"days\": ["},
        {"oversized", "{\"version\": 2, \"days\": {}}" + QByteArray(1100 * 1024, ' ')},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        write_data_file("Ormelin_history.json", bytes);
        start_kivo();
        wait_for_start();
        const QJsonArray set_aside =
            history_events(data_file("Ormelin_history.json"), "history_set_aside");
        ASSERT_EQ(set_aside.size(), 1) << output().constData();
        QFile aside(set_aside[0]["detail"].toString());
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly)) << aside.fileName().toStdString();
        EXPECT_EQ(aside.readAll(), bytes);
        end_kivo(SIGTERM);
    }
}

// A child ends Kivo and starts it again with the clock sixty days ahead: no day of the history
// is lost at once, the jump is told, and the gap is the time that really passed.
TEST_F(KivoHistoryGaps, AStartSixtyDaysAheadLosesNoDayAndTellsTheJump) {
    const QDate today = QDate::currentDate();
    QJsonObject days;
    for (int back = 1; back < 35; ++back) {
        days[today.addDays(-back).toString(Qt::ISODate)] =
            QJsonObject{{"used_seconds", 600}, {"events", QJsonArray()}};
    }
    write_data_file("Ormelin_history.json",
                    QJsonDocument(QJsonObject{{"version", 2}, {"days", days}}).toJson());
    start_logind();
    start_kivo();
    wait_for_start();
    end_kivo(SIGKILL);
    // Only the wall clock is moved; the clocks nobody can set run on.
    extra_environment_.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    start_kivo(QDateTime::currentDateTime().addDays(60).toString("yyyy-MM-dd HH:mm:ss"));
    wait_for_start();

    QFile file(data_file("Ormelin_history.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject history = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_TRUE(history["days"].toObject().contains(today.addDays(-34).toString(Qt::ISODate)));
    EXPECT_TRUE(history.contains("pruning_held"));
    const QJsonArray moved = history_events(data_file("Ormelin_history.json"), "clock_moved");
    ASSERT_EQ(moved.size(), 1) << output().constData();
    EXPECT_EQ(moved[0]["detail"].toString(), "ahead");
    const qint64 jump =
        QDateTime::fromString(moved[0]["at"].toString(), Qt::ISODate)
            .secsTo(QDateTime::fromString(moved[0]["until"].toString(), Qt::ISODate));
    EXPECT_NEAR(jump, 60 * 86400, 120);
    const QList<QPair<QDateTime, QDateTime>> found = gaps();
    ASSERT_EQ(found.size(), 1);
    EXPECT_LT(found[0].first.secsTo(found[0].second), 120);
}

// A rule from 23:00 on Fridays, and a countdown long enough to be seen.
QByteArray settings_with_rule(const QString& from, const QString& to) {
    return QStringLiteral(R"({"countdown_seconds": 300,
        "rules": [{"id": 1, "name": "夜", "active": true, "start_time": "%1", "end_time": "%2",
                   "days": {"sun": true, "mon": true, "tue": true, "wed": true, "thu": true,
                            "fri": true, "sat": true, "hol": true}}]})")
        .arg(from, to)
        .toUtf8();
}

// Kivo stopped (SIGSTOP) across a rule's start and let go (SIGCONT): the countdown comes at
// once, and the time it was held is a gap that says why. The clocks run ten times as fast.
TEST_F(KivoHistoryGaps, AFreezeAcrossARulesStartEndsInTheCountdownAndIsAGap) {
    write_data_file("Ormelin.json", settings_with_rule("23:00", "23:30"));
    start_logind();
    start_kivo("2027-01-08 22:58:40 x10");
    wait_for_start();
    QThread::msleep(1000);
    const pid_t group = static_cast<pid_t>(kivo_->processId());
    ASSERT_EQ(::kill(-group, SIGSTOP), 0);
    QThread::msleep(9000);  // 90 seconds of the faked clocks: past 23:00
    EXPECT_TRUE(countdown_windows().isEmpty());
    ASSERT_EQ(::kill(-group, SIGCONT), 0);
    ASSERT_TRUE(wait_until([&] { return !countdown_windows().isEmpty(); }, 3000))
        << output().constData();
    const QJsonArray gaps = history_events(data_file("Ormelin_history.json"), "gap");
    ASSERT_EQ(gaps.size(), 1) << output().constData();
    EXPECT_EQ(gaps[0]["detail"].toString(), "frozen");
}

// The system's zone is Tokyo; Kivo is started with TZ set to UTC, as a child may set it. The
// rules keep Tokyo time, and no gap of nine hours is invented.
TEST_F(KivoHistoryGaps, TheRulesKeepTheSystemsZoneWhateverTZSays) {
    if (QProcess::execute("unshare", {"-m", "true"}) != 0) {
        GTEST_SKIP() << "needs a mount namespace (root)";
    }
    // Half an hour either side of now in Tokyo: in force there, and nine hours away in UTC.
    const QTime tokyo = QDateTime::currentDateTimeUtc().addSecs(9 * 3600).time();
    write_data_file("Ormelin.json", settings_with_rule(tokyo.addSecs(-1800).toString("HH:mm"),
                                                       tokyo.addSecs(1800).toString("HH:mm")));
    wrapper_ = {"unshare",
                "-m",
                "--propagation",
                "private",
                "sh",
                "-c",
                "mount --bind /usr/share/zoneinfo/Asia/Tokyo /etc/localtime && exec \"$0\""};
    start_logind();
    start_kivo();
    ASSERT_TRUE(wait_until([&] { return !countdown_windows().isEmpty(); }, kDeadlineMs))
        << output().constData();
    end_kivo(SIGKILL);
    ASSERT_TRUE(wait_until([&] { return countdown_windows().isEmpty(); }, kDeadlineMs));
    extra_environment_.insert("TZ", "UTC0");
    start_kivo();
    ASSERT_TRUE(wait_until([&] { return !countdown_windows().isEmpty(); }, kDeadlineMs))
        << output().constData();
    const QList<QPair<QDateTime, QDateTime>> found = gaps();
    ASSERT_EQ(found.size(), 1) << output().constData();
    EXPECT_LT(found[0].first.secsTo(found[0].second), 60);
}

// The countdown window refuses to close, but a signal still ends Kivo (and notes it).
TEST_F(KivoHistoryGaps, ASignalEndsKivoEvenWithTheCountdownUp) {
    write_data_file("Ormelin.json", settings_with_rule_all_day(300, "/bin/true", ""));
    start_logind();
    start_kivo();
    ASSERT_TRUE(wait_until([&] { return window_up(); }, kDeadlineMs)) << output().constData();
    end_kivo(SIGTERM);
    EXPECT_TRUE(last_run_.contains("Ending while the session goes on.")) << last_run_.constData();
}

TEST_F(KivoHistoryGaps, AnEndWithTheSessionIsNoGap) {
    start_logind({"--closing"});
    start_kivo();
    wait_for_start();
    end_kivo(SIGTERM);
    EXPECT_TRUE(last_run_.contains("Ending with the session.")) << last_run_.constData();
    QThread::msleep(1500);
    start_kivo();
    wait_for_start();
    EXPECT_TRUE(gaps().isEmpty()) << output().constData();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
