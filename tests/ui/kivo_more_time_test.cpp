// More time before the restriction begins: the tray's "時間を延長する..." and the notice's
// "延長をお願いする..." open the password prompt on its own and then the administrator menu in a
// window of its own, whose rows grant exactly what the countdown's menu grants. Driven with a
// settable clock and timers fired by hand; the windows are real (offscreen) and their buttons are
// pressed by the names a screen reader reads.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/admin_override.h"
#include "core/files/handoff.h"
#include "core/files/history.h"
#include "support/accessible_press.h"
#include "support/kivo_harness.h"

using core::LocalDateTime;
using testing_support::press;
using testing_support::read_bytes;

namespace {

namespace fs = std::filesystem;

LocalDateTime friday(int hour, int minute, int second = 0) {
    return LocalDateTime::from_parts(2027, 1, 8, hour, minute, second);
}

// The names of the buttons of a widget, in their order.
std::vector<QString> button_names(QWidget* widget) {
    std::vector<QString> names;
    for (QPushButton* button : widget->findChildren<QPushButton*>()) {
        if (button->isVisibleTo(widget)) {
            names.push_back(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name));
        }
    }
    return names;
}

const std::vector<QString> kMenuButtons = {"10分",      "30分", "1時間", "6時間", "翌日0時まで解除",
                                           "設定を開く"};

class KivoMoreTime : public testing_support::KivoHarness {
protected:
    KivoMoreTime() : KivoHarness(friday(22, 50, 0)) {}

    // The rule of 23:00 to 23:30 on Fridays, with the password "pw" stored.
    void write_late_rule() {
        write_settings({{"countdown_seconds", 30},
                        {"rules", core::Json::array({testing_support::rule_from_eleven()})}});
        store_password("pw");
    }

    fs::path override_file() const { return data_file(core::ADMIN_OVERRIDE_FILE); }

    // The events of today's history of `kind`.
    std::vector<core::HistoryEvent> events_of(const monitor::KivoApp& kivo,
                                              std::string_view kind) const {
        std::vector<core::HistoryEvent> found;
        const auto day = kivo.history().days.find(clock_.now().date_text());
        if (day != kivo.history().days.end()) {
            for (const core::HistoryEvent& event : day->second.events) {
                if (event.kind == kind) {
                    found.push_back(event);
                }
            }
        }
        return found;
    }

    // The notices said since the last call, in order.
    std::vector<std::string> notices() {
        std::vector<std::string> said;
        std::istringstream lines(take_output());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Notice: ", 0) == 0) {
                said.push_back(line.substr(8));
            }
        }
        return said;
    }

    void checks_until(LocalDateTime until) {
        while (clock_.now().plus_seconds(5) <= until) {
            next_check_after(5);
        }
    }

    // Lets the windows that were closed go (they are deleted later).
    static void settle() { QApplication::processEvents(); }
};

