// Ormelin on an account whose settings and password the system service holds: what the files in
// the user's folder say counts for nothing, every password is the service's to check, and a save
// goes through the service or says why it could not.
#include <filesystem>

#include "core/files/handoff.h"
#include "support/ormelin_harness.h"

namespace {

using testing_support::OrmelinHarness;
using testing_support::write_bytes;

constexpr const char* kUnreachable = "Ormelinサービスに接続できません";

class OrmelinProtectedTest : public OrmelinHarness {
protected:
    OrmelinProtectedTest() {
        service_.running = true;
        service_.protected_account = true;
        service_.settings = {{"countdown_seconds", 90}, {"rules", core::Json::array()}};
        // What the child made of the user's own files: a short countdown and no password.
        write_settings({{"countdown_seconds", 15}, {"rules", core::Json::array()}});
    }
    std::vector<std::string> refusals() const {
        std::vector<std::string> lines;
        for (const auto& prompt : dialogs_.prompts) {
            for (const QString& line : prompt.refusals) {
                lines.push_back(line.toStdString());
            }
        }
        return lines;
    }
};

TEST_F(OrmelinProtectedTest, TheServicesSettingsAndPasswordCountAndKivosHandoffGrantsNothing) {
    // A token file as Kivo's "設定を開く" leaves it: on a protected account it opens nothing.
    std::filesystem::create_directories(data_file("x").parent_path());
    write_bytes(data_file("kivo_unlock_auth.json"),
                core::unlock_token_file_text("tok", unix_clock_.unix_seconds()));
    dialogs_.typed_passwords = {"", "ちがう", "ひみつ"};
    auto& app = start({"--from-kivo-unlock", "--unlock-token", "tok"});

    EXPECT_TRUE(app.protected_account());
    ASSERT_EQ(dialogs_.prompts.size(), 1u);
    EXPECT_EQ(dialogs_.prompts[0].attempts, 3);
    EXPECT_EQ(refusals(), (std::vector<std::string>{"empty", "パスワードが違います。"}));
    EXPECT_EQ(service_.asked("unlock").size(), 2u) << "an empty password is not sent";
    ASSERT_TRUE(app.gui_built);
    EXPECT_EQ(app.settings.countdown_seconds.get(), "90");

    app.settings.countdown_seconds.set("120");
    EXPECT_TRUE(app.save_settings_and_clear_flag());
    ASSERT_EQ(service_.asked("save").size(), 1u);
    EXPECT_EQ(service_.settings.value("countdown_seconds", 0), 120);
    EXPECT_EQ(read_settings().value("countdown_seconds", 0), 15)
        << "the user's file is not the rule";
    EXPECT_FALSE(std::filesystem::exists(data_file("kivo_resume_now.flag")))
        << "the service tells Kivo of the save: no resume request in the user's folder";
}

TEST_F(OrmelinProtectedTest, AnEndedTokenAsksThePasswordAgainAndAStoppedServiceIsNamed) {
    dialogs_.typed_passwords = {"ひみつ"};
    auto& app = start();
    ASSERT_TRUE(app.gui_built);

    // Ten minutes unused, or the service restarted: the next save asks once more.
    service_.token.clear();
    dialogs_.typed_passwords = {"ひみつ"};
    app.settings.countdown_seconds.set("60");
    EXPECT_TRUE(app.save_settings_and_clear_flag());
    EXPECT_EQ(dialogs_.prompts.size(), 2u);
    EXPECT_EQ(service_.settings.value("countdown_seconds", 0), 60);

    service_.running = false;
    app.settings.countdown_seconds.set("45");
    EXPECT_FALSE(app.save_settings_and_clear_flag());
    EXPECT_EQ(box_texts().back(), std::string("エラー|設定の保存に失敗しました: ") + kUnreachable);
    EXPECT_TRUE(app.settings_changed) << "nothing typed is lost";
    EXPECT_EQ(service_.settings.value("countdown_seconds", 0), 60);

    // Back again: the old connection's token is gone, so the password comes first.
    service_.running = true;
    dialogs_.typed_passwords = {"ひみつ"};
    EXPECT_TRUE(app.save_settings_and_clear_flag());
    EXPECT_EQ(service_.settings.value("countdown_seconds", 0), 45);
}

TEST_F(OrmelinProtectedTest, AnUnprotectedAccountKeepsItsOwnFiles) {
    service_.protected_account = false;
    auto& app = start();
    EXPECT_FALSE(app.protected_account());
    EXPECT_TRUE(dialogs_.prompts.empty());
    EXPECT_EQ(app.settings.countdown_seconds.get(), "15");
    EXPECT_TRUE(app.save_settings_and_clear_flag());
    EXPECT_TRUE(service_.asked("save").empty());
}

}  // namespace
