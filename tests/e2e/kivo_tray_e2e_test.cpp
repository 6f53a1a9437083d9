// The real Kivo's icon in a real XEmbed tray (trayer) on a display of its own: the tooltip and
// the menu say the time left today, the next restriction and the temporary permission, the one
// entry that can be pressed ("時間を延長する...") grants time behind the password, a tray that
// comes late or comes back gets the one icon, and without a tray Kivo runs as quietly as ever.
// Kivo's clock is set by libfaketime; the tooltip and the menu are read through the accessibility
// bus, the icon is found and hovered and clicked with xdotool.
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "desktop_session.h"
#include "support/faketime_leftovers.h"

namespace {

using e2e::wait_until;

// Lines as one readable text, for comparisons whose failure shows both sides.
std::string text_of(const QStringList& lines) {
    return lines.join('\n').toStdString();
}

const QString kKivo = QStringLiteral(KIVO_EXECUTABLE);

// Friday 8 January 2027, 20:00: the night rule begins at 22:00, three hours of the budget are
// left, and a temporary permission runs until 21:30.
const QString kClock = QStringLiteral("@2027-01-08 20:00:00");
const QByteArray kSettings = R"({"available_time": {"enabled": true, "minutes_by_day":
  {"fri": 180}}, "rules": [{"id": 1, "name": "夜", "active": true, "start_time": "22:00",
  "end_time": "05:00", "days": {"fri": true}}]})";
const QByteArray kPermission =
    "{\r\n  \"version\": 1,\r\n  \"mode\": \"timed\",\r\n  \"until\": \"2027-01-08T21:30:00\"\r\n}";
const QStringList kLines = {"今日の残り時間：180分", "次の制限：22:00", "一時許可：21:30まで"};
const QString kExtendItem = QStringLiteral("時間を延長する...");

constexpr int kDeadlineMs = 30000;

class KivoTray : public e2e::DesktopSession {
protected:
    void SetUp() override {
        DesktopSession::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (const char* tool : {"trayer", "faketime"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                GTEST_SKIP() << "needs " << tool << " (scripts/common.sh installs it)";
            }
        }
        ASSERT_TRUE(runtime_.isValid());
        write_data_file("Ormelin.json", kSettings);
        write_data_file("Ormelin_admin_override.json", kPermission);
    }

    void TearDown() override {
        stop_tray();
        DesktopSession::TearDown();
        if (kivo_ != nullptr) {
            kivo_->waitForFinished(5000);
            delete kivo_;
        }
    }

    // Kivo at the test's clock. Any warning of Qt's ends it (QT_FATAL_WARNINGS), so a Kivo
    // still running has printed none.
    void start_kivo() {
        QProcessEnvironment env = environment();
        env.insert("QT_FATAL_WARNINGS", "1");
        // Without it Qt warns that it picks a folder of its own.
        env.insert("XDG_RUNTIME_DIR", runtime_.path());
        // libfaketime is preloaded ahead of everything; a sanitizer build must accept that.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        kivo_ = new QProcess();
        kivo_->setProcessEnvironment(env);
        kivo_->setProcessChannelMode(QProcess::MergedChannels);
        testing_support::sweep_faketime_leftovers();
        kivo_->start("faketime", {"-f", kClock, kKivo});
        ASSERT_TRUE(kivo_->waitForStarted(10000));
        ASSERT_TRUE(
            wait_until([&] { return output().contains("Kivo data folder: "); }, kDeadlineMs))
            << output().toStdString();
    }

