// The Windows programs as a Windows family gets them: Kivo.exe, Ormelin.exe and the installer of
// the windows-gui build, run under Wine on an Xvfb display with a Wine prefix of their own. The
// password and autostart values are real values of Wine's registry; windows are found by their
// titles with xdotool. A picture of each window a test checks is kept in the build folder's
// "screenshots" folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>
#include <QtEndian>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "support/private_display.h"

namespace {

using testing_support::wait_until;

const QString kBuild = QStringLiteral(WINDOWS_GUI_DIR);
const QString kVersion = QStringLiteral(APP_VERSION_TEXT);
// The shield as the build made it into the programs' file icon.
const QString kIcon = kBuild + "/file-icon/ormelin.ico";
const QString kCountdownTitle = QStringLiteral("^制限時間到達$");
const QString kPromptTitle = QStringLiteral("^パスワード認証$");
const QString kPasswordDialogTitle = QStringLiteral("^パスワード変更・解除$");
// SHA-256 of "parent".
const QString kParentHash =
    QStringLiteral("e47125968b3b71049fbc4802d1e40a71ea1359decfabacf70b34588037d4ff0c");

QString main_title() {
    return QStringLiteral("^Ormelin（Ver %1）$").arg(QRegularExpression::escape(kVersion));
}

// The processes of the Wine prefix `prefix` running a Windows program of that file name: Wine
// gives each Windows process a Linux process whose first argument is the program's Windows path.
// Other prefixes (another test run on the machine) have programs of the same name.
std::set<int> wine_processes_of(const QString& file_name, const QString& prefix) {
    std::set<int> found;
    const std::string wanted_prefix = "WINEPREFIX=" + prefix.toStdString();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream command(entry.path() / "cmdline", std::ios::binary);
        std::string first;
        std::getline(command, first, '\0');
        if (!QString::fromStdString(first).endsWith("\\" + file_name, Qt::CaseInsensitive)) {
            continue;
        }
        std::ifstream environment(entry.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(environment, variable, '\0');) {
            if (variable == wanted_prefix) {
                found.insert(std::stoi(name));
                break;
            }
        }
    }
    return found;
}

struct Outcome {
    bool finished = false;
    int exit_code = -1;
    QString output;
};

