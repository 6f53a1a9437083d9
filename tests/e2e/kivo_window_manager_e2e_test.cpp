// The real Kivo under a real window manager (openbox) on a display of its own, beside a window
// that stands for the child's game: the notice is seen over a full-screen window that keeps the
// focus, its "延長をお願いする..." brings the password prompt and the administrator menu over that
// window, the countdown cannot be minimised, and where the PC cannot be locked (a logind that
// locks nothing, no screen saver) Kivo's cover holds the keyboard until time is granted.
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <csignal>

#include "desktop_session.h"

namespace {

using e2e::wait_until;

const QString kKivo = QStringLiteral(KIVO_EXECUTABLE);
const QString kKeyWindow = QStringLiteral(KEY_WINDOW_EXECUTABLE);
const QString kFakeLogind = QStringLiteral(FAKE_LOGIND);
const QString kLibFaketime = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");
const QString kCoverTitle = QStringLiteral("^Kivo 利用制限中$");
constexpr int kDeadlineMs = 60000;

const char* const kAllDayLock = R"({"countdown_seconds": %1,
    "lock_action": {"action_type": "lock"},
    "rules": [{"id": 1, "name": "終日", "active": true, "start_time": "00:00",
               "end_time": "24:00", "days": {"sun": true, "mon": true, "tue": true,
               "wed": true, "thu": true, "fri": true, "sat": true, "hol": true}}]})";

class KivoUnderOpenbox : public e2e::DesktopSession {
protected:
    void SetUp() override {
        DesktopSession::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (const char* tool : {"openbox", "import", "xprop"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                GTEST_SKIP() << "needs " << tool << " (scripts/common.sh installs it)";
            }
        }
        if (!QFile::exists(kLibFaketime)) {
            GTEST_SKIP() << "needs libfaketime (scripts/common.sh installs it)";
        }
        // openbox owns the screen once it has put its check window on the root window. On a
        // loaded machine an openbox now and then never gets that far and says nothing: it is
        // ended and another one started.
        const auto announced = [&] {
            return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).output.contains("window id");
        };
        for (int attempt = 0; attempt < 3 && !announced(); ++attempt) {
            if (openbox_ != nullptr) {
                openbox_->kill();
                openbox_->waitForFinished(5000);
            }
            // The openbox before leaves its mark on the root window when it is killed.
            run("xprop", {"-root", "-remove", "_NET_SUPPORTING_WM_CHECK"});
            openbox_ = start_program("openbox");
            wait_until(announced, kDeadlineMs / 3);
        }
        ASSERT_TRUE(announced()) << output_of(openbox_).toStdString() << " ("
                                 << display_report().toStdString() << ")";
        // It says so before it has taken over the windows already there; a window mapped in
        // between can be lost to it.
        QThread::msleep(1000);
        // A logind that accepts the lock and locks nothing, on the test's bus, which stands
        // for the system bus too; nothing answers the desktop's screen saver.
        extra_environment_.insert("DBUS_SYSTEM_BUS_ADDRESS",
                                  environment().value("DBUS_SESSION_BUS_ADDRESS"));
        logind_ = start_program("/usr/bin/python3", {kFakeLogind});
        ASSERT_TRUE(wait_until([&] { return said(logind_).contains("ready"); }, kDeadlineMs));
    }

    void TearDown() override {
        if (kivo_ != nullptr) {
            kivo_->kill();
            kivo_->waitForFinished(5000);
        }
        DesktopSession::TearDown();
    }

    // The child's window: full screen or not; it writes each key that reaches it.
    QString start_child_window(bool fullscreen) {
        QStringList arguments = {"child-window"};
        if (fullscreen) {
            arguments << "--fullscreen";
        }
        child_ = start_program(kKeyWindow, arguments);
        QString id;
        EXPECT_TRUE(wait_until(
            [&] {
                id = windows("^child-window$").value(0);
                return !id.isEmpty();
            },
            kDeadlineMs));
        run("xdotool", {"windowactivate", "--sync", id});
        return id;
    }

    // Kivo with its wall clock at `local` (libfaketime), or the real clock when null.
    void start_kivo(const QDateTime& local = {}) {
        QProcessEnvironment env = environment();
        if (local.isValid()) {
            QFile file(data_.filePath("faketime"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("@" + local.toString("yyyy-MM-dd HH:mm:ss").toUtf8() + "\n");
            file.close();
            env.insert("LD_PRELOAD", kLibFaketime);
            env.insert("FAKETIME_TIMESTAMP_FILE", data_.filePath("faketime"));
            env.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        }
        kivo_ = new QProcess();
        kivo_->setProcessEnvironment(env);
        kivo_->setProcessChannelMode(QProcess::MergedChannels);
        kivo_->start(kKivo, {});
        ASSERT_TRUE(kivo_->waitForStarted(10000));
    }

    QByteArray said(QProcess* process) {
        process->waitForReadyRead(20);
        QByteArray& seen = seen_[process];
        seen += process->readAll();
        return seen;
    }

    QString focus() const { return run("xdotool", {"getwindowfocus"}).output; }

    // The ids of the managed windows from bottom to top, as openbox stacks them.
    QList<qulonglong> stacking() const {
        QList<qulonglong> ids;
        const QString text = run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}).output;
        for (const QString& part : text.section('#', 1).split(',', Qt::SkipEmptyParts)) {
            ids << part.trimmed().toULongLong(nullptr, 16);
        }
        return ids;
    }

    // Types a key through the X server's input (XTEST), as a keyboard does, to the focus.
    void type_to(const QString& window, const QString& key) {
        run("xdotool", {"windowfocus", window});
        run("xdotool", {"key", key});
        QThread::msleep(500);
    }

    // Where the window `id` is on the screen.
    QRect geometry_of(const QString& id) const {
        const QRegularExpressionMatch place =
            QRegularExpression(R"(Position: (\d+),(\d+).*Geometry: (\d+)x(\d+))",
                               QRegularExpression::DotMatchesEverythingOption)
                .match(run("xdotool", {"getwindowgeometry", id}).output);
        if (!place.hasMatch()) {
            return {};
        }
        return QRect(place.captured(1).toInt(), place.captured(2).toInt(),
                     place.captured(3).toInt(), place.captured(4).toInt());
    }

    // How many of the sampled pixels in the middle of `window` show the game's blue. (Only the
    // middle: what xdotool says of a framed window's place is off by the frame.)
    int blue_pixels_in(const QRect& window) {
        const QRect area = window.adjusted(window.width() / 4, window.height() / 4,
                                           -window.width() / 4, -window.height() / 4);
        const QString shot = data_.filePath("shot.png");
        if (run("import", {"-window", "root", shot}).exit_code != 0) {
            return -1;
        }
        const QImage picture(shot);
        int blue = 0;
        for (int px = area.left(); px < area.right(); px += 3) {
            for (int py = area.top(); py < area.bottom(); py += 3) {
                blue += picture.pixelColor(px, py) == QColor(0, 0, 255) ? 1 : 0;
            }
        }
        return blue;
    }

    // The window titled `title` (a regular expression), waiting for it.
    QString wait_for_window(const QString& title) {
        QString id;
        wait_until(
            [&] {
                id = windows(title).value(0);
                return !id.isEmpty();
            },
            kDeadlineMs);
        return id;
    }

    QProcess* openbox_ = nullptr;
    QProcess* logind_ = nullptr;
    QProcess* child_ = nullptr;
    QProcess* kivo_ = nullptr;
    std::map<QProcess*, QByteArray> seen_;
};

