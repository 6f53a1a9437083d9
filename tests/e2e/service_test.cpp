// The real system service as root, with the real programs' end of its channel as an ordinary
// user. The test process moves into a mount namespace of its own, where empty file systems stand
// over /var/lib and /run: the service makes its store and socket there, and the machine's own
// are never touched. The programs are copied to a folder every user may enter, since the build
// may sit where other users cannot. Needs root; without it the tests skip.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "service_namespace.h"
#include "support/private_display.h"

namespace {

namespace fs = std::filesystem;
using namespace service_e2e;
using testing_support::wait_until;

const QStringList kAsUser = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};


class SystemService : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = enter_private_namespace(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(cover_var_lib_and_run());
        ASSERT_TRUE(programs_.isValid());
        ASSERT_TRUE(copy_programs(programs_.path(), {QStringLiteral(SERVICE_EXECUTABLE),
                                                     QStringLiteral(CLIENT_EXECUTABLE)}));
    }

    void TearDown() override {
        if (service_) {
            service_->terminate();
            service_->waitForFinished(10000);
        }
    }

    // Starts the service and waits until it listens; `faster` runs its clocks ten times fast,
    // or `speed` times.
    void start_service(bool faster = false, int speed = 10,
                       const QProcessEnvironment& with = QProcessEnvironment()) {
        service_ = std::make_unique<QProcess>();
        QProcessEnvironment env = faster ? faster_clocks(speed) : QProcessEnvironment();
        env.insert(with);
        ASSERT_TRUE(start_service_process(*service_, programs_.filePath("ormelin-service"), env,
                                          said_));
    }

    // Runs `program` as the unprivileged user `nobody`.
    QString as_user(const QString& program, const QStringList& arguments,
                    int* exit_code = nullptr) {
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start("setpriv", kAsUser + QStringList{program} + arguments);
        run.waitForFinished(20000);
        if (exit_code != nullptr) {
            *exit_code = run.exitCode();
        }
        return QString::fromUtf8(run.readAll());
    }

    // Whether the user can read `file`, and what it read.
    bool user_reads(const QString& file, QString* content = nullptr) {
        int code = 0;
        const QString said = as_user("/bin/cat", {file}, &code);
        if (content != nullptr) {
            *content = said;
        }
        return code == 0;
    }

    QString client_as_user(const QStringList& requests) {
        return as_user(programs_.filePath("service_client"), requests);
    }

    QTemporaryDir programs_;
    std::unique_ptr<QProcess> service_;
    QString said_;
};