class WindowsPrograms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"Xvfb", "xdotool", "wine", "wineserver", "winepath", "import"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                problem_ =
                    QStringLiteral("%1 is missing (scripts/common.sh installs it)").arg(tool);
                return;
            }
        }
        for (const QString& program :
             {bin("Kivo.exe"), bin("Ormelin.exe"), bin("OrmelinService.exe"),
              bin("leave_marker.exe"), bin("icon_probe.exe"), bin("channel_probe.exe"),
              bin("elevate_probe.exe"), kIcon}) {
            if (!QFile::exists(program)) {
                problem_ = program + " is missing: build the windows-gui preset first";
                return;
            }
        }
        scratch_ = new QTemporaryDir();
        xvfb_ = new QProcess();
        display_ = testing_support::start_xvfb(*xvfb_);
        if (display_.isEmpty()) {
            problem_ = "Xvfb did not start";
            return;
        }

        // The first start of Wine in a new prefix sets the prefix up, which can take a minute on
        // a busy machine; it happens here, once, with a generous wait.
        const Outcome boot = run("wineboot", {"--init"}, 300000);
        const Outcome wait = run("wineserver", {"-w"}, 300000);
        if (!boot.finished || !wait.finished) {
            problem_ = "the Wine prefix was not set up within five minutes";
            return;
        }
        // A crash ends the program with its backtrace in the output instead of a dialog that
        // would keep it open until the test gives up.
        run("wine", {"reg", "add", "HKCU\\Software\\Wine\\WineDbg", "/v", "ShowCrashDialog", "/t",
                     "REG_DWORD", "/d", "0", "/f"});
        const Outcome local = run("wine", {"cmd", "/c", "echo", "%LOCALAPPDATA%"}, 60000);
        // On a busy machine the new prefix's profile folders may come a moment after the boot
        // said it was done; the folder named is looked for a little while.
        local_app_data_ = unix_path(local.output.trimmed());
        for (int tries = 0;
             tries < 60 && (local_app_data_.isEmpty() || !QFileInfo(local_app_data_).isDir());
             ++tries) {
            QThread::msleep(500);
            local_app_data_ = unix_path(local.output.trimmed());
        }
        if (local_app_data_.isEmpty() || !QFileInfo(local_app_data_).isDir()) {
            problem_ =
                "Wine named no LOCALAPPDATA folder: " + local.output + " (" + local_app_data_ + ")";
            return;
        }
        QDir().mkpath(shots());
    }

    static void TearDownTestSuite() {
        if (scratch_ != nullptr) {
            run("wineserver", {"-k"}, 30000);
        }
        if (xvfb_ != nullptr) {
            xvfb_->terminate();
            xvfb_->waitForFinished(5000);
            delete xvfb_;
            xvfb_ = nullptr;
        }
        delete scratch_;
        scratch_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(problem_.isEmpty()) << problem_.toStdString();
        // Each test starts from an empty data folder and no password.
        ASSERT_TRUE(QDir(data_folder()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(data_folder()));
        run("wine", {"reg", "delete", "HKCU\\Software\\KivoApp", "/f"});
    }

    void TearDown() override {
        // Ends every Windows process of the prefix: the programs, a custom action, an installer.
        run("wineserver", {"-k"}, 30000);
        run("wineserver", {"-w"}, 30000);
        for (QProcess* process : started_) {
            process->waitForFinished(5000);
            delete process;
        }
    }

    static QString bin(const QString& name) { return kBuild + "/bin/" + name; }
    static QString shots() { return kBuild + "/screenshots"; }
    static QString data_folder() { return local_app_data_ + "/Ormelin"; }
    static QString prefix() { return scratch_->filePath("prefix"); }

    static QProcessEnvironment environment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("WINEPREFIX", prefix());
        env.insert("WINEDEBUG", "-all");
        // No Mono or Gecko set-up, and no menu entries written into the desktop of the machine.
        env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d");
        env.insert("DISPLAY", display_);
        env.remove("WAYLAND_DISPLAY");
        // Wine names the user's folders inside the prefix; nothing of the host's may leak in.
        env.remove("LOCALAPPDATA");
        env.remove("APPDATA");
        return env;
    }

    static Outcome run(const QString& program, const QStringList& arguments,
                       int timeout_ms = 60000) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        Outcome result;
        result.finished = process.waitForFinished(timeout_ms);
        if (!result.finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        result.exit_code = process.exitCode();
        result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
        return result;
    }

    static QString unix_path(const QString& windows_path) {
        return run("winepath", {"-u", windows_path}).output.trimmed();
    }
    static QString windows_path(const QString& unix_path) {
        return run("winepath", {"-w", unix_path}).output.trimmed();
    }

    // Starts a Windows program under Wine; it is ended with the prefix at the end of the test.
    QProcess* start(const QString& program, const QStringList& arguments = {}) {
        auto* process = new QProcess();
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start("wine", QStringList{program} + arguments);
        started_.push_back(process);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    QStringList windows(const QString& title) const {
        return run("xdotool", {"search", "--onlyvisible", "--name", title})
            .output.split('\n', Qt::SkipEmptyParts);
    }

    // Waits up to a minute: a program's first start in the prefix loads Wine's libraries. When no
    // window comes, the program's own output says why; Wine's debugger writes a crash's
    // backtrace there.
    ::testing::AssertionResult window_appears(const QString& title, QProcess* program) const {
        const bool shown = wait_until(
            [&] { return !windows(title).isEmpty() || program->state() == QProcess::NotRunning; },
            60000);
        if (shown && !windows(title).isEmpty()) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "no window titled " << title.toStdString() << "; the program "
               << (program->state() == QProcess::NotRunning
                       ? "ended with exit code " + std::to_string(program->exitCode())
                       : std::string("is still running"))
               << " and wrote:\n"
               << output_of(program);
    }

    static std::string output_of(QProcess* program) {
        while (program->waitForReadyRead(1000)) {
        }
        return program->readAll().toStdString();
    }

    // A picture of the first window titled `title`, kept under the build's "screenshots" folder.
    // The window is given a moment to paint after it is mapped.
    void picture(const QString& title, const QString& name) const {
        QThread::msleep(1500);
        const QStringList found = windows(title);
        if (!found.isEmpty()) {
            run("import", {"-window", found.first(), shots() + "/" + name + ".png"});
        }
    }

    // What Windows reads back of a program's file icon, against the shield of the build.
    static ::testing::AssertionResult carries_the_shield(const QString& program) {
        Outcome probe;
        // Once more after a moment: on a busy machine Wine has been seen to refuse to start the
        // probe right after an installer wrote the program ("error 2"); a program without the
        // shield fails both times.
        for (int tries = 0; tries < 2; ++tries) {
            probe =
                run("wine", {bin("icon_probe.exe"), windows_path(program), windows_path(kIcon)});
            if (probe.finished && probe.exit_code == 0) {
                return ::testing::AssertionSuccess();
            }
            QThread::msleep(1000);
        }
        return ::testing::AssertionFailure() << program.toStdString() << ":\n"
                                             << probe.output.toStdString();
    }

    void write_data_file(const QString& name, const QByteArray& bytes) const {
        QFile file(data_folder() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static inline QString problem_;
    static inline QTemporaryDir* scratch_ = nullptr;
    static inline QProcess* xvfb_ = nullptr;
    static inline QString display_;
    static inline QString local_app_data_;
    std::vector<QProcess*> started_;
};

// A rule in force all day, every day, and a custom action that leaves `marker`.
QByteArray rule_all_day_with_marker(int countdown, const QString& helper, const QString& marker) {
    QString settings = QStringLiteral(R"({"countdown_seconds": %1,
        "lock_action": {"action_type": "custom", "custom_target": "%2", "custom_arguments": "%3"},
        "rules": [{"id": 1, "name": "終日", "active": true, "start_time": "00:00",
                   "end_time": "24:00", "days": {"sun": true, "mon": true, "tue": true,
                   "wed": true, "thu": true, "fri": true, "sat": true, "hol": true}}]})");
    // Backslashes of the Windows paths, escaped for JSON.
    QString target = helper;
    QString argument = marker;
    target.replace('\\', "\\\\");
    argument.replace('\\', "\\\\");
    return settings.arg(countdown).arg(target, argument).toUtf8();
}

// The elements of an XML document by their path from the root ("Task/Settings/Enabled"), each
// with its text; the first of a path wins.
QMap<QString, QString> xml_elements(const QByteArray& document) {
    QMap<QString, QString> found;
    QXmlStreamReader reader(document);
    QStringList path;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                path.push_back(reader.name().toString());
                if (!found.contains(path.join('/'))) {
                    found.insert(path.join('/'), QString());
                }
                break;
            case QXmlStreamReader::Characters:
                if (!reader.isWhitespace() && !path.isEmpty()) {
                    found[path.join('/')] += reader.text();
                }
                break;
            case QXmlStreamReader::EndElement:
                path.pop_back();
                break;
            default:
                break;
        }
    }
    if (reader.hasError()) {
        found.insert("error", reader.errorString());
    }
    return found;
}

