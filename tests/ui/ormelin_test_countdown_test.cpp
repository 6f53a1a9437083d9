// The test countdown with a settable clock and ticks fired by hand; the countdown window and the
// main window are real (offscreen), and the lock action reaches the fake session services.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "settings_app/status_sidebar.h"
#include "settings_app/test_countdown_window.h"
#include "support/ormelin_harness.h"
#include "support/whole_texts.h"

namespace {

// The cases put a length and an action into the settings, start the test countdown and then move
// it by hand, reading the shown number, the recorded session calls, the dialogs and the printed
// lines. One step has a fixed order: the clock moves first, then the timer armed with a delay of
// kTick milliseconds is fired. Cases built on a table rebuild the application for each row through
// restart_with, while the clock keeps running on. Endings that bring the main window back share
// one set of checks, expect_back_in_main_window.
constexpr int kTick = 1000;
// The line names the program files as they are called on each system.
#ifdef _WIN32
constexpr auto kRuleCheckLine =
    "Rule check timer is disabled in Ormelin.exe. Kivo.exe handles monitoring.\n";
#else
// The newline at the end is part of the search, so a line that goes on after "monitoring." does
// not match.
constexpr auto kRuleCheckLine =
    "Rule check timer is disabled in Ormelin. Kivo handles monitoring.\n";
#endif

// Adds the countdown steps to the harness, whose clock, timers, recorded dialogs and session calls
// are the state the helpers share. An application must have been started before tick, shown_number
// or the closing check is used.
class OrmelinTestCountdown : public testing_support::OrmelinHarness {
protected:
    // The length is given as text because it stands for what the user typed in the field; that
    // lets a case pass "", "abc" or "1.5" as easily as "5".
    settings_app::OrmelinApp& start_with(const std::string& countdown_seconds,
                                         const std::string& action = "lock") {
        settings_app::OrmelinApp& app = start();
        app.settings.countdown_seconds.set(countdown_seconds);
        app.settings.lock_action.action_type.set(action);
        // Cleared after the two writes above, so a flag found set later was set by what the test
        // did.
        app.settings_changed = false;
        // Empties the output after the start, so a later search finds only lines written from here
        // on.
        output_.str("");
        return app;
    }

    // A fresh application for the next case of a table.
    settings_app::OrmelinApp& restart_with(const std::string& countdown_seconds,
                                           const std::string& action = "lock") {
        // The application goes before its root window. Deleting a null pointer does nothing, so
        // the next line holds even if the root is already gone, and the deferred deletions then
        // finish before the new application is built.
        app_.reset();
        delete root_.data();
        run_deferred_deletions();
        // Drops timers armed by the previous row; otherwise a leftover tick could be fired or
        // counted in the next one.
        timers_ = testing_support::ManualTimers();
        dialogs_.shown.clear();
        session_.calls.clear();
        return start_with(countdown_seconds, action);
    }

    // One tick, one second later.
    void tick() {
        // The clock has to move before the timer fires, because the countdown compares the time
        // between ticks and would otherwise see none pass.
        clock_.advance_seconds(1);
        // A fatal assertion leaves only this helper, not the calling test, so a loop of ticks
        // carries on and may report the same failure several times.
        ASSERT_TRUE(timers_.fire(kTick)) << "no tick was armed";
    }

    QString shown_number() const {
        return app_->test_countdown_window()
                   ? app_->test_countdown_window()->countdown_label()->text()
                   : QStringLiteral("<none>");
    }

    // The countdown is over and the main window is back.
    void expect_back_in_main_window() {
        settings_app::OrmelinApp& app = *app_;
        EXPECT_FALSE(app.is_countdown_active);
        EXPECT_EQ(app.test_countdown_window(), nullptr);

        // An ending that left the tick armed would let the countdown go on behind the main window.
        EXPECT_EQ(timers_.pending_with_delay(kTick), 0u);
        EXPECT_TRUE(app.root()->isVisible());
        // A widget waiting for deleteLater is still listed among the top-level widgets, so pending
        // deletions run before the search for a leftover countdown window.
        run_deferred_deletions();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            EXPECT_FALSE(dynamic_cast<settings_app::TestCountdownWindow*>(window))
                << "the countdown window is gone";
        }
        EXPECT_NE(output().find(kRuleCheckLine), std::string::npos);
    }
};