mode_t mode_of(const char* path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path, &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(SystemService, TheStoreIsClosedAndEachCallerIsKnownByTheSystem) {
    ASSERT_NO_FATAL_FAILURE(start_service());
    EXPECT_EQ(mode_of(STORE), 0700u);
    EXPECT_EQ(mode_of(COPIES), 0711u);
    EXPECT_EQ(mode_of(SOCKET), 0666u);
    EXPECT_TRUE(fs::exists(fs::path(STORE) / "service.json"));

    // The user can neither look into the store nor read its file.
    int code = 0;
    as_user("/bin/ls", {STORE}, &code);
    EXPECT_NE(code, 0);
    as_user("/bin/cat", {QString(STORE) + "/service.json"}, &code);
    EXPECT_NE(code, 0);

    // Whatever the user says of itself, the service knows it as uid 65534, and refuses its
    // question about root's account; root may ask about any.
    const QStringList said =
        client_as_user({R"({"version":1,"op":"whoami"})", R"({"version":1,"op":"status"})",
                        R"({"version":1,"op":"status","account":"0"})"})
            .split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(said.size(), 4) << said.join('\n').toStdString();
    EXPECT_EQ(said[0], "privileged: yes");
    EXPECT_EQ(nlohmann::json::parse(said[1].toStdString()),
              nlohmann::json::parse(R"({"version":1,"ok":true,"account":"65534","name":"nobody",
                  "administrator":false})"));
    EXPECT_EQ(nlohmann::json::parse(said[2].toStdString())["protected"], false);
    EXPECT_EQ(nlohmann::json::parse(said[3].toStdString())["error"], "forbidden");

    RawCaller root;
    ASSERT_TRUE(root.connected());
    root.send(R"({"version":1,"op":"status","account":"65534"})"
              "\n");
    EXPECT_EQ(
        nlohmann::json::parse(root.line()),
        nlohmann::json::parse(R"({"version":1,"ok":true,"account":"65534","protected":false})"));

    // Stopped by the system, it leaves no socket behind.
    service_->terminate();
    ASSERT_TRUE(service_->waitForFinished(10000));
    EXPECT_EQ(service_->exitCode(), 0);
    EXPECT_FALSE(fs::exists(SOCKET));
}

TEST_F(SystemService, WhatAUserMadeOrPlantedBeforeItIsSetAsideUnfollowed) {
    // The user was quicker: a store folder of its own, open to it, and a link where the copies
    // go, pointing at a folder of the user's choosing.
    ASSERT_EQ(::mkdir(STORE, 0777), 0);
    ASSERT_EQ(::chown(STORE, 65534, 65534), 0);
    ASSERT_EQ(::chmod(STORE, 0777), 0);
    std::FILE* planted = std::fopen("/var/lib/ormelin/service.json", "w");
    std::fputs(R"({"version":1,"protected_accounts":[]})", planted);
    std::fclose(planted);
    ASSERT_EQ(::mkdir("/run/elsewhere", 0755), 0);
    ASSERT_EQ(::symlink("/run/elsewhere", COPIES), 0);

    ASSERT_NO_FATAL_FAILURE(start_service());
    EXPECT_EQ(mode_of(STORE), 0700u);
    EXPECT_EQ(mode_of(COPIES), 0711u);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(COPIES)));
    EXPECT_EQ(mode_of("/run/elsewhere"), 0755u) << "the link was followed";
    QStringList aside;
    for (const auto& entry : fs::directory_iterator("/var/lib")) {
        if (entry.path().filename().string().find(".set-aside-") != std::string::npos) {
            aside << QString::fromStdString(entry.path().filename().string());
        }
    }
    aside.sort();
    ASSERT_EQ(aside.size(), 2) << aside.join(' ').toStdString();
    EXPECT_TRUE(aside[0].startsWith("ormelin-accounts.set-aside-"));
    EXPECT_TRUE(aside[1].startsWith("ormelin.set-aside-"));
    EXPECT_TRUE(said_.contains("was not the system's own and was set aside"))
        << said_.toStdString();
}

TEST_F(SystemService, AStoreFileWithASecondNameIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start_service());
    service_->terminate();
    ASSERT_TRUE(service_->waitForFinished(10000));
    // A second name of the state file: whoever holds it could read or change what the service
    // keeps. The service refuses to go on with it, and says why.
    ASSERT_EQ(::link("/var/lib/ormelin/service.json", "/var/lib/second-name"), 0);
    QProcess again;
    again.setProcessChannelMode(QProcess::MergedChannels);
    again.start(programs_.filePath("ormelin-service"), {});
    ASSERT_TRUE(again.waitForFinished(10000));
    EXPECT_EQ(again.exitCode(), 1);
    EXPECT_TRUE(again.readAll().contains("more than one name"));
}

TEST_F(SystemService, CallersWhoMisbehaveGetTheirAnswerAndTheServiceStaysUp) {
    if (!QFile::exists(kLibFaketime)) {
        GTEST_SKIP() << "needs libfaketime (scripts/common.sh installs it)";
    }
    // Its clocks run ten times fast: the 30 s a line may take pass in 3 s.
    ASSERT_NO_FATAL_FAILURE(start_service(true));

    // Root's own connections are bounded like anybody's: the ninth is refused.
    {
        std::vector<std::unique_ptr<RawCaller>> crowd;
        for (int i = 0; i < 8; ++i) {
            crowd.push_back(std::make_unique<RawCaller>());
        }
        RawCaller ninth;
        EXPECT_EQ(ninth.error_of_next_line(), "busy");
    }
    // Once the service has seen them go, root gets in again.
    ASSERT_TRUE(wait_until(
        [] {
            RawCaller again;
            again.send(R"({"op":"version"})"
                       "\n");
            return again.line().find("\"ok\":true") != std::string::npos;
        },
        10000));

    RawCaller garbled;
    garbled.send("\x01\x02 not json\n");
    EXPECT_EQ(garbled.error_of_next_line(), "not_json");
    garbled.send(R"({"op":"version"})"
                 "\n");
    EXPECT_EQ(nlohmann::json::parse(garbled.line())["ok"], true) << "the connection goes on";

    RawCaller oversized;
    oversized.send(std::string(70 * 1024, 'x'));
    EXPECT_EQ(oversized.error_of_next_line(), "too_long");
    EXPECT_EQ(oversized.line(), "<closed>");

    RawCaller slow;
    slow.send(R"({"version":1,)");
    EXPECT_EQ(slow.error_of_next_line(20000), "slow");
    EXPECT_EQ(slow.line(), "<closed>");

    // A caller that asks and never reads holds nothing up.
    RawCaller deaf;
    std::string many;
    for (int i = 0; i < 20000; ++i) {
        many += R"({"op":"version"})"
                "\n";
    }
    deaf.send_what_fits(many);

    // Another user still gets in and is answered, and the service runs on.
    const QString said = client_as_user({R"({"version":1,"op":"status"})"});
    EXPECT_TRUE(said.contains(R"("protected":false)")) << said.toStdString();
    EXPECT_EQ(service_->state(), QProcess::Running);
}

