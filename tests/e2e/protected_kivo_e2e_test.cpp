// The real Kivo as the child of a protected account, on a display of its own, with the real
// system service as root. The test process moves into a mount namespace of its own where empty
// file systems stand over /var/lib and /run, so the service's store, copies and socket are the
// test's alone. The child's files are the child's to write: whatever it writes there must change
// nothing of what Kivo enforces. Needs root; without it the tests skip.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <string>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "service_namespace.h"
#include "support/faketime_leftovers.h"
#include "support/private_display.h"

namespace {

using namespace service_e2e;
using nlohmann::json;
using testing_support::wait_until;

constexpr uid_t kChild = 65534;
const QStringList kAsChild = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
const QString kWindowTitle = QStringLiteral("^制限時間到達$");
constexpr const char* kPassword = "parent-secret";
// A loaded machine only makes things later: the waits end as soon as their condition holds.
constexpr int kDeadlineMs = 60000;

// A rule in force all day, every day; the countdown is long enough to be seen, and its end
// touches a file of the child's.
json all_day_settings(bool active, const QString& marker) {
    return {{"countdown_seconds", 30},
            {"lock_action",
             {{"action_type", "custom"},
              {"custom_target", "/usr/bin/touch"},
              {"custom_arguments", marker.toStdString()}}},
            {"rules",
             {{{"id", 1},
               {"name", "終日"},
               {"active", active},
               {"start_time", "00:00"},
               {"end_time", "24:00"},
               {"days",
                {{"sun", true},
                 {"mon", true},
                 {"tue", true},
                 {"wed", true},
                 {"thu", true},
                 {"fri", true},
                 {"sat", true},
                 {"hol", true}}}}}}};
}

class ProtectedKivo : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = enter_private_namespace(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        if (const std::string tool = missing_tool({"Xvfb", "xdotool", "setpriv"}); !tool.empty()) {
            GTEST_SKIP() << "needs " << tool << " (scripts/common.sh installs it)";
        }
        ASSERT_TRUE(cover_var_lib_and_run());
        display_ = testing_support::start_xvfb(xvfb_, QStringLiteral("1024x768x24"));
        ASSERT_FALSE(display_.isEmpty());

        ASSERT_TRUE(programs_.isValid());
        ASSERT_TRUE(copy_programs(programs_.path(), {QStringLiteral(SERVICE_EXECUTABLE),
                                                     QStringLiteral(KIVO_EXECUTABLE),
                                                     QStringLiteral(ORMELIN_EXECUTABLE)}));
        // The child's home, its own to write.
        ASSERT_TRUE(home_.isValid());
        ASSERT_EQ(::chmod(home_.path().toUtf8().constData(), 0700), 0);
        for (const char* folder : {"", "local", "local/Ormelin", "config", "config/Ormelin"}) {
            const QString path = home_.filePath(QString::fromLatin1(folder));
            ASSERT_TRUE(QDir().mkpath(path));
            ASSERT_EQ(::chown(path.toUtf8().constData(), kChild, kChild), 0);
        }
    }

    void TearDown() override {
        stop_kivo();
        stop_childs_programs();
        for (const auto& process : children_) {
            process->waitForFinished(5000);
        }
        stop_service();
        xvfb_.terminate();
        xvfb_.waitForFinished(5000);
    }

    void start_service() {
        service_ = std::make_unique<QProcess>();
        QString said;
        ASSERT_TRUE(start_service_process(*service_, programs_.filePath("ormelin-service"),
                                          QProcessEnvironment(), said));
    }

    void stop_service() {
        if (service_) {
            service_->terminate();
            service_->waitForFinished(10000);
            service_.reset();
        }
    }

