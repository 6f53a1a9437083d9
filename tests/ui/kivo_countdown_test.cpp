// The countdown window, its administrator menu and the temporary permission, driven with a
// settable clock and timers fired by hand; the window itself is real (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <filesystem>

#include "core/files/admin_override.h"
#include "core/files/handoff.h"
#include "core/files/password.h"
#include "core/files/usage.h"
#include "support/kivo_harness.h"
#include "support/user_script.h"
#include "support/whole_texts.h"
#include "widgets/style.h"

using core::LocalDateTime;
using testing_support::kFridayEvening;
using testing_support::read_bytes;
using testing_support::write_bytes;

namespace {

namespace fs = std::filesystem;
// Delay in milliseconds that picks the countdown's timer out of those pending. The loop's regular
// checks run on other timers, counted by pending_checks(), so a test can assert that one kind is
// armed while the other is not.
constexpr int kTick = 1000;

// Fixture for the tests that answer dialogs from a script. A test that runs several cases in one
// body resets kivo_ after each, so that the next start() reads the new settings with a fresh
// state, while the clock, the fakes and the data folder carry over from case to case.
class KivoCountdown : public testing_support::KivoHarness {
protected:
    fs::path override_file() const { return data_file(core::ADMIN_OVERRIDE_FILE); }

    // The rule of 21:00 to 23:00 on Fridays with the given countdown and action.
    void write_rule(int countdown_seconds = 5, const std::string& action = "lock") {
        // Writes the settings whole, so a test that also needs a time budget or a custom target
        // calls write_settings itself instead of adding to this one.
        write_settings({{"countdown_seconds", countdown_seconds},
                        {"lock_action", {{"action_type", action}}},
                        {"rules", core::Json::array({testing_support::rule_from_nine()})}});
    }

    // One countdown tick, one second later.
    void tick() {
        // The clock moves before the timer fires, because the tick handler measures the time gone
        // by since the last check. Fired the other way round, it would see the previous second.
        clock_.advance_seconds(1);
        // An ASSERT in a helper leaves the helper and not the test. The failure is recorded and
        // the test's own lines still run.
        ASSERT_TRUE(timers_.fire(kTick)) << "no tick was armed";
    }

    // Finds a menu button by its exact text. A miss is reported with ADD_FAILURE because the
    // ASSERT macros return without a value and so cannot be used in a function that returns a
    // pointer.
    QPushButton* menu_button(monitor::KivoApp& kivo, const QString& text) {
        for (QPushButton* button : kivo.lock_window()->menu_buttons()) {
            if (button->text() == text) {
                return button;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
};

// Pins the look of a freshly opened window and shows that a countdown shorter than the minimum is
// raised: 3 in the settings becomes 5 on the label.
TEST_F(KivoCountdown, TheWindowAsItOpens) {
    write_rule(3);  // below the least: 5
    monitor::KivoApp& kivo = start();
    ASSERT_TRUE(kivo.loop().state().is_countdown_active);
    monitor::CountdownWindow* window = kivo.lock_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "制限時間到達");
    EXPECT_TRUE(window->isVisible());
    // The size with the menu shut. Opening the menu makes the window taller but keeps the width of
    // 500.
    EXPECT_EQ(window->size(), QSize(500, 285));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());  // not resizable
    // Without this flag another program's window could cover the countdown.
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->reason_label()->text(), "制限時間となりました");
    EXPECT_EQ(window->action_label()->text(), "PCをロックします");
    EXPECT_EQ(window->countdown_label()->text(), "5");
    EXPECT_EQ(window->countdown_label()->font().pointSize(), 48);
    EXPECT_EQ(window->admin_button()->text(), "管理者メニュー");
    EXPECT_EQ(window->focusWidget(), window->admin_button());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Centred on the primary screen in whole pixels: 285 / 2 is 142, so a screen 800 high puts the
    // top edge at 400 - 142 = 258.
    EXPECT_EQ(window->pos(), QPoint(screen.width() / 2 - 250, screen.height() / 2 - 285 / 2));