TEST_F(SystemService, AClientTellsAServerThatIsNotTheSystemsOwn) {
    // The socket's folder belongs to the user here, so that a program of theirs can sit where
    // the service should: a client must see that before it sends anything secret.
    ASSERT_EQ(::mkdir("/run/ormelin", 0755), 0);
    ASSERT_EQ(::chown("/run/ormelin", 65534, 65534), 0);
    QProcess impostor;
    impostor.start("setpriv", kAsUser + QStringList{"/usr/bin/python3", "-c",
                                                    "import socket,time\n"
                                                    "s=socket.socket(socket.AF_UNIX)\n"
                                                    "s.bind('/run/ormelin/service.sock')\n"
                                                    "s.listen(4)\n"
                                                    "print('up',flush=True)\n"
                                                    "time.sleep(30)\n"});
    ASSERT_TRUE(impostor.waitForReadyRead(10000));
    const QString said = as_user(programs_.filePath("service_client"), {});
    impostor.kill();
    impostor.waitForFinished(5000);
    EXPECT_EQ(said.trimmed(), "privileged: no");
}

// ---------------------------------------------------------------------------------------------
// Protected accounts

using nlohmann::json;

constexpr uid_t kUser = 65534;  // nobody, as setpriv runs the programs
constexpr const char* kPassword = "おやのひみつ";
const json kSettings = {{"countdown_seconds", 45},
                        {"rules",
                         {{{"id", 1},
                           {"name", "夜"},
                           {"active", true},
                           {"start_time", "21:00"},
                           {"end_time", "06:00"},
                           {"days", {{"mon", true}, {"tue", true}}}}}}};
const char* const kHolidays = "国民の祝日・休日月日,国民の祝日・休日名称\r\n2027/1/1,元日\r\n";

json protect_request(const std::string& account) {
    return {{"version", 1},          {"op", "protect"},       {"account", account},
            {"settings", kSettings}, {"holidays", kHolidays}, {"password", kPassword}};
}

