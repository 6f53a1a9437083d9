// The monitor's lock action per action type: which service it calls, which line it writes,
// which box it shows, and which wait it leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/kivo_harness.h"

namespace {

using platform::LockStart;
using testing_support::FakeSessionServices;
using testing_support::kFridayEvening;

// The fake services, clock, dialogs and captured output all come from the harness. A test arranges
// them, starts the monitor, calls execute_lock_action() directly and then reads back what was
// recorded.
class KivoLockAction : public testing_support::KivoHarness {};

TEST_F(KivoLockAction, EachActionType) {
    // Each row holds the settings, an optional change to the fake's answers, and everything the
    // action may leave behind, so a row also fails on an extra call, line or box.
    struct Case {
        const char* name;
        core::Json lock_action;
        std::function<void(FakeSessionServices&)> arrange;
        std::vector<std::string> calls;
        std::string lines;
        std::optional<std::string> box;
        // True only for the accepted lock: a refused or unavailable lock must not leave the
        // monitor waiting for an unlock that will not come.
        bool watch;
        // True for each custom row, even where the target is missing or blank. A failed custom
        // action therefore waits for the restriction to clear just as a successful one does.
        bool custom_wait;
    };
    const auto nothing = [](FakeSessionServices&) {};
    const Case cases[] = {
        {"lock accepted",
         {{"action_type", "lock"}},
         nothing,
         {"lock"},
         "Executing LockWorkStation\n",
         std::nullopt,
         true,
         false},
        {"lock refused",
         {{"action_type", "lock"}},
         [](FakeSessionServices& s) {
             // The service's error text is carried into the output line. A failed lock shows no
             // box, unlike a failed sleep, shutdown or custom action.
             s.lock_answer = {LockStart::Refused, "[WinError 5] denied"};
         },
         {"lock"},
         "Executing LockWorkStation\nLockWorkStation failed: [WinError 5] denied\n",
         std::nullopt,
         false,
         false},
        {"lock unavailable",
         {{"action_type", "lock"}},
         [](FakeSessionServices& s) {
             s.lock_answer = {LockStart::Unavailable, "no logind"};
         },
         {"lock"},
         "Executing LockWorkStation\nLockWorkStation failed: no logind\n",
         std::nullopt,
         false,
         false},
        {"sleep",
         {{"action_type", "sleep"}},
         nothing,
         {"sleep"},
         "Executing System Sleep\n",
         std::nullopt,
         false,
         false},
        {"sleep fails",
         {{"action_type", "sleep"}},
         [](FakeSessionServices& s) {
             // For sleep the error text goes into the box and the output keeps just the
             // "Executing" line; shutdown behaves the same way.
             s.sleep_answer = {false, "systemctl suspend ended with exit status 1"};
         },
         {"sleep"},
         "Executing System Sleep\n",
         "スリープの実行に失敗しました: systemctl suspend ended with exit status 1",
         false,
         false},
        {"shutdown",
         {{"action_type", "shutdown"}},
         nothing,
         {"shutdown"},
         "Executing System Shutdown\n",
         std::nullopt,
         false,
         false},
        {"shutdown fails",
         {{"action_type", "shutdown"}},
         [](FakeSessionServices& s) {
             s.shutdown_answer = {false, "cannot start shutdown"};
         },
         {"shutdown"},
         "Executing System Shutdown\n",
         "シャットダウンの実行に失敗しました: cannot start shutdown",
         false,
         false},
        {"custom",
         {{"action_type", "custom"}, {"custom_target", "notepad"}},
         nothing,
         {"shell"},
         "",
         std::nullopt,
         false,
         true},
        {"custom target missing",
         {{"action_type", "custom"}, {"custom_target", "C:\\nothing\\x.exe"}},
         [](FakeSessionServices& s) { s.shell_answer = 2; },
         {"shell"},
         "",
         "指定動作の実行に失敗しました: 指定したファイルが見つかりません。",
         false,
         true},
        {"custom target blank",
         {{"action_type", "custom"}, {"custom_target", "  \"\"  "}},
         nothing,
         {},
         "",
         "指定動作の実行に失敗しました: 実行するファイルまたはコマンドが設定されていません。",
         false,
         true},
        {"unknown type",
         {{"action_type", "hibernate"}},
         nothing,
         {},
         "Unknown action type: hibernate\n",
         std::nullopt,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_settings({{"lock_action", c.lock_action}});
        // A fresh fake drops the calls and the changed answers of the previous row, so arrange()
        // has to come after it.
        session_ = FakeSessionServices{};
        c.arrange(session_);
        dialogs_.shown.clear();
        clock_.set(kFridayEvening);
        monitor::KivoApp& kivo = start();
        // A login grace of the previous log-in; a successful lock drops it.
        kivo.loop().state().startup_grace_until = kFridayEvening.plus_seconds(30);
        // Of the 30 seconds of grace 23 are left, so the grace cannot have simply run out when the
        // checks below look at it. The step also sets the time of the action apart from the time
        // of the start.
        clock_.advance_seconds(7);
        // Discards whatever the start wrote, so that the comparison with c.lines covers the action
        // alone.
        take_output();

        kivo.execute_lock_action();

        EXPECT_EQ(session_.calls, c.calls);
        EXPECT_EQ(take_output(), c.lines);
        if (c.box) {
            // ASSERT rather than EXPECT, because shown[0] would be out of range if no box had
            // appeared.
            ASSERT_EQ(dialogs_.shown.size(), 1u);
            EXPECT_EQ(dialogs_.shown[0].kind, widgets::BoxKind::Error);
            EXPECT_EQ(dialogs_.shown[0].title, "エラー");
            EXPECT_EQ(dialogs_.shown[0].text.toStdString(), *c.box);
        } else {
            EXPECT_TRUE(dialogs_.shown.empty());
        }
        EXPECT_EQ(kivo.loop().state().waiting_for_session_unlock, c.watch);
        // Accepting the request is not yet a locked session: the watch begins with nothing seen,
        // and starts at the moment of the action.
        EXPECT_FALSE(kivo.loop().state().post_lock_session_seen_locked);
        if (c.watch) {
            EXPECT_EQ(kivo.loop().state().post_lock_watch_started_at, clock_.now());
            EXPECT_FALSE(kivo.loop().state().startup_grace_until);
        } else {
            EXPECT_FALSE(kivo.loop().state().post_lock_watch_started_at);
            // Without an accepted lock the login grace stays in place.
            EXPECT_TRUE(kivo.loop().state().startup_grace_until);
        }
        EXPECT_EQ(kivo.loop().state().custom_action_waiting_for_restriction_clear, c.custom_wait);
    }
}

TEST_F(KivoLockAction, TheCustomActionRunsWithTheSettingsOfTheLastCheck) {
    // %TEMP% is looked up in the fake session's environment, so the expected paths do not depend
    // on the machine running the test.
    session_.environment = {{"TEMP", "C:\\Temp"}};
    // The target loses its outer blanks and quotes and has its variable expanded, ending as
    // C:\Temp\report.txt. The arguments are trimmed and expanded too, giving "/p C:\Temp".
    write_settings({{"lock_action",
                     {{"action_type", "custom"},
                      {"custom_target", "  \"%TEMP%\\report.txt\"  "},
                      {"custom_arguments", "  /p %TEMP%  "}}}});
    monitor::KivoApp& kivo = start();
    // Written after start() and before any check, so the action below must still use the
    // report.txt target.
    write_settings(
        {{"lock_action",
          {{"action_type", "custom"}, {"custom_target", "calc"}, {"custom_arguments", ""}}}});
    kivo.execute_lock_action();
    ASSERT_EQ(session_.shell_calls.size(), 1u);
    EXPECT_EQ(session_.shell_calls[0].target, "C:\\Temp\\report.txt");
    EXPECT_EQ(session_.shell_calls[0].arguments, "/p C:\\Temp");

    // The check reads the settings again, and only then does the action switch to calc. The wait
    // left by the first custom action does not stop this second direct call.
    next_check_after(5);
    kivo.execute_lock_action();
    ASSERT_EQ(session_.shell_calls.size(), 2u);
    EXPECT_EQ(session_.shell_calls[1].target, "calc");
    EXPECT_EQ(session_.shell_calls[1].arguments, "");
}

}  // namespace