// The subsystem field of a Windows executable's header: 2 for a GUI program, 3 for a console one.
int pe_subsystem(const QString& program) {
    QFile file(program);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray bytes = file.read(4096);
    const auto word = [&](qsizetype at) {
        return at + 4 <= bytes.size() ? qFromLittleEndian<quint32>(bytes.constData() + at) : 0u;
    };
    const qsizetype header = static_cast<qsizetype>(word(0x3C));
    if (bytes.mid(header, 4) != QByteArray("PE\0\0", 4)) {
        return -1;
    }
    // The optional header follows the 4-byte signature and the 20-byte file header; the
    // subsystem is at its offset 68 in both the 32-bit and the 64-bit layout.
    return static_cast<int>(word(header + 24 + 68) & 0xFFFF);
}

const QString kRunKey = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

TEST_F(WindowsPrograms, KivoCountsDownARuleInForceAndRunsTheCustomActionAtZero) {
    const QString marker = data_folder() + "/marker";
    write_data_file("Ormelin.json",
                    rule_all_day_with_marker(20, windows_path(bin("leave_marker.exe")),
                                             windows_path(data_folder()) + "\\marker"));
    QProcess* kivo = start(bin("Kivo.exe"));
    ASSERT_TRUE(window_appears(kCountdownTitle, kivo));
    picture(kCountdownTitle, "kivo_countdown");
    EXPECT_FALSE(QFile::exists(marker));

    // A second copy finds the first one's guard and ends at once with exit code 0.
    const Outcome second = run("wine", {bin("Kivo.exe")}, 60000);
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(kivo->state(), QProcess::Running);
    EXPECT_EQ(windows(kCountdownTitle).size(), 1);

    EXPECT_TRUE(wait_until([&] { return QFile::exists(marker); }, 40000)) << output_of(kivo);
}

// A protected account: the service under Wine's service control manager keeps a rule in force
// all day, while the user's own settings file says there is none and a permission file runs until
// 2099. Kivo.exe takes the service's rule, counts down and runs the action at zero.
TEST_F(WindowsPrograms,
       OnAProtectedAccountKivoAndOrmelinKeepTheServicesRulesWhateverTheUsersFilesSay) {
    // Wine's server ends its services within a second of the last other Wine process.
    start("cmd");
    const QString service = windows_path(bin("OrmelinService.exe"));
    const Outcome created =
        run("wine", {"sc", "create", "OrmelinService", "binPath=", "\"" + service + "\""});
    ASSERT_EQ(created.exit_code, 0) << created.output.toStdString();
    run("wine", {"sc", "start", "OrmelinService"});
    Outcome who;
    ASSERT_TRUE(wait_until(
        [&] {
            who = run("wine", {bin("channel_probe.exe")});
            return who.exit_code == 0;
        },
        60000))
        << who.output.toStdString();
    const QStringList said = who.output.split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(said.size(), 2) << who.output.toStdString();
    const QString account =
        QJsonDocument::fromJson(said[1].toUtf8()).object()["account"].toString();
    ASSERT_FALSE(account.isEmpty()) << said[1].toStdString();

    const QString marker = data_folder() + "/marker";
    QJsonObject protect{
        {"version", 1},
        {"op", "protect"},
        {"account", account},
        {"password", "pw-of-the-parent"},
        {"settings",
         QJsonDocument::fromJson(rule_all_day_with_marker(5, windows_path(bin("leave_marker.exe")),
                                                          windows_path(data_folder()) + "\\marker"))
             .object()}};
    const Outcome protected_ = run(
        "wine", {bin("channel_probe.exe"), QJsonDocument(protect).toJson(QJsonDocument::Compact)});
    ASSERT_TRUE(protected_.output.contains("\"protected\":true"))
        << protected_.output.toStdString();

    write_data_file("Ormelin.json", R"({"countdown_seconds": 300, "rules": []})");
    write_data_file("Ormelin_admin_override.json",
                    R"({"version": 1, "mode": "timed", "until": "2099-12-31T23:59:00"})");
    QProcess* kivo = start(bin("Kivo.exe"));
    ASSERT_TRUE(window_appears(kCountdownTitle, kivo)) << output_of(kivo);
    EXPECT_TRUE(wait_until([&] { return QFile::exists(marker); }, 40000)) << output_of(kivo);
    EXPECT_FALSE(QFile::exists(data_folder() + "/Ormelin_history.json"))
        << "the service keeps the record";

    // Ormelin.exe asks the password, which the service holds, though the registry has none.
    QProcess* ormelin = start(bin("Ormelin.exe"));
    ASSERT_TRUE(window_appears(kPromptTitle, ormelin)) << output_of(ormelin);
    EXPECT_TRUE(windows(main_title()).isEmpty());

    const QJsonObject unprotect{{"version", 1}, {"op", "unprotect"}, {"account", account}};
    run("wine",
        {bin("channel_probe.exe"), QJsonDocument(unprotect).toJson(QJsonDocument::Compact)});
    run("wine", {"sc", "stop", "OrmelinService"});
    run("wine", {"sc", "delete", "OrmelinService"});
}

