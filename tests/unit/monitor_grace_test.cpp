// The login grace and the post-lock login watch of the check loop, driven by a settable clock and
// a scripted locked-desktop probe.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/monitor_loop_harness.h"

namespace {

using core::Json;
using core::LocalDateTime;
using platform::DesktopState;
using testing_support::kFridayEvening;
using testing_support::rule_from_eleven;
using testing_support::rule_from_nine;

class MonitorGrace : public testing_support::MonitorLoopHarness {
protected:
    static Json settings(bool grace, Json grace_seconds, Json rules) {
        return {{"login_grace_enabled", grace},
                {"login_grace_seconds", grace_seconds},
                {"rules", rules}};
    }
};

TEST_F(MonitorGrace, LengthsAreClampedWithFallbacks) {
    struct Case {
        Json value;
        long long grace;
        long long countdown;
    };
    const Case cases[] = {
        {0, 1, 5},         {-5, 1, 5},      {1000, 300, 300},  {"abc", 60, 15},
        {3, 3, 5},         {600, 300, 300}, {"x", 60, 15},     {45, 45, 45},
        {"120", 120, 120}, {2.9, 2, 5},     {nullptr, 60, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        write_settings({{"login_grace_seconds", c.value}, {"countdown_seconds", c.value}});
        core::MonitorLoop& loop = start();
        EXPECT_EQ(loop._get_login_grace_seconds(), c.grace);
        EXPECT_EQ(loop._get_countdown_seconds(), c.countdown);
    }
}

TEST_F(MonitorGrace, StartUpGraceOnlyForARestrictionAlreadyInForce) {
    struct Case {
        const char* name;
        bool grace;
        Json rules;
        bool grace_runs;
        bool countdown_at_start;
    };
    const Case cases[] = {
        {"grace on, rule in force", true, Json::array({rule_from_nine()}), true, false},
        {"grace on, rule later", true, Json::array({rule_from_eleven()}), false, false},
        {"grace off, rule in force", false, Json::array({rule_from_nine()}), false, true},
        {"grace on, nothing to monitor", true, Json::array(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_settings(settings(c.grace, 60, c.rules));
        clock_.set(kFridayEvening);
        start();
        EXPECT_EQ(state().startup_grace_until,
                  c.grace_runs ? std::optional(kFridayEvening.plus_seconds(60)) : std::nullopt);
        EXPECT_EQ(state().is_countdown_active, c.countdown_at_start);
        EXPECT_EQ(answer().countdown.has_value(), c.countdown_at_start);
    }
}

TEST_F(MonitorGrace, TheFirstCheckAtTheEndOfTheGraceOpensTheCountdown) {
    write_settings(settings(true, 60, Json::array({rule_from_nine()})));
    start();
    for (int i = 0; i < 11; ++i) {
        next_check_after(5);  // up to 55 s
        ASSERT_FALSE(state().is_countdown_active) << "at " << (i + 1) * 5 << " s";
    }
    next_check_after(5);
    EXPECT_TRUE(state().is_countdown_active);
    EXPECT_EQ(answer().countdown, "rule");
    EXPECT_FALSE(state().startup_grace_until);  // run out
}

TEST_F(MonitorGrace, ARuleThatBeginsLaterOpensItsCountdownAtOnce) {
    write_settings(settings(true, 60, Json::array({rule_from_eleven()})));
    clock_.set(LocalDateTime::from_parts(2027, 1, 8, 22, 50));
    start();
    clock_.set(LocalDateTime::from_parts(2027, 1, 8, 22, 59, 58));
    state().last_check_time = clock_.now();
    next_check_after(5);
    EXPECT_TRUE(state().is_countdown_active);
}

TEST_F(MonitorGrace, SwitchingTheGraceOffEndsIt) {
    write_settings(settings(true, 1000, Json::array({rule_from_nine()})));
    start();
    EXPECT_EQ(state().startup_grace_until, kFridayEvening.plus_seconds(300));
    next_check_after(5);
    EXPECT_FALSE(state().is_countdown_active);
    write_settings(settings(false, 1000, Json::array({rule_from_nine()})));
    next_check_after(5);
    EXPECT_TRUE(state().is_countdown_active);
    EXPECT_FALSE(state().startup_grace_until);
}

// Every transition of the watch, each with the three answers the log-in can get: a grace (on,
// restriction in force), none (on, no restriction), none (off).
TEST_F(MonitorGrace, PostLockLoginWatchStateTable) {
    struct Step {
        double at;  // seconds after the lock
        DesktopState probe;
        bool ends;  // the watch ends at this step (log-in or time-out)
        bool seen;  // the lock has been seen after this step
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    constexpr auto L = DesktopState::Locked;
    constexpr auto U = DesktopState::Unlocked;
    constexpr auto X = DesktopState::Undetermined;
    const Case cases[] = {
        {"lock seen, then log-in",
         {{0.02, U, false, false},
          {5, L, false, true},
          {60, L, false, true},
          {600, U, true, false}}},
        {"unlocked just before and at the transition time",
         {{0.02, U, false, false}, {2.9, U, false, false}, {3.0, U, true, false}}},
        {"lock never took effect", {{5, U, true, false}}},
        {"undetermined until the time-out",
         {{0.02, X, false, false}, {299.9, X, false, false}, {300, X, true, false}}},
        {"lock seen, then undetermined until the time-out",
         {{1, L, false, true},
          {100, X, false, true},
          {299, X, false, true},
          {301, X, true, false}}},
        {"undetermined, then locked, then log-in",
         {{1, X, false, false}, {10, L, false, true}, {11, U, true, false}}},
        // The clock went back behind the lock: the watch counts from the new time.
        {"clock set back", {{-600, U, false, false}, {-597, U, true, false}}},
    };
    struct Variant {
        const char* name;
        bool grace;
        Json rules;
    };
    const Variant variants[] = {
        {"grace, restriction", true, Json::array({rule_from_nine()})},
        {"grace, no restriction", true, Json::array({rule_from_eleven()})},
        {"no grace, restriction", false, Json::array({rule_from_nine()})},
    };
    for (const Variant& v : variants) {
        write_settings(settings(v.grace, 45, v.rules));
        const bool grace_at_login = v.grace && v.rules[0]["id"] == 1;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(v.name) + " / " + c.name);
            clock_.set(kFridayEvening);
            core::MonitorLoop& loop = start();
            const LocalDateTime lock_time = kFridayEvening.plus_seconds(10);
            loop._begin_post_lock_login_watch(lock_time);
            EXPECT_FALSE(state().startup_grace_until);
            for (const Step& step : c.steps) {
                SCOPED_TRACE(step.at);
                clock_.set(lock_time.plus_seconds(step.at));
                session_.desktop_script = {step.probe};
                const bool deferred = loop._defer_for_post_lock_login_if_needed(clock_.now());
                EXPECT_TRUE(session_.desktop_script.empty()) << "the probe was not asked";
                EXPECT_EQ(state().waiting_for_session_unlock, !step.ends);
                EXPECT_EQ(state().post_lock_session_seen_locked, step.seen);
                if (!step.ends) {
                    EXPECT_TRUE(deferred);
                    EXPECT_FALSE(state().startup_grace_until);
                    continue;
                }
                EXPECT_FALSE(state().post_lock_watch_started_at);
                EXPECT_EQ(deferred, grace_at_login);
                EXPECT_EQ(
                    state().startup_grace_until,
                    grace_at_login ? std::optional(clock_.now().plus_seconds(45)) : std::nullopt);
            }
        }
    }
}

TEST_F(MonitorGrace, WithoutAWatchTheProbeIsNotAsked) {
    core::MonitorLoop& loop = start();
    session_.calls.clear();
    EXPECT_FALSE(loop._defer_for_post_lock_login_if_needed(clock_.now()));
    EXPECT_TRUE(session_.calls.empty());
}

// The whole story through the check loop: a countdown ends in a lock, the checks wait while the
// desktop is locked, the log-in starts a grace, and the next countdown opens when it runs out.
TEST_F(MonitorGrace, FromLockToLogInToTheNextCountdown) {
    write_settings({{"login_grace_enabled", true},
                    {"login_grace_seconds", 30},
                    {"rules", Json::array({rule_from_nine()})},
                    {"lock_action", {{"action_type", "lock"}}}});
    start();
    state().startup_grace_until.reset();
    next_check_after(5);
    ASSERT_TRUE(state().is_countdown_active);

    // At zero the lock runs, the window closes and the loop restarts at once, finding the
    // desktop still unlocked: the lock screen is on its way.
    session_.desktop_script = {DesktopState::Unlocked, DesktopState::Locked, DesktopState::Locked,
                               DesktopState::Unlocked};
    const size_t probes_before = session_.count("probe");
    countdown_to_zero();
    EXPECT_EQ(session_.count("lock"), 1u);
    ASSERT_TRUE(state().waiting_for_session_unlock);
    EXPECT_FALSE(state().is_countdown_active);
    EXPECT_FALSE(countdown_on_screen());
    EXPECT_TRUE(loop_goes_on());
    const LocalDateTime usage_base = state().available_time_last_tick;
    next_check_after(5);  // locked
    next_check_after(5);  // locked
    EXPECT_TRUE(state().post_lock_session_seen_locked);
    EXPECT_FALSE(state().is_countdown_active);
    EXPECT_EQ(state().available_time_last_tick, usage_base);  // no time is counted meanwhile

    next_check_after(5);  // the user is back: a grace of 30 s
    EXPECT_FALSE(state().waiting_for_session_unlock);
    EXPECT_EQ(state().startup_grace_until, clock_.now().plus_seconds(30));
    EXPECT_FALSE(state().is_countdown_active);
    EXPECT_EQ(session_.count("probe") - probes_before, 4u);

    std::vector<std::string> notices;
    for (int i = 0; i < 5; ++i) {
        next_check_after(5);
        ASSERT_FALSE(state().is_countdown_active);
        if (answer().notice) {
            notices.push_back(*answer().notice);
        }
    }
    // The child is told when the grace ends, as of any restriction that comes, in the tray too.
    EXPECT_EQ(answer().tray_lines.at(1),
              "次の制限：" + core::hour_minute_text(*state().startup_grace_until));
    EXPECT_EQ(notices, std::vector<std::string>{
                           "あと1分で利用制限の時間です（" +
                           core::hour_minute_text(*state().startup_grace_until) + "から）"});
    next_check_after(5);
    EXPECT_TRUE(state().is_countdown_active);
    // The watch is over: no probe at every check, only the history's sample once a minute and
    // the look at the desktop before the notice.
    EXPECT_LE(session_.count("probe") - probes_before, 6u);
}

// A lock request the system accepted but that locked nothing (Linux without a screen locker that
// answers logind): the desktop's screen saver is asked once; a session still unlocked after that
// is told once per run, and the cover holds the restriction from that check on.
TEST_F(MonitorGrace, ALockThatDidNotHappenIsTriedAgainThenToldOnce) {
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
        lock_failures_told_ = 0;
        session_.screen_saver_answer = c.screen_saver;
        write_settings({{"countdown_seconds", 5},
                        {"rules", Json::array({rule_from_nine()})},
                        {"lock_action", {{"action_type", "lock"}}}});
        clock_.set(kFridayEvening);
        start();
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(state().is_countdown_active);
            for (int i = 0; i < 5; ++i) {
                countdown_second();
            }
            // The lock was accepted; the loop restarted at once and found the desktop unlocked.
            ASSERT_TRUE(state().waiting_for_session_unlock);
            ASSERT_FALSE(state().is_countdown_active);
            session_.desktop_script = {DesktopState::Unlocked, c.after_asking};
            take_output();
            next_check_after(5);
            const bool asked = c.screen_saver.outcome == LockStart::Started;
            if (asked) {
                EXPECT_TRUE(state().waiting_for_session_unlock);
                EXPECT_FALSE(state().is_countdown_active);
                EXPECT_NE(output().find("Lock did not take effect: the session still reports "
                                        "itself unlocked 5.0 seconds after the lock request; "
                                        "asked the desktop's screen saver to lock.\n"),
                          std::string::npos);
                next_check_after(5);
            }
            if (c.locked) {
                EXPECT_TRUE(state().waiting_for_session_unlock);
                EXPECT_TRUE(state().post_lock_session_seen_locked);
                EXPECT_FALSE(state().is_countdown_active);
                EXPECT_EQ(output().find("could not be locked"), std::string::npos);
                EXPECT_FALSE(answer().lock_failed);
                break;
            }
            // Not locked: the cover stands instead of a countdown from this very check, which
            // tells the failure once per run.
            EXPECT_FALSE(state().waiting_for_session_unlock);
            EXPECT_FALSE(state().startup_grace_until);
            EXPECT_FALSE(state().is_countdown_active);
            EXPECT_FALSE(answer().countdown);
            ASSERT_TRUE(answer().cover);
            EXPECT_EQ(answer().cover->reason, "利用制限の時間です");
            EXPECT_NE(output().find("The session could not be locked: the session still reports "
                                    "itself unlocked "),
                      std::string::npos)
                << output();
            if (!asked) {
                EXPECT_NE(output().find("the desktop's screen saver cannot be asked (no service)"),
                          std::string::npos)
                    << output();
            }
            EXPECT_EQ(answer().lock_failed, round == 0) << "the failure is told once per run";
            EXPECT_EQ(lock_failures_told_, 1);
            // The cover holds while the restriction does; a permission lifts it, and once that
            // has run out the countdown comes again.
            next_check_after(5);
            EXPECT_TRUE(answer().cover);
            EXPECT_FALSE(answer().countdown);
            state().admin_override_until = clock_.now().plus_seconds(3);
            next_check_after(1);
            EXPECT_FALSE(answer().cover);
            EXPECT_FALSE(state().covering);
            next_check_after(5);
            EXPECT_EQ(answer().countdown, "rule");
        }
        EXPECT_EQ(session_.count("screen saver"), c.locked ? 1u : 2u);
    }
}

TEST_F(MonitorGrace, TemporaryPermissionHoldsTheWatchWhereItIs) {
    write_settings(settings(true, 30, Json::array({rule_from_nine()})));
    core::MonitorLoop& loop = start();
    loop._begin_post_lock_login_watch(clock_.now());
    state().admin_override_until = clock_.now().plus_seconds(600);
    session_.calls.clear();
    session_.desktop = DesktopState::Undetermined;
    for (int i = 0; i < 70; ++i) {
        next_check_after(5);  // 350 s: longer than the watch's time-out
    }
    EXPECT_TRUE(session_.calls.empty());
    EXPECT_TRUE(state().waiting_for_session_unlock);
}

}  // namespace
