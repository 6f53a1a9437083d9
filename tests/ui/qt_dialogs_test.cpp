// The production message boxes: real Qt boxes, answered by clicking their buttons.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/files/admin_override.h"
#include "core/base/datetime.h"
#include "support/whole_texts.h"
#include "widgets/dialogs.h"
#include "widgets/style.h"

namespace {

// A copy of what a box showed, taken while it is open, so the checks can run after the box has
// gone.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// Every dialog call blocks until its box is answered, so expect_box arranges the answer first and
// then makes the call. The checks after it read seen, which holds the latest box only.
TEST(QtDialogs, ShowsEachKindWithItsTitleTextAndAnswers) {
    widgets::QtDialogs dialogs;
    SeenBox seen;
    const auto expect_box = [&](QMessageBox::StandardButton press, auto&& show) {
        seen = {};
        // The function is declared before it is assigned because the lambda names itself to try
        // again. It stays alive long enough: show() returns only after poll has answered the box.
        std::function<void()> poll;
        poll = [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                // No box is up yet, so look again in 10 ms; the dialog's own event loop runs the
                // timer.
                QTimer::singleShot(10, poll);
                return;
            }
            // The contents are copied before the click, since answering ends the dialog call.
            seen = {box->windowTitle(), box->text(), box->icon(), {}};
            for (QAbstractButton* button : box->buttons()) {
                seen.buttons << button->text();
            }
            if (press == QMessageBox::NoButton) {
                // NoButton is this helper's sign for closing the box without choosing a button.
                box->reject();
            } else {
                // The press must name a button the box really has, because button() returns null
                // for any other.
                box->button(press)->click();
            }
        };
        // The timer is set before show() because nothing after that call runs until the box
        // closes. It fires inside the box's event loop.
        QTimer::singleShot(0, poll);
        // The dialog's answer is handed through, so one helper serves boxes with and without a
        // result.
        return show();
    };

    expect_box(QMessageBox::Ok, [&] {
        dialogs.show_error(nullptr, "エラー", "設定の保存に失敗しました: disk full");
        return 0;
    });
    EXPECT_EQ(seen.title, "エラー");
    EXPECT_EQ(seen.text, "設定の保存に失敗しました: disk full");
    EXPECT_EQ(seen.icon, QMessageBox::Critical);

    expect_box(QMessageBox::Ok, [&] {
        dialogs.show_warning(nullptr, "警告", "w");
        return 0;
    });
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    expect_box(QMessageBox::Ok, [&] {
        dialogs.show_information(nullptr, "情報", "i");
        return 0;
    });
    EXPECT_EQ(seen.icon, QMessageBox::Information);
    EXPECT_EQ(seen.buttons, QStringList{"OK"});

    EXPECT_TRUE(
        expect_box(QMessageBox::Yes, [&] { return dialogs.ask_yes_no(nullptr, "確認", "q"); }));
    EXPECT_FALSE(
        expect_box(QMessageBox::No, [&] { return dialogs.ask_yes_no(nullptr, "確認", "q"); }));
    // Here seen is the box answered with No; two buttons mean that this question offers no cancel.
    EXPECT_EQ(seen.buttons.size(), 2);

    EXPECT_EQ(expect_box(QMessageBox::Yes,
                         [&] { return dialogs.ask_yes_no_cancel(nullptr, "確認", "q"); }),
              std::optional<bool>(true));
    EXPECT_EQ(expect_box(QMessageBox::No,
                         [&] { return dialogs.ask_yes_no_cancel(nullptr, "確認", "q"); }),
              std::optional<bool>(false));
    EXPECT_EQ(expect_box(QMessageBox::Cancel,
                         [&] { return dialogs.ask_yes_no_cancel(nullptr, "確認", "q"); }),
              std::nullopt);
    // Closing the box by its title bar counts as cancel.
    EXPECT_EQ(expect_box(QMessageBox::NoButton,
                         [&] { return dialogs.ask_yes_no_cancel(nullptr, "確認", "q"); }),
              std::nullopt);
    // The buttons carry the words the texts refer to, in the order the system lays them out.
    seen.buttons.sort();
    // Sorting goes by character code, which puts the two hiragana words before the katakana one
    // whatever the layout order was.
    EXPECT_EQ(seen.buttons, (QStringList{"いいえ", "はい", "キャンセル"}));
}

