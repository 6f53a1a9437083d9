// The administrator's helper against the real service, both as root in a mount namespace of the
// test's own (see service_namespace.h). pkexec itself needs polkitd and an authentication agent,
// which a test machine lacks: the helper is run as pkexec runs it, as root with PKEXEC_UID set.
// The child is `nobody`, whose proposals go on the channel as that user.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <sys/mount.h>
#include <sys/stat.h>

#include "service_namespace.h"
#include "support/private_display.h"

namespace {

namespace fs = std::filesystem;
using namespace service_e2e;
using nlohmann::json;
using testing_support::wait_until;

constexpr uid_t kChild = 65534;
const json kSettings = {{"countdown_seconds", 45}, {"rules", json::array()}};
const char* const kHolidays = "国民の祝日・休日月日,国民の祝日・休日名称\r\n2027/1/1,元日\r\n";

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ProtectHelper : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = enter_private_namespace(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(cover_var_lib_and_run());
        ASSERT_TRUE(copy_programs(programs_.path(), {QStringLiteral(SERVICE_EXECUTABLE),
                                                     QStringLiteral(HELPER_EXECUTABLE)}));
    }
    void TearDown() override {
        if (service_) {
            service_->terminate();
            service_->waitForFinished(10000);
        }
    }

    // `speed`: how many times faster the service's clocks run.
    void start_service(int speed = 1) {
        service_ = std::make_unique<QProcess>();
        QString said;
        ASSERT_TRUE(start_service_process(*service_, programs_.filePath("ormelin-service"),
                                          speed > 1 ? faster_clocks(speed) : QProcessEnvironment(),
                                          said));
    }

    // The helper as pkexec starts it: as root, with PKEXEC_UID naming the user who asked
    // (nothing: unset), and the environment of the child's session, its home included.
    // `as_child` runs it as the child instead, as if the child started it by hand.
    int helper(const QStringList& arguments, std::optional<QString> pkexec_uid = "65534",
               bool as_child = false) {
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home_.path());
        env.insert("XDG_CONFIG_HOME", home_.path() + "/.config");
        env.insert("XDG_DATA_HOME", home_.path() + "/.local/share");
        env.remove("PKEXEC_UID");
        if (pkexec_uid) {
            env.insert("PKEXEC_UID", *pkexec_uid);
        }
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        const QString program = programs_.filePath("ormelin-protect");
        if (as_child) {
            run.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                             "--", program} +
                                     arguments);
        } else {
            run.start(program, arguments);
        }
        run.waitForFinished(20000);
        helper_said_ = QString::fromUtf8(run.readAll()).toStdString();
        return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
    }

    json propose(RawCaller& child, const std::string& act) {
        json request = {{"version", 1}, {"op", "propose"}, {"act", act}};
        if (act == "protect") {
            request.update(
                {{"settings", kSettings}, {"holidays", kHolidays}, {"password", "おやのひみつ"}});
        }
        return child.ask(request);
    }

    QTemporaryDir programs_;
    QTemporaryDir home_;
    std::unique_ptr<QProcess> service_;
    std::string helper_said_;
};