// Wine's LockWorkStation answers 0: at zero the lock fails, and Kivo's cover holds the
// restriction on the screen instead of countdowns that could not lock either.
TEST_F(WindowsPrograms, KivoCoversTheScreenWhereTheLockFails) {
    write_data_file("Ormelin.json", R"({"countdown_seconds": 5,
        "lock_action": {"action_type": "lock"},
        "rules": [{"id": 1, "name": "終日", "active": true, "start_time": "00:00",
                   "end_time": "24:00", "days": {"sun": true, "mon": true, "tue": true,
                   "wed": true, "thu": true, "fri": true, "sat": true, "hol": true}}]})");
    QProcess* kivo = start(bin("Kivo.exe"));
    ASSERT_TRUE(window_appears(kCountdownTitle, kivo));
    const QString cover_title = QStringLiteral("^Kivo 利用制限中$");
    ASSERT_TRUE(window_appears(cover_title, kivo)) << output_of(kivo);
    // No countdown comes back over it at the next checks.
    QThread::msleep(6000);
    EXPECT_TRUE(windows(kCountdownTitle).isEmpty());
    EXPECT_EQ(windows(cover_title).size(), 1);
    picture(cover_title, "kivo_cover");
}

// A rule that begins five minutes after Kivo.exe starts: the notice comes at once, on top,
// with its own title.
TEST_F(WindowsPrograms, KivoTellsOfARuleThatBeginsInFiveMinutes) {
    const QTime now = QTime::currentTime();
    const QTime begins = QTime(now.hour(), now.minute()).addSecs(5 * 60);
    const QString start_text = begins.toString("HH:mm");
    write_data_file("Ormelin.json", QStringLiteral(R"({"countdown_seconds": 300,
        "rules": [{"id": 1, "name": "夜", "active": true, "start_time": "%1", "end_time": "%2",
                   "days": {"sun": true, "mon": true, "tue": true, "wed": true, "thu": true,
                   "fri": true, "sat": true, "hol": true}}]})")
                                        .arg(start_text, begins.addSecs(30 * 60).toString("HH:mm"))
                                        .toUtf8());
    QProcess* kivo = start(bin("Kivo.exe"));
    ASSERT_TRUE(window_appears(QStringLiteral("^Kivo お知らせ$"), kivo));
    picture(QStringLiteral("^Kivo お知らせ$"), "kivo_notice");
    EXPECT_TRUE(windows(kCountdownTitle).isEmpty());
    // Its text, as Kivo.exe reports it ("あと5分…", or 4 on a slow start past a minute's turn).
    const QByteArray expected = ("で利用制限の時間です（" + start_text + "から）").toUtf8();
    QByteArray said;
    EXPECT_TRUE(wait_until(
        [&] {
            kivo->waitForReadyRead(100);
            said += kivo->readAll();
            return said.contains("Notice: あと") && said.contains(expected);
        },
        20000))
        << said.toStdString();

    // Its "延長をお願いする..." at the bottom right: with no password set, the administrator
    // menu in a window of its own, whose "翌日0時まで解除" (left in the second row) releases the
    // restriction until midnight, as the countdown's menu does.
    const auto click_in = [&](const QString& window, auto x, auto y) {
        const QString place = run("xdotool", {"getwindowgeometry", "--shell", window}).output;
        const auto value = [&](const QString& name) {
            const qsizetype at = place.indexOf(name + "=");
            return place.mid(at + name.size() + 1).section('\n', 0, 0).toInt();
        };
        run("xdotool", {"mousemove", QString::number(value("X") + x(value("WIDTH"))),
                        QString::number(value("Y") + y(value("HEIGHT"))), "click", "1"});
    };
    const QString notice = windows(QStringLiteral("^Kivo お知らせ$")).value(0);
    ASSERT_FALSE(notice.isEmpty());
    click_in(
        notice, [](int width) { return width - 50; }, [](int height) { return height - 25; });
    ASSERT_TRUE(window_appears(QStringLiteral("^管理者メニュー$"), kivo));
    picture(QStringLiteral("^管理者メニュー$"), "kivo_more_time");
    click_in(
        windows(QStringLiteral("^管理者メニュー$")).value(0),
        [](int width) { return width / 2 - 70; }, [](int height) { return height - 36; });
    EXPECT_TRUE(window_appears(QStringLiteral("^翌日0時まで解除しました$"), kivo));
    QFile permission(data_folder() + "/Ormelin_admin_override.json");
    EXPECT_TRUE(permission.open(QIODevice::ReadOnly));
    EXPECT_TRUE(permission.readAll().contains(R"("mode": "until_midnight")"));
}