// The longest boxes of both programs, in the monitor's modality and the settings application's:
// every text and button has the room its font needs.
TEST(QtDialogs, EveryTextOfABoxHasItsRoom) {
    // The real grant text is built by the core function, so a longer wording there is measured
    // here too.
    const auto [grant_title, grant_text] =
        core::midnight_override_message(core::LocalDateTime::from_parts(2027, 1, 9, 0, 0));
    struct Case {
        widgets::BoxModality modality;
        QString title;
        QString text;
    };
    const Case cases[] = {
        {widgets::BoxModality::ParentOnly, QString::fromStdString(grant_title),
         QString::fromStdString(grant_text)},
        {widgets::BoxModality::ParentOnly, "エラー", "PCロック機能は利用できません。"},
        {widgets::BoxModality::Application, "エラー",
         "パスワードハッシュの保存に失敗しました。レジストリ書き込み権限を確認してください。\n"
         "エラー: permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        widgets::QtDialogs dialogs(c.modality);
        // Empty means the box was never measured, while a measured box without cut-off widgets
        // gives an empty list. The two must stay apart, or a missed box would pass.
        std::optional<std::vector<std::string>> cut_off;
        std::function<void()> poll;
        poll = [&] {
            QMessageBox* box = nullptr;
            // Searching all visible top-level widgets finds the box in either modality.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* candidate = qobject_cast<QMessageBox*>(widget);
                    candidate != nullptr && candidate->isVisible()) {
                    box = candidate;
                }
            }
            if (box == nullptr) {
                QTimer::singleShot(10, poll);
                return;
            }
            // Measuring has to come before the click, while the box is still visible and laid out.
            cut_off = testing_support::cut_off_widgets(box);
            box->button(QMessageBox::Ok)->click();
        };
        QTimer::singleShot(0, poll);
        dialogs.show_information(nullptr, c.title, c.text);
        // This guards the dereference in the next check.
        ASSERT_TRUE(cut_off);
        EXPECT_EQ(*cut_off, std::vector<std::string>{});
    }
}

TEST(ReturnKey, PressesTheFocusedButtonOnce) {
    auto& application = *qApp;
    widgets::install_return_key_on_buttons(*static_cast<QApplication*>(&application));
    QPushButton button("管理者メニュー");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    button.show();
    button.activateWindow();
    // A widget has the keyboard focus only in an active window, so the test waits for activation
    // before it sets the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&button));
    button.setFocus();
    ASSERT_TRUE(button.hasFocus());
    // sendEvent delivers at once and does not take ownership, so a single event on the stack
    // serves every press, and clicks can be read straight after each.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&button, &press);
    EXPECT_EQ(clicks, 1);

    // Installing it again (a second controller in one process) must not double the press.
    widgets::install_return_key_on_buttons(*static_cast<QApplication*>(&application));
    QApplication::sendEvent(&button, &press);
    // One more press takes the count from 1 to 2; a handler installed twice would have made it 3.
    EXPECT_EQ(clicks, 2);

    // A button without the focus is left alone.
    button.clearFocus();
    QApplication::sendEvent(&button, &press);
    EXPECT_EQ(clicks, 2);

    // So is a focused check box: Return does not change a setting.
    QCheckBox box("有効");
    box.show();
    box.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    box.setFocus();
    QApplication::sendEvent(&box, &press);
    EXPECT_FALSE(box.isChecked());
}

}  // namespace