TEST_F(KivoMoreTime, AfterThePasswordEachRowGrantsAsTheCountdownsMenuDoes) {
    struct Case {
        QString button;
        std::optional<int> minutes;  // nothing: until midnight
        const char* label;
    };
    const Case cases[] = {{"10分", 10, "10分間"},
                          {"30分", 30, "30分間"},
                          {"1時間", 60, "1時間"},
                          {"6時間", 360, "6時間"},
                          {"翌日0時まで解除", std::nullopt, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button.toStdString());
        clock_.set(friday(22, 50, 0));
        write_late_rule();
        fs::remove(data_file(core::HISTORY_FILE));
        dialogs_.shown.clear();
        dialogs_.prompts.clear();
        dialogs_.typed_passwords = {"pw"};
        monitor::KivoApp& kivo = start();
        clock_.advance_seconds(2);
        kivo.show_admin_menu_window();

        // The same prompt as the countdown's, over no window: it stands alone on the screen.
        ASSERT_EQ(dialogs_.prompts.size(), 1u);
        EXPECT_EQ(dialogs_.prompts[0].parent, nullptr);
        EXPECT_EQ(dialogs_.prompts[0].message, "設定を変更するにはパスワードを入力してください。");
        EXPECT_EQ(dialogs_.prompts[0].style, widgets::PromptStyle::Monitor);
        const QPointer<monitor::AdminMenuWindow> window = kivo.admin_menu_window();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle(), "管理者メニュー");
        EXPECT_EQ(button_names(window), kMenuButtons);
        // The keyboard on "設定を開く", as in the countdown's menu.
        auto* focused = qobject_cast<QPushButton*>(window->focusWidget());
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->text(), "設定を開く");

        const LocalDateTime pressed = clock_.now();
        ASSERT_TRUE(press(window, c.button));
        const LocalDateTime until =
            c.minutes ? pressed.plus_minutes(*c.minutes) : LocalDateTime::from_parts(2027, 1, 9);
        const std::string mode = c.minutes ? "timed" : "until_midnight";
        EXPECT_EQ(kivo.loop().state().admin_override_until, until);
        EXPECT_EQ(kivo.loop().state().admin_override_mode, mode);
        EXPECT_EQ(read_bytes(override_file()), core::admin_override_text(until, mode));
        const auto granted = events_of(kivo, core::HISTORY_PERMISSION);
        ASSERT_EQ(granted.size(), 1u);
        EXPECT_EQ(granted[0].at, pressed);
        EXPECT_EQ(granted[0].detail, mode);
        EXPECT_EQ(granted[0].until, until);
        // The countdown's own box over the root window.
        ASSERT_EQ(dialogs_.shown.size(), 1u);
        const auto [title, message] = c.minutes ? core::timed_override_message(c.label, until)
                                                : core::midnight_override_message(until);
        EXPECT_EQ(dialogs_.shown[0].kind, widgets::BoxKind::Information);
        EXPECT_EQ(dialogs_.shown[0].title.toStdString(), title);
        EXPECT_EQ(dialogs_.shown[0].text.toStdString(), message);
        EXPECT_EQ(dialogs_.shown[0].parent, &root_);
        // The window has done its work; the loop goes on, checked at once.
        EXPECT_EQ(kivo.admin_menu_window(), nullptr);
        EXPECT_TRUE(window.isNull() || !window->isVisible());
        EXPECT_FALSE(kivo.loop().state().is_countdown_active);
        EXPECT_EQ(pending_checks(), 1u);
        kivo_.reset();
        settle();
        fs::remove(override_file());
    }
}