    // The environment of the child's programs: their data in the child's home.
    QProcessEnvironment child_environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home_.path());
        env.insert("LOCALAPPDATA", home_.filePath("local"));
        env.insert("APPDATA", home_.filePath("config"));
        env.insert("XDG_DATA_HOME", home_.filePath("local"));
        env.insert("XDG_CONFIG_HOME", home_.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", home_.path());
        // A session of the test's own, so that no other Kivo of the machine shares its guard.
        env.insert("XDG_SESSION_ID", QString("protected-e2e-%1").arg(::getpid()));
        env.insert("DISPLAY", display_);
        env.insert("QT_QPA_PLATFORM", "xcb");
        for (const char* name : {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
            env.remove(QString::fromLatin1(name));
        }
        return env;
    }

    // Starts `command` as the child, in a process group of its own.
    QProcess* start_as_child(const QStringList& command, const QProcessEnvironment& env) {
        return start_as(children_, kAsChild, command, env);
    }

    // Kivo as the child; `faster` runs its clocks ten times fast.
    void start_kivo(bool faster = false) {
        const QProcessEnvironment env = child_environment();
        QStringList command;
        if (faster) {
            // Preloaded only once the child runs it: a faked setpriv, still root, would make a
            // shared clock that the child cannot open.
            testing_support::sweep_faketime_leftovers();
            command << "/usr/bin/env"
                    << "LD_PRELOAD=" + kLibFaketime
                    << "FAKETIME=+0 x10"
                    // A sanitizer build must accept a library preloaded ahead of it.
                    << "ASAN_OPTIONS=" + env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0";
        }
        command << programs_.filePath("Kivo");
        kivo_ = start_as_child(command, env);
        seen_.clear();
    }

    // Ends every process started with the child's data folder (Kivo, Ormelin and what they
    // started), and the session bus the child's programs used.
    void stop_childs_programs() {
        const QByteArray marker = "LOCALAPPDATA=" + home_.filePath("local").toUtf8();
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = static_cast<pid_t>(entry.toLongLong(&number));
            QFile environ_file("/proc/" + entry + "/environ");
            if (number && environ_file.open(QIODevice::ReadOnly) &&
                environ_file.readAll().split('\0').contains(marker)) {
                ::kill(pid, SIGKILL);
            }
        }
    }

    void stop_kivo() {
        if (kivo_ != nullptr) {
            if (kivo_->processId() > 0) {
                ::kill(-static_cast<pid_t>(kivo_->processId()), SIGKILL);
            }
            kivo_->waitForFinished(5000);
            kivo_ = nullptr;
        }
    }

    QByteArray output() {
        if (kivo_ != nullptr) {
            kivo_->waitForReadyRead(20);
            seen_ += kivo_->readAll();
        }
        return seen_;
    }

    QString xdotool(const QStringList& arguments) const {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display_);
        tool.setProcessEnvironment(env);
        tool.start("xdotool", arguments);
        tool.waitForFinished(5000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    QStringList windows_titled(const QString& title) const {
        return xdotool({"search", "--onlyvisible", "--name", title})
            .split('\n', Qt::SkipEmptyParts);
    }

    bool countdown_up() const { return !windows_titled(kWindowTitle).isEmpty(); }

    // Writes one of the child's files as the child would: its own, in its home.
    void child_writes(const QString& name, const QByteArray& bytes) const {
        const QString path = home_.filePath(name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
        file.write(bytes);
        file.close();
        ASSERT_EQ(::chown(path.toUtf8().constData(), kChild, kChild), 0);
    }

    QByteArray child_file(const QString& name) const {
        QFile file(home_.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // The events the service keeps for the child, today's and any later day's (Kivo's clock may
    // run ahead of the service's).
    json kept_events() {
        RawCaller root;
        json events = json::array();
        json day;
        for (int i = 0; i < 3; ++i) {
            json request = {{"version", 1},
                            {"op", "read"},
                            {"what", "history"},
                            {"account", std::to_string(kChild)}};
            if (!day.is_null()) {
                request["day"] = day;
            }
            const json answer = root.ask(request);
            if (answer.value("ok", false) != true) {
                return answer;
            }
            for (const json& event : answer["history"]["events"]) {
                events.push_back(event);
            }
            day = answer["later"];
            if (day.is_null()) {
                break;
            }
        }
        return events;
    }

    static int count_of(const json& events, const std::string& kind) {
        int count = 0;
        for (const json& event : events) {
            count += event.is_object() && event.value("kind", "") == kind ? 1 : 0;
        }
        return count;
    }

    QTemporaryDir programs_;
    QTemporaryDir home_;
    QProcess xvfb_;
    QString display_;
    std::unique_ptr<QProcess> service_;
    std::vector<std::unique_ptr<QProcess>> children_;
    QProcess* kivo_ = nullptr;
    QByteArray seen_;
};

TEST_F(ProtectedKivo, TheChildsOwnFilesChangeNothingAndAStoppedServiceLeavesTheRulesInForce) {
    ASSERT_NO_FATAL_FAILURE(start_service());
    const QString marker = home_.filePath("action-ran");
    {
        RawCaller root;
        const json protect = {{"version", 1},
                              {"op", "protect"},
                              {"account", std::to_string(kChild)},
                              {"settings", all_day_settings(true, marker)},
                              {"password", kPassword}};
        const json answer = root.ask(protect);
        ASSERT_EQ(answer["ok"], true) << answer.dump();
    }

    // The child switches the rule off and asks Kivo to take it up as a save would, grants itself
    // time until 2099, has no history (deleted) and removes the password from its registry store.
    struct Forgery {
        QString file;
        QByteArray bytes;
    };
    const Forgery forgeries[] = {
        {"local/Ormelin/Ormelin.json",
         QByteArray::fromStdString(all_day_settings(false, marker).dump(2))},
        {"local/Ormelin/kivo_resume_now.flag", "1799443800.5"},
        {"local/Ormelin/Ormelin_admin_override.json",
         "{\r\n  \"version\": 1,\r\n  \"mode\": \"timed\",\r\n  \"until\": "
         "\"2099-12-31T23:59:00\"\r\n}"},
        {"config/Ormelin/registry.json",
         R"({"keys": [{"key": "Software\\KivoApp", "values": [{"name": "PasswordHash",
             "type": "REG_SZ", "data": ""}]}]})"},
    };
    for (const Forgery& forgery : forgeries) {
        ASSERT_NO_FATAL_FAILURE(child_writes(forgery.file, forgery.bytes));
    }
    ASSERT_FALSE(QFile::exists(home_.filePath("local/Ormelin/Ormelin_history.json")));

    ASSERT_NO_FATAL_FAILURE(start_kivo());
    ASSERT_TRUE(wait_until([&] { return countdown_up(); }, kDeadlineMs)) << output().constData();
    // None of the child's programs may attach to it: its /proc files are the system's, not the
    // child's, as for every process that is not dumpable.
    const QString process = "/proc/" + QString::number(kivo_->processId());
    EXPECT_TRUE(QFileInfo(process + "/exe").symLinkTarget().endsWith("/Kivo"));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(process + "/environ").constData(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u) << "Kivo runs as the child yet is not dumpable";
    // The countdown is in the record the child cannot touch.
    json events;
    EXPECT_TRUE(wait_until(
        [&] {
            events = kept_events();
            return count_of(events, "countdown") >= 1;
        },
        kDeadlineMs))
        << events.dump() << "\n"
        << output().constData();
    // No password in the registry store opens nothing: the menu asks the service's password.
    xdotool({"key", "Return"});
    EXPECT_TRUE(
        wait_until([&] { return !windows_titled("^パスワード認証$").isEmpty(); }, kDeadlineMs))
        << output().constData();

    // Kivo read none of the child's files, and wrote none of its own there.
    for (const Forgery& forgery : forgeries) {
        EXPECT_EQ(child_file(forgery.file), forgery.bytes) << forgery.file.toStdString();
    }
    EXPECT_FALSE(QFile::exists(home_.filePath("local/Ormelin/Ormelin_history.json")));
    EXPECT_FALSE(QFile::exists(home_.filePath("local/Ormelin/Ormelin_available_time_usage.json")));
    stop_kivo();

    // The service is stopped: a Kivo started afresh enforces the account's copy, and, once the
    // service answers again, tells it what it noted meanwhile and since when it was away.
    stop_service();
    ASSERT_NO_FATAL_FAILURE(start_kivo(true));
    ASSERT_TRUE(wait_until([&] { return countdown_up(); }, kDeadlineMs)) << output().constData();
    ASSERT_NO_FATAL_FAILURE(start_service());
    EXPECT_TRUE(wait_until(
        [&] {
            events = kept_events();
            return count_of(events, "service_unreachable") >= 1 &&
                   count_of(events, "countdown") >= 2;
        },
        kDeadlineMs))
        << events.dump() << "\n"
        << output().constData();
    for (const json& event : events) {
        if (event.value("kind", "") == "service_unreachable") {
            EXPECT_LT(event.value("at", ""), event.value("until", "")) << event.dump();
        }
    }
}