    // Title-bar button and Alt+F4 do nothing.
    EXPECT_FALSE(window->close());
    // close() returned false, which means the close event was refused. The window stays visible
    // and the app still holds the same object, so the countdown cannot be dismissed this way.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(kivo.lock_window(), window);
}

// The two text functions are free functions and are checked without starting the app. "other" and
// "reboot" stand for values without a text of their own, which get the general wording instead of
// an empty label.
TEST_F(KivoCountdown, TextsByReasonAndAction) {
    EXPECT_EQ(monitor::countdown_reason_message("rule"), "制限時間となりました");
    EXPECT_EQ(monitor::countdown_reason_message("available_time"), "利用可能時間を超えました");
    EXPECT_EQ(monitor::countdown_reason_message("other"), "利用制限の対象となりました");
    const std::pair<const char*, const char*> actions[] = {
        {"lock", "PCをロックします"},         {"sleep", "スリープします"},
        {"shutdown", "シャットダウンします"}, {"custom", "指定動作を実行します"},
        {"reboot", "アクションします"},
    };
    for (const auto& [type, text] : actions) {
        EXPECT_EQ(monitor::countdown_action_message(type), QString::fromUtf8(text)) << type;
    }
}

// Whatever the reason and the action, every text of the window has the room its font needs, with
// the menu shut and open; the window grows only as far as that takes.
TEST_F(KivoCountdown, EveryTextOfTheWindowHasItsRoom) {
    // One reason paired with one action per case, so that three windows cover three reason texts
    // and three action texts.
    struct Case {
        const char* reason;
        const char* action;
    };
    const Case cases[] = {{"rule", "lock"}, {"available_time", "custom"}, {"other", "shutdown"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + " / " + c.action);
        // No rule is given here, as the reason has to be chosen by the test. With a window already
        // open, the request below would just raise it and keep the old reason. 300 also puts three
        // digits on the number label.
        write_settings({{"countdown_seconds", 300}, {"lock_action", {{"action_type", c.action}}}});
        monitor::KivoApp& kivo = start();
        kivo.lock_countdown_window(c.reason);
        monitor::CountdownWindow* window = kivo.lock_window();
        ASSERT_NE(window, nullptr);
        // Pending layout and paint events have to run first, otherwise the widgets would be
        // measured at sizes they have not taken up yet.
        QApplication::processEvents();
        EXPECT_EQ(testing_support::cut_off_widgets(window), std::vector<std::string>{});
        EXPECT_EQ(window->width(), 500);
        // A lower bound instead of an exact height, since the height depends on the font of the
        // machine. The width is fixed, so long texts have to find their room downwards.
        EXPECT_GE(window->height(), 285);
        window->admin_button()->click();
        ASSERT_TRUE(window->menu_shown());
        // The opened menu changes the layout again, so the events are run a second time before the
        // second measurement.
        QApplication::processEvents();
        EXPECT_EQ(testing_support::cut_off_widgets(window), std::vector<std::string>{});
        EXPECT_EQ(window->width(), 500);
        EXPECT_GE(window->height(), 365);
        // Ends the app and its window before the next case writes other settings and starts again.
        kivo_.reset();
    }
}

// Follows a countdown from its first number to the lock and on to the state after it: five numbers
// are shown, the fifth tick runs the action, and the window is given up.
TEST_F(KivoCountdown, TicksDownAndLocksAtZero) {
    write_rule(5);
    monitor::KivoApp& kivo = start();
    // A QPointer turns null when the window is deleted, which lets the end of the test prove the
    // deletion and not just that the app has let go of it.
    QPointer<monitor::CountdownWindow> window = kivo.lock_window();
    // Starts with the number shown before the first tick, so four ticks give five entries and
    // leave the label at 1.
    std::vector<QString> shown{window->countdown_label()->text()};
    for (int i = 0; i < 4; ++i) {
        tick();
        shown.push_back(window->countdown_label()->text());
    }
    EXPECT_EQ(shown, (std::vector<QString>{"5", "4", "3", "2", "1"}));
    EXPECT_EQ(session_.count("lock"), 0u);
    // The regular checks rest while a countdown runs. If one were still armed, it could judge the
    // rule in the middle of the countdown.
    EXPECT_EQ(pending_checks(), 0u);

    tick();  // zero, 5 s after the window opened
    EXPECT_EQ(session_.count("lock"), 1u);
    EXPECT_TRUE(kivo.loop().state().waiting_for_session_unlock);
    EXPECT_FALSE(kivo.loop().state().is_countdown_active);
    // The app drops its pointer at zero, but the widget itself lives on until its deferred
    // deletion is carried out.
    EXPECT_FALSE(kivo.lock_window());
    EXPECT_FALSE(kivo.countdown_job_id());
    // deleteLater() just posts an event, and no event loop runs here to deliver it. Sending the
    // deferred deletions by hand makes the window go now.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
    // The loop restarted at once; the post-lock login watch holds the next countdown back.
    EXPECT_EQ(pending_checks(), 1u);
    // The rule is still in force at this moment, so an armed tick would mean that a second
    // countdown had opened before the user logged in again.
    EXPECT_EQ(timers_.pending_with_delay(kTick), 0u);
}

TEST_F(KivoCountdown, AnActionThatFailsAtZeroIsShownOverTheWindow) {
    write_settings({{"countdown_seconds", 5},
                    {"lock_action", {{"action_type", "custom"}, {"custom_target", "missing.exe"}}},
                    {"rules", core::Json::array({testing_support::rule_from_nine()})}});
    // The fake session returns this for the custom target, and the app turns it into the "file not
    // found" wording expected below.
    session_.shell_answer = 2;
    monitor::KivoApp& kivo = start();
    QPointer<monitor::CountdownWindow> window = kivo.lock_window();
    for (int i = 0; i < 5; ++i) {
        tick();
    }
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].title, "エラー");
    EXPECT_EQ(dialogs_.shown[0].text,
              "指定動作の実行に失敗しました: 指定したファイルが見つかりません。");
    // The failure is reported while the window still exists. Were it already deleted, the QPointer
    // would give null and the comparison with the recorded parent would fail.
    EXPECT_EQ(dialogs_.shown[0].parent, window.data()) << "the box stands over the countdown";
    // The custom-action wait holds the next countdown back while the rule still applies.
    EXPECT_TRUE(kivo.loop().state().custom_action_waiting_for_restriction_clear);
    // The next regular check, with the rule still in force, neither opens a countdown nor tries
    // the failed action again, so the count of boxes stays at one.
    next_check_after(5);
    EXPECT_FALSE(kivo.loop().state().is_countdown_active);
    EXPECT_EQ(dialogs_.shown.size(), 1u);
}