TEST_F(KivoMoreTime, AWrongPasswordOrCancelGivesNothing) {
    struct Case {
        const char* name;
        std::deque<std::optional<std::string>> typed;
    };
    const Case cases[] = {
        {"two wrong passwords, then the prompt closed", {"wrong", "pa"}},
        {"キャンセル", {std::nullopt}},
        {"a wrong password, then キャンセル", {"wrong", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_late_rule();
        dialogs_.prompts.clear();
        dialogs_.typed_passwords = c.typed;
        monitor::KivoApp& kivo = start();
        kivo.show_admin_menu_window();
        EXPECT_EQ(dialogs_.prompts.size(), 1u);
        EXPECT_EQ(kivo.admin_menu_window(), nullptr);
        EXPECT_FALSE(kivo.loop().state().admin_override_until);
        EXPECT_FALSE(fs::exists(override_file()));
        EXPECT_TRUE(events_of(kivo, core::HISTORY_PERMISSION).empty());
        EXPECT_TRUE(dialogs_.shown.empty());
        kivo_.reset();
    }
}

TEST_F(KivoMoreTime, WithoutAPasswordTheMenuOpensAtOnce) {
    write_settings({{"rules", core::Json::array({testing_support::rule_from_eleven()})}});
    monitor::KivoApp& kivo = start();
    kivo.show_admin_menu_window();
    EXPECT_TRUE(dialogs_.prompts.empty());
    ASSERT_NE(kivo.admin_menu_window(), nullptr);
    // A second press brings the same window forward.
    monitor::AdminMenuWindow* window = kivo.admin_menu_window();
    kivo.show_admin_menu_window();
    EXPECT_EQ(kivo.admin_menu_window(), window);
    EXPECT_EQ(QApplication::topLevelWidgets().count(window), 1);
}

// Granted before the rule: the notices and the countdown follow the permission's end, which lies
// inside the rule, and nothing is said of the rule's own start any more.
TEST_F(KivoMoreTime, APermissionBeforeTheRuleMovesTheNoticesAndTheCountdown) {
    write_late_rule();
    dialogs_.typed_passwords = {"pw"};
    monitor::KivoApp& kivo = start();
    checks_until(friday(22, 50, 5));
    EXPECT_EQ(notices(), std::vector<std::string>{"あと10分で利用制限の時間です（23:00から）"});

    kivo.show_admin_menu_window();
    ASSERT_TRUE(press(kivo.admin_menu_window(), "30分"));  // until 23:20:05
    checks_until(friday(23, 19, 55));
    EXPECT_EQ(notices(), (std::vector<std::string>{"一時的な利用許可は残り10分で終わります",
                                                   "一時的な利用許可は残り5分で終わります",
                                                   "一時的な利用許可は残り1分で終わります"}));
    EXPECT_FALSE(kivo.loop().state().is_countdown_active);
    checks_until(friday(23, 20, 5));
    EXPECT_TRUE(kivo.loop().state().is_countdown_active);
}

TEST_F(KivoMoreTime, TheNoticesButtonAsksTheSameAndOpensTheSettings) {
    write_late_rule();
    place_settings_program();
    dialogs_.typed_passwords = {"pw"};
    monitor::KivoApp& kivo = start();
    checks_until(friday(22, 55, 5));
    monitor::NoticeWindow* notice = kivo.notice_window();
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(notice->isVisible());
    EXPECT_EQ(button_names(notice), std::vector<QString>{"延長をお願いする..."});

    ASSERT_TRUE(press(notice, "延長をお願いする..."));
    EXPECT_FALSE(notice->isVisible());
    ASSERT_EQ(dialogs_.prompts.size(), 1u);
    EXPECT_EQ(dialogs_.prompts[0].parent, nullptr);
    monitor::AdminMenuWindow* window = kivo.admin_menu_window();
    ASSERT_NE(window, nullptr);

    // "設定を開く" as in the countdown: a token, the settings application, the snooze.
    ASSERT_TRUE(press(window, "設定を開く"));
    ASSERT_EQ(launcher_.starts.size(), 1u);
    EXPECT_EQ(launcher_.starts[0].program, settings_program());
    EXPECT_EQ(launcher_.starts[0].arguments[0], "--from-kivo-unlock");
    EXPECT_TRUE(fs::exists(data_file(core::UNLOCK_AUTH_FILE)));
    EXPECT_EQ(kivo.loop().state().snooze_until, clock_.now().plus_minutes(5));
    EXPECT_EQ(events_of(kivo, core::HISTORY_SETTINGS_OPENED).size(), 1u);
    EXPECT_EQ(kivo.admin_menu_window(), nullptr);
    EXPECT_TRUE(dialogs_.shown.empty());
}

// One menu at a time: a countdown or the cover brings its own, and the window of its own goes;
// the tray's item during a countdown opens the countdown's menu. Nor does an open menu wait on
// the screen for whoever comes next.
TEST_F(KivoMoreTime, TheCountdownTakesOverAndAnUnusedWindowCloses) {
    write_late_rule();
    dialogs_.typed_passwords = {"pw", "pw"};
    monitor::KivoApp& kivo = start();
    kivo.show_admin_menu_window();
    ASSERT_NE(kivo.admin_menu_window(), nullptr);
    checks_until(friday(23, 0, 0));
    ASSERT_NE(kivo.lock_window(), nullptr);
    EXPECT_EQ(kivo.admin_menu_window(), nullptr);

    kivo.show_admin_menu_window();
    ASSERT_EQ(dialogs_.prompts.size(), 2u);
    EXPECT_EQ(dialogs_.prompts[1].parent, kivo.lock_window());
    EXPECT_TRUE(kivo.lock_window()->menu_shown());
    EXPECT_EQ(kivo.admin_menu_window(), nullptr);
    ASSERT_TRUE(press(kivo.lock_window(), "10分"));
    EXPECT_FALSE(kivo.lock_window());
    settle();

    // With the permission running, the window again; five minutes untouched and it is gone.
    dialogs_.typed_passwords = {"pw"};
    kivo.show_admin_menu_window();
    ASSERT_NE(kivo.admin_menu_window(), nullptr);
    ASSERT_TRUE(timers_.fire(monitor::ADMIN_MENU_WINDOW_OPEN_MS));
    EXPECT_EQ(kivo.admin_menu_window(), nullptr);
    settle();
    EXPECT_EQ(timers_.pending_with_delay(monitor::ADMIN_MENU_WINDOW_OPEN_MS), 0u);
}

}  // namespace
