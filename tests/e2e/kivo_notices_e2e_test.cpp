// The real Kivo on a display of its own, its clock moved by libfaketime from a file the test
// rewrites: the advance notices come in order, read over the accessibility bus, and the keyboard
// focus stays where it was.
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include "desktop_session.h"

namespace {

using e2e::wait_until;

const QString kKivo = QStringLiteral(KIVO_EXECUTABLE);
const QString kNoticeTitle = QStringLiteral("^Kivo お知らせ$");
const QString kLibFaketime = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");
constexpr int kDeadlineMs = 60000;

class KivoNoticesOnDisplay : public e2e::DesktopSession {
protected:
    void SetUp() override {
        DesktopSession::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!QFile::exists(kLibFaketime)) {
            GTEST_SKIP() << "needs libfaketime (scripts/common.sh installs it)";
        }
    }

    // Kivo's clock reads `local` now and runs on from there. libfaketime counts an "@" time from
    // the start of the process, so the time written is `local` less the time Kivo has run.
    void set_clock(const QDateTime& local) {
        const qint64 ran_ms =
            started_.isValid() ? started_.msecsTo(QDateTime::currentDateTime()) : 0;
        QFile file(data_.filePath("faketime"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("@" + local.addMSecs(-ran_ms).toString("yyyy-MM-dd HH:mm:ss").toUtf8() + "\n");
    }

    QProcess* start_kivo_at(const QDateTime& local) {
        set_clock(local);
        QProcessEnvironment env = environment();
        env.insert("LD_PRELOAD", kLibFaketime);
        env.insert("FAKETIME_TIMESTAMP_FILE", data_.filePath("faketime"));
        env.insert("FAKETIME_NO_CACHE", "1");
        // Timers keep real time: only the wall clock is moved.
        env.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        // libfaketime is preloaded ahead of everything; a sanitizer build must accept that.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        auto* process = new QProcess();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        started_ = QDateTime::currentDateTime();
        process->start(kKivo, {});
        kivo_.reset(process);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    QString output() {
        kivo_->waitForReadyRead(20);
        seen_ += QString::fromUtf8(kivo_->readAll());
        return seen_ + "\n(" + display_report() + ")";
    }

    // Whether the notice on the display says `text`, read over the accessibility bus.
    bool notice_says(const QString& text) {
        return !windows(kNoticeTitle).isEmpty() && atspi("Kivo", {"has", text}).exit_code == 0;
    }

    QString focus() const { return run("xdotool", {"getwindowfocus"}).output; }

    void TearDown() override {
        if (kivo_) {
            kivo_->kill();
            kivo_->waitForFinished(5000);
        }
        DesktopSession::TearDown();
    }

    QDateTime started_;
    std::unique_ptr<QProcess> kivo_;
    QString seen_;
};

QDateTime friday(int hour, int minute, int second = 0) {
    return QDateTime(QDate(2027, 1, 8), QTime(hour, minute, second));
}

TEST_F(KivoNoticesOnDisplay, TenFiveAndOneMinuteBeforeTheRuleWithoutTakingTheFocus) {
    write_data_file("Ormelin.json", R"({"countdown_seconds": 300, "rules": [{"id": 1,
        "name": "夜", "active": true, "start_time": "23:00", "end_time": "23:30",
        "days": {"fri": true}}]})");
    // The child types in a window of their own, which holds the keyboard focus.
    start_program("xmessage", {"-title", "child-window", "homework"});
    QString child;
    ASSERT_TRUE(wait_until(
        [&] {
            child = windows("^child-window$").value(0);
            return !child.isEmpty();
        },
        kDeadlineMs));
    run("xdotool", {"windowfocus", "--sync", child});
    ASSERT_EQ(focus().toStdString(), child.toStdString());
    start_kivo_at(friday(22, 50, 5));

