// The real Ormelin on a display of its own, driven by the names of its widgets, with the real
// Kivo beside it: one copy per machine, a save that hands the rules to Kivo, and the way from
// Kivo's administrator menu into the settings and back.
#include <QCryptographicHash>
#include <QMap>

#include "desktop_session.h"

namespace {

using e2e::wait_until;

// The Ormelin of this build, or an installed one that ORMELIN_UNDER_TEST names (the package test).
const QString kOrmelin = qEnvironmentVariableIsSet("ORMELIN_UNDER_TEST")
                             ? qEnvironmentVariable("ORMELIN_UNDER_TEST")
                             : QStringLiteral(ORMELIN_EXECUTABLE);
const QString kKivo = QStringLiteral(KIVO_EXECUTABLE);
const QString kCloseWindow = QStringLiteral(CLOSE_WINDOW_EXECUTABLE);
const QString kSaveButton = QStringLiteral("保存して監視を開始");
const QString kMainTitle = QStringLiteral("^Ormelin（Ver 1\\.6）$");
const QString kCountdownTitle = QStringLiteral("^制限時間到達$");

// A rule in force all day, every day, with a long countdown so the window stays up.
const QByteArray kAllDayRule = R"({"countdown_seconds": 300, "lock_action": {"action_type": "lock"},
 "rules": [{"id": 1, "name": "終日", "active": true, "start_time": "00:00", "end_time": "24:00",
   "days": {"sun": true, "mon": true, "tue": true, "wed": true, "thu": true, "fri": true,
   "sat": true, "hol": true}}]})";

class OrmelinEndToEnd : public e2e::DesktopSession {
protected:
    bool ormelin_shows(const QString& name) {
        return atspi("Ormelin", {"has", name}).exit_code == 0;
    }
};

TEST_F(OrmelinEndToEnd, SecondCopyEndsAtOnceAndLeavesTheFirstAlone) {
    QProcess* first = start_single_copy(kOrmelin);
    ASSERT_TRUE(wait_until([&] { return ormelin_shows(kSaveButton); }, 60000));
    const e2e::ToolRun second = run(kOrmelin, {});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.output, "Another instance is already running. Exiting.");
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(windows(kMainTitle).size(), 1);
}

// Started again from the applications menu or from Kivo's "設定を開く" while the settings are
// open, the second copy still ends, and the open window comes forward with the focus.
TEST_F(OrmelinEndToEnd, ASecondStartBringsTheOpenWindowForward) {
    start_single_copy(kOrmelin);
    ASSERT_TRUE(wait_until([&] { return ormelin_shows(kSaveButton); }, 60000));
    const QStringList main_windows = windows(kMainTitle);
    ASSERT_EQ(main_windows.size(), 1);
    const QString root = run("xdotool", {"search", "--maxdepth", "0", ""}).output;
    ASSERT_FALSE(root.isEmpty());
    ASSERT_EQ(run("xdotool", {"windowfocus", "--sync", root}).exit_code, 0);
    ASSERT_NE(run("xdotool", {"getwindowfocus"}).output, main_windows.front());
    // Without a window manager, Qt gives the focus itself and names the time of the last event
    // it saw; the X server ignores a focus change dated before the latest one. On a desktop the
    // window manager does this, after the user's own click; here a property of the window is
    // touched so that Ormelin sees a time after the focus moved away.
    run("xdotool", {"set_window", "--urgency", "0", main_windows.front()});

    const e2e::ToolRun second = run(kOrmelin, {});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.output, "Another instance is already running. Exiting.");
    EXPECT_TRUE(wait_until(
        [&] { return run("xdotool", {"getwindowfocus"}).output == main_windows.front(); }, 10000))
        << run("xdotool", {"getwindowfocus"}).output.toStdString();
    EXPECT_EQ(windows(kMainTitle).size(), 1);
}