TEST_F(ProtectHelper, ConfirmsOnlyWhatTheAccountProposedAndNothingOfTheChildsFolder) {
    ASSERT_NO_FATAL_FAILURE(start_service());
    // The child's folder, where every file Ormelin keeps links to a secret of root's.
    for (const char* file :
         {".local/share/Ormelin/Ormelin.json", ".local/share/Ormelin/syukujitsu.csv",
          ".config/Ormelin/registry.json"}) {
        const fs::path link = fs::path(home_.path().toStdString()) / file;
        fs::create_directories(link.parent_path());
        fs::create_symlink("/etc/shadow", link);
    }
    RawCaller child(kChild);
    ASSERT_TRUE(child.connected());
    const json proposed = propose(child, "protect");
    ASSERT_EQ(proposed["ok"], true) << proposed.dump();
    EXPECT_EQ(proposed["seconds"], 300);
    const QString id = QString::fromStdString(proposed["request"].get<std::string>());
    EXPECT_EQ(id.size(), 22) << "16 random bytes";

    struct Case {
        const char* name;
        QStringList arguments;
        std::optional<QString> pkexec_uid;
        bool as_child;
        int exit;
    };
    const Case refused[] = {
        {"for another account", {"protect", id}, "65533", false, 1},
        {"started by the child itself", {"protect", id}, "65534", true, 1},
        {"not through pkexec", {"protect", id}, std::nullopt, false, 2},
        {"for root's own account", {"protect", id}, "0", false, 2},
        {"the other act", {"unprotect", id}, "65534", false, 1},
        {"an id never given", {"protect", "AAAAAAAAAAAAAAAAAAAAAA"}, "65534", false, 1},
        {"an account named on the command line", {"protect", id, "65533"}, "65534", false, 2},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(helper(c.arguments, c.pkexec_uid, c.as_child), c.exit) << helper_said_;
    }
    EXPECT_EQ(child.ask({{"version", 1}, {"op", "status"}})["protected"], false);

    ASSERT_EQ(helper({"protect", id}), 0) << helper_said_;
    const json status = child.ask({{"version", 1}, {"op", "status"}});
    EXPECT_EQ(status["protected"], true);
    EXPECT_EQ(status["settings"].value("countdown_seconds", 0), 45);
    EXPECT_EQ(status["holidays"], kHolidays);
    const std::string shadow = file_text("/etc/shadow").substr(0, 12);
    for (const auto& entry : fs::recursive_directory_iterator(STORE)) {
        if (entry.is_regular_file() && !shadow.empty()) {
            EXPECT_EQ(file_text(entry.path()).find(shadow), std::string::npos) << entry.path();
        }
    }
    EXPECT_EQ(child.ask({{"version", 1}, {"op", "unlock"}, {"password", "おやのひみつ"}})["ok"],
              true);
    // An id confirms once.
    EXPECT_EQ(helper({"protect", id}), 1) << helper_said_;

    // Ending the protection is the administrator's act too, and keeps the settings in the store
    // for a later protection; Ormelin writes them to the child's own files.
    const QString end = QString::fromStdString(propose(child, "unprotect")["request"]);
    EXPECT_EQ(helper({"unprotect", end}, "65533"), 1) << helper_said_;
    ASSERT_EQ(helper({"unprotect", end}), 0) << helper_said_;
    EXPECT_EQ(child.ask({{"version", 1}, {"op", "status"}})["protected"], false);
}

TEST_F(ProtectHelper, AProposalWaitsFiveMinutesAndANewerOneReplacesIt) {
    if (!QFile::exists(kLibFaketime)) {
        GTEST_SKIP() << "needs libfaketime (scripts/common.sh installs it)";
    }
    constexpr int SPEED = 60;
    ASSERT_NO_FATAL_FAILURE(start_service(SPEED));
    RawCaller child(kChild);
    const QString first = QString::fromStdString(propose(child, "protect")["request"]);
    ASSERT_EQ(propose(child, "protect")["ok"], true);
    EXPECT_EQ(helper({"protect", first}), 1) << "the parent gave up on it: " << helper_said_;
    const QString late = QString::fromStdString(propose(child, "protect")["request"]);
    QThread::msleep(5 * 60 * 1000 / SPEED + 2000);
    EXPECT_EQ(helper({"protect", late}), 1) << helper_said_;
    EXPECT_NE(helper_said_.find("expired"), std::string::npos) << helper_said_;
    // The silent connection has been closed meanwhile, by the service's faster clock.
    RawCaller again(kChild);
    EXPECT_EQ(again.ask({{"version", 1}, {"op", "status"}})["protected"], false);
}

}  // namespace
