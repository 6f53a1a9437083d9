// The monitor's message boxes as real Qt boxes: they answer as every box does and stay on top,
// and an open one holds at most the window it stands over, never a window that opens after it.
// The settings application's boxes keep holding the whole program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>

#include "monitor/kivo_app.h"
#include "support/user_script.h"
#include "widgets/dialogs.h"

namespace {

using testing_support::UserScript;

// Showing a box blocks in its own event loop until it is closed, so whatever acts on it must be
// queued beforehand. with_open_box does that for the tests, and the watchdog steps in when the box
// is not closed.
class MessageBoxes : public ::testing::Test {
protected:
    void SetUp() override {
        // A box that the test fails to close fails the test instead of hanging it.
        watchdog_.setInterval(5000);
        QObject::connect(&watchdog_, &QTimer::timeout, [this] {
            // A loop, since boxes can be open on top of one another. Rejecting a box ends its
            // event loop, so the blocked call returns and the test can finish.
            while (QMessageBox* box = UserScript::visible<QMessageBox>()) {
                hung_ = true;
                box->reject();
            }
        });
        watchdog_.start();
    }
    // The flag is needed because a rejected box can return the very answer a case expects, such as
    // nullopt for "cancel", and the test would otherwise pass.
    void TearDown() override { EXPECT_FALSE(hung_) << "a box was left open"; }

    // Shows a box with `show`; once it is up, `with_box` acts on it and must close it.
    template <typename Show>
    static auto with_open_box(std::function<void(QMessageBox*)> with_box, Show&& show) {
        // The zero timer is set before show() and fires once the box's event loop runs. References
        // captured by with_box stay valid, because show() has not returned by then.
        QTimer::singleShot(0, [with_box] {
            QMessageBox* box = UserScript::visible<QMessageBox>();
            // A failed ASSERT leaves only this lambda; the test itself goes on.
            ASSERT_NE(box, nullptr);
            with_box(box);
        });
        return show();
    }

    QTimer watchdog_;
    bool hung_ = false;
};

TEST_F(MessageBoxes, TheMonitorsBoxesAnswerAndStayOnTop) {
    widgets::QtDialogs dialogs(monitor::MONITOR_BOX_MODALITY);
    using Show = std::function<std::optional<bool>()>;
    // The dialog calls have different return types. Each wrapper turns its result into an optional
    // bool, with nullopt for the boxes that only inform, so that one table can hold them all.
    const Show error = [&] {
        dialogs.show_error(nullptr, "エラー", "e");
        return std::optional<bool>();
    };
    const Show information = [&] {
        dialogs.show_information(nullptr, "情報", "i");
        return std::optional<bool>();
    };
    const Show yes_no = [&] {
        return std::optional<bool>(dialogs.ask_yes_no(nullptr, "確認", "q"));
    };
    const Show three = [&] { return dialogs.ask_yes_no_cancel(nullptr, "確認", "q"); };
    struct Case {
        const char* name;
        Show show;
        QMessageBox::StandardButton press;  // NoButton: closed by its title bar
        std::optional<bool> answer;
        QMessageBox::Icon icon;
    };
    const Case cases[] = {
        {"error", error, QMessageBox::Ok, std::nullopt, QMessageBox::Critical},
        {"information", information, QMessageBox::Ok, std::nullopt, QMessageBox::Information},
        {"yes", yes_no, QMessageBox::Yes, true, QMessageBox::Question},
        {"no", yes_no, QMessageBox::No, false, QMessageBox::Question},
        {"yes of three", three, QMessageBox::Yes, true, QMessageBox::Question},
        {"no of three", three, QMessageBox::No, false, QMessageBox::Question},
        {"cancel", three, QMessageBox::Cancel, std::nullopt, QMessageBox::Question},
        {"closed", three, QMessageBox::NoButton, std::nullopt, QMessageBox::Question},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These start at values no case expects, so a callback that never ran shows up as a
        // failure.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        bool on_top = false;
        const std::optional<bool> answer = with_open_box(
            [&](QMessageBox* box) {
                // Icon and flags are read while the box is open, before the press that ends it.
                icon = box->icon();
                on_top = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                if (c.press == QMessageBox::NoButton) {
                    // Closing the three-button box without pressing anything must give nullopt,
                    // the same as Cancel.
                    box->close();
                } else {
                    box->button(c.press)->click();
                }
            },
            c.show);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(icon, c.icon);
        EXPECT_TRUE(on_top);
    }
}

TEST_F(MessageBoxes, AnOpenBoxHoldsAtMostTheWindowItStandsOver) {
    // This is the parent handed to the box: the root that is never shown, none at all, or a
    // visible window that was there first.
    enum class Over { HiddenRoot, Nothing, EarlierWindow };
    struct Case {
        const char* name;
        widgets::BoxModality modality;
        Over over;
        bool earlier_window_takes_clicks;
        bool later_window_takes_clicks;
    };
    const Case cases[] = {
        {"monitor, over its hidden root", monitor::MONITOR_BOX_MODALITY, Over::HiddenRoot, true,
         true},
        {"monitor, over a countdown window", monitor::MONITOR_BOX_MODALITY, Over::EarlierWindow,
         false, true},
        {"settings application, over no window", widgets::BoxModality::Application, Over::Nothing,
         false, false},
        {"settings application, over its window", widgets::BoxModality::Application,
         Over::EarlierWindow, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        widgets::QtDialogs dialogs(c.modality);
        // Windows of the program as the monitor has them: top-level windows owned by a root
        // window that is never shown.
        QWidget root;
        const auto make_window = [&root](int& clicks) {
            // Qt::Window makes this a top-level window although root owns it. When root goes out
            // of scope at the end of the case, it deletes the windows made here.
            auto* window = new QWidget(&root, Qt::Window | Qt::WindowStaysOnTopHint);
            auto* button = new QPushButton("管理者メニュー", window);
            button->resize(200, 40);
            window->resize(300, 100);
            QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
            window->show();
            // The window must be on screen before it is clicked. EXPECT is used because this
            // lambda returns a value, which ASSERT does not allow.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
            return button;
        };
        int earlier_clicks = 0;
        int later_clicks = 0;
        QPushButton* earlier = make_window(earlier_clicks);
        QWidget* parent = c.over == Over::HiddenRoot      ? &root
                          : c.over == Over::EarlierWindow ? earlier->window()
                                                          : nullptr;
        const bool answer = with_open_box(
            [&](QMessageBox* box) {
                // Created inside the box's own event loop, so this window really does open after
                // the box.
                QPushButton* later = make_window(later_clicks);
                UserScript::click(later);
                UserScript::click(earlier);
                // Pressed last, since it ends the box and with it the blocking under test.
                box->button(QMessageBox::No)->click();
            },
            [&] { return dialogs.ask_yes_no(parent, "祝日ファイル更新の確認", "q"); });
        EXPECT_FALSE(answer);
        // A click on a blocked window leaves its counter at 0. For the monitor over a countdown
        // window that means 0 earlier and 1 later; for the settings application both stay 0, with
        // or without a parent.
        EXPECT_EQ(earlier_clicks, c.earlier_window_takes_clicks ? 1 : 0);
        EXPECT_EQ(later_clicks, c.later_window_takes_clicks ? 1 : 0);
    }
}

}  // namespace