// On an 800 x 600 screen the window takes the screen instead of its 1020 x 720, and the bottom
// bar with the save button stays on it.
TEST_F(OrmelinEndToEnd, OnASmallScreenTheWindowFitsAndTheSaveButtonStaysInView) {
    QProcess small_screen;
    own_display_ = testing_support::start_xvfb(small_screen, QStringLiteral("800x600x24"));
    ASSERT_FALSE(own_display_.isEmpty());
    QProcess* ormelin = start_single_copy(kOrmelin);
    ASSERT_TRUE(wait_until([&] { return ormelin_shows(kSaveButton); }, 60000));
    const QStringList main_windows = windows(kMainTitle);
    ASSERT_EQ(main_windows.size(), 1);
    const QString geometry =
        run("xdotool", {"getwindowgeometry", "--shell", main_windows.front()}).output;
    QMap<QString, int> values;
    for (const QString& line : geometry.split('\n')) {
        values[line.section('=', 0, 0)] = line.section('=', 1).toInt();
    }
    EXPECT_LE(values["X"] + values["WIDTH"], 800) << geometry.toStdString();
    EXPECT_LE(values["Y"] + values["HEIGHT"], 600) << geometry.toStdString();
    const QStringList button =
        atspi("Ormelin", {"extents", kSaveButton}).output.split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(button.size(), 4);
    EXPECT_GE(button[0].toInt(), 0);
    EXPECT_GE(button[1].toInt(), 0);
    EXPECT_LE(button[0].toInt() + button[2].toInt(), 800);
    EXPECT_LE(button[1].toInt() + button[3].toInt(), 600);
    // Ormelin goes before its screen does.
    ormelin->kill();
    ormelin->waitForFinished(5000);
}

// The real rows under the real pointer: a hurried double click on "削除" deletes one rule, not the
// rule that moves up under the pointer, and the save keeps the others.
TEST_F(OrmelinEndToEnd, ADoubleClickOnDeleteDeletesOneRule) {
    write_data_file("Ormelin.json", R"({"rules": [
        {"id": 1, "name": "A", "active": true, "start_time": "21:00", "end_time": "22:00", "days": {}},
        {"id": 2, "name": "B", "active": true, "start_time": "21:00", "end_time": "22:00", "days": {}},
        {"id": 3, "name": "C", "active": true, "start_time": "21:00", "end_time": "22:00", "days": {}}]})");
    start_single_copy(kOrmelin);
    ASSERT_TRUE(wait_until([&] { return ormelin_shows(kSaveButton); }, 60000));
    ASSERT_EQ(atspi("Ormelin", {"press", "制限ルール設定"}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return ormelin_shows("ルール 3 削除"); }, 10000));
    const QStringList box =
        atspi("Ormelin", {"extents", "ルール 2 削除"}).output.split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(box.size(), 4);
    const QString x = QString::number(box[0].toInt() + box[2].toInt() / 2);
    const QString y = QString::number(box[1].toInt() + box[3].toInt() / 2);
    ASSERT_EQ(run("xdotool", {"mousemove", "--sync", x, y}).exit_code, 0);
    ASSERT_EQ(run("xdotool", {"click", "--repeat", "2", "--delay", "80", "1"}).exit_code, 0);

    ASSERT_TRUE(wait_until([&] { return !ormelin_shows("ルール 3 削除"); }, 10000));
    EXPECT_TRUE(ormelin_shows("ルール 2 削除"));
    ASSERT_EQ(atspi("Ormelin", {"press", kSaveButton}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return ormelin_shows("✓ 設定は保存済みです"); }, 10000));
    QFile saved(data_file("Ormelin.json"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    EXPECT_TRUE(text.contains(R"("name": "A")")) << text.constData();
    EXPECT_FALSE(text.contains(R"("name": "B")")) << text.constData();
    EXPECT_TRUE(text.contains(R"("name": "C")")) << text.constData();
}

TEST_F(OrmelinEndToEnd, SaveStartsKivoWhichTakesTheResumeRequestAndEnforcesTheRule) {
    write_data_file("Ormelin.json", kAllDayRule);
    start_single_copy(kOrmelin);
    ASSERT_TRUE(wait_until([&] { return ormelin_shows(kSaveButton); }, 60000));
    ASSERT_TRUE(programs_of_this_test("Kivo").isEmpty());

    ASSERT_EQ(atspi("Ormelin", {"press", kSaveButton}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return !programs_of_this_test("Kivo").isEmpty(); }, 10000))
        << "Ormelin did not start Kivo";
    // The Kivo beside Ormelin, also when Ormelin was started through a link (/usr/bin/ormelin).
    const QString kivo = QFileInfo(kOrmelin).canonicalPath() + "/Kivo";
    for (const qint64 pid : programs_of_this_test("Kivo")) {
        EXPECT_EQ(QFile::symLinkTarget(QString("/proc/%1/exe").arg(pid)), kivo);
    }
    // Kivo's first check takes up the resume request and finds the rule in force.
    EXPECT_TRUE(wait_until([&] { return !windows(kCountdownTitle).isEmpty(); }, 15000));
    EXPECT_TRUE(
        wait_until([&] { return !QFile::exists(data_file("kivo_resume_now.flag")); }, 10000));
    EXPECT_TRUE(ormelin_shows("✓ 設定は保存済みです"));
}