// Kivo.exe ended from Task Manager's side (taskkill /f) and started again in the same log-in:
// its history marks the time in between as unwatched, once.
TEST_F(WindowsPrograms, KivoEndedByForceLeavesOneGapInItsHistory) {
    const QString history = data_folder() + "/Ormelin_history.json";
    const auto gaps = [&] {
        QFile file(history);
        if (!file.open(QIODevice::ReadOnly)) {
            return -1;
        }
        int count = 0;
        const QJsonObject days = QJsonDocument::fromJson(file.readAll())["days"].toObject();
        for (const QJsonValue day : days) {
            for (const QJsonValue event : day["events"].toArray()) {
                count += event["kind"].toString() == "gap" ? 1 : 0;
            }
        }
        return count;
    };
    QProcess* first = start(bin("Kivo.exe"));
    ASSERT_TRUE(wait_until([&] { return gaps() == 0; }, 60000)) << output_of(first);
    const Outcome killed = run("wine", {"taskkill", "/f", "/im", "Kivo.exe"});
    EXPECT_TRUE(killed.finished);
    ASSERT_TRUE(first->waitForFinished(30000));
    QThread::msleep(1500);
    QProcess* second = start(bin("Kivo.exe"));
    EXPECT_TRUE(wait_until([&] { return gaps() == 1; }, 60000)) << output_of(second);
    EXPECT_EQ(second->state(), QProcess::Running);
}

// KivoGuard.exe as Task Scheduler runs it, in the user's session: without the autostart value it
// starts nothing; with it and no Kivo running it starts Kivo.exe from its own folder; with Kivo
// running it starts no second one. It never has a console, nor prints anything.
TEST_F(WindowsPrograms, GuardStartsKivoOnlyWhenItShouldRun) {
    const QString guard = bin("KivoGuard.exe");
    ASSERT_TRUE(QFile::exists(guard)) << guard.toStdString();
    EXPECT_EQ(pe_subsystem(guard), 2);
    const QString history = data_folder() + "/Ormelin_history.json";

    run("wine", {"reg", "delete", kRunKey, "/v", "KivoApp", "/f"});
    const Outcome idle = run("wine", {guard});
    ASSERT_TRUE(idle.finished);
    EXPECT_EQ(idle.exit_code, 0);
    EXPECT_EQ(idle.output, QString());
    QThread::msleep(3000);
    EXPECT_TRUE(wine_processes_of("Kivo.exe", prefix()).empty());
    EXPECT_FALSE(QFile::exists(history));

    const Outcome added = run("wine", {"reg", "add", kRunKey, "/v", "KivoApp", "/t", "REG_SZ", "/d",
                                       windows_path(bin("Kivo.exe")), "/f"});
    ASSERT_EQ(added.exit_code, 0) << added.output.toStdString();
    const Outcome started = run("wine", {guard});
    ASSERT_TRUE(started.finished);
    EXPECT_EQ(started.exit_code, 0);
    EXPECT_EQ(started.output, QString());
    ASSERT_TRUE(wait_until(
        [&] {
            return wine_processes_of("Kivo.exe", prefix()).size() == 1 && QFile::exists(history);
        },
        60000));
    const std::set<int> running = wine_processes_of("Kivo.exe", prefix());

    // A second Kivo.exe would end at once, so every Kivo.exe process is looked for while the
    // guard runs and for a while after.
    QProcess again;
    again.setProcessEnvironment(environment());
    again.start("wine", {guard});
    std::set<int> seen;
    const auto look = [&] {
        const std::set<int> now = wine_processes_of("Kivo.exe", prefix());
        seen.insert(now.begin(), now.end());
    };
    ASSERT_TRUE(wait_until(
        [&] {
            look();
            return again.waitForFinished(50);
        },
        60000));
    wait_until(
        [&] {
            look();
            return false;
        },
        3000);
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_EQ(seen, running);
    run("wine", {"reg", "delete", kRunKey, "/v", "KivoApp", "/f"});
}