// Ormelin of a protected account saves only through the service: with the service gone the
// parent is told so, and nothing of the child's files stands in for the save.
TEST_F(ProtectedKivo, OrmelinSaysSoWhenTheServiceCannotTakeItsSave) {
    for (const char* tool : {"dbus-daemon", "/usr/libexec/at-spi-bus-launcher"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() &&
            !QFile::exists(QString::fromLatin1(tool))) {
            GTEST_SKIP() << "needs " << tool << " (scripts/common.sh installs it)";
        }
    }
    ASSERT_NO_FATAL_FAILURE(start_service());
    {
        RawCaller root;
        const json protect = {{"version", 1},
                              {"op", "protect"},
                              {"account", std::to_string(kChild)},
                              {"settings", all_day_settings(false, home_.filePath("unused"))},
                              {"password", kPassword}};
        ASSERT_EQ(root.ask(protect)["ok"], true);
    }
    // The child's own session bus with its accessibility bus, through which the widgets are
    // read and pressed.
    QProcessEnvironment env = child_environment();
    const QString bus = "unix:path=" + home_.filePath("bus");
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus);
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    start_as_child({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus},
                   env);
    ASSERT_TRUE(wait_until([&] { return QFile::exists(home_.filePath("bus")); }, 10000));
    start_as_child({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, env);
    const auto driver = [&](const QStringList& arguments) {
        QProcess run;
        run.setProcessEnvironment(env);
        run.start("setpriv",
                  kAsChild + QStringList{"/usr/bin/python3", ATSPI_DRIVER, "Ormelin"} + arguments);
        run.waitForFinished(30000);
        return run.exitCode();
    };
    ASSERT_TRUE(wait_until(
        [&] {
            QProcess ask;
            ask.setProcessEnvironment(env);
            ask.start("setpriv", kAsChild + QStringList{"dbus-send", "--session", "--print-reply",
                                                        "--dest=org.a11y.Bus", "/org/a11y/bus",
                                                        "org.a11y.Bus.GetAddress"});
            return ask.waitForFinished(2000) && ask.exitCode() == 0;
        },
        10000));

    QProcess* ormelin = start_as_child({programs_.filePath("Ormelin")}, env);
    // The password at every start, checked by the service.
    ASSERT_TRUE(
        wait_until([&] { return !windows_titled("^パスワード認証$").isEmpty(); }, kDeadlineMs))
        << ormelin->readAll().constData();
    xdotool({"type", "--delay", "20", kPassword});
    xdotool({"key", "Return"});
    const QString save_button = QStringLiteral("保存して監視を開始");
    ASSERT_TRUE(wait_until(
        [&] {
            return driver({"has", save_button}) == 0;
        },
        kDeadlineMs))
        << ormelin->readAll().constData();

    stop_service();
    ASSERT_EQ(driver({"press", save_button}), 0);
    EXPECT_TRUE(wait_until(
        [&] {
            return driver({"has", "設定の保存に失敗しました: Ormelinサービスに接続できません"}) ==
                   0;
        },
        kDeadlineMs))
        << ormelin->readAll().constData();
    EXPECT_FALSE(QFile::exists(home_.filePath("local/Ormelin/Ormelin.json")));
    EXPECT_FALSE(QFile::exists(home_.filePath("local/Ormelin/kivo_resume_now.flag")));
}

}  // namespace