json unlock_request(const std::string& password) {
    return {{"version", 1}, {"op", "unlock"}, {"password", password}};
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SystemService, ARootProtectsAUserUnlocksAndSavesWithItsOwnTokenOnly) {
    ASSERT_NO_FATAL_FAILURE(start_service());
    RawCaller root;
    ASSERT_EQ(root.ask(protect_request(std::to_string(kUser)))["ok"], true);
    // Protecting is an administrator's act: the user may not, not even for itself.
    RawCaller user(kUser);
    ASSERT_TRUE(user.connected());
    EXPECT_EQ(user.ask(protect_request(std::to_string(kUser)))["error"], "forbidden");

    // The user sees its rules, and none of the password.
    const json status = user.ask({{"version", 1}, {"op", "status"}});
    EXPECT_EQ(status["protected"], true);
    EXPECT_EQ(status["settings"]["countdown_seconds"], 45);
    EXPECT_EQ(status["settings"]["rules"][0]["name"], "夜");
    EXPECT_EQ(status["holidays"], kHolidays);
    EXPECT_EQ(status.dump().find("hash"), std::string::npos);

    const json wrong = user.ask(unlock_request("ちがう"));
    EXPECT_EQ(wrong["error"], "wrong_password");
    EXPECT_EQ(wrong["wait"], 0);
    const json unlocked = user.ask(unlock_request(kPassword));
    ASSERT_EQ(unlocked["ok"], true) << unlocked.dump();
    const std::string token = unlocked["token"];
    EXPECT_EQ(token.size(), 43u);

    json changed = kSettings;
    changed["countdown_seconds"] = 60;
    const auto save = [&](const std::string& with) {
        return json{{"version", 1}, {"op", "save"}, {"token", with}, {"settings", changed}};
    };
    // The token is no good on another connection, the user's own or root's, nor made up.
    RawCaller second(kUser);
    EXPECT_EQ(second.ask(save(token))["error"], "bad_token");
    json for_root = save(token);
    for_root["account"] = std::to_string(kUser);
    EXPECT_EQ(root.ask(for_root)["error"], "bad_token");
    EXPECT_EQ(user.ask(save(std::string(43, 'A')))["error"], "bad_token");
    // A setting Ormelin could not read is refused before anything is written.
    json unreadable = save(token);
    unreadable["settings"]["rules"] = {{"id", 1}};
    EXPECT_EQ(user.ask(unreadable)["error"], "bad_request");

    ASSERT_EQ(user.ask(save(token))["ok"], true);
    EXPECT_EQ(user.ask({{"version", 1}, {"op", "status"}})["settings"]["countdown_seconds"], 60);
    const json granted =
        user.ask({{"version", 1}, {"op", "grant"}, {"token", token}, {"choice", 30}});
    ASSERT_EQ(granted["ok"], true) << granted.dump();
    EXPECT_EQ(granted["mode"], "timed");
    const json permission = user.ask({{"version", 1}, {"op", "read"}, {"what", "permission"}});
    EXPECT_EQ(permission["permission"]["until"], granted["until"]);
    const json history = user.ask({{"version", 1}, {"op", "read"}, {"what", "history"}});
    ASSERT_EQ(history["ok"], true) << history.dump();
    const json& events = history["history"]["events"];
    ASSERT_EQ(events.size(), 2u) << history.dump();
    EXPECT_EQ(events[0]["kind"], "wrong_password");
    EXPECT_EQ(events[0]["detail"], "1");
    EXPECT_EQ(events[1]["kind"], "permission");
    EXPECT_EQ(events[1]["until"], granted["until"]);

    // The store keeps the settings in the settings file's own form, and the password only as a
    // derived key; the user reads none of it.
    const std::string folder = std::string(STORE) + "/65534/";
    EXPECT_NE(file_text(folder + "Ormelin.json").find("\r\n    \"countdown_seconds\": 60,\r\n"),
              std::string::npos);
    const std::string record = file_text(folder + "password.json");
    EXPECT_NE(record.find("\"iterations\": 600000"), std::string::npos);
    EXPECT_EQ(record.find(kPassword), std::string::npos);
    EXPECT_EQ(mode_of(folder.c_str()), 0700u);
    EXPECT_FALSE(user_reads(QString::fromStdString(folder + "password.json")));
    EXPECT_FALSE(user_reads(QString::fromStdString(folder + "Ormelin.json")));

    // A new password ends the token.
    const json renewed =
        user.ask({{"version", 1}, {"op", "set_password"}, {"token", token}, {"password", "新"}});
    ASSERT_EQ(renewed["ok"], true) << renewed.dump();
    EXPECT_EQ(user.ask(save(token))["error"], "bad_token");
    EXPECT_EQ(user.ask(unlock_request(kPassword))["error"], "wrong_password");
    EXPECT_EQ(user.ask(unlock_request("新"))["ok"], true);

    // Unprotected, the account is as it was, and only root may do that too.
    EXPECT_EQ(user.ask({{"version", 1}, {"op", "unprotect"}, {"account", "65534"}})["error"],
              "forbidden");
    ASSERT_EQ(root.ask({{"version", 1}, {"op", "unprotect"}, {"account", "65534"}})["ok"], true);
    EXPECT_EQ(user.ask({{"version", 1}, {"op", "status"}})["protected"], false);
    EXPECT_EQ(user.ask(unlock_request("新"))["error"], "not_protected");
    EXPECT_FALSE(fs::exists(folder + "password.json"));
}