TEST_F(WindowsPrograms, OrmelinOpensItsMainWindowOrFirstAsksForThePassword) {
    // Without a password the main window opens at once.
    QProcess* ormelin = start(bin("Ormelin.exe"));
    ASSERT_TRUE(window_appears(main_title(), ormelin));
    picture(main_title(), "ormelin_main");
    EXPECT_TRUE(windows(kPromptTitle).isEmpty());
    run("wineserver", {"-k"}, 30000);
    run("wineserver", {"-w"}, 30000);

    // With a password hash in the registry the prompt comes first, and the main window waits.
    const Outcome added = run("wine", {"reg", "add", "HKCU\\Software\\KivoApp", "/v",
                                       "PasswordHash", "/t", "REG_SZ", "/d", kParentHash, "/f"});
    ASSERT_EQ(added.exit_code, 0) << added.output.toStdString();
    ormelin = start(bin("Ormelin.exe"));
    ASSERT_TRUE(window_appears(kPromptTitle, ormelin));
    picture(kPromptTitle, "ormelin_password_prompt");
    EXPECT_TRUE(windows(main_title()).isEmpty());
}

// Explorer shows the shield for each program of the build and for the installer: the first icon
// group of each holds every image of the build's .ico, and the shell extracts it.
TEST_F(WindowsPrograms, EveryProgramAndTheInstallerShowTheShield) {
    for (const QString& program : {bin("Kivo.exe"), bin("Ormelin.exe"), bin("KivoGuard.exe"),
                                   kBuild + "/installer/Ormelin-Setup-" + kVersion + ".exe"}) {
        EXPECT_TRUE(carries_the_shield(program));
    }
    // A program without it is told apart: the helper carries no icon.
    EXPECT_FALSE(carries_the_shield(bin("leave_marker.exe")));
}

// The key of Kivo's source in the Application event log.
const QString kEventSource =
    QStringLiteral("HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Kivo");