// With "ログイン時に監視を開始" ticked, a save registers the Kivo beside Ormelin for log-in, and
// names it as the file the desktop looks for first, so that an entry left behind by a removed
// Kivo is skipped.
TEST_F(OrmelinEndToEnd, ASaveWithLogInStartTickedRegistersThisKivoForTheDesktop) {
    const QString entry = data_.filePath("config/autostart/KivoApp.desktop");
    start_single_copy(kOrmelin);
    ASSERT_TRUE(wait_until([&] { return ormelin_shows(kSaveButton); }, 60000));
    // A real click, as a parent ticks it: pressed through the accessibility bus, the box stays
    // as it was.
    const QStringList box = atspi("Ormelin", {"extents", "ログイン時に監視を開始"})
                                .output.split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(box.size(), 4);
    const QString x = QString::number(box[0].toInt() + 8);
    const QString y = QString::number(box[1].toInt() + box[3].toInt() / 2);
    ASSERT_EQ(run("xdotool", {"mousemove", "--sync", x, y}).exit_code, 0);
    ASSERT_EQ(run("xdotool", {"click", "1"}).exit_code, 0);
    ASSERT_EQ(atspi("Ormelin", {"press", kSaveButton}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return QFile::exists(entry); }, 10000)) << entry.toStdString();

    const QString kivo = QFileInfo(kOrmelin).canonicalPath() + "/Kivo";
    QFile entry_file(entry);
    ASSERT_TRUE(entry_file.open(QIODevice::ReadOnly)) << entry.toStdString();
    const QStringList lines = QString::fromUtf8(entry_file.readAll()).split('\n');
    EXPECT_TRUE(lines.contains("Exec=\"" + kivo + "\"")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("TryExec=" + kivo)) << lines.join('\n').toStdString();
    // The package test keeps the entry to look at it again once the package is purged.
    if (qEnvironmentVariableIsSet("ORMELIN_KEEP_AUTOSTART_ENTRY")) {
        const QString kept = qEnvironmentVariable("ORMELIN_KEEP_AUTOSTART_ENTRY");
        QFile::remove(kept);
        EXPECT_TRUE(QFile::copy(entry, kept)) << kept.toStdString();
    }
}