    const QStringList expected = {
        QStringLiteral("あと10分で利用制限の時間です（23:00から）"),
        QStringLiteral("あと5分で利用制限の時間です（23:00から）"),
        QStringLiteral("あと1分で利用制限の時間です（23:00から）"),
    };
    // Each later notice after the clock is set forward to its moment: a jump that the monitor
    // sees as such, so that only the nearest notice is shown.
    // A few seconds past each mark, as libfaketime starts counting a moment after the process.
    const QList<QDateTime> moments = {friday(22, 50, 5), friday(22, 55, 20), friday(22, 59, 20)};
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].toStdString());
        if (i > 0) {
            set_clock(moments[i]);
        }
        ASSERT_TRUE(wait_until([&] { return notice_says(expected[i]); }, kDeadlineMs))
            << output().toStdString();
        const QStringList notices = windows(kNoticeTitle);
        ASSERT_EQ(notices.size(), 1);
        // The child's keyboard stays where it was.
        EXPECT_EQ(focus().toStdString(), child.toStdString());

        // At the bottom right of the screen, whole.
        const QStringList screen = run("xdotool", {"getdisplaygeometry"}).output.split(' ');
        const QString geometry = run("xdotool", {"getwindowgeometry", notices.first()}).output;
        const QRegularExpression numbers(R"(Position: (\d+),(\d+).*Geometry: (\d+)x(\d+))",
                                         QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = numbers.match(geometry);
        ASSERT_TRUE(match.hasMatch()) << geometry.toStdString();
        const int right = match.captured(1).toInt() + match.captured(3).toInt();
        const int bottom = match.captured(2).toInt() + match.captured(4).toInt();
        EXPECT_LE(right, screen.value(0).toInt());
        EXPECT_LE(bottom, screen.value(1).toInt());
        EXPECT_GT(right, screen.value(0).toInt() - 100);
        EXPECT_GT(bottom, screen.value(1).toInt() - 100);
    }
    // Each said once, in order, and nothing else.
    const QString said = output();
    QStringList lines;
    for (const QString& line : said.split('\n')) {
        if (line.startsWith("Notice: ")) {
            lines << line.mid(8);
        }
    }
    EXPECT_EQ(lines, expected) << said.toStdString();
}

// Logged in inside a rule's window with the grace on: the child is told when the grace ends.
TEST_F(KivoNoticesOnDisplay, TheLogInGraceIsToldAhead) {
    write_data_file("Ormelin.json", R"({"login_grace_enabled": true, "login_grace_seconds": 20,
        "countdown_seconds": 300, "rules": [{"id": 1, "name": "夜", "active": true,
        "start_time": "21:00", "end_time": "23:00", "days": {"fri": true}}]})");
    start_kivo_at(friday(21, 30, 5));
    const QString expected = QStringLiteral("あと1分で利用制限の時間です（21:30から）");
    ASSERT_TRUE(wait_until([&] { return notice_says(expected); }, kDeadlineMs))
        << output().toStdString();
    // The countdown follows when the grace is over.
    ASSERT_TRUE(wait_until([&] { return !windows("^制限時間到達$").isEmpty(); }, kDeadlineMs))
        << output().toStdString();
}

// Permission files that the administrator menu never wrote, found when Kivo starts inside a rule.
TEST_F(KivoNoticesOnDisplay, APermissionNoMenuGrantsIsRefusedOrTold) {
    struct Case {
        const char* until;
        bool honoured;
        const char* kind;
    };
    for (const Case& c : {Case{"2099-12-31T23:59:00", false, "permission_refused"},
                          Case{"2027-01-08T22:00:00", true, "permission_ungranted"}}) {
        SCOPED_TRACE(c.until);
        write_data_file("Ormelin.json", R"({"countdown_seconds": 300, "rules": [{"id": 1,
            "name": "夜", "active": true, "start_time": "21:00", "end_time": "23:00",
            "days": {"fri": true}}]})");
        write_data_file(
            "Ormelin_admin_override.json",
            QByteArray(R"({"version": 1, "mode": "timed", "until": ")") + c.until + "\"}");
        QFile::remove(data_file("Ormelin_history.json"));
        seen_.clear();
        start_kivo_at(friday(21, 30, 5));
        ASSERT_TRUE(
            wait_until([&] { return output().contains("Kivo data folder: "); }, kDeadlineMs));
        const bool countdown =
            wait_until([&] { return !windows("^制限時間到達$").isEmpty(); }, 8000);
        EXPECT_EQ(countdown, !c.honoured) << output().toStdString();
        EXPECT_EQ(QFile::exists(data_file("Ormelin_admin_override.json")), c.honoured);
        // Recorded once: a refused file is gone, and a start with the same unrecorded one
        // finds its record.
        for (int start = 0; start < 2; ++start) {
            QFile history(data_file("Ormelin_history.json"));
            ASSERT_TRUE(history.open(QIODevice::ReadOnly));
            const QByteArray text = history.readAll();
            EXPECT_EQ(text.count(QByteArray("\"kind\": \"") + c.kind + "\""), 1)
                << text.toStdString();
            kivo_->kill();
            kivo_->waitForFinished(5000);
            if (start == 0) {
                start_kivo_at(friday(21, 30, 15));
                ASSERT_TRUE(wait_until([&] { return output().contains("Kivo data folder: "); },
                                       kDeadlineMs));
                QThread::msleep(1000);
            }
        }
        kivo_.reset();
    }
}

}  // namespace