TEST_F(WindowsPrograms, InstallerPutsBothProgramsInPlaceAndItsUninstallerKeepsTheSettings) {
    const QString setup = kBuild + "/installer/Ormelin-Setup-" + kVersion + ".exe";
    ASSERT_TRUE(QFile::exists(setup)) << setup.toStdString();
    // Wine's server ends its services within a second of the last other Wine process: a command
    // prompt waiting for input keeps it, and the service the installer starts, running.
    start("cmd");
    const Outcome install = run("wine", {setup, "/S"}, 300000);
    ASSERT_TRUE(install.finished);
    ASSERT_EQ(install.exit_code, 0) << install.output.toStdString();

    const QString folder = unix_path("C:\\Program Files\\Ormelin");
    for (const char* file : {"Kivo.exe", "Ormelin.exe", "KivoGuard.exe", "OrmelinService.exe",
                             "OrmelinProtect.exe", "Uninstall.exe"}) {
        EXPECT_TRUE(QFile::exists(folder + "/" + file)) << file;
    }

    // The service: registered to start with Windows as LocalSystem from the installed program,
    // running, keeping its state in its store and answering on its pipe who is calling.
    const Outcome registered_service =
        run("wine", {"reg", "query", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\OrmelinService"});
    EXPECT_EQ(registered_service.exit_code, 0) << registered_service.output.toStdString();
    for (const char* value :
         {R"(ImagePath\s+REG_\w+\s+"C:\\Program Files\\Ormelin\\OrmelinService\.exe")",
          R"(Start\s+REG_DWORD\s+0x2\b)", R"(ObjectName\s+REG_SZ\s+LocalSystem)"}) {
        EXPECT_TRUE(registered_service.output.contains(
            QRegularExpression(value, QRegularExpression::CaseInsensitiveOption)))
            << value << "\n"
            << registered_service.output.toStdString();
    }
    Outcome state;
    EXPECT_TRUE(wait_until(
        [&] {
            state = run("wine", {"sc", "query", "OrmelinService"});
            return state.output.contains(QRegularExpression(R"(STATE\s+:\s+4\s+RUNNING)"));
        },
        60000))
        << state.output.toStdString();
    const QString store = unix_path("C:\\ProgramData\\Ormelin");
    EXPECT_TRUE(wait_until([&] { return QFile::exists(store + "/service.json"); }, 30000))
        << store.toStdString();
    const Outcome asked = run("wine", {bin("channel_probe.exe")});
    EXPECT_EQ(asked.exit_code, 0) << asked.output.toStdString();
    const QStringList said = asked.output.split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(said.size(), 2) << asked.output.toStdString();
    EXPECT_EQ(said[0], "privileged");
    const QJsonObject me = QJsonDocument::fromJson(said[1].toUtf8()).object();
    EXPECT_TRUE(me["ok"].toBool()) << said[1].toStdString();
    // Wine's one user, in the Administrators group, as the service read it from the caller's
    // token.
    EXPECT_TRUE(me["account"].toString().startsWith("S-1-5-21-")) << said[1].toStdString();
    EXPECT_TRUE(me["administrator"].toBool()) << said[1].toStdString();

    // Protecting through the installed helper, as Ormelin.exe does it: the account proposes, and
    // the helper started by "runas" (at once under Wine, which has no UAC) confirms the id for
    // the session's user, whose SID it checks; a SID of anyone else it refuses.
    const QString sid = me["account"].toString();
    const auto ask = [&](const QJsonObject& request) {
        const Outcome answer = run("wine", {bin("channel_probe.exe"),
                                            QJsonDocument(request).toJson(QJsonDocument::Compact)});
        const QStringList lines =
            answer.output.split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
        return QJsonDocument::fromJson(lines.value(1).toUtf8()).object();
    };
    const auto elevated = [&](const QStringList& arguments) {
        return run("wine", QStringList{bin("elevate_probe.exe"),
                                       "C:\\Program Files\\Ormelin\\OrmelinProtect.exe"} +
                               arguments)
            .output.trimmed();
    };
    const QJsonObject proposed =
        ask({{"version", 1},
             {"op", "propose"},
             {"act", "protect"},
             {"password", "pw-of-the-parent"},
             {"settings", QJsonObject{{"countdown_seconds", 45}, {"rules", QJsonArray()}}}});
    const QString id = proposed["request"].toString();
    ASSERT_EQ(id.size(), 22) << QJsonDocument(proposed).toJson().toStdString();
    EXPECT_EQ(elevated({"protect", id, "S-1-5-21-1-2-3-1001"}), "finished 2");
    EXPECT_EQ(elevated({"protect", id, sid}), "finished 0");
    const QJsonObject now_protected = ask({{"version", 1}, {"op", "status"}});
    EXPECT_TRUE(now_protected["protected"].toBool())
        << QJsonDocument(now_protected).toJson().toStdString();
    EXPECT_EQ(now_protected["settings"].toObject()["countdown_seconds"].toInt(), 45);
    const QString end =
        ask({{"version", 1}, {"op", "propose"}, {"act", "unprotect"}})["request"].toString();
    EXPECT_EQ(elevated({"unprotect", end, sid}), "finished 0");
    EXPECT_FALSE(ask({{"version", 1}, {"op", "status"}})["protected"].toBool());

    // The guard's task: the definition the installer gave schtasks, kept beside the programs.
    QFile definition(folder + "/KivoGuard.xml");
    ASSERT_TRUE(definition.open(QIODevice::ReadOnly));
    const QByteArray xml = definition.readAll();
    EXPECT_TRUE(xml.startsWith("\xFF\xFE")) << "UTF-16 with its byte-order mark";
    const QMap<QString, QString> task = xml_elements(xml);
    EXPECT_FALSE(task.contains("error")) << task.value("error").toStdString();
    EXPECT_EQ(task.value("Task/Actions/Exec/Command"),
              "\"C:\\Program Files\\Ormelin\\KivoGuard.exe\"");
    EXPECT_EQ(task.value("Task/Principals/Principal/GroupId"), "S-1-5-32-545");
    EXPECT_FALSE(task.contains("Task/Principals/Principal/UserId"));
    // Any user's log-on (a log-on trigger naming nobody), and every minute without end.
    EXPECT_TRUE(task.contains("Task/Triggers/LogonTrigger"));
    EXPECT_FALSE(task.contains("Task/Triggers/LogonTrigger/UserId"));
    EXPECT_EQ(task.value("Task/Triggers/TimeTrigger/Repetition/Interval"), "PT1M");
    EXPECT_FALSE(task.contains("Task/Triggers/TimeTrigger/Repetition/Duration"));
    EXPECT_FALSE(task.contains("Task/Triggers/TimeTrigger/EndBoundary"));
    EXPECT_EQ(task.value("Task/Settings/MultipleInstancesPolicy"), "IgnoreNew");
    EXPECT_EQ(task.value("Task/Settings/DisallowStartIfOnBatteries"), "false");
    EXPECT_EQ(task.value("Task/Settings/StopIfGoingOnBatteries"), "false");
    // Users may read and run it; only the system and administrators may change or delete it.
    EXPECT_EQ(task.value("Task/RegistrationInfo/SecurityDescriptor"),
              "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;BU)");
    // Wine's Task Scheduler registers it, keeping what it understands of it (the description
    // and the settings; Wine 8 drops triggers, principal, action and security descriptor).
    const QString registered = unix_path("C:\\windows\\system32\\tasks") + "/Ormelin KivoGuard";
    QFile stored(registered);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << registered.toStdString();
    const QMap<QString, QString> kept = xml_elements(stored.readAll());
    EXPECT_EQ(kept.value("Task/RegistrationInfo/Description"),
              task.value("Task/RegistrationInfo/Description"));
    EXPECT_EQ(kept.value("Task/Settings/MultipleInstancesPolicy"), "IgnoreNew");
    const QString menu =
        unix_path(run("wine", {"cmd", "/c", "echo", "%APPDATA%"}).output.trimmed()) +
        "/Microsoft/Windows/Start Menu/Programs";
    EXPECT_TRUE(QFile::exists(menu + "/Ormelin.lnk")) << menu.toStdString();
    EXPECT_TRUE(QFile::exists(data_folder() + "/first_launch_prompt.flag"));

    // The Start menu entry and "アプリと機能" show the shield of the installed Ormelin.exe, and
    // the uninstaller carries it too.
    const QString installed_ormelin = "C:\\Program Files\\Ormelin\\Ormelin.exe";
    const Outcome link =
        run("wine", {bin("icon_probe.exe"), "--link", windows_path(menu + "/Ormelin.lnk")});
    EXPECT_EQ(link.exit_code, 0) << link.output.toStdString();
    const QStringList link_lines =
        link.output.split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(link_lines.size(), 2) << link.output.toStdString();
    EXPECT_EQ(link_lines[0].compare(installed_ormelin, Qt::CaseInsensitive), 0)
        << link_lines[0].toStdString();
    EXPECT_EQ(link_lines[1].compare(installed_ormelin + ",0", Qt::CaseInsensitive), 0)
        << link_lines[1].toStdString();
    const Outcome display_icon =
        run("wine", {"reg", "query",
                     "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ormelin", "/v",
                     "DisplayIcon", "/reg:64"});
    EXPECT_TRUE(display_icon.output.contains(installed_ormelin))
        << display_icon.output.toStdString();
    // Kivo's source in the Application event log, whose messages the installed Kivo.exe carries.
    const Outcome source = run("wine", {"reg", "query", kEventSource, "/reg:64"});
    EXPECT_EQ(source.exit_code, 0) << source.output.toStdString();
    EXPECT_TRUE(source.output.contains(QRegularExpression(
        R"(EventMessageFile\s+REG_EXPAND_SZ\s+C:\\Program Files\\Ormelin\\Kivo\.exe)",
        QRegularExpression::CaseInsensitiveOption)))
        << source.output.toStdString();
    EXPECT_TRUE(source.output.contains(QRegularExpression(R"(TypesSupported\s+REG_DWORD\s+0x7\b)")))
        << source.output.toStdString();
    EXPECT_TRUE(carries_the_shield(folder + "/Ormelin.exe"));
    EXPECT_TRUE(carries_the_shield(folder + "/Uninstall.exe"));

    // The installed Ormelin opens with the first-launch password dialog over its main window.
    QProcess* installed = start(folder + "/Ormelin.exe");
    ASSERT_TRUE(window_appears(kPasswordDialogTitle, installed));
    EXPECT_EQ(windows(main_title()).size(), 1);
    picture(kPasswordDialogTitle, "ormelin_first_launch");
    run("wineserver", {"-k"}, 30000);
    run("wineserver", {"-w"}, 30000);

    // The uninstaller removes the programs; the parent's settings stay for a reinstall.
    write_data_file("Ormelin.json", R"({"countdown_seconds": 120})");
    // The uninstaller works from a copy of itself in the temporary folder and returns at once;
    // Wine's server ends only once that copy has done its work and ended too.
    const Outcome removal = run("wine", {folder + "/Uninstall.exe", "/S"}, 120000);
    ASSERT_TRUE(removal.finished);
    EXPECT_EQ(removal.exit_code, 0);
    ASSERT_TRUE(run("wineserver", {"-w"}, 120000).finished);
    EXPECT_FALSE(QFile::exists(folder + "/Ormelin.exe"));
    EXPECT_FALSE(QFile::exists(folder + "/Kivo.exe"));
    EXPECT_FALSE(QFile::exists(folder + "/KivoGuard.exe"));
    EXPECT_FALSE(QFile::exists(folder + "/KivoGuard.xml"));
    EXPECT_FALSE(QFile::exists(registered));
    EXPECT_FALSE(QFile::exists(menu + "/Ormelin.lnk"));
    EXPECT_NE(run("wine", {"reg", "query", kEventSource, "/reg:64"}).exit_code, 0);
    EXPECT_TRUE(QFile::exists(data_folder() + "/Ormelin.json"));
    // The service is gone from the service control manager and its program from the disk; its
    // store stays, like the settings, as a silent removal answers the uninstaller's question.
    EXPECT_FALSE(QFile::exists(folder + "/OrmelinService.exe"));
    EXPECT_FALSE(QFile::exists(folder + "/OrmelinProtect.exe"));
    const Outcome removed = run("wine", {"sc", "query", "OrmelinService"});
    EXPECT_NE(removed.exit_code, 0) << removed.output.toStdString();
    EXPECT_FALSE(removed.output.contains("RUNNING")) << removed.output.toStdString();
    EXPECT_TRUE(QFile::exists(store + "/service.json"));
}

}  // namespace