TEST_F(OrmelinEndToEnd, SettingsOpenedFromKivoSkipThePasswordAndClosingStartsKivoAgain) {
    store_password("secret");
    write_data_file("Ormelin.json", kAllDayRule);
    QProcess* kivo = start_single_copy(kKivo);
    ASSERT_TRUE(wait_until([&] { return !windows(kCountdownTitle).isEmpty(); }, 15000))
        << output_of(kivo).toStdString() << run("pgrep", {"-a", "Kivo"}).output.toStdString();

    ASSERT_EQ(atspi("Kivo", {"press", "管理者メニュー"}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return !windows("^パスワード認証$").isEmpty(); }, 10000));
    run("xdotool", {"type", "--delay", "20", "secret"});
    run("xdotool", {"key", "Return"});
    ASSERT_EQ(atspi("Kivo", {"press", "設定を開く"}).exit_code, 0);

    // Ormelin opens straight into its main window: the token stood in for the password.
    ASSERT_TRUE(wait_until([&] { return !windows(kMainTitle).isEmpty(); }, 20000));
    ASSERT_TRUE(wait_until([&] { return ormelin_shows(kSaveButton); }, 60000));
    EXPECT_TRUE(windows("^パスワード認証$").isEmpty());
    EXPECT_FALSE(QFile::exists(data_file("kivo_unlock_auth.json")));

    // With the first Kivo gone, closing the unchanged settings hands control back.
    for (const qint64 pid : programs_of_this_test("Kivo")) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    ASSERT_TRUE(wait_until([&] { return programs_of_this_test("Kivo").isEmpty(); }, 5000));
    // The killed Kivo's windows may still be going away while xdotool walks the windows, which
    // can make one search come back empty: ask again for a moment.
    QStringList main_windows;
    ASSERT_TRUE(wait_until(
        [&] {
            main_windows = windows(kMainTitle);
            return main_windows.size() == 1;
        },
        5000))
        << main_windows.size() << " windows titled " << kMainTitle.toStdString();
    ASSERT_EQ(run(kCloseWindow, {main_windows.front()}).exit_code, 0);
    EXPECT_TRUE(wait_until([&] { return programs_of_this_test("Ormelin").isEmpty(); }, 10000));
    EXPECT_TRUE(wait_until([&] { return !programs_of_this_test("Kivo").isEmpty(); }, 10000))
        << "closing did not start Kivo again";
}

TEST_F(OrmelinEndToEnd, PasswordSetInTheDialogGuardsTheNextStartAndKivosMenu) {
    QProcess* ormelin = start_single_copy(kOrmelin);
    ASSERT_TRUE(wait_until([&] { return ormelin_shows(kSaveButton); }, 60000));
    ASSERT_EQ(atspi("Ormelin", {"press", "設定・変更"}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return !windows("^パスワード変更・解除$").isEmpty(); }, 10000));
    // Typed as a user types: the focus starts in the first entry.
    run("xdotool", {"type", "--delay", "20", "secret"});
    run("xdotool", {"key", "Tab"});
    run("xdotool", {"type", "--delay", "20", "secret"});
    ASSERT_EQ(atspi("Ormelin", {"press", "設定・変更を適用"}).exit_code, 0);
    ASSERT_EQ(atspi("Ormelin", {"press", "OK"}).exit_code, 0);  // "パスワードが設定されました。"
    QFile store(data_.filePath("config/Ormelin/registry.json"));
    ASSERT_TRUE(wait_until([&] { return store.exists(); }, 5000));
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    EXPECT_TRUE(store.readAll().contains(
        QCryptographicHash::hash("secret", QCryptographicHash::Sha256).toHex()));
    ormelin->kill();
    ormelin->waitForFinished(5000);

    // The next start asks for it.
    start_single_copy(kOrmelin);
    EXPECT_TRUE(wait_until([&] { return !windows("^パスワード認証$").isEmpty(); }, 20000));
    EXPECT_TRUE(windows(kMainTitle).isEmpty());
    stop_programs_of_this_test();

    // So does Kivo's administrator menu: the same password opens it.
    write_data_file("Ormelin.json", kAllDayRule);
    QProcess* kivo = start_single_copy(kKivo);
    ASSERT_TRUE(wait_until([&] { return !windows(kCountdownTitle).isEmpty(); }, 15000))
        << output_of(kivo).toStdString() << run("pgrep", {"-a", "Kivo"}).output.toStdString();
    ASSERT_EQ(atspi("Kivo", {"press", "管理者メニュー"}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return !windows("^パスワード認証$").isEmpty(); }, 10000));
    run("xdotool", {"type", "--delay", "20", "secret"});
    run("xdotool", {"key", "Return"});
    EXPECT_EQ(atspi("Kivo", {"has", "設定を開く"}).exit_code, 0);
}