// The restriction is judged anew at zero, and it need not be the one that opened the countdown: a
// used-up budget is enough to run the action after the rule has ended.
TEST_F(KivoCountdown, AtZeroAnyRestrictionWillDoAndNoneRunsNothing) {
    struct Case {
        const char* name;
        bool rule_over;
        long long usage_today;  // with a budget of one minute
        bool action;
    };
    // The budget is one minute, so 60 seconds of use exhaust it and 0 leaves it whole. Just the
    // middle case has neither a rule nor a used-up budget at zero.
    const Case cases[] = {
        {"rule still in force", false, 0, true},
        {"rule over, budget left", true, 0, false},
        {"rule over, budget used up", true, 60, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake session belongs to the fixture and keeps its calls, so a lock from the case
        // before would be counted again.
        session_.calls.clear();
        // Ten seconds before the rule ends. The rule opens the countdown in all three cases, and
        // five ticks lead to 22:59:55, still inside the rule, unless the case moves the clock.
        clock_.set(LocalDateTime::from_parts(2027, 1, 8, 22, 59, 50));
        write_settings({{"countdown_seconds", 5},
                        {"available_time", {{"enabled", true}, {"minutes_by_day", {{"fri", 1}}}}},
                        {"rules", core::Json::array({testing_support::rule_from_nine()})}});
        fs::create_directories(data_file("").parent_path());
        write_bytes(data_file(core::AVAILABLE_TIME_USAGE_FILE),
                    core::Json{{"dates", {{"2027-01-08", c.usage_today}}}}.dump());
        monitor::KivoApp& kivo = start();
        ASSERT_TRUE(kivo.loop().state().is_countdown_active);
        if (c.rule_over) {
            // Jumps to the very end of the rule, which no longer counts as inside it.
            // last_check_time moves along, so that the tick handler sees no gap it could take for
            // a time skip.
            clock_.set(LocalDateTime::from_parts(2027, 1, 8, 23, 0, 0));
            kivo.loop().state().last_check_time = clock_.now();
        }
        // Throws away what the start printed, so the search below covers the ticks alone.
        take_output();
        for (int i = 0; i < 5; ++i) {
            tick();
        }
        EXPECT_EQ(session_.count("lock"), c.action ? 1u : 0u);
        // The message and the action exclude each other: a cancelled countdown says so, and one
        // that ran its action must not print the line.
        EXPECT_EQ(take_output().find("Action cancelled: Rule is no longer satisfied at execution "
                                     "time.\n") != std::string::npos,
                  !c.action);
        EXPECT_FALSE(kivo.lock_window());
        kivo_.reset();
    }
}

// A save while the number runs down decides what happens at zero: the settings file as it stands
// then, and the resume request the save wrote with it.
TEST_F(KivoCountdown, AtZeroTheSettingsAsTheyStandNowDecide) {
    // One save made in the middle of a countdown, with the action that has to follow at zero.
    struct Case {
        const char* name;
        core::Json saved;  // written during the countdown
        bool resume_request;
        const char* expected_call;  // empty: no action
    };
    // Three saves against a countdown that began with the lock action: no rules at all, a rule
    // that does not cover the current time around 21:30, and the old rule with sleep in place of
    // lock.
    const core::Json no_rule = {{"countdown_seconds", 5}, {"rules", core::Json::array()}};
    const core::Json rule_off = {
        {"countdown_seconds", 5},
        {"rules", core::Json::array({testing_support::rule_from_eleven()})}};
    const core::Json sleep_instead = {
        {"countdown_seconds", 5},
        {"lock_action", {{"action_type", "sleep"}}},
        {"rules", core::Json::array({testing_support::rule_from_nine()})}};
    const Case cases[] = {
        {"rule removed", no_rule, false, ""},
        {"rule moved away, with the save's resume request", rule_off, true, ""},
        {"another action, the rule kept", sleep_instead, true, "sleep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_.calls.clear();
        // Puts the starting settings back, since the case before left its own save in the file.
        write_rule(5, "lock");
        monitor::KivoApp& kivo = start();
        ASSERT_TRUE(kivo.loop().state().is_countdown_active);
        // Two ticks before the save and three after it make up the five seconds, so the new
        // settings arrive while the number reads 3.
        tick();
        tick();
        write_settings(c.saved);
        if (c.resume_request) {
            write_bytes(data_file(core::RESUME_MONITOR_FILE), "1799443800.5");
        }
        take_output();
        for (int i = 0; i < 3; ++i) {
            tick();
        }
        // Made a std::string so that == compares the text. Two const char pointers would be
        // compared by address.
        const std::string expected = c.expected_call;
        // "lock" was the action when the window opened. Zero calls in all three cases show that
        // the action is taken from the file at zero and not remembered from the start.
        EXPECT_EQ(session_.count("lock"), 0u);
        EXPECT_EQ(session_.count("sleep"), expected == "sleep" ? 1u : 0u);
        EXPECT_EQ(take_output().find("Action cancelled: Rule is no longer satisfied at execution "
                                     "time.\n") != std::string::npos,
                  expected.empty());
        // The request must be used up by the time the countdown is over. Left in place, it would
        // act again on a later check.
        EXPECT_FALSE(fs::exists(data_file(core::RESUME_MONITOR_FILE)));
        // The check right after: a rule still in force opens the next countdown, else the loop
        // goes on.
        EXPECT_EQ(kivo.loop().state().is_countdown_active, !expected.empty());
        // Either a tick or a regular check drives the app, not both. After sleep the rule still
        // holds and a new countdown opens, so no check is pending; with the action cancelled, one
        // check is.
        EXPECT_EQ(pending_checks(), expected.empty() ? 1u : 0u);
        kivo_.reset();
    }
}

// A gap much longer than a tick means that the countdown did not run in front of the user, so its
// action must not run either.
TEST_F(KivoCountdown, ATimeSkipCancelsTheCountdownWithoutTheAction) {
    write_rule(15);
    monitor::KivoApp& kivo = start();
    QPointer<monitor::CountdownWindow> first = kivo.lock_window();
    tick();
    take_output();
    clock_.advance_seconds(90);  // the PC slept
    // Fires the one tick that was armed before the gap. It finds 90 seconds gone by where one was
    // due, and that is the figure in the message.
    ASSERT_TRUE(timers_.fire(kTick));
    // rfind with position 0 tests for a prefix: the two lines have to come first, and whatever the
    // check that follows prints may come after them.
    EXPECT_EQ(take_output().rfind("Time skip detected during countdown: 90.0 seconds. "
                                  "Cancelling.\nResetting countdown state.\n",
                                  0),
              0u);
    EXPECT_EQ(session_.count("lock"), 0u);
    // Moving the last check up to now keeps the same gap from being found again by the next check.
    EXPECT_EQ(kivo.loop().state().last_check_time, clock_.now());
    // The check that runs at once finds the rule still in force: a new window, a fresh number.
    ASSERT_TRUE(kivo.lock_window());
    // The old window is either still waiting for its deletion or already gone. In both cases the
    // pointer the app now holds must differ from it.
    EXPECT_NE(kivo.lock_window(), first);
    EXPECT_EQ(kivo.lock_window()->countdown_label()->text(), "15");
    // Exactly one tick is armed, that of the new window. A second one left over from the cancelled
    // countdown would make the number fall twice as fast.
    EXPECT_EQ(timers_.pending_with_delay(kTick), 1u);
}

// The second request names another reason, yet the open window keeps its reason text, its number
// and its single timer. A restart would show 10 again and put off the action.
TEST_F(KivoCountdown, ASecondRequestOnlyRaisesTheWindow) {
    write_rule(10);
    monitor::KivoApp& kivo = start();
    monitor::CountdownWindow* window = kivo.lock_window();
    tick();
    kivo.lock_countdown_window("available_time");
    EXPECT_EQ(kivo.lock_window(), window);
    EXPECT_EQ(window->reason_label()->text(), "制限時間となりました");
    EXPECT_EQ(window->countdown_label()->text(), "9");
    EXPECT_EQ(timers_.pending_with_delay(kTick), 1u);
}

TEST_F(KivoCountdown, TheMenuWithoutAPassword) {
    write_rule(30);
    monitor::KivoApp& kivo = start();
    monitor::CountdownWindow* window = kivo.lock_window();
    // No password is stored in this test, so the press opens the menu straight away and the script
    // of dialogs sees no prompt.
    window->admin_button()->click();
    EXPECT_TRUE(dialogs_.prompts.empty());
    ASSERT_TRUE(window->menu_shown());
    EXPECT_TRUE(window->admin_button()->isHidden());
    // 500 x 365, taller where the font in use needs more room for the buttons.
    EXPECT_EQ(window->width(), 500);
    EXPECT_GE(window->height(), 365);
    // The fixed size has to be lifted for the window to grow and set again afterwards, so it can
    // no more be resized with the menu open than before.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window->pos(),
              QPoint(screen.width() / 2 - 250, screen.height() / 2 - window->height() / 2));
    std::vector<QString> texts;
    for (QPushButton* button : window->menu_buttons()) {
        texts.push_back(button->text());
    }
    EXPECT_EQ(texts, (std::vector<QString>{"10分", "30分", "1時間", "6時間", "翌日0時まで解除",
                                           "設定を開く"}));
    // The focus moves from the hidden menu button to the last entry, the one that opens the
    // settings, so that the keyboard still has a place in the window.
    EXPECT_EQ(window->focusWidget(), window->menu_buttons().back());
    // The countdown goes on under the open menu.
    tick();
    EXPECT_EQ(window->countdown_label()->text(), "29");
}

// The answer to the prompt is remembered by the window and not by the app: a cancelled prompt
// leaves it locked, a correct one unlocks it until it closes, and its successor starts locked.
TEST_F(KivoCountdown, ThePasswordIsAskedOncePerWindow) {
    write_rule(30);
    monitor::KivoApp& kivo = start();
    // Set while the monitor runs: read from the registry at the press.
    store_password("ひみつ");
    monitor::CountdownWindow* window = kivo.lock_window();

    // nullopt stands for a prompt that was cancelled, as opposed to a wrong password. The
    // countdown goes on as if nothing had been pressed.
    dialogs_.typed_passwords = {std::nullopt};  // cancelled
    window->admin_button()->click();
    ASSERT_EQ(dialogs_.prompts.size(), 1u);
    EXPECT_EQ(dialogs_.prompts[0].parent, window);
    EXPECT_EQ(dialogs_.prompts[0].message, "設定を変更するにはパスワードを入力してください。");
    EXPECT_EQ(dialogs_.prompts[0].style, widgets::PromptStyle::Monitor);
    EXPECT_FALSE(window->menu_shown());
    EXPECT_TRUE(kivo.loop().state().is_countdown_active);

    // Two answers for one press: the wrong one is followed by another try inside the same prompt.
    // That is why the count of prompts rises by one, to 2, while this prompt records two attempts.
    dialogs_.typed_passwords = {"ちがう", "ひみつ"};
    window->admin_button()->click();
    ASSERT_EQ(dialogs_.prompts.size(), 2u);
    EXPECT_EQ(dialogs_.prompts[1].attempts, 2);
    ASSERT_TRUE(window->menu_shown());

    // Later presses in the same window ask nothing more.
    menu_button(kivo, "10分")->click();
    EXPECT_EQ(dialogs_.prompts.size(), 2u);
    EXPECT_TRUE(kivo.loop().state().admin_override_until);

    // A new window asks again.
    kivo.loop().state().admin_override_until = clock_.now();
    // The permission was set to end at the current time, which saves waiting out its ten minutes.
    // This check, five seconds later, finds it over and the rule still in force, and so opens a
    // new window.
    next_check_after(5);
    ASSERT_TRUE(kivo.lock_window());
    dialogs_.typed_passwords = {std::nullopt};
    kivo.lock_window()->admin_button()->click();
    EXPECT_EQ(dialogs_.prompts.size(), 3u);
}

// Runs one grant for each of the four extension buttons and checks all that a grant touches: the
// state in memory, the file, the window, the timers and the note to the user.
TEST_F(KivoCountdown, EachExtensionGrantsItsMinutes) {
    const std::tuple<const char*, int, const char*> buttons[] = {{"10分", 10, "10分間"},
                                                                 {"30分", 30, "30分間"},
                                                                 {"1時間", 60, "1時間"},
                                                                 {"6時間", 360, "6時間"}};
    for (const auto& [text, minutes, label] : buttons) {
        SCOPED_TRACE(text);
        // The quarter of a second shows whether the end keeps its fraction. From 22:00 the six
        // hours also run past midnight into the next day.
        clock_.set(LocalDateTime::from_parts(2027, 1, 8, 22, 0, 0, 250000));
        write_rule(30);
        dialogs_.shown.clear();
        monitor::KivoApp& kivo = start();
        // A snooze is planted by hand so that its removal can be seen. Without it the check for an
        // empty snooze_until would prove nothing.
        kivo.loop().state().snooze_until = clock_.now().plus_seconds(1);
        kivo.lock_window()->admin_button()->click();
        // Lets a second pass between opening the menu and choosing. The minutes must count from
        // the press: ten minutes end at 22:10:01.25, not at 22:10:00.25.
        tick();
        menu_button(kivo, QString::fromUtf8(text))->click();

        // The clock stands still unless the test moves it, so the time read after the click is the
        // one the app used.
        const LocalDateTime until = clock_.now().plus_minutes(minutes);
        EXPECT_EQ(kivo.loop().state().admin_override_until, until);  // fractions kept in memory
        EXPECT_EQ(kivo.loop().state().admin_override_mode, "timed");
        EXPECT_EQ(read_bytes(override_file()), core::admin_override_text(until, "timed"));
        EXPECT_FALSE(kivo.loop().state().is_countdown_active);
        EXPECT_FALSE(kivo.lock_window());
        EXPECT_FALSE(kivo.loop().state().snooze_until);
        // Counting of the time budget is brought up to the moment of the grant, so that a later
        // count does not start from an older point.
        EXPECT_EQ(kivo.loop().state().available_time_last_tick, clock_.now());
        EXPECT_EQ(timers_.pending_with_delay(kTick), 0u);
        // With the tick gone, a regular check has to be armed. Otherwise nothing would notice the
        // end of the permission.
        EXPECT_EQ(pending_checks(), 1u);
        ASSERT_EQ(dialogs_.shown.size(), 1u);
        const auto [title, message] = core::timed_override_message(label, until);
        EXPECT_EQ(dialogs_.shown[0].kind, widgets::BoxKind::Information);
        EXPECT_EQ(dialogs_.shown[0].title.toStdString(), title);
        EXPECT_EQ(dialogs_.shown[0].text.toStdString(), message);
        // The countdown window is gone by now: the box stands over the root window.
        EXPECT_EQ(dialogs_.shown[0].parent, &root_);
        kivo_.reset();
        // A permission file left behind would be taken over by the next start, and that case would
        // then get no countdown window.
        fs::remove(override_file());
    }
}

TEST_F(KivoCountdown, APermissionHoldsEverythingUntilItsEndThenTheRuleIsBack) {
    write_rule(30);
    monitor::KivoApp& kivo = start();
    kivo.lock_window()->admin_button()->click();
    menu_button(kivo, "10分")->click();  // 21:30:00 until 21:40:00
    // 119 checks of five seconds are 595 seconds and lead to 21:39:55, the last check inside the
    // ten minutes.
    for (int i = 0; i < 119; ++i) {
        next_check_after(5);
        ASSERT_FALSE(kivo.loop().state().is_countdown_active) << i;
    }
    EXPECT_TRUE(fs::exists(override_file()));
    // The 120th check falls exactly on the end, which already counts as over: the state and the
    // file are cleared and the same check opens the countdown.
    next_check_after(5);  // 21:40:00
    EXPECT_FALSE(kivo.loop().state().admin_override_until);
    EXPECT_FALSE(fs::exists(override_file()));
    EXPECT_TRUE(kivo.loop().state().is_countdown_active);
}

TEST_F(KivoCountdown, UntilMidnight) {
    // An end time of 00:00 means the end of the day here. The rule has to be in force at 23:59:30,
    // or there would be no window to click in.
    write_settings({{"countdown_seconds", 30},
                    {"rules", core::Json::array({core::Json::parse(
                                  R"({"active": true, "start_time": "21:00", "end_time": "00:00",
                                      "days": {"fri": true}})")})}});
    // Half a minute before midnight, so the permission granted below lasts just 30 seconds: it
    // runs to the next midnight and not for a set length.
    clock_.set(LocalDateTime::from_parts(2027, 1, 8, 23, 59, 30));
    monitor::KivoApp& kivo = start();
    kivo.lock_window()->admin_button()->click();
    menu_button(kivo, "翌日0時まで解除")->click();
    const LocalDateTime midnight = LocalDateTime::from_parts(2027, 1, 9);
    EXPECT_EQ(kivo.loop()._get_next_midnight(clock_.now()), midnight);
    EXPECT_EQ(kivo.loop().state().admin_override_until, midnight);
    // The exact bytes of the file: CRLF line ends, an indent of two spaces, no line break at the
    // end and a local time without an offset. Another reader of the file may rely on this form.
    EXPECT_EQ(read_bytes(override_file()),
              "{\r\n  \"version\": 1,\r\n  \"mode\": \"until_midnight\",\r\n  \"until\": "
              "\"2027-01-09T00:00:00\"\r\n}");
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].title, "翌日0時まで解除しました");
    EXPECT_NE(dialogs_.shown[0].text.indexOf("解除終了：01/09 00:00:00"), -1);
    EXPECT_EQ(dialogs_.shown[0].parent, &root_);
    EXPECT_FALSE(kivo.lock_window());
}

TEST_F(KivoCountdown, TheSettingsApplicationWithASnooze) {
    write_settings({{"countdown_seconds", 30},
                    {"available_time", {{"enabled", true}}},
                    {"rules", core::Json::array({testing_support::rule_from_nine()})}});
    // Puts the program file where the app looks for it. Without the file the press ends in an
    // error box and no snooze is granted.
    place_settings_program();
    monitor::KivoApp& kivo = start();
    kivo.lock_window()->admin_button()->click();
    menu_button(kivo, "設定を開く")->click();

    ASSERT_EQ(launcher_.starts.size(), 1u);
    EXPECT_EQ(launcher_.starts[0].program, settings_program());
    // The first argument tells the settings application where it was opened from, and the
    // authorisation file checked next goes with it, as the password question belongs to this
    // window.
    EXPECT_EQ(launcher_.starts[0].arguments[0], "--from-kivo-unlock");
    EXPECT_TRUE(fs::exists(data_file(core::UNLOCK_AUTH_FILE)));
    // The snooze stops new countdowns for five minutes. It is kept apart from the permission, so
    // no permission file and no note to the user are involved.
    EXPECT_EQ(kivo.loop().state().snooze_until, clock_.now().plus_minutes(5));
    EXPECT_FALSE(kivo.lock_window());
    EXPECT_FALSE(kivo.loop().state().is_countdown_active);
    EXPECT_TRUE(dialogs_.shown.empty());

    // Five minutes without a countdown; rule time is still no budget time.
    for (int i = 0; i < 59; ++i) {
        // 59 checks reach 295 seconds, still inside the snooze of 300. The check after the loop
        // lands on its end, clears it and opens the countdown.
        next_check_after(5);
        ASSERT_FALSE(kivo.loop().state().is_countdown_active) << i;
    }
    EXPECT_FALSE(fs::exists(data_file(core::AVAILABLE_TIME_USAGE_FILE)));
    next_check_after(5);
    EXPECT_TRUE(kivo.loop().state().is_countdown_active);
    EXPECT_FALSE(kivo.loop().state().snooze_until);
}

// A snooze holds back the window but not the counting, in contrast to the test before, where a
// rule covered the time and nothing was counted.
TEST_F(KivoCountdown, TimeInTheSnoozeUsesUpTheBudget) {
    // The budget alone: 1 minute a day, used up; no rule window.
    write_settings({{"countdown_seconds", 30},
                    {"available_time", {{"enabled", true}, {"minutes_by_day", {{"fri", 1}}}}}});
    // 60 seconds are already used of a budget of one minute, so the first check opens the
    // countdown without any rule.
    write_bytes(data_file(core::AVAILABLE_TIME_USAGE_FILE),
                R"({"version": 1, "dates": {"2027-01-08": 60}})");
    place_settings_program();
    monitor::KivoApp& kivo = start();
    ASSERT_TRUE(kivo.loop().state().is_countdown_active);
    kivo.lock_window()->admin_button()->click();
    menu_button(kivo, "設定を開く")->click();
    ASSERT_TRUE(kivo.loop().state().snooze_until);

    for (int i = 0; i < 10; ++i) {
        next_check_after(5);
        ASSERT_FALSE(kivo.loop().state().is_countdown_active) << i;
    }
    const core::UsageState usage =
        core::read_usage_state(read_bytes(data_file(core::AVAILABLE_TIME_USAGE_FILE)));
    // Ten checks of five seconds add 50 to the 60 already there. The sum of 110 also shows that
    // counting does not stop at the size of the budget.
    EXPECT_EQ(core::used_seconds(usage, "2027-01-08"), 60 + 50);
}

// A failed start must not earn the user a snooze. The window closes, the error is shown over the
// root window, and the countdown begins anew.
TEST_F(KivoCountdown, TheSettingsApplicationCannotBeStarted) {
    const std::string program = std::string(core::SETTINGS_PROGRAM_FILE);
    struct Case {
        const char* name;
        bool program_there;
        std::optional<std::string> failure;
        std::string text;
    };
    // The program is absent in the first case. In the second it is there but the launcher reports
    // an error, whose text is passed on to the user.
    const Case cases[] = {
        {"missing", false, std::nullopt,
         program + "が見つかりませんでした: " + platform::path_to_utf8(settings_program())},
        {"refused", true, "Permission denied", program + "の起動に失敗しました: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the program folder first, so that no case depends on what another one left in
        // it.
        fs::remove_all(platform_.program_folder_path);
        if (c.program_there) {
            place_settings_program();
        }
        launcher_.failure = c.failure;
        dialogs_.shown.clear();
        write_rule(30);
        monitor::KivoApp& kivo = start();
        // Held as a QPointer because the click on the settings entry ends this window, and it is
        // compared with its successor further down.
        QPointer<monitor::CountdownWindow> first = kivo.lock_window();
        first->admin_button()->click();
        menu_button(kivo, "設定を開く")->click();
        ASSERT_EQ(dialogs_.shown.size(), 1u);
        EXPECT_EQ(dialogs_.shown[0].title, "エラー");
        EXPECT_EQ(dialogs_.shown[0].text.toStdString(), c.text);
        EXPECT_EQ(dialogs_.shown[0].parent, &root_);
        EXPECT_FALSE(kivo.loop().state().snooze_until);
        // No snooze: the rule still applies, so a new window opens at once with a fresh number.
        ASSERT_TRUE(kivo.lock_window());
        EXPECT_NE(kivo.lock_window(), first);
        // The new window starts locked. Being let into the old menu does not carry over, even
        // though the start failed through no act of the user.
        EXPECT_FALSE(kivo.lock_window()->menu_unlocked());
        EXPECT_EQ(kivo.lock_window()->countdown_label()->text(), "30");
        kivo_.reset();
    }
}

TEST_F(KivoCountdown, APermissionIsTakenOverAtStartUpAndEndsAcrossARestart) {
    write_rule(30);
    fs::create_directories(override_file().parent_path());
    // Ends fifteen minutes after the start at 21:30. The mode is written as until_midnight
    // although the time is not midnight, which shows that both values are taken from the file as
    // they stand.
    write_bytes(
        override_file(),
        core::admin_override_text(LocalDateTime::from_parts(2027, 1, 8, 21, 45), "until_midnight"));
    monitor::KivoApp& kivo = start();
    EXPECT_FALSE(kivo.loop().state().is_countdown_active);
    EXPECT_EQ(kivo.loop().state().admin_override_until, LocalDateTime::from_parts(2027, 1, 8, 21, 45));
    EXPECT_EQ(kivo.loop().state().admin_override_mode, "until_midnight");

    // Restarted after the end: the file goes at start-up and the rule is evaluated at once.
    kivo_.reset();
    // Exactly the end that the file names. At that moment the permission is already over, as it is
    // for a running monitor.
    clock_.set(LocalDateTime::from_parts(2027, 1, 8, 21, 45));
    monitor::KivoApp& again = start();
    EXPECT_FALSE(again.loop().state().admin_override_until);
    EXPECT_FALSE(fs::exists(override_file()));
    EXPECT_TRUE(again.loop().state().is_countdown_active);
}

TEST_F(KivoCountdown, PermissionFilesThatGrantNothing) {
    // An empty file, broken JSON, JSON of the wrong shape, and times in forms that are refused.
    // The dated entries name 22:00, which is still ahead at 21:30, so they fail for their form and
    // not for being past.
    const char* const files[] = {
        "",
        "not json",
        R"(["2027-01-08T22:00:00"])",
        R"({"mode": "timed"})",
        R"({"until": 1800000000})",
        R"({"until": "tomorrow"})",
        R"({"until": "2027-01-08T22:00:00+09:00"})",
        R"({"until": "2027-01-08T22:00:00Z"})",
        R"({"until": "2027-01-08 22:00"})",
    };
    write_rule(30);
    fs::create_directories(override_file().parent_path());
    for (const char* file : files) {
        SCOPED_TRACE(file);
        write_bytes(override_file(), file);
        monitor::KivoApp& kivo = start();
        EXPECT_FALSE(kivo.loop().state().admin_override_until);
        EXPECT_TRUE(kivo.loop().state().is_countdown_active);
        // Unlike a permission that has ended, a file that cannot be understood is not deleted or
        // rewritten.
        EXPECT_EQ(read_bytes(override_file()), file);  // left as it was
        kivo_.reset();
    }
    // Fractions of a second are still a local date-time; "mode" defaults to "timed".
    write_bytes(override_file(), R"({"until": "2027-01-08T22:00:00.5"})");
    monitor::KivoApp& kivo = start();
    // The half second is read as 500000 microseconds and kept, not rounded to a whole second.
    EXPECT_EQ(kivo.loop().state().admin_override_until, LocalDateTime::from_parts(2027, 1, 8, 22, 0, 0, 500000));
    EXPECT_EQ(kivo.loop().state().admin_override_mode, "timed");
}

// Time under a permission is free of charge, and the time after it has to be counted even when the
// end falls between two checks.
TEST_F(KivoCountdown, AtExpiryCountingResumesFromTheEndOfThePermission) {
    write_settings({{"available_time", {{"enabled", true}}}});
    monitor::KivoApp& kivo = start();
    // Set directly, because the menu offers nothing as short as 12 seconds, and an end off the
    // five-second grid is what this test needs.
    kivo.loop()._set_admin_override(kFridayEvening.plus_seconds(12), "timed");
    next_check_after(5);
    next_check_after(5);
    next_check_after(5);  // 21:30:15, three seconds after the end
    EXPECT_FALSE(kivo.loop().state().admin_override_until);
    EXPECT_EQ(core::used_seconds(
                  core::read_usage_state(read_bytes(data_file(core::AVAILABLE_TIME_USAGE_FILE))),
                  "2027-01-08"),
              3);
}

TEST_F(KivoCountdown, AFileThatCannotBeWrittenStillGrantsForThisRun) {
    write_rule(30);
    // A folder under the name of the temporary file makes the write fail on any system, without
    // touching access rights.
    fs::create_directories(override_file().string() + ".tmp");
    monitor::KivoApp& kivo = start();
    take_output();
    kivo.lock_window()->admin_button()->click();
    menu_button(kivo, "30分")->click();
    // The failure is printed and not shown to the user, and the permission holds in memory. As
    // there is no file, a restart would not find it.
    EXPECT_NE(take_output().find("Failed to save admin override: "), std::string::npos);
    EXPECT_TRUE(kivo.loop().state().admin_override_until);
    EXPECT_FALSE(kivo.loop().state().is_countdown_active);
    next_check_after(5);
    EXPECT_FALSE(kivo.loop().state().is_countdown_active);
}

// The real password prompt stays open while the countdown reaches zero: the action runs, the
// window goes and takes the prompt with it, and the menu stays shut.
class PromptOverCountdown : public testing_support::KivoHarness {
protected:
    // Shows the real password prompt and answers the other dialogs without opening a box, so the
    // prompt is the one thing that can block the test.
    class RealPrompt final : public widgets::Dialogs {
    public:
        void show_error(QWidget*, const QString&, const QString&) override {}
        void show_warning(QWidget*, const QString&, const QString&) override {}
        void show_information(QWidget*, const QString&, const QString&) override {}
        bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
        std::optional<bool> ask_yes_no_cancel(QWidget*, const QString&, const QString&) override {
            return std::nullopt;
        }
        bool show_auth_dialog(QWidget* parent, const widgets::PasswordPrompt& prompt) override {
            // Counted before the call, which does not return until the prompt has closed.
            ++prompts;
            return widgets::run_password_prompt(parent, prompt);
        }
        int prompts = 0;
    };
    RealPrompt real_prompt_;
};

TEST_F(PromptOverCountdown, ZeroWhileThePromptIsOpen) {
    write_settings({{"countdown_seconds", 5},
                    {"rules", core::Json::array({testing_support::rule_from_nine()})}});
    store_password("pw");
    // Built by hand in place of start(), so that the real prompt takes the place of the scripted
    // dialogs. The services are given by position, so they must follow the order of the fields.
    kivo_ = std::make_unique<monitor::KivoApp>(
        &root_, monitor::KivoServices{platform_, clock_, timers_, real_prompt_, output_, session_,
                                      https_, handoff_});
    monitor::KivoApp& kivo = *kivo_;
    QPointer<monitor::CountdownWindow> window = kivo.lock_window();
    ASSERT_TRUE(window);

    // While the prompt waits, the countdown's ticks go on to zero.
    QTimer::singleShot(50, [&] {
        // Runs inside the prompt's own event loop, while the click further down has not returned
        // yet. The loop also ends as soon as no tick is armed, so nothing is fired after zero.
        for (int i = 0; i < 5 && timers_.pending_with_delay(kTick) > 0; ++i) {
            clock_.advance_seconds(1);
            timers_.fire(kTick);
        }
    });
    bool watchdog_fired = false;
    QTimer watchdog;  // a prompt that never closes fails the test instead of hanging it
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        // Noted first, as rejecting the dialog lets the click return. Without the flag, a prompt
        // closed by the watchdog would look like one closed by the countdown.
        watchdog_fired = true;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
                dialog->reject();
            }
        }
    });
    watchdog.start(5000);
    // Blocks until the prompt has closed. The timers above must be running by now, since nothing
    // else can act in the meantime.
    window->admin_button()->click();
    watchdog.stop();

    EXPECT_FALSE(watchdog_fired);
    EXPECT_EQ(real_prompt_.prompts, 1);
    EXPECT_EQ(session_.count("lock"), 1u);
    EXPECT_FALSE(kivo.loop().state().is_countdown_active);
    // Both the window and the prompt are gone here although no password was given, and control has
    // come back safely into the click handler of a window that was already given up.
    EXPECT_FALSE(kivo.lock_window());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
    EXPECT_EQ(pending_checks(), 1u);
}

