// The real Kivo under its own Xvfb display, with a temporary data folder: the countdown window
// is found by its title with xdotool, and libfaketime moves Kivo's clock to a chosen date.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>

#include <sys/types.h>
#include <unistd.h>

#include "support/private_display.h"

namespace {

const QString kKivo = QStringLiteral(KIVO_EXECUTABLE);
const QString kWindowTitle = QStringLiteral("^制限時間到達$");

using testing_support::wait_until;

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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", data_.path());
        env.insert("DISPLAY", display_);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("WAYLAND_DISPLAY");
        kivo_ = new QProcess();
        kivo_->setProcessEnvironment(env);
        kivo_->setProcessChannelMode(QProcess::MergedChannels);
        // A process group of its own, ended as one in TearDown.
        kivo_->setChildProcessModifier([] { ::setpgid(0, 0); });
        if (fake_start.isEmpty()) {
            kivo_->start(kKivo, {});
        } else {
            // libfaketime is preloaded ahead of everything; a sanitizer build must accept that.
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
            kivo_->setProcessEnvironment(env);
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

    ASSERT_TRUE(wait_until([&] { return window_up(); }, 15000)) << output().constData();
    EXPECT_FALSE(QFile::exists(marker));

    ASSERT_TRUE(wait_until([&] { return QFile::exists(marker); }, 15000)) << output().constData();
    // The window opened after the start and the action came five seconds after that; a busy
    // machine only makes the marker later, never earlier.
    EXPECT_GE(since_start.elapsed(), 5000);
    EXPECT_TRUE(wait_until([&] { return !window_up(); }, 10000)) << output().constData();

    // The rule still applies, but after a custom action no new countdown opens until a check
    // finds no restriction: more than two check periods without a window.
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 12000) {
        ASSERT_FALSE(window_up()) << output().constData();
        QThread::msleep(500);
    }
    EXPECT_EQ(kivo_->state(), QProcess::Running);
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
    EXPECT_TRUE(
        wait_until([&] { return !QFile::exists(data_file("Ormelin_admin_override.json")); }, 12000))
        << output().constData();
    EXPECT_TRUE(wait_until([&] { return window_up(); }, 6000)) << output().constData();
}

TEST_F(KivoOnDisplay, AResumeRequestIsConsumedWithinOneCheckPeriod) {
    write_data_file("Ormelin.json", R"({"available_time": {"enabled": true}})");
    start_kivo();
    ASSERT_TRUE(wait_until([&] { return output().contains("Kivo data folder: "); }, 10000));
    write_data_file("kivo_resume_now.flag", "1799443800.5");
    QElapsedTimer since_request;
    since_request.start();
    ASSERT_TRUE(
        wait_until([&] { return !QFile::exists(data_file("kivo_resume_now.flag")); }, 8000));
    EXPECT_LE(since_request.elapsed(), 5500);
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
    ASSERT_TRUE(wait_until([&] { return !windows_titled(question).isEmpty(); }, 10000))
        << output().constData();
    ASSERT_FALSE(window_up()) << "the countdown must open after the question";
    ASSERT_TRUE(wait_until([&] { return window_up(); }, 15000)) << output().constData();
    const QString countdown = countdown_windows().first();
    EXPECT_EQ(window_size(countdown), "500x285");
    ASSERT_FALSE(windows_titled(question).isEmpty()) << "the question is still open";

    // Return on its focused "管理者メニュー" opens the menu (no password is set): the window
    // grows to its menu height.
    xdotool({"key", "Return"});
    EXPECT_TRUE(wait_until([&] { return window_size(countdown) == "500x365"; }, 5000))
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
    ASSERT_TRUE(wait_until([&] { return output().contains("Kivo data folder: "); }, 10000))
        << output().constData();

    // A folder in the file's place: nobody, root included, can read it as a file.
    const QString usage = data_file("Ormelin_available_time_usage.json");
    ASSERT_TRUE(QFile::remove(usage));
    ASSERT_TRUE(QDir().mkpath(usage + "/kept"));

    // Three more checks reach the minute.
    EXPECT_TRUE(wait_until([&] { return window_up(); }, 30000)) << output().constData();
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