TEST_F(OrmelinTestCountdown, TheWindowCountsDownAndTheActionRunsAtZero) {
    settings_app::OrmelinApp& app = start_with("5");
    app.start_test_countdown();

    ASSERT_TRUE(app.is_countdown_active);
    EXPECT_FALSE(app.root()->isVisible());
    settings_app::TestCountdownWindow* window = app.test_countdown_window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowTitle(), "制限時間到達");
    // 500 x 300, taller where the font in use needs more room.
    EXPECT_EQ(window->width(), 500);
    EXPECT_GE(window->height(), 300);
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Half of the fixed width is 250; the height is read from the window because the font may have
    // made it more than 300.
    EXPECT_EQ(window->pos(),
              QPoint(screen.width() / 2 - 250, screen.height() / 2 - window->height() / 2));
    EXPECT_EQ(window->heading_label()->text(), "PCをロックまで残り:");

    EXPECT_EQ(app.test_countdown_window()->countdown_label()->font().pointSize(), 48);
    EXPECT_TRUE(app.test_countdown_window()->countdown_label()->font().bold());
    EXPECT_EQ(app.test_countdown_window()->countdown_label()->font().family(), "Meiryo UI");
    EXPECT_EQ(window->cancel_button()->text(), "カウントダウン中止");

    // N at once, then one less each second; the action N seconds after the start.
    for (const char* expected : {"5", "4", "3", "2", "1"}) {
        // Read before the tick, so "1" is still on show with no action run, and the fifth tick is
        // the one that runs it.
        EXPECT_EQ(shown_number(), expected);
        EXPECT_TRUE(session_.calls.empty());
        tick();
    }
    // Whatever the rules: there are none here.
    EXPECT_EQ(session_.calls, std::vector<std::string>{"lock"});
    EXPECT_TRUE(dialogs_.shown.empty());
    expect_back_in_main_window();
    // A test touches neither the model's flag nor the file.
    EXPECT_FALSE(app.settings_changed);
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(OrmelinTestCountdown, EachActionIsNamedAndRunAtZero) {
    struct Case {
        std::string action;
        QString heading;
        std::vector<std::string> calls;
    };
    // The last row is an action without a heading of its own: it gets the general wording, and at
    // zero the window closes with no session call.
    const std::vector<Case> cases = {
        {"sleep", "スリープまで残り:", {"sleep"}},
        {"shutdown", "シャットダウンまで残り:", {"shutdown"}},
        {"custom", "指定動作を実行まで残り:", {"shell"}},
        {"hibernate", "アクションまで残り:", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        settings_app::OrmelinApp& app = restart_with("5", c.action);
        // Only the custom row needs a target; without one its action ends in an error box, as the
        // next test shows.
        app.settings.lock_action.custom_target.set("notepad");
        app.start_test_countdown();
        ASSERT_NE(app.test_countdown_window(), nullptr);
        EXPECT_EQ(app.test_countdown_window()->heading_label()->text(), c.heading);
        // Lets pending layout and show events run, so the texts are measured at their final sizes.
        QApplication::processEvents();
        EXPECT_EQ(testing_support::cut_off_widgets(app.test_countdown_window()),
                  std::vector<std::string>{});
        for (int i = 0; i < 5; ++i) {
            tick();
        }
        EXPECT_EQ(session_.calls, c.calls);
        expect_back_in_main_window();
    }
}

TEST_F(OrmelinTestCountdown, AFailedActionIsShownOverTheCountdownWindowAndTheTestEnds) {
    settings_app::OrmelinApp& app = start_with("5", "custom");  // no target
    app.start_test_countdown();
    // Kept before the ticks, since the application gives null once the test is over. It is only
    // compared as an address afterwards, never followed.
    QWidget* window = app.test_countdown_window();
    for (int i = 0; i < 5; ++i) {
        tick();
    }
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(box_texts()[0],
              "エラー|指定動作の実行に失敗しました: "
              "実行するファイルまたはコマンドが設定されていません。");
    EXPECT_EQ(dialogs_.shown[0].parent, window);
    expect_back_in_main_window();
}

// A test started right after a save is caught by the refreshes that follow the save; however the
// test ends, the sidebar must not go on saying that a countdown runs.
TEST_F(OrmelinTestCountdown, TheStatusIsWorkedOutAgainWhenTheTestEnds) {
    // The endings are built once but look up app_ when they run, so each acts on the application
    // restarted for its own row.
    const struct {
        const char* name;
        std::function<void()> end;
    } cases[] = {
        {"at zero",
         [this] {
             for (int i = 0; i < 5; ++i) {
                 tick();
             }
         }},
        {"cancelled",
         [this] {
             QTest::mouseClick(app_->test_countdown_window()->cancel_button(), Qt::LeftButton);
         }},
        {"after a time skip",
         [this] {
             // 120 seconds is over the one-minute limit, so a single firing ends the countdown.
             clock_.advance_seconds(120);
             ASSERT_TRUE(timers_.fire(kTick));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings_app::OrmelinApp& app = restart_with("5");
        ASSERT_TRUE(app.save_settings_and_clear_flag());
        const auto status = [&app] {
            return app.sidebars().at(0)->status_label()->text().toStdString();
        };
        EXPECT_EQ(status(), "未設定");
        app.start_test_countdown();
        // This puts the countdown text into the sidebar; without it the last check would pass even
        // if no ending touched the status.
        ASSERT_TRUE(timers_.fire(500));  // the first refresh after the save
        EXPECT_EQ(status(), "カウントダウン中");

        c.end();

        EXPECT_FALSE(app.is_countdown_active);
        // No refresh timer is fired after the ending, so the ending itself has to work the status
        // out again.
        EXPECT_EQ(status(), "未設定");
        EXPECT_EQ(app.sidebars().at(0)->status_label()->styleSheet(), "color: #666666;");
    }
}

TEST_F(OrmelinTestCountdown, CancelOneSecondBeforeZeroRunsNothing) {
    settings_app::OrmelinApp& app = start_with("5");
    app.start_test_countdown();
    for (int i = 0; i < 4; ++i) {
        tick();
    }
    ASSERT_EQ(shown_number(), "1");
    QTest::mouseClick(app.test_countdown_window()->cancel_button(), Qt::LeftButton);

    EXPECT_EQ(box_texts(), std::vector<std::string>{"中断|カウントダウンを中止しました。"});
    EXPECT_EQ(dialogs_.shown[0].parent, app.root());
    EXPECT_TRUE(dialogs_.prompts.empty()) << "no password for a test";
    expect_back_in_main_window();
    // Moves past the moment the action would have run; firing then finds no tick left to run it.
    clock_.advance_seconds(5);
    EXPECT_FALSE(timers_.fire(kTick));
    EXPECT_TRUE(session_.calls.empty());
}

TEST_F(OrmelinTestCountdown, AGapOfMoreThanAMinuteBetweenTicksEndsTheTestWithoutTheAction) {
    struct Case {
        double gap;
        bool skipped;
        const char* line;
    };
    // The limit itself still counts as an ordinary tick: 60 seconds goes on, 60.5 ends the test.
    // The printed gap has one decimal place.
    for (const Case& c : {Case{120, true, "Time skip detected during countdown: 120.0 seconds.\n"},
                          Case{60.5, true, "Time skip detected during countdown: 60.5 seconds.\n"},
                          Case{60, false, ""}}) {
        SCOPED_TRACE(c.gap);
        settings_app::OrmelinApp& app = restart_with("5");
        app.start_test_countdown();
        tick();
        tick();
        clock_.advance_seconds(c.gap);  // the PC slept
        ASSERT_TRUE(timers_.fire(kTick));
        EXPECT_TRUE(session_.calls.empty());
        EXPECT_TRUE(dialogs_.shown.empty());
        if (c.skipped) {
            // Both lines are searched for as one text, so they must follow each other directly.
            EXPECT_NE(output().find(std::string(c.line) + "Resetting countdown state.\n"),
                      std::string::npos)
                << output();
            expect_back_in_main_window();
            EXPECT_EQ(app.last_check_time, clock_.now());
        } else {
            EXPECT_TRUE(app.is_countdown_active);
            // Two ticks took 5 down to 3, and the 60-second gap takes off one more, not sixty.
            EXPECT_EQ(shown_number(), "2");
        }
    }
}

TEST_F(OrmelinTestCountdown, ASecondStartWarnsAndTheRunningCountdownGoesOn) {
    settings_app::OrmelinApp& app = start_with("5");
    app.start_test_countdown();
    tick();
    QWidget* window = app.test_countdown_window();
    app.start_test_countdown();
    EXPECT_EQ(box_texts(), std::vector<std::string>{"警告|既にカウントダウンが進行中です。"});
    EXPECT_EQ(dialogs_.shown[0].parent, app.root());
    EXPECT_EQ(app.test_countdown_window(), window);
    EXPECT_EQ(shown_number(), "4");
    // A second armed tick would make the countdown run at double speed.
    EXPECT_EQ(timers_.pending_with_delay(kTick), 1u);
}

TEST_F(OrmelinTestCountdown, CloseRequestsAreIgnoredWhileCounting) {
    settings_app::OrmelinApp& app = start_with("5");
    app.set_changed();  // the save question would come up on a close
    app.start_test_countdown();
    // A QPointer turns null when its window is destroyed, so the check after the deferred
    // deletions shows that it survived.
    QPointer<settings_app::TestCountdownWindow> window = app.test_countdown_window();

    // QWidget::close gives false when the close event was ignored.
    EXPECT_FALSE(window->close());
    app.root()->close();
    run_deferred_deletions();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(app.is_countdown_active);
    EXPECT_FALSE(app.ended());
    EXPECT_TRUE(dialogs_.shown.empty());
    tick();
    EXPECT_EQ(shown_number(), "4");
}

TEST_F(OrmelinTestCountdown, TheLengthIsTheFieldLimitedTo5To300Or15) {
    struct Case {
        std::string field;
        QString first;
    };
    // Whole numbers are pulled into the range, 3 up to 5 and 400 down to 300. Empty, non-numeric
    // and fractional texts become 15, so "1.5" is neither rounded nor raised to 5.
    for (const Case& c : {Case{"3", "5"}, Case{"200", "200"}, Case{"400", "300"}, Case{"", "15"},
                          Case{"abc", "15"}, Case{"1.5", "15"}}) {
        SCOPED_TRACE(c.field);
        settings_app::OrmelinApp& app = restart_with(c.field);
        app.start_test_countdown();
        EXPECT_EQ(shown_number(), c.first);
        const int length = c.first.toInt();
        // One tick fewer than the length: for 200, 199 ticks leave "1" on show and the 200th runs
        // the action.
        for (int i = 1; i < length; ++i) {
            tick();
        }
        EXPECT_EQ(shown_number(), "1");
        EXPECT_TRUE(session_.calls.empty());
        tick();
        EXPECT_EQ(session_.calls, std::vector<std::string>{"lock"});
    }
}

}  // namespace