// The prompt stands over the number, so it shows the seconds left itself, second by second,
// while the countdown goes on under it.
TEST_F(PromptOverCountdown, ThePromptShowsTheSecondsLeft) {
    write_settings({{"countdown_seconds", 5},
                    {"rules", core::Json::array({testing_support::rule_from_nine()})}});
    store_password("pw");
    kivo_ = std::make_unique<monitor::KivoApp>(
        &root_, monitor::KivoServices{platform_, clock_, timers_, real_prompt_, output_, session_,
                                      https_, handoff_});
    QPointer<monitor::CountdownWindow> window = kivo_->lock_window();
    ASSERT_TRUE(window);

    QStringList seen;
    // Polls every 20 ms of real time, while the countdown moves on the test's clock. The seconds
    // pass as fast as the prompt shows them, however slow the machine is.
    QTimer watch;  // looks at the open prompt; each new number seen lets one more second pass
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* prompt = testing_support::UserScript::visible<widgets::PasswordPromptDialog>();
        // The first polls may come before the prompt is open or has its line of remaining time.
        // They are skipped without letting a second pass.
        if (prompt == nullptr || prompt->live_line() == nullptr) {
            return;
        }
        const QString line = prompt->live_line()->text();
        // The same text as last time means that the prompt has not caught up yet. Advancing here
        // would skip a number in the list.
        if (!seen.isEmpty() && seen.last() == line) {
            return;
        }
        seen << line;
        // The third number ends the test. The sequence is: 5 seen, tick, 4 seen, tick, 3 seen,
        // prompt rejected, so two ticks have been fired.
        if (seen.size() == 3) {
            prompt->reject();
            return;
        }
        clock_.advance_seconds(1);
        timers_.fire(kTick);
    });
    watch.start();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (auto* prompt = testing_support::UserScript::visible<widgets::PasswordPromptDialog>()) {
            prompt->reject();
        }
    });
    watchdog.start(5000);
    // Returns when the polling or the watchdog rejects the prompt. Should the watchdog have to do
    // it, the list of seen texts falls short and the test fails.
    window->admin_button()->click();
    watch.stop();
    watchdog.stop();

    EXPECT_EQ(seen, QStringList({"残り5秒", "残り4秒", "残り3秒"}));
    ASSERT_TRUE(window);
    // The number under the prompt has kept step with the prompt, and closing the prompt did not
    // stop or restart the countdown.
    EXPECT_EQ(window->countdown_label()->text(), "3");
    EXPECT_FALSE(window->menu_unlocked());
    EXPECT_TRUE(kivo_->loop().state().is_countdown_active);
}

}  // namespace