TEST_F(KivoUnderOpenbox, TheNoticeIsSeenOverAFullScreenWindowThatKeepsTheFocus) {
    write_data_file("Ormelin.json", R"({"countdown_seconds": 300, "rules": [{"id": 1,
        "name": "夜", "active": true, "start_time": "22:00", "end_time": "23:00",
        "days": {"fri": true}}]})");
    const QString child = start_child_window(true);
    ASSERT_TRUE(
        run("xprop", {"-id", child, "_NET_WM_STATE"}).output.contains("_NET_WM_STATE_FULLSCREEN"));
    ASSERT_EQ(focus(), child);
    start_kivo(QDateTime(QDate(2027, 1, 8), QTime(21, 55, 10)));

    QString notice;
    ASSERT_TRUE(wait_until(
        [&] {
            notice = windows("^Kivo お知らせ$").value(0);
            return !notice.isEmpty();
        },
        kDeadlineMs))
        << said(kivo_).constData();
    QThread::msleep(500);  // drawn
    EXPECT_EQ(focus(), child) << "the notice took the focus";

    // The picture where the notice stands shows the notice, not the blue of the game.
    const QRegularExpressionMatch place =
        QRegularExpression(R"(Position: (\d+),(\d+).*Geometry: (\d+)x(\d+))",
                           QRegularExpression::DotMatchesEverythingOption)
            .match(run("xdotool", {"getwindowgeometry", notice}).output);
    ASSERT_TRUE(place.hasMatch());
    const QString shot = data_.filePath("shot.png");
    ASSERT_EQ(run("import", {"-window", "root", shot}).exit_code, 0);
    const QImage picture(shot);
    ASSERT_FALSE(picture.isNull());
    const int x = place.captured(1).toInt();
    const int y = place.captured(2).toInt();
    const int width = place.captured(3).toInt();
    const int height = place.captured(4).toInt();
    int notice_pixels = 0;
    int blue_pixels = 0;
    for (int px = x + 4; px < x + width - 4; px += 3) {
        for (int py = y + 4; py < y + height - 4; py += 3) {
            const QColor colour = picture.pixelColor(px, py);
            notice_pixels += colour == QColor(0xfd, 0xfe, 0xf5) ? 1 : 0;
            blue_pixels += colour == QColor(0, 0, 255) ? 1 : 0;
        }
    }
    EXPECT_EQ(blue_pixels, 0);
    EXPECT_GT(notice_pixels, 0);
}

