// The cover where the PC cannot be locked: it stands after a lock that failed, holds instead of
// the countdown at every check, says why and until when, and lifts on a grant from its menu or
// when the restriction ends.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <functional>
#include <optional>
#include <string>

#include "support/kivo_harness.h"

namespace {

using core::Json;
using platform::LockStart;
using testing_support::kFridayEvening;
using testing_support::rule_from_nine;

class KivoCover : public testing_support::KivoHarness {
protected:
    // A countdown at 21:30 under a rule until 23:00, run to zero with a lock that fails.
    monitor::KivoApp& cover_after_failed_lock() {
        write_settings({{"countdown_seconds", 5},
                        {"rules", Json::array({rule_from_nine()})},
                        {"lock_action", {{"action_type", "lock"}}}});
        session_.lock_answer = {LockStart::Refused, "LockWorkStation answered 0"};
        clock_.set(kFridayEvening);
        monitor::KivoApp& kivo = start();
        EXPECT_TRUE(kivo.loop().state().is_countdown_active);
        for (int i = 0; i < 5; ++i) {
            clock_.advance_seconds(1);
            EXPECT_TRUE(timers_.fire(1000));
        }
        return kivo;
    }
};

TEST_F(KivoCover, StandsInsteadOfTheCountdownAndSaysWhyAndUntilWhen) {
    monitor::KivoApp& kivo = cover_after_failed_lock();
    ASSERT_NE(kivo.cover(), nullptr);
    EXPECT_FALSE(kivo.loop().state().is_countdown_active);
    EXPECT_EQ(kivo.cover()->reason_label()->text(), "利用制限の時間です");
    EXPECT_EQ(kivo.cover()->until_label()->text(), "23:00まで利用できません");
    EXPECT_TRUE(kivo.cover()->front()->isFullScreen());
    EXPECT_EQ(kivo.cover()->front()->windowTitle(), "Kivo 利用制限中");
    EXPECT_NE(output().find("covering the screens"), std::string::npos) << output();
    for (int i = 0; i < 3; ++i) {
        next_check_after(5);
        EXPECT_FALSE(kivo.loop().state().is_countdown_active) << "no countdown over the cover";
        EXPECT_NE(kivo.cover(), nullptr);
    }
    EXPECT_EQ(session_.count("lock"), 1u);
}

TEST_F(KivoCover, LiftsOnAGrantOrWhenTheRestrictionEnds) {
    struct Case {
        const char* name;
        std::optional<std::string> password;  // stored, and typed into the prompt
        std::function<void(monitor::KivoApp&)> act;
        bool lifted;
        std::optional<long long> permission_minutes;
    };
    constexpr long long kUntilMidnight = -1;
    const auto press_menu_button = [](size_t index) {
        return [index](monitor::KivoApp& kivo) {
            kivo.cover()->admin_button()->click();
            ASSERT_TRUE(kivo.cover()->menu_shown());
            kivo.cover()->menu_buttons().at(index)->click();
        };
    };
    // Cases without a password first: a stored password stays for the cases after.
    const Case cases[] = {
        {"6時間 without a password", std::nullopt, press_menu_button(3), true, 360},
        {"翌日0時まで解除", std::nullopt, press_menu_button(4), true, kUntilMidnight},
        {"the rule saved away", std::nullopt,
         [this](monitor::KivoApp&) {
             write_settings({{"countdown_seconds", 5},
                             {"rules", Json::array()},
                             {"lock_action", {{"action_type", "lock"}}}});
             next_check_after(5);
         },
         true, std::nullopt},
        {"10分 behind the password", "secret", press_menu_button(0), true, 10},
        {"the prompt cancelled", std::string(),
         [](monitor::KivoApp& kivo) {
             kivo.cover()->admin_button()->click();
             EXPECT_FALSE(kivo.cover()->menu_shown());
         },
         false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_.shown.clear();
        dialogs_.prompts.clear();
        dialogs_.typed_passwords.clear();
        if (c.password) {
            if (!c.password->empty()) {
                store_password(*c.password);
                dialogs_.typed_passwords.push_back(*c.password);
            } else {
                store_password("secret");  // nothing typed: the prompt is cancelled
            }
        }
        monitor::KivoApp& kivo = cover_after_failed_lock();
        ASSERT_NE(kivo.cover(), nullptr);
        const QWidget* front = kivo.cover()->front();
        const core::LocalDateTime granted_at = clock_.now();
        c.act(kivo);
        EXPECT_EQ(kivo.cover() == nullptr, c.lifted);
        if (c.password) {
            ASSERT_EQ(dialogs_.prompts.size(), 1u);
            EXPECT_EQ(dialogs_.prompts[0].parent, front) << "the prompt stands over the cover";
        } else {
            EXPECT_TRUE(dialogs_.prompts.empty());
        }
        if (c.permission_minutes) {
            ASSERT_TRUE(kivo.loop().state().admin_override_until);
            EXPECT_EQ(*kivo.loop().state().admin_override_until,
                      *c.permission_minutes == kUntilMidnight
                          ? granted_at.next_midnight()
                          : granted_at.plus_minutes(*c.permission_minutes));
            ASSERT_EQ(dialogs_.shown.size(), 1u);
            EXPECT_EQ(dialogs_.shown[0].kind, widgets::BoxKind::Information);
        }
        // Lifted, it stays lifted while nothing restricts; a countdown never comes over a
        // cover that still stands.
        next_check_after(5);
        EXPECT_EQ(kivo.cover() == nullptr, c.lifted);
        EXPECT_FALSE(kivo.loop().state().is_countdown_active);
        kivo.loop()._clear_admin_override();  // the next case starts without a permission
        kivo_.reset();
    }
}

}  // namespace