    // A panel with an XEmbed tray, as a desktop has one, at the top right of the screen.
    void start_tray() {
        tray_ = new QProcess();
        tray_->setProcessEnvironment(environment());
        tray_->start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request",
                                "--height", "24", "--transparent", "false"});
        ASSERT_TRUE(tray_->waitForStarted(10000));
        ASSERT_TRUE(wait_until([&] { return !visible("--name", "^panel$").isEmpty(); }, 10000));
    }

    void stop_tray() {
        if (tray_ != nullptr) {
            tray_->kill();
            tray_->waitForFinished(5000);
            delete tray_;
            tray_ = nullptr;
        }
    }

    QStringList visible(const QString& how, const QString& pattern) const {
        return run("xdotool", {"search", "--onlyvisible", how, pattern})
            .output.split('\n', Qt::SkipEmptyParts);
    }

    // Kivo's visible windows; with no restriction near, only its icons in a tray.
    QStringList icons() const { return visible("--classname", "^Kivo$"); }

    bool kivo_running() const { return kivo_->state() == QProcess::Running; }

    // What Kivo printed so far (without an event loop, only a wait moves it into the buffer).
    QString output() const {
        if (kivo_->state() == QProcess::Running) {
            kivo_->waitForReadyRead(20);
        }
        all_output_ += QString::fromUtf8(kivo_->readAll());
        return all_output_;
    }

    // The mouse rests on the icon; answers the lines of the tooltip that comes up.
    QStringList tooltip_on(const QString& icon) {
        run("xdotool", {"mousemove", "0", "400"});
        const QString geometry = run("xdotool", {"getwindowgeometry", "--shell", icon}).output;
        const auto value = [&](const QString& name) {
            const qsizetype at = geometry.indexOf(name + "=");
            return geometry.mid(at + name.size() + 1).section('\n', 0, 0).toInt();
        };
        const int x = value("X") + value("WIDTH") / 2;
        const int y = value("Y") + value("HEIGHT") / 2;
        run("xdotool", {"mousemove", QString::number(x - 3), QString::number(y - 3)});
        run("xdotool", {"mousemove", QString::number(x), QString::number(y)});
        QStringList lines;
        wait_until(
            [&] {
                const QString names = atspi("Kivo", {"names"}).output;
                const qsizetype at = names.indexOf("tool tip|");
                if (at < 0) {
                    return false;
                }
                lines = names.mid(at + 9).split('\n');
                lines = lines.mid(0, kLines.size());
                return true;
            },
            kDeadlineMs);
        return lines;
    }

    // The entries of the menu that `button` opens on the icon, "text|disabled" or "text|enabled"
    // (the separator, which has no text, left out).
    QStringList menu_on(const QString& icon, const QString& button) {
        run("xdotool", {"key", "Escape"});
        run("xdotool", {"mousemove", "--window", icon, "11", "11"});
        QStringList entries = atspi("Kivo", {"menu-after", "xdotool", "click", button})
                                  .output.split('\n', Qt::SkipEmptyParts);
        entries.removeIf([](const QString& entry) { return entry.startsWith('|'); });
        return entries;
    }

    // Chooses "時間を延長する..." in the icon's menu with the keyboard, as a user may: the only
    // entry that can be chosen is the first that Down reaches.
    void choose_extend_item(const QString& icon) {
        ASSERT_TRUE(menu_on(icon, "1").contains(kExtendItem + "|enabled"));
        run("xdotool", {"key", "Down", "Return"});
    }

    bool prompt_shown() const { return !visible("--name", "^パスワード認証$").isEmpty(); }

    QProcess* kivo_ = nullptr;
    QProcess* tray_ = nullptr;
    QTemporaryDir runtime_;
    mutable QString all_output_;
};

TEST_F(KivoTray, TheIconTellsTheTimeLeftAndItsMenuOffersOnlyMoreTime) {
    start_tray();
    start_kivo();
    ASSERT_TRUE(wait_until([&] { return icons().size() == 1; }, kDeadlineMs))
        << output().toStdString();
    const QString icon = icons().front();

    EXPECT_EQ(text_of(tooltip_on(icon)), text_of(kLines));
    QStringList disabled;
    for (const QString& line : kLines) {
        disabled << line + "|disabled";
    }
    disabled << kExtendItem + "|enabled";
    // The right button, as everywhere, and the left one, which a child tries first.
    for (const QString button : {"3", "1"}) {
        SCOPED_TRACE(button.toStdString());
        EXPECT_EQ(text_of(menu_on(icon, button)), text_of(disabled));
    }
    EXPECT_TRUE(kivo_running()) << output().toStdString();
}