// The monitor's real message boxes and password prompt, driven by real key presses and clicks.
class BoxesOverCountdown : public KivoCountdown {
protected:
    // Takes the place of start() for real dialogs. The key filter goes in first, because the
    // script works the window's buttons with Return, which Qt does not treat as a click on a plain
    // button.
    monitor::KivoApp& start_with_real_dialogs() {
        widgets::install_return_key_on_buttons(*qApp);  // as the program entry does
        kivo_ = std::make_unique<monitor::KivoApp>(
            &root_, monitor::KivoServices{platform_, clock_, timers_, real_dialogs_, output_,
                                          session_, https_, handoff_});
        return *kivo_;
    }

    // Finds the visible message box with this title, skipping nth others. nth-- stands last in the
    // condition, so it counts down on matching boxes alone: with nth = 1 the first match is passed
    // over and the second returned.
    static QMessageBox* box_titled(const QString& title, int nth = 0) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box != nullptr && box->isVisible() && box->windowTitle() == title && nth-- == 0) {
                return box;
            }
        }
        return nullptr;
    }
    // Reports the prompt once its field has the focus. Keys sent before that could go elsewhere
    // and the password would arrive incomplete.
    static widgets::PasswordPromptDialog* prompt_ready() {
        auto* prompt = UserScript::visible<widgets::PasswordPromptDialog>();
        return prompt != nullptr && prompt->password_field()->hasFocus() ? prompt : nullptr;
    }
    // Gives null until the menu is really open, with no failure recorded, since the script asks
    // again and again while it waits. menu_button() is for buttons that have to be there at once.
    static QPushButton* button_of(monitor::CountdownWindow* window, const QString& text) {
        for (QPushButton* button : window->menu_buttons()) {
            if (button->text() == text && button->isVisible()) {
                return button;
            }
        }
        return nullptr;
    }

    using UserScript = testing_support::UserScript;
    // Uses the monitor's own modality for its boxes, as this decides whether a countdown window
    // can be used while a note is open.
    widgets::QtDialogs real_dialogs_{monitor::MONITOR_BOX_MODALITY};
};