TEST_F(SystemService, EachProtectedAccountReadsItsOwnCopyAndNoOtherOne) {
    ASSERT_NO_FATAL_FAILURE(start_service());
    RawCaller root;
    ASSERT_EQ(root.ask(protect_request("65534"))["ok"], true);
    ASSERT_EQ(root.ask(protect_request("65533"))["ok"], true);
    const QString own = QString(COPIES) + "/65534.json";
    const QString other = QString(COPIES) + "/65533.json";

    // Root's file, 0600 but for the access list's entry (whose mask shows as the group's bits).
    struct stat info {};
    ASSERT_EQ(::stat(own.toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 0707, 0600u);
    EXPECT_GT(::getxattr(own.toUtf8().constData(), "system.posix_acl_access", nullptr, 0), 0);

    QString copy;
    ASSERT_TRUE(user_reads(own, &copy)) << copy.toStdString();
    EXPECT_FALSE(user_reads(other));
    json read = json::parse(copy.toStdString());
    EXPECT_EQ(read["protected"], true);
    EXPECT_EQ(read["settings"]["countdown_seconds"], 45);
    EXPECT_EQ(read["holidays"], kHolidays);
    EXPECT_EQ(read["usage"]["used_seconds"], 0);
    EXPECT_TRUE(read["permission"].is_null());
    EXPECT_EQ(copy.indexOf("PBKDF2"), -1);

    // Written again at every change: a grant shows its end.
    RawCaller user(kUser);
    const std::string token = user.ask(unlock_request(kPassword))["token"];
    const json granted =
        user.ask({{"version", 1}, {"op", "grant"}, {"token", token}, {"choice", "midnight"}});
    ASSERT_TRUE(user_reads(own, &copy));
    read = json::parse(copy.toStdString());
    EXPECT_EQ(read["permission"]["mode"], "until_midnight");
    EXPECT_EQ(read["permission"]["until"], granted["until"]);
    EXPECT_FALSE(user_reads(other));

    ASSERT_EQ(root.ask({{"version", 1}, {"op", "unprotect"}, {"account", "65534"}})["ok"], true);
    ASSERT_TRUE(user_reads(own, &copy));
    EXPECT_EQ(json::parse(copy.toStdString()), json::parse(R"({"version":1,"protected":false})"));
}

TEST_F(SystemService, WrongPasswordsWaitLongerEachTimeUpToFifteenMinutes) {
    if (!QFile::exists(kLibFaketime)) {
        GTEST_SKIP() << "needs libfaketime (scripts/common.sh installs it)";
    }
    // Its clocks run twenty times fast: the 930 s of waits up to the longest pass in 47 s.
    constexpr int SPEED = 20;
    ASSERT_NO_FATAL_FAILURE(start_service(true, SPEED));
    RawCaller root;
    ASSERT_EQ(root.ask(protect_request("65534"))["ok"], true);

    // Each try on a connection of its own: an idle connection is closed after 30 s, and the
    // waits belong to the account, not to a connection.
    const auto try_password = [](const std::string& password) {
        RawCaller user(kUser);
        return user.ask(unlock_request(password));
    };
    const std::int64_t waits[] = {0, 0, 0, 0, 30, 60, 120, 240, 480, 900};
    for (const std::int64_t wait : waits) {
        const json wrong = try_password("ちがう");
        ASSERT_EQ(wrong["error"], "wrong_password") << wrong.dump();
        EXPECT_EQ(wrong["wait"], wait);
        if (wait > 0) {
            // Within the wait even the right password is not looked at.
            const json early = try_password(kPassword);
            EXPECT_EQ(early["error"], "wait") << early.dump();
            EXPECT_GT(early["seconds"], 0);
            EXPECT_LE(early["seconds"], wait);
            if (wait < 900) {
                QThread::msleep(static_cast<unsigned long>(wait * 1000 / SPEED + 300));
            }
        }
    }
    // The burst is one line of the history, with its count.
    RawCaller user(kUser);
    const json history = user.ask({{"version", 1}, {"op", "read"}, {"what", "history"}});
    ASSERT_EQ(history["history"]["events"].size(), 1u) << history.dump();
    EXPECT_EQ(history["history"]["events"][0]["kind"], "wrong_password");
    EXPECT_EQ(history["history"]["events"][0]["detail"], "10");
}

TEST_F(SystemService, ATokenUnusedForTenMinutesIsRefused) {
    if (!QFile::exists(kLibFaketime)) {
        GTEST_SKIP() << "needs libfaketime (scripts/common.sh installs it)";
    }
    constexpr int SPEED = 20;
    ASSERT_NO_FATAL_FAILURE(start_service(true, SPEED));
    RawCaller root;
    ASSERT_EQ(root.ask(protect_request("65534"))["ok"], true);
    RawCaller user(kUser);
    const std::string token = user.ask(unlock_request(kPassword))["token"];
    const json save = {{"version", 1}, {"op", "save"}, {"token", token}, {"settings", kSettings}};
    ASSERT_EQ(user.ask(save)["ok"], true);
    // The connection holding the token stays open while the parent edits, silent for minutes.
    QThread::msleep(9 * 60 * 1000 / SPEED);
    ASSERT_EQ(user.ask(save)["ok"], true);
    // Then ten minutes unused.
    QThread::msleep(10 * 60 * 1000 / SPEED + 2000 / SPEED);
    const json late = user.ask(save);
    EXPECT_EQ(late["error"], "bad_token");
    EXPECT_NE(late["message"].get<std::string>().find("expired"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Kivo's reports

json report_request(const json& usage, const json& history = json()) {
    json request = {{"version", 1}, {"op", "report"}, {"usage", usage},
                    {"countdown", false}, {"locked", false}};
    if (!history.is_null()) {
        request["history"] = history;
    }
    return request;
}

// A history file's object of version 2 holding one day's news.
json news_of(const std::string& day, long long used, const json& events,
             const json& heartbeat = json()) {
    json news = {{"version", 2},
                 {"days", {{day, {{"used_seconds", used}, {"events", events}}}}}};
    if (!heartbeat.is_null()) {
        news["heartbeat"] = heartbeat;
    }
    return news;
}

json event_of(const std::string& day, const std::string& kind, const std::string& detail) {
    return {{"at", day + "T10:00:00"}, {"kind", kind}, {"detail", detail}};
}

// The service's own today, as its read of the history names it.
std::string service_today(RawCaller& caller) {
    return caller.ask({{"version", 1}, {"op", "read"}, {"what", "history"}})["day"];
}

long long stored_usage(RawCaller& caller, const std::string& day) {
    const json dates = caller.ask({{"version", 1}, {"op", "read"}, {"what", "usage"}})["dates"];
    return dates.value(day, -1LL);
}

TEST_F(SystemService, AReportsUsageOnlyGrowsAndItsNotesJoinTheKeptHistory) {
    ASSERT_NO_FATAL_FAILURE(start_service());
    RawCaller root;
    ASSERT_EQ(root.ask(protect_request(std::to_string(kUser)))["ok"], true);
    RawCaller kivo(kUser);
    const std::string today = service_today(kivo);
    ASSERT_EQ(today.size(), 10u);

    // A Kivo that missed some of the day (restarted, or counting from an old copy) says less
    // than the store holds: the day never shrinks.
    struct Step {
        long long reported;
        long long kept;
    };
    const Step steps[] = {{600, 600}, {300, 600}, {0, 600}, {900, 900}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.reported);
        ASSERT_EQ(kivo.ask(report_request({{today, step.reported}}))["ok"], true);
        EXPECT_EQ(stored_usage(kivo, today), step.kept);
    }

    // What Kivo noted arrives with its heartbeat; a later report adds its own news to the day.
    const json heartbeat = {{"at", "2026-12-14T12:05:00Z"}, {"boot", "boot-1"},
                            {"session", "session-1"}, {"ended", false},
                            {"since_boot_seconds", 8215}};
    const json reports[] = {
        report_request({{today, 900}},
                       news_of(today, 60, json::array({event_of(today, "countdown", "rule")}), heartbeat)),
        report_request({{today, 960}}, news_of(today, 60, json::array({event_of(today, "lock", "lock")}))),
    };
    for (const json& report : reports) {
        const json answer = kivo.ask(report);
        ASSERT_EQ(answer["ok"], true) << answer.dump();
    }
    EXPECT_EQ(stored_usage(kivo, today), 960);
    const json read = kivo.ask({{"version", 1}, {"op", "read"}, {"what", "history"}});
    ASSERT_EQ(read["ok"], true) << read.dump();
    EXPECT_EQ(read["history"]["used_seconds"], 120);
    const json& events = read["history"]["events"];
    ASSERT_EQ(events.size(), 2u) << read.dump();
    EXPECT_EQ(events[0]["kind"], "countdown");
    EXPECT_EQ(events[0]["detail"], "rule");
    EXPECT_EQ(events[1]["kind"], "lock");
    EXPECT_EQ(read["heartbeat"], heartbeat);
    // The user reads the kept history and usage and may add to them, but never writes the store.
    EXPECT_FALSE(user_reads(QString(STORE) + "/65534/Ormelin_history.json"));
}

TEST_F(SystemService, AReportThatClaimsWhatOnlyTheServiceRecordsIsRefusedWhole) {
    ASSERT_NO_FATAL_FAILURE(start_service());
    RawCaller root;
    ASSERT_EQ(root.ask(protect_request(std::to_string(kUser)))["ok"], true);
    RawCaller kivo(kUser);
    const std::string today = service_today(kivo);
    ASSERT_EQ(kivo.ask(report_request({{today, 100}}))["ok"], true);

    // A child's program on the channel would write a grant or clear the record of wrong
    // passwords this way; neither it nor the usage it carries is taken.
    const json forged[] = {
        event_of(today, "permission", "timed"),
        event_of(today, "wrong_password", "1"),
    };
    for (const json& event : forged) {
        SCOPED_TRACE(event.dump());
        const json answer =
            kivo.ask(report_request({{today, 5000}}, news_of(today, 5000, json::array({event}))));
        EXPECT_EQ(answer["error"], "bad_request") << answer.dump();
    }
    EXPECT_EQ(stored_usage(kivo, today), 100);
    const json read = kivo.ask({{"version", 1}, {"op", "read"}, {"what", "history"}});
    EXPECT_EQ(read["history"]["events"].size(), 0u) << read.dump();
    EXPECT_EQ(read["history"]["used_seconds"], 0) << read.dump();

    // An account that is not protected has nothing to report to.
    RawCaller stranger(65533);
    EXPECT_EQ(stranger.ask(report_request({{today, 100}}))["error"], "not_protected");
}

TEST_F(SystemService, EveryChangeOfAnAccountsRulesIsPushedToItsKivosAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start_service());
    RawCaller root;
    ASSERT_EQ(root.ask(protect_request("65534"))["ok"], true);
    ASSERT_EQ(root.ask(protect_request("65533"))["ok"], true);
    // Kivo of the account, and of another protected account, each after its first report.
    RawCaller kivo(kUser);
    RawCaller other_kivo(65533);
    ASSERT_EQ(kivo.ask(report_request(json::object()))["ok"], true);
    ASSERT_EQ(other_kivo.ask(report_request(json::object()))["ok"], true);

    RawCaller parent(kUser);
    const std::string token = parent.ask(unlock_request(kPassword))["token"];
    json changed = kSettings;
    changed["countdown_seconds"] = 20;
    struct Act {
        const char* name;
        RawCaller* by;
        json request;
    };
    const Act acts[] = {
        {"save", &parent,
         {{"version", 1}, {"op", "save"}, {"token", token}, {"settings", changed}}},
        {"grant", &parent, {{"version", 1}, {"op", "grant"}, {"token", token}, {"choice", 10}}},
        {"protect again", &root, protect_request("65534")},
        {"unprotect", &root, {{"version", 1}, {"op", "unprotect"}, {"account", "65534"}}},
    };
    for (const Act& act : acts) {
        SCOPED_TRACE(act.name);
        const json answer = act.by->ask(act.request);
        ASSERT_EQ(answer["ok"], true) << answer.dump();
        // Unasked, within a few seconds, and only on the account's own Kivo.
        const std::string pushed = kivo.line(5000);
        EXPECT_EQ(json::parse(pushed, nullptr, false),
                  json::parse(R"({"version":1,"event":"saved"})"))
            << pushed;
        EXPECT_EQ(other_kivo.line(300), "");
    }
    // Kivo's connection still answers what it asks.
    EXPECT_EQ(kivo.ask({{"version", 1}, {"op", "status"}})["protected"], false);
}

TEST_F(SystemService, KivosConnectionStaysOpenWhileItIsSilent) {
    if (!QFile::exists(kLibFaketime)) {
        GTEST_SKIP() << "needs libfaketime (scripts/common.sh installs it)";
    }
    // Its clocks run ten times fast: the 30 s a silent connection is kept pass in 3 s.
    ASSERT_NO_FATAL_FAILURE(start_service(true));
    RawCaller root;
    ASSERT_EQ(root.ask(protect_request("65534"))["ok"], true);
    RawCaller kivo(kUser);
    ASSERT_EQ(kivo.ask(report_request(json::object()))["ok"], true);
    // A connection that only asked is closed once it has been silent too long; Kivo's, silent
    // for longer, is where the next save is told, and stays.
    RawCaller asker(kUser);
    ASSERT_EQ(asker.ask({{"version", 1}, {"op", "status"}})["ok"], true);
    EXPECT_EQ(asker.error_of_next_line(20000), "slow");
    QThread::msleep(1500);
    EXPECT_EQ(kivo.ask({{"op", "version"}})["ok"], true);
}

// ---------------------------------------------------------------------------------------------
// The clocks, as the service reads them

// The service's clock is set nine hours ahead while it runs (a libfaketime offset read from a
// file at every call, the clock nobody can set left real), then the system's zone is changed:
// both reach the protected account's history, told by the service's own clocks.
TEST_F(SystemService, AClockSetAheadAndAnotherZoneAreToldByTheServicesOwnClocks) {
    const QString tokyo = "/usr/share/zoneinfo/Asia/Tokyo";
    const QString sao_paulo = "/usr/share/zoneinfo/America/Sao_Paulo";
    if (!QFile::exists(kLibFaketime) || !QFile::exists(tokyo) || !QFile::exists(sao_paulo) ||
        !QFileInfo::exists("/etc/localtime")) {
        GTEST_SKIP() << "needs libfaketime, tzdata and /etc/localtime";
    }
    // The system's zone in this namespace only: Japan's, later Brazil's.
    ASSERT_EQ(::mount(tokyo.toUtf8().constData(), "/etc/localtime", nullptr, MS_BIND, nullptr), 0);
    QTemporaryDir faked;
    const QString offset = faked.filePath("offset");
    const auto set_offset = [&](const QByteArray& text) {
        QFile file(offset + ".new");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text + "\n");
        file.close();
        ASSERT_TRUE(QFile::remove(offset) || !QFile::exists(offset));
        ASSERT_TRUE(QFile::rename(offset + ".new", offset));
    };
    set_offset("+0");
    QProcessEnvironment env;
    env.insert("LD_PRELOAD", kLibFaketime);
    env.insert("FAKETIME_TIMESTAMP_FILE", offset);
    env.insert("FAKETIME_NO_CACHE", "1");
    env.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    env.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    ASSERT_NO_FATAL_FAILURE(start_service(false, 10, env));
    RawCaller root;
    ASSERT_EQ(root.ask(protect_request(std::to_string(kUser)))["ok"], true);
    const auto saved_zone = [&] {
        return root.ask({{"version", 1}, {"op", "status"}, {"account", std::to_string(kUser)}})
            .value("zone", "?");
    };
    const std::string zone_at_protection = saved_zone();

    // The events of the account's history on the service's today and the days beside it.
    const auto events = [&] {
        const json read = {{"version", 1}, {"op", "read"}, {"what", "history"},
                           {"account", std::to_string(kUser)}};
        const json today = root.ask(read);
        std::vector<json> days{today};
        for (const char* beside : {"earlier", "later"}) {
            if (today[beside].is_string()) {
                json request = read;
                request["day"] = today[beside];
                days.push_back(root.ask(request));
            }
        }
        json all = json::array();
        for (const json& day : days) {
            for (const json& event : day["history"].value("events", json::array())) {
                all.push_back(event);
            }
        }
        return all;
    };
    const auto told = [&](const std::string& kind, const std::string& detail,
                          const std::string& outcome = "") {
        return wait_until(
            [&] {
                for (const json& event : events()) {
                    if (event.value("kind", "") == kind && event.value("detail", "") == detail &&
                        event.value("outcome", "") == outcome) {
                        return true;
                    }
                }
                return false;
            },
            40000);
    };
    // The service's first look reads the clocks; the next one, 15 s later, sees the move.
    QThread::msleep(2000);
    set_offset("+32400");
    EXPECT_TRUE(told("clock_moved", "ahead")) << events().dump() << said_.toStdString();

    ASSERT_EQ(::umount("/etc/localtime"), 0);
    ASSERT_EQ(::mount(sao_paulo.toUtf8().constData(), "/etc/localtime", nullptr, MS_BIND, nullptr),
              0);
    EXPECT_TRUE(told("zone_changed", "+09:00", "-03:00")) << events().dump() << said_.toStdString();
    // Nothing else: neither the move ahead nor a zone read anew is a change of zone.
    EXPECT_EQ(events().size(), 2u) << events().dump();
    // The rules are still read in the zone of the protection, by the service and its Kivo alike.
    EXPECT_EQ(saved_zone(), zone_at_protection);
}

}  // namespace