// The child asks for more time from the notice over the game; the parent types the password at
// the same PC. Neither the notice nor its button takes the game's keyboard; the prompt does once
// the button is pressed, centred on the screen, and the menu after it; both stand over the game.
TEST_F(KivoUnderOpenbox, TheNoticesButtonBringsThePromptAndTheMenuOverAFullScreenWindow) {
    write_data_file("Ormelin.json", R"({"countdown_seconds": 300, "rules": [{"id": 1,
        "name": "夜", "active": true, "start_time": "22:00", "end_time": "23:00",
        "days": {"fri": true}}]})");
    store_password("secret");
    const QString child = start_child_window(true);
    ASSERT_EQ(focus(), child);
    start_kivo(QDateTime(QDate(2027, 1, 8), QTime(21, 55, 10)));
    const QString notice = wait_for_window("^Kivo お知らせ$");
    ASSERT_FALSE(notice.isEmpty()) << said(kivo_).constData();
    QThread::msleep(500);  // drawn
    EXPECT_EQ(focus(), child) << "the notice took the focus";
    type_to(child, "a");
    EXPECT_TRUE(said(child_).contains("key a"));

    // A real click on the button, where a screen reader says it is.
    const QStringList box =
        atspi("Kivo", {"extents", "延長をお願いする..."}).output.split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(box.size(), 4);
    run("xdotool", {"mousemove", QString::number(box[0].toInt() + box[2].toInt() / 2),
                    QString::number(box[1].toInt() + box[3].toInt() / 2), "click", "1"});
    const QString prompt = wait_for_window("^パスワード認証$");
    ASSERT_FALSE(prompt.isEmpty()) << said(kivo_).constData();
    EXPECT_TRUE(windows("^Kivo お知らせ$").isEmpty());
    ASSERT_TRUE(wait_until([&] { return focus() == prompt; }, kDeadlineMs))
        << "the prompt did not take the keyboard";
    QThread::msleep(500);  // past the prompt's time as an always-on-top window
    const QStringList display = run("xdotool", {"getdisplaygeometry"}).output.split(' ');
    const QRect screen(0, 0, display.value(0).toInt(), display.value(1).toInt());
    const QRect prompt_place = geometry_of(prompt);
    EXPECT_LE((prompt_place.center() - screen.center()).manhattanLength(), 60)
        << "not centred on the screen";
    EXPECT_EQ(blue_pixels_in(prompt_place), 0) << "the game covers the prompt";

    // The password goes to the prompt, never to the game; a wrong one grants nothing.
    run("xdotool", {"type", "--delay", "20", "wrong"});
    run("xdotool", {"key", "Return"});
    EXPECT_TRUE(wait_until(
        [&] {
            return atspi("Kivo", {"has", "パスワードが違います。"}).exit_code == 0;
        },
        kDeadlineMs));
    EXPECT_FALSE(QFile::exists(data_file("Ormelin_admin_override.json")));
    run("xdotool", {"type", "--delay", "20", "secret"});
    run("xdotool", {"key", "Return"});
    const QString menu = wait_for_window("^管理者メニュー$");
    ASSERT_FALSE(menu.isEmpty()) << said(kivo_).constData();
    EXPECT_FALSE(said(child_).contains("key s")) << "the password reached the game";
    QThread::msleep(500);  // drawn
    EXPECT_EQ(focus(), menu);
    EXPECT_EQ(blue_pixels_in(geometry_of(menu)), 0) << "the game covers the menu";

    ASSERT_EQ(atspi("Kivo", {"press", "翌日0時まで解除"}).exit_code, 0);
    EXPECT_FALSE(wait_for_window("^翌日0時まで解除しました$").isEmpty());
    QFile permission(data_file("Ormelin_admin_override.json"));
    ASSERT_TRUE(permission.open(QIODevice::ReadOnly));
    const QByteArray granted = permission.readAll();
    EXPECT_TRUE(granted.contains(R"("mode": "until_midnight")")) << granted.constData();
    EXPECT_TRUE(granted.contains(R"("until": "2027-01-09T00:00:00")")) << granted.constData();
}