// Plays through two grants with the first note left open. A note that blocked the whole
// application would leave the second countdown running with no way to reach its menu.
TEST_F(BoxesOverCountdown, ANoteLeftOpenLeavesTheNextCountdownUsable) {
    write_rule(120);
    store_password("pw");
    monitor::KivoApp& kivo = start_with_real_dialogs();
    const QPointer<monitor::CountdownWindow> first = kivo.lock_window();
    ASSERT_TRUE(first);
    QPointer<monitor::CountdownWindow> second;
    const QString granted = QStringLiteral("一時利用を許可しました");
    LocalDateTime second_grant;

    // Each step has a name, a condition to wait for and an act to carry out once it holds. The
    // acts run inside nested event loops, because a prompt or a note is open during many of them.
    UserScript script({
        {"the first countdown window, active", [&] { return first && first->isActiveWindow(); },
         [&] { UserScript::press_key(first, Qt::Key_Return); }},
        {"the password prompt over it", [&] { return prompt_ready() != nullptr; },
         [&] {
             UserScript::type_text(prompt_ready(), "pw");
             UserScript::press_key(prompt_ready(), Qt::Key_Return);
         }},
        {"its menu", [&] { return first && button_of(first, "10分") != nullptr; },
         [&] { UserScript::click(button_of(first, "10分")); }},
        // The note stays open while the permission runs out and the rule comes back.
        {"the note of the grant", [&] { return box_titled(granted) != nullptr; },
         [&] {
             // The ten minutes take 120 checks of five seconds, so 121 leaves one to spare. The
             // bound ends the loop even if the countdown does not come back.
             for (int i = 0; i < 121 && !kivo.loop().state().is_countdown_active; ++i) {
                 next_check_after(5);
             }
             // Stays null if no countdown opened. The next step then waits in vain, and the script
             // names it as the one it is stuck at.
             second = kivo.lock_window();
         }},
        {"a new countdown window, active, with the note still open",
         [&] { return second && second->isActiveWindow() && box_titled(granted) != nullptr; },
         [&] { UserScript::press_key(second, Qt::Key_Return); }},
        {"the password prompt over the new window", [&] { return prompt_ready() != nullptr; },
         [&] {
             UserScript::type_text(prompt_ready(), "pw");
             UserScript::press_key(prompt_ready(), Qt::Key_Return);
         }},
        {"the new window's menu", [&] { return second && button_of(second, "30分") != nullptr; },
         [&] {
             // Taken just before the click, as the clock has moved on by the length of the first
             // permission. The end expected below counts from here.
             second_grant = clock_.now();
             UserScript::click(button_of(second, "30分"));
         }},
        {"a second note over the first", [&] { return box_titled(granted, 1) != nullptr; },
         [&] {
             // The one at index 1 is closed first. Closing index 0 first would move the other one
             // down, and index 1 would then find nothing.
             box_titled(granted, 1)->button(QMessageBox::Ok)->click();
             box_titled(granted)->button(QMessageBox::Ok)->click();
         }},
        {"every note closed", [&] { return box_titled(granted) == nullptr; }, [] {}},
    });
    ASSERT_TRUE(script.run()) << "stuck waiting for " << script.stuck_at();
    // The second grant decides. Closing the older note afterwards must not bring back the earlier
    // end or disturb the permission now in force.
    EXPECT_EQ(kivo.loop().state().admin_override_until, second_grant.plus_minutes(30));
    EXPECT_FALSE(kivo.loop().state().is_countdown_active);
    EXPECT_EQ(session_.count("lock"), 0u);
}