TEST_F(OrmelinEndToEnd, TestCountdownRunsTheCustomActionAtZeroAndBringsTheWindowBack) {
    const QString marker = data_.filePath("action-ran");
    write_data_file("Ormelin.json",
                    R"({"countdown_seconds": 5, "lock_action": {"action_type": "custom",
                        "custom_target": "/usr/bin/touch", "custom_arguments": ")" +
                        marker.toUtf8() + "\"}}");
    start_single_copy(kOrmelin);
    ASSERT_TRUE(wait_until([&] { return ormelin_shows(kSaveButton); }, 60000));
    ASSERT_EQ(atspi("Ormelin", {"press", "テストカウントダウン開始"}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return !windows(kCountdownTitle).isEmpty(); }, 10000));
    EXPECT_TRUE(windows(kMainTitle).isEmpty());  // hidden while counting
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_TRUE(wait_until([&] { return QFile::exists(marker); }, 15000));
    EXPECT_TRUE(wait_until([&] { return windows(kCountdownTitle).isEmpty(); }, 5000));
    EXPECT_TRUE(wait_until([&] { return !windows(kMainTitle).isEmpty(); }, 5000));
}

}  // namespace

namespace {

// The system's zone is Tokyo and Ormelin is started with TZ set to UTC, as a child may set it:
// the sidebar reads the rules in Tokyo time. A rule that began two minutes ago in Tokyo comes
// next tomorrow there; read in UTC, the same wall time would still lie ahead.
TEST_F(OrmelinEndToEnd, TheSidebarKeepsTheSystemsZoneWhateverTZSays) {
    if (QProcess::execute("unshare", {"-m", "true"}) != 0) {
        GTEST_SKIP() << "needs a mount namespace (root)";
    }
    const QDateTime tokyo = QDateTime::currentDateTimeUtc().addSecs(9 * 3600);
    if (tokyo.time() < QTime(0, 5)) {
        GTEST_SKIP() << "a rule two minutes back would lie on yesterday's date in Tokyo";
    }
    const QTime start = tokyo.time().addSecs(-120);
    write_data_file("Ormelin.json",
                    QStringLiteral(R"({"rules": [{"id": 1, "name": "朝", "active": true,
        "start_time": "%1", "end_time": "%2", "days": {"sun": true, "mon": true, "tue": true,
        "wed": true, "thu": true, "fri": true, "sat": true, "hol": true}}]})")
                        .arg(start.toString("HH:mm"), start.addSecs(60).toString("HH:mm"))
                        .toUtf8());
    extra_environment_.insert("TZ", "UTC0");
    start_program("unshare", {"-m", "--propagation", "private", "sh", "-c",
                              "mount --bind /usr/share/zoneinfo/Asia/Tokyo /etc/localtime && "
                              "exec \"$0\"",
                              kOrmelin});
    ASSERT_TRUE(wait_until([&] { return ormelin_shows(kSaveButton); }, 60000));
    const QDate tomorrow = tokyo.date().addDays(1);
    const QString expected = QStringLiteral("次の制限：%1/%2 %3")
                                 .arg(tomorrow.month())
                                 .arg(tomorrow.day())
                                 .arg(start.toString("HH:mm"));
    EXPECT_TRUE(ormelin_shows(expected)) << atspi("Ormelin", {"names"}).output.toStdString();
}

}  // namespace