// The parent at the child's PC: a wrong password or キャンセル gives nothing, the right one opens
// the administrator menu, whose "1時間" grants an hour from the press, which the tray then shows.
TEST_F(KivoTray, TheMenusItemGrantsTimeOnlyAfterThePassword) {
    QFile::remove(data_file("Ormelin_admin_override.json"));
    store_password("secret");
    start_tray();
    start_kivo();
    ASSERT_TRUE(wait_until([&] { return icons().size() == 1; }, kDeadlineMs))
        << output().toStdString();
    const QString icon = icons().front();

    // A wrong password keeps the prompt open and grants nothing; Escape closes it.
    choose_extend_item(icon);
    ASSERT_TRUE(wait_until([&] { return prompt_shown(); }, kDeadlineMs)) << output().toStdString();
    run("xdotool", {"type", "--delay", "20", "wrong"});
    run("xdotool", {"key", "Return"});
    EXPECT_TRUE(wait_until(
        [&] {
            return atspi("Kivo", {"has", "パスワードが違います。"}).exit_code == 0;
        },
        kDeadlineMs));
    run("xdotool", {"key", "Escape"});
    ASSERT_TRUE(wait_until([&] { return !prompt_shown(); }, kDeadlineMs));
    // キャンセル, the second time.
    choose_extend_item(icon);
    ASSERT_TRUE(wait_until([&] { return prompt_shown(); }, kDeadlineMs));
    ASSERT_EQ(atspi("Kivo", {"press", "キャンセル"}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return !prompt_shown(); }, kDeadlineMs));
    QThread::msleep(1000);
    EXPECT_TRUE(visible("--name", "^管理者メニュー$").isEmpty());
    EXPECT_FALSE(QFile::exists(data_file("Ormelin_admin_override.json")));

    // The right password: the menu in a window of its own, and an hour from the press.
    choose_extend_item(icon);
    ASSERT_TRUE(wait_until([&] { return prompt_shown(); }, kDeadlineMs));
    run("xdotool", {"type", "--delay", "20", "secret"});
    run("xdotool", {"key", "Return"});
    ASSERT_TRUE(
        wait_until([&] { return !visible("--name", "^管理者メニュー$").isEmpty(); }, kDeadlineMs))
        << output().toStdString();
    ASSERT_EQ(atspi("Kivo", {"press", "1時間"}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return !visible("--name", "^一時利用を許可しました$").isEmpty(); },
                           kDeadlineMs));
    EXPECT_TRUE(visible("--name", "^管理者メニュー$").isEmpty());
    QFile permission(data_file("Ormelin_admin_override.json"));
    ASSERT_TRUE(permission.open(QIODevice::ReadOnly));
    const QJsonObject granted = QJsonDocument::fromJson(permission.readAll()).object();
    EXPECT_EQ(granted.value("mode").toString(), "timed");
    const QDateTime until = QDateTime::fromString(granted.value("until").toString(), Qt::ISODate);
    // Kivo's clock began at 20:00 and ran on while the test typed.
    EXPECT_GE(until, QDateTime(QDate(2027, 1, 8), QTime(21, 0)));
    EXPECT_LT(until, QDateTime(QDate(2027, 1, 8), QTime(21, 5)));
    QFile history(data_file("Ormelin_history.json"));
    ASSERT_TRUE(history.open(QIODevice::ReadOnly));
    EXPECT_TRUE(history.readAll().contains(R"("kind": "permission")"));
    ASSERT_EQ(atspi("Kivo", {"press", "OK"}).exit_code, 0);

    const QString permission_line = "一時許可：" + until.toString("HH:mm") + "まで";
    EXPECT_TRUE(wait_until(
        [&] { return menu_on(icon, "3").contains(permission_line + "|disabled"); }, kDeadlineMs))
        << text_of(menu_on(icon, "3"));
    EXPECT_TRUE(kivo_running()) << output().toStdString();
}

TEST_F(KivoTray, ATrayThatComesLateOrComesBackHoldsTheOneIcon) {
    start_kivo();
    // A check or two without a tray: no icon anywhere.
    QThread::msleep(6000);
    EXPECT_TRUE(icons().isEmpty());

    // The panel comes up after Kivo, as it may at log-in.
    start_tray();
    ASSERT_TRUE(wait_until([&] { return icons().size() == 1; }, kDeadlineMs))
        << output().toStdString();

    // It goes away (the panel restarts, say) and comes back.
    stop_tray();
    EXPECT_TRUE(wait_until([&] { return icons().isEmpty(); }, kDeadlineMs));
    start_tray();
    ASSERT_TRUE(wait_until([&] { return icons().size() == 1; }, kDeadlineMs))
        << output().toStdString();
    // Checks later, still the one icon, and it still tells.
    QThread::msleep(6000);
    ASSERT_EQ(icons().size(), 1);
    EXPECT_EQ(text_of(tooltip_on(icons().front())), text_of(kLines));
    EXPECT_TRUE(kivo_running()) << output().toStdString();
}

TEST_F(KivoTray, WithoutAnyTrayKivoRunsQuietlyWithNoIcon) {
    start_kivo();
    // Three checks' worth of time.
    QThread::msleep(15000);
    EXPECT_TRUE(kivo_running()) << output().toStdString();
    EXPECT_TRUE(icons().isEmpty());
    for (const QString& line : output().split('\n', Qt::SkipEmptyParts)) {
        EXPECT_TRUE(line.startsWith("Kivo data folder: ")) << line.toStdString();
    }
}

}  // namespace
