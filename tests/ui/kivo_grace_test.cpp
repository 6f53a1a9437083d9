// A lock that did not happen, as Kivo tells it: the box of its own, once per run. The login grace
// and the post-lock login watch are tested on the loop alone (tests/unit/monitor_grace_test.cpp).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/kivo_harness.h"

namespace {

using core::Json;
using platform::DesktopState;
using testing_support::kFridayEvening;
using testing_support::rule_from_nine;

class KivoGrace : public testing_support::KivoHarness {};

// A lock request the system accepted but that locked nothing (Linux without a screen locker that
// answers logind): the desktop's screen saver is asked once; a session still unlocked after that
// is said once per run, and Kivo's cover holds the restriction from that check on.
TEST_F(KivoGrace, ALockThatDidNotHappenIsTriedAgainThenSaidOnce) {
    using platform::LockResult;
    using platform::LockStart;
    struct Case {
        const char* name;
        LockResult screen_saver;
        DesktopState after_asking;  // the probe at the check after the screen saver was asked
        bool locked;
    };
    const Case cases[] = {
        {"the screen saver locks", {LockStart::Started, {}}, DesktopState::Locked, true},
        {"the screen saver answers, nothing locks",
         {LockStart::Started, {}},
         DesktopState::Unlocked,
         false},
        {"no screen saver", {LockStart::Unavailable, "no service"}, DesktopState::Unlocked, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_.calls.clear();
        dialogs_.shown.clear();
        session_.screen_saver_answer = c.screen_saver;
        write_settings({{"countdown_seconds", 5},
                        {"rules", Json::array({rule_from_nine()})},
                        {"lock_action", {{"action_type", "lock"}}}});
        clock_.set(kFridayEvening);
        monitor::KivoApp& kivo = start();
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(kivo.loop().state().is_countdown_active);
            for (int i = 0; i < 5; ++i) {
                clock_.advance_seconds(1);
                ASSERT_TRUE(timers_.fire(1000));
            }
            // The lock was accepted; the loop restarted at once and found the desktop unlocked.
            ASSERT_TRUE(kivo.loop().state().waiting_for_session_unlock);
            ASSERT_FALSE(kivo.loop().state().is_countdown_active);
            session_.desktop_script = {DesktopState::Unlocked, c.after_asking};
            take_output();
            next_check_after(5);
            const bool asked = c.screen_saver.outcome == LockStart::Started;
            if (asked) {
                EXPECT_TRUE(kivo.loop().state().waiting_for_session_unlock);
                EXPECT_FALSE(kivo.loop().state().is_countdown_active);
                EXPECT_NE(output().find("Lock did not take effect: the session still reports "
                                        "itself unlocked 5.0 seconds after the lock request; "
                                        "asked the desktop's screen saver to lock.\n"),
                          std::string::npos);
                next_check_after(5);
            }
            if (c.locked) {
                EXPECT_TRUE(kivo.loop().state().waiting_for_session_unlock);
                EXPECT_TRUE(kivo.loop().state().post_lock_session_seen_locked);
                EXPECT_FALSE(kivo.loop().state().is_countdown_active);
                EXPECT_EQ(output().find("could not be locked"), std::string::npos);
                break;
            }
            // Not locked: Kivo's cover stands in for the countdown from this very check, and
            // the box waits on a timer of its own.
            EXPECT_FALSE(kivo.loop().state().waiting_for_session_unlock);
            EXPECT_FALSE(kivo.loop().state().startup_grace_until);
            EXPECT_FALSE(kivo.loop().state().is_countdown_active);
            EXPECT_NE(kivo.cover(), nullptr);
            EXPECT_NE(output().find("The session could not be locked: the session still reports "
                                    "itself unlocked "),
                      std::string::npos)
                << output();
            if (!asked) {
                EXPECT_NE(output().find("the desktop's screen saver cannot be asked (no service)"),
                          std::string::npos)
                    << output();
            }
            EXPECT_EQ(timers_.fire(0), round == 0) << "the box is shown once per run";
            ASSERT_EQ(dialogs_.shown.size(), 1u);
            EXPECT_EQ(dialogs_.shown[0].title, "エラー");
            EXPECT_EQ(dialogs_.shown[0].text, "PCロック機能は利用できません。");
            EXPECT_EQ(dialogs_.shown[0].parent, nullptr);
            // The cover holds while the restriction does; a permission lifts it, and once that
            // has run out the countdown comes again.
            next_check_after(5);
            EXPECT_FALSE(kivo.loop().state().is_countdown_active);
            ASSERT_NE(kivo.cover(), nullptr);
            kivo.loop().state().admin_override_until = clock_.now().plus_seconds(3);
            next_check_after(1);
            EXPECT_EQ(kivo.cover(), nullptr);
            next_check_after(5);
        }
        EXPECT_EQ(session_.count("screen saver"), c.locked ? 1u : 2u);
        kivo_.reset();
    }
}

}  // namespace
