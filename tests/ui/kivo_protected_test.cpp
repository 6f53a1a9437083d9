// Kivo on a protected account, with its windows (offscreen) and a service in memory: the rules
// are the service's whatever the child wrote into the data folder, the administrator menu asks
// the service for the password and has the service grant, and a service that cannot be reached
// grants nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>

#include "core/files/admin_override.h"
#include "core/files/handoff.h"
#include "core/files/history.h"
#include "support/accessible_press.h"
#include "support/fake_service.h"
#include "support/kivo_harness.h"

using core::LocalDateTime;
using testing_support::press;

namespace {

namespace fs = std::filesystem;

class KivoProtected : public testing_support::KivoHarness {
protected:
    KivoProtected() {
        service_.settings = {{"countdown_seconds", 30},
                             {"rules", core::Json::array({testing_support::rule_from_nine()})}};
        service_channel_ = service_.channel();
        place_settings_program();
    }

    // The child's own files say: no rule, a resume request, a permission until 2099, and the
    // password "pw" that the child set in the registry store.
    void forge_the_childs_files() {
        write_settings({{"rules", core::Json::array()}});
        testing_support::write_bytes(data_file(core::RESUME_MONITOR_FILE), "1");
        testing_support::write_bytes(
            data_file(core::ADMIN_OVERRIDE_FILE),
            core::admin_override_text(LocalDateTime::from_parts(2099, 12, 31, 23, 59), "timed"));
        store_password("pw");
    }

    // Presses "管理者メニュー" and then `row` in the countdown window.
    void grant_from_the_countdown(monitor::KivoApp& kivo, const QString& row) {
        ASSERT_TRUE(kivo.lock_window());
        ASSERT_TRUE(press(kivo.lock_window(), "管理者メニュー"));
        if (kivo.lock_window()) {
            press(kivo.lock_window(), row);
        }
        QApplication::processEvents();
    }

    testing_support::FakeService service_;
};

TEST_F(KivoProtected, TheServicesRuleHoldsAndOnlyTheServicesPasswordGrantsTime) {
    forge_the_childs_files();
    monitor::KivoApp& kivo = start();
    ASSERT_TRUE(kivo.lock_window()) << "the service's rule is in force: " << output();
    EXPECT_FALSE(kivo.loop().state().admin_override_until);
    EXPECT_EQ(process_guards_, 1) << "the child's programs are kept out of Kivo's process";

    // The child's own password opens nothing; the service's does.
    dialogs_.typed_passwords = {"pw", "ひみつ"};
    grant_from_the_countdown(kivo, "30分");
    ASSERT_EQ(dialogs_.prompts.size(), 1u);
    EXPECT_EQ(dialogs_.prompts[0].refusals, std::vector<QString>{"パスワードが違います。"});
    ASSERT_EQ(service_.asked("grant").size(), 1u);
    EXPECT_EQ(service_.asked("grant")[0]["choice"], 30);
    // The end is the service's, as it granted it.
    EXPECT_EQ(kivo.loop().state().admin_override_until,
              LocalDateTime::from_parts(2027, 1, 8, 22, 0));
    EXPECT_FALSE(kivo.lock_window());
    EXPECT_EQ(testing_support::read_bytes(data_file(core::ADMIN_OVERRIDE_FILE)),
              core::admin_override_text(LocalDateTime::from_parts(2099, 12, 31, 23, 59), "timed"))
        << "the child's file stays as the child left it, unread";
    EXPECT_FALSE(fs::exists(data_file(core::HISTORY_FILE))) << "the service keeps the record";
    EXPECT_FALSE(service_.asked("report").empty());
}

TEST_F(KivoProtected, TheRulesAreReadInTheZoneTheParentSetThemIn) {
    // Friday 21:30 in Japan, the system's zone here, is 12:30 in London, where the parent set the
    // evening rule: it is not in force, whatever zone the system has now.
    service_.zone = "Europe/London";
    monitor::KivoApp& kivo = start();
    EXPECT_FALSE(kivo.lock_window()) << output();
    // Nine hours on it is 21:30 in London.
    next_check_after(9 * 3600);
    EXPECT_TRUE(kivo.lock_window()) << output();
}

TEST_F(KivoProtected, AServiceThatCannotBeReachedOrCannotGrantGrantsNothing) {
    monitor::KivoApp& kivo = start();
    ASSERT_TRUE(kivo.lock_window());

    // The service stopped: the prompt says so and nothing is granted.
    service_.running = false;
    dialogs_.typed_passwords = {"ひみつ", std::nullopt};
    grant_from_the_countdown(kivo, "10分");
    ASSERT_EQ(dialogs_.prompts.size(), 1u);
    EXPECT_EQ(dialogs_.prompts[0].refusals,
              std::vector<QString>{"Ormelinサービスに接続できません"});
    EXPECT_FALSE(kivo.loop().state().admin_override_until);
    ASSERT_TRUE(kivo.lock_window());

    // Back, but the service cannot keep the grant: an error box, and still nothing.
    service_.running = true;
    service_.grants = false;
    dialogs_.typed_passwords = {"ひみつ"};
    grant_from_the_countdown(kivo, "翌日0時まで解除");
    ASSERT_FALSE(dialogs_.shown.empty());
    EXPECT_EQ(dialogs_.shown.back().kind, widgets::BoxKind::Error);
    EXPECT_EQ(dialogs_.shown.back().title, "エラー");
    EXPECT_EQ(dialogs_.shown.back().text, "Ormelinサービスが一時許可を記録できませんでした");
    EXPECT_FALSE(kivo.loop().state().admin_override_until);
    EXPECT_TRUE(kivo.lock_window());
}

TEST_F(KivoProtected, TheServicesCalendarHoldsAndNoDownloadIsOffered) {
    // The service's calendar ends with last year: an ordinary account would be asked to update.
    service_.holidays = "国民の祝日・休日月日,国民の祝日・休日名称\r\n2026/11/23,勤労感謝の日\r\n";
    // The child's file makes today a holiday, on which the rule is not ticked.
    testing_support::write_bytes(data_file("syukujitsu.csv"),
                                 "国民の祝日・休日月日,国民の祝日・休日名称\r\n2027/1/8,休み\r\n");
    monitor::KivoApp& kivo = start();
    EXPECT_TRUE(kivo.lock_window()) << "today is no holiday in the service's calendar";
    EXPECT_EQ(kivo.loop().state().holidays.size(), 1u);
    ASSERT_TRUE(timers_.fire(monitor::HOLIDAY_CHECK_DELAY_MS));
    EXPECT_TRUE(dialogs_.shown.empty()) << "no download question on a protected account";
    EXPECT_TRUE(https_.requests.empty());
}

TEST_F(KivoProtected, OpeningTheSettingsLeavesNoTokenForTheChildToUse) {
    monitor::KivoApp& kivo = start();
    dialogs_.typed_passwords = {"ひみつ"};
    grant_from_the_countdown(kivo, "設定を開く");
    ASSERT_EQ(launcher_.starts.size(), 1u) << output();
    EXPECT_TRUE(launcher_.starts[0].arguments.empty())
        << "the settings application asks the service for the password itself";
    EXPECT_FALSE(fs::exists(data_file(core::UNLOCK_AUTH_FILE)));
    EXPECT_TRUE(kivo.loop().state().snooze_until);
}

}  // namespace

namespace {

TEST_F(KivoProtected, AnOrdinaryAccountsKivoLeavesItsProcessAsItIs) {
    service_.protected_account = false;
    write_settings({{"rules", core::Json::array()}});
    start();
    next_check_after(5);
    EXPECT_EQ(process_guards_, 0);
}

}  // namespace