TEST_F(KivoUnderOpenbox, TheCountdownComesBackFromAMinimiseOnTop) {
    write_data_file("Ormelin.json", QString::fromUtf8(kAllDayLock).arg(300).toUtf8());
    start_child_window(false);
    start_kivo();
    QString countdown;
    ASSERT_TRUE(wait_until(
        [&] {
            countdown = windows("^制限時間到達$").value(0);
            return !countdown.isEmpty();
        },
        kDeadlineMs))
        << said(kivo_).constData();
    // No minimise is offered: the Motif hints' functions are close, move and resize (openbox
    // draws its iconify button all the same, which is why the minimise is undone below).
    EXPECT_TRUE(
        run("xprop", {"-id", countdown, "_MOTIF_WM_HINTS"}).output.contains("= 0x3, 0x26,"));

    for (const QStringList& minimise :
         {QStringList{"xdotool", "windowminimize", countdown},
          QStringList{"wmctrl", "-i", "-r", countdown, "-b", "add,hidden"}}) {
        SCOPED_TRACE(minimise.join(' ').toStdString());
        if (QStandardPaths::findExecutable(minimise[0]).isEmpty()) {
            continue;
        }
        run(minimise[0], minimise.mid(1));
        QThread::msleep(1000);
        EXPECT_TRUE(run("xprop", {"-id", countdown, "WM_STATE"}).output.contains("Normal"));
        EXPECT_TRUE(windows("^制限時間到達$").contains(countdown));
        EXPECT_EQ(stacking().value(stacking().size() - 1), countdown.toULongLong());
    }
}

TEST_F(KivoUnderOpenbox, WhereNothingLocksTheCoverHoldsTheKeyboardUntilTimeIsGranted) {
    write_data_file("Ormelin.json", QString::fromUtf8(kAllDayLock).arg(5).toUtf8());
    const QString child = start_child_window(false);
    type_to(child, "a");
    ASSERT_TRUE(said(child_).contains("key a")) << "the child's window takes keys by itself";
    start_kivo();

    QString cover;
    ASSERT_TRUE(wait_until(
        [&] {
            cover = windows(kCoverTitle).value(0);
            return !cover.isEmpty();
        },
        kDeadlineMs))
        << said(kivo_).constData();
    EXPECT_TRUE(said(logind_).contains("Lock\n"));
    EXPECT_TRUE(said(kivo_).contains("The session could not be locked: "));
    EXPECT_TRUE(atspi("Kivo", {"has", "PCの利用は制限されています"}).exit_code == 0);
    EXPECT_TRUE(atspi("Kivo", {"has", "利用制限の時間です"}).exit_code == 0);
    // Full screen and on top.
    EXPECT_TRUE(
        run("xprop", {"-id", cover, "_NET_WM_STATE"}).output.contains("_NET_WM_STATE_FULLSCREEN"));
    const QString screen =
        run("xdotool", {"getdisplaygeometry"}).output.trimmed().replace(' ', 'x');
    EXPECT_TRUE(run("xdotool", {"getwindowgeometry", cover}).output.contains(screen))
        << screen.toStdString();

    // A key for the child's window goes to the cover instead; the cover stays, no countdown
    // comes back over it. The cover takes the keyboard within a quarter of a second of showing
    // (a window can be grabbed only once it is viewable); a slow build under load needs longer.
    QThread::msleep(1000);
    type_to(child, "b");
    EXPECT_FALSE(said(child_).contains("key b"));
    QThread::msleep(6000);  // a check or more
    EXPECT_TRUE(windows("^制限時間到達$").isEmpty());
    EXPECT_FALSE(windows(kCoverTitle).isEmpty());

    // The administrator menu grants time (no password is set), and the cover lifts.
    ASSERT_EQ(atspi("Kivo", {"press", "管理者メニュー"}).exit_code, 0);
    ASSERT_EQ(atspi("Kivo", {"press", "10分"}).exit_code, 0);
    EXPECT_TRUE(wait_until([&] { return windows(kCoverTitle).isEmpty(); }, kDeadlineMs));
    EXPECT_TRUE(
        wait_until([&] { return !windows("^一時利用を許可しました$").isEmpty(); }, kDeadlineMs));
    type_to(child, "c");
    EXPECT_TRUE(said(child_).contains("key c")) << "the keyboard is free again";
}

TEST_F(KivoUnderOpenbox, AKivoThatEndsLeavesNoGrabBehind) {
    write_data_file("Ormelin.json", QString::fromUtf8(kAllDayLock).arg(5).toUtf8());
    const QString child = start_child_window(false);
    start_kivo();
    ASSERT_TRUE(wait_until([&] { return !windows(kCoverTitle).isEmpty(); }, kDeadlineMs))
        << said(kivo_).constData();
    QThread::msleep(1000);  // the cover takes the keyboard within a quarter of a second
    type_to(child, "d");
    EXPECT_FALSE(said(child_).contains("key d"));
    ::kill(static_cast<pid_t>(kivo_->processId()), SIGKILL);
    kivo_->waitForFinished(5000);
    type_to(child, "e");
    EXPECT_TRUE(said(child_).contains("key e"));
}

}  // namespace
