// The change-password dialog with the first-launch prompt, the custom action dialog and the lock
// action radio buttons: real dialogs offscreen, typed into and clicked while they wait in their
// own event loop; the registry, the marker file and the dirty indicator are checked after each
// answer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/files/password.h"
#include "support/ormelin_harness.h"
#include "support/whole_texts.h"

namespace {

namespace fs = std::filesystem;
using testing_support::write_bytes;
using Interaction = std::function<void(QDialog&)>;

// The tests compare the indicator's whole text with these two constants, so a change of wording in
// the application has to be made here as well.
constexpr auto kUnsaved = "⚠ 未保存の変更があります";
constexpr auto kSaved = "✓ 設定は保存済みです";

// Finds an entry by its accessible name, matched exactly. A missing name records a non-fatal
// failure and gives null, so a test that chains `->` onto the result depends on the name being
// there.
QLineEdit* entry(QDialog& dialog, const QString& name) {
    for (QLineEdit* candidate : dialog.findChildren<QLineEdit*>()) {
        if (candidate->accessibleName() == name) {
            return candidate;
        }
    }
    ADD_FAILURE() << "no entry " << name.toStdString();
    return nullptr;
}

// Clicks the first button whose text matches exactly. QTest delivers the mouse events before it
// returns, so what the click did can be checked on the next line, even while the dialog is still
// open. The early return also means the list of buttons is not walked any further after a click
// that may have closed the dialog.
void click(QDialog& dialog, const QString& text) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == text) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
}

// Key strokes into the entry; characters beyond ASCII come as key events that carry only their
// text, as an input method commits them (QTest knows key codes for ASCII alone).
void type(QDialog& dialog, const QString& name, const QString& text) {
    QLineEdit* target = entry(dialog, name);
    if (target == nullptr) {
        return;
    }
    // Nothing here clears the entry, so a test that wants to replace a prefilled text has to clear
    // it first.
    target->setFocus();
    // Goes by UTF-16 unit: "a" (0x61) is sent as a key, while the ideographic space U+3000 takes
    // the other branch and is sent as text. A character outside the basic plane would arrive as
    // two events.
    for (const QChar character : text) {
        if (character.unicode() < 0x80) {
            QTest::keyClick(target, character.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(character),
                                Qt::NoModifier);
        }
    }
}

// Fixture for the dialog tests. Only the dialog under test opens for real; message boxes, password
// prompts and file choosers go to the harness, which records them and replies from lists the test
// fills beforehand. Replies therefore have to be queued before the step that uses them, and for
// the password asked at the start that means before start() or restart().
class OrmelinDialogs : public testing_support::OrmelinHarness {
protected:
    // Runs `operation`, which should open a modal dialog; `interact` gets it as soon as it is
    // shown and should close it. A dialog that is still open a few seconds later, or one that
    // opens when `interact` is empty, fails the test and is closed.
    void with_dialog(const Interaction& interact, const std::function<void()>& operation) {
        bool opened = false;
        QTimer first;
        first.setSingleShot(true);
        // Runs inside the event loop of the dialog that `operation` opened, while with_dialog() is
        // still waiting in that call. Capturing locals by reference works because the timer is
        // itself a local and cannot outlive them.
        QObject::connect(&first, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                return;
            }
            opened = true;
            // With no interaction expected, the dialog is rejected here so that `operation` can
            // return and the test goes on to its other checks.
            if (!interact) {
                ADD_FAILURE() << "a dialog opened: " << dialog->windowTitle().toStdString();
                dialog->reject();
                return;
            }
            interact(*dialog);
        });
        // Armed before `operation`, because that call blocks for as long as the dialog is open. A
        // zero timeout fires once an event loop runs, which is normally the dialog's own. If no
        // loop runs, the timer is destroyed unfired and `opened` stays false.
        first.start(0);
        // Without this a dialog that `interact` leaves open would block `operation` for good. It
        // matters also when an ASSERT ends the interaction early, before its closing click. It
        // fires once and closes one dialog, and it dies with this call, so it cannot reach into
        // the next case.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ADD_FAILURE() << "still open: " << dialog->windowTitle().toStdString();
                dialog->reject();
            }
        });
        watchdog.start(5000);
        operation();
        // Checks both directions: a dialog that was expected has to have opened, and with an empty
        // `interact` none may have.
        EXPECT_EQ(opened, static_cast<bool>(interact));
    }

    // A fresh application for the next case of a table: the last one, its window and its
    // timers go first.
    settings_app::OrmelinApp& restart() {
        // The order matters: the application goes first, then its window, then whatever was queued
        // for deferred deletion, and only then are the timers and the recorded boxes replaced for
        // the new application. The registry, the files and the queued replies are left alone, so a
        // case prepares those before calling this.
        app_.reset();
        delete root_.data();
        run_deferred_deletions();
        timers_ = testing_support::ManualTimers();
        dialogs_.shown.clear();
        dialogs_.prompts.clear();
        return start();
    }

    // Reads from the running application, as marker() does, so both need start() or restart()
    // first.
    QString indicator() const { return app_->main_view()->indicator()->text(); }
    fs::path marker() const { return app_->first_launch_prompt_path; }
    // As an installer leaves it in the data folder.
    void place_marker() {
        // Uses the harness's path instead of marker(), because the file has to be there before an
        // application exists. The content stays empty; the tests look only at whether the file
        // exists.
        const fs::path file = data_file("first_launch_prompt.flag");
        fs::create_directories(file.parent_path());
        write_bytes(file, "");
        // In a helper an ASSERT ends only the helper; the calling test carries on with the failure
        // recorded.
        ASSERT_TRUE(fs::exists(file));
    }
    // The parents of the recorded boxes, in the order they were shown. A parent may be a dialog
    // that has closed since, so compare these pointers and do not dereference them.
    std::vector<QWidget*> box_parents() const {
        std::vector<QWidget*> parents;
        for (const auto& box : dialogs_.shown) {
            parents.push_back(box.parent);
        }
        return parents;
    }
};

// ---- Change-password dialog ----------------------------------------------------------------

TEST_F(OrmelinDialogs, SettingAJapanesePasswordWritesItsHashAtOnceAndMarksChanges) {
    settings_app::OrmelinApp& app = start();
    ASSERT_EQ(indicator(), kSaved);
    // Kept only to compare addresses after the dialog has closed.
    QDialog* seen = nullptr;
    with_dialog(
        [&](QDialog& dialog) {
            seen = &dialog;
            EXPECT_EQ(dialog.windowTitle(), "パスワード変更・解除");
            // Taller only where the font needs it; every text is whole.
            EXPECT_EQ(dialog.width(), 400);
            EXPECT_GE(dialog.height(), 200);
            EXPECT_EQ(testing_support::cut_off_widgets(&dialog), std::vector<std::string>{});
            EXPECT_EQ(dialog.parentWidget(), app.root());
            EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
            // focusWidget() gives the child that holds the focus within this dialog, whether or
            // not the window is the active one.
            EXPECT_EQ(dialog.focusWidget(), entry(dialog, "新しいパスワード"));
            EXPECT_EQ(entry(dialog, "新しいパスワード")->echoMode(), QLineEdit::Password);
            EXPECT_EQ(entry(dialog, "確認用パスワード")->echoMode(), QLineEdit::Password);
            type(dialog, "新しいパスワード", "ひみつの合言葉");
            type(dialog, "確認用パスワード", "ひみつの合言葉");
            click(dialog, "設定・変更を適用");
        },
        [&] { app.show_password_change_dialog(); });

    const std::string expected = core::hash_password("ひみつの合言葉");
    EXPECT_EQ(stored_password_hash(), expected);
    // The expected hash comes from the application's own core function, so comparing the two could
    // not reveal a change in its form. The fixed length of 64 characters is checked separately for
    // that.
    EXPECT_EQ(expected.size(), 64u);
    EXPECT_EQ(app.settings.password_hash.get(), expected);
    EXPECT_EQ(box_texts(), std::vector<std::string>{"成功|パスワードが設定されました。"});
    // The success box belongs to the dialog, not to the main window behind it.
    EXPECT_EQ(box_parents(), std::vector<QWidget*>{seen});
    EXPECT_TRUE(dialogs_.prompts.empty()) << "no password was set, so none is asked";
    // The hash is in the registry already, and the change still counts as unsaved.
    EXPECT_EQ(indicator(), kUnsaved);

    // Closing asks the save question; "いいえ" ends without a save and keeps the password.
    dialogs_.answers = {false};
    app.on_closing();
    EXPECT_TRUE(app.ended());
    EXPECT_EQ(stored_password_hash(), expected);
}

TEST_F(OrmelinDialogs, OnAProtectedAccountTheServiceKeepsANewPasswordAndNeverAnEmptyOne) {
    // The service's state is set before start(), so that the application finds the protected
    // account when it starts.
    service_.running = true;
    service_.protected_account = true;
    dialogs_.typed_passwords = {"ひみつ", "ひみつ"};  // the start, then before the change
    settings_app::OrmelinApp& app = start();
    ASSERT_TRUE(app.protected_account());
    // Drops the writes made during the start, so the later check for emptiness speaks of the
    // password change alone.
    registry_.writes.clear();
    const auto change_to = [&](const QString& password) {
        with_dialog(
            [&](QDialog& dialog) {
                type(dialog, "新しいパスワード", password);
                type(dialog, "確認用パスワード", password);
                click(dialog, "設定・変更を適用");
                // An accepted change closes the dialog and a refused one leaves it open.
                // Cancelling only in the second case lets one helper serve both, and keeps the
                // watchdog from reporting the refused one.
                if (dialog.isVisible()) {
                    click(dialog, "キャンセル");
                }
            },
            [&] { app.show_password_change_dialog(); });
    };
    change_to("あたらしい");
    // One prompt at the start and one before the dialog opened, matching the two queued passwords.
    EXPECT_EQ(dialogs_.prompts.size(), 2u);
    EXPECT_EQ(service_.password, "あたらしい");
    EXPECT_TRUE(registry_.writes.empty()) << "nothing of it goes into the user's registry";
    EXPECT_EQ(box_texts(), std::vector<std::string>{"成功|パスワードが設定されました。"});

    // The prompt before the second change has to be answered with the password that the first
    // change set.
    dialogs_.typed_passwords = {"あたらしい"};
    change_to("");
    // The refusal leaves the previous password in the service.
    EXPECT_EQ(service_.password, "あたらしい");
    EXPECT_EQ(box_texts().back(),
              "エラー|このアカウントは保護されているため、パスワードを空にはできません。");
    EXPECT_EQ(indicator(), kSaved) << "nothing waits to be saved";
}

TEST_F(OrmelinDialogs, ConfirmationThatDiffersKeepsTheDialogOpenWithItsEntries) {
    struct Case {
        QString password;
        QString confirmation;
    };
    // The pairs show that the entries are compared exactly: a trailing blank and a difference in
    // case both count as different. One empty entry is a mismatch too, not a request to remove the
    // password; that takes both entries empty.
    for (const Case& c :
         {Case{"abc", "abc "}, Case{"abc", ""}, Case{"", "abc"}, Case{"Abc", "abc"}}) {
        SCOPED_TRACE(c.password.toStdString() + "|" + c.confirmation.toStdString());
        // Cleared before the restart, so the check after the dialog covers the start as well as
        // the refused change.
        registry_.writes.clear();
        settings_app::OrmelinApp& app = restart();
        with_dialog(
            [&](QDialog& dialog) {
                type(dialog, "新しいパスワード", c.password);
                type(dialog, "確認用パスワード", c.confirmation);
                click(dialog, "設定・変更を適用");
                // Checked while the dialog is still open, since the point is that it stays open
                // with both entries untouched.
                EXPECT_EQ(box_texts(),
                          std::vector<std::string>{
                              "エラー|新しいパスワードと確認用パスワードが一致しません。"});
                EXPECT_EQ(box_parents(), std::vector<QWidget*>{&dialog});
                EXPECT_TRUE(dialog.isVisible());
                EXPECT_EQ(entry(dialog, "新しいパスワード")->text(), c.password);
                EXPECT_EQ(entry(dialog, "確認用パスワード")->text(), c.confirmation);
                // Nothing else would close the dialog after a refusal.
                click(dialog, "キャンセル");
            },
            [&] { app.show_password_change_dialog(); });
        EXPECT_TRUE(registry_.writes.empty());
        EXPECT_EQ(app.settings.password_hash.get(), "");
        EXPECT_EQ(indicator(), kSaved);
    }
}

TEST_F(OrmelinDialogs, ThePasswordIsAskedFirstAndItsCancelOpensNothing) {
    store_password("old");
    dialogs_.typed_passwords = {"old", std::nullopt};  // the start, then cancel
    settings_app::OrmelinApp& app = start();
    // The empty interaction is the check itself: a dialog opening after the cancelled prompt would
    // fail the test.
    with_dialog({}, [&] { app.show_password_change_dialog(); });
    // An ASSERT, because the next lines read the second prompt by index.
    ASSERT_EQ(dialogs_.prompts.size(), 2u);
    EXPECT_EQ(dialogs_.prompts[1].message, "設定を変更するにはパスワードを入力してください。");
    EXPECT_EQ(dialogs_.prompts[1].parent, app.root());
    EXPECT_EQ(stored_password_hash(), core::hash_password("old"));
    EXPECT_EQ(indicator(), kSaved);
}

TEST_F(OrmelinDialogs, BothEntriesEmptyRemovesThePasswordOnlyWhenTheAnswerIsYes) {
    struct Case {
        bool yes;
        std::string registry_after;
        std::vector<std::string> boxes;
        const char* indicator;
    };
    const std::string old_hash = core::hash_password("old");
    const std::string question = "パスワード解除|現在のパスワード設定を解除しますか？";
    // With "yes" the question is followed by the success box and the stored hash becomes empty.
    // With "no" the question stays the only box and the old hash remains.
    for (const Case& c : {Case{true, "", {question, "成功|パスワードが解除されました。"}, kUnsaved},
                          Case{false, old_hash, {question}, kSaved}}) {
        SCOPED_TRACE(c.yes);
        // Stored again for each case, because the first one removes it. The two typed passwords
        // answer the start and the prompt before the dialog.
        store_password("old");
        dialogs_.typed_passwords = {"old", "old"};
        dialogs_.answers = {c.yes};
        settings_app::OrmelinApp& app = restart();
        QDialog* seen = nullptr;
        with_dialog(
            [&](QDialog& dialog) {
                seen = &dialog;
                // No cancel follows, so the dialog has to close by itself after either answer;
                // otherwise the watchdog reports it.
                click(dialog, "設定・変更を適用");
            },
            [&] { app.show_password_change_dialog(); });
        // Removing leaves the value in place with empty data.
        EXPECT_EQ(stored_password_hash(), c.registry_after);
        EXPECT_EQ(app.settings.password_hash.get(), c.registry_after);
        EXPECT_EQ(box_texts(), c.boxes);
        // Covers the question and, in the "yes" case, the success box too.
        for (QWidget* parent : box_parents()) {
            EXPECT_EQ(parent, seen);
        }
        EXPECT_EQ(indicator(), c.indicator);
    }
}

TEST_F(OrmelinDialogs, BothEntriesEmptyWithoutAPasswordChangesNothing) {
    settings_app::OrmelinApp& app = start();
    // Here too the dialog has to close on its own after the information box, as nothing cancels
    // it.
    with_dialog([&](QDialog& dialog) { click(dialog, "設定・変更を適用"); },
                [&] { app.show_password_change_dialog(); });
    EXPECT_EQ(box_texts(), std::vector<std::string>{"情報|パスワードは変更されていません。"});
    EXPECT_TRUE(registry_.writes.empty());
    EXPECT_EQ(indicator(), kSaved);
}

TEST_F(OrmelinDialogs, ARegistryThatCannotBeWrittenStillLeavesThePasswordSetForNow) {
    // Set before start(), and still in force when the dialog tries to store the hash.
    registry_.write_failure = platform::RegistryWrite{platform::RegistryStatus::Failed, "denied"};
    place_marker();
    settings_app::OrmelinApp& app = start();
    with_dialog(
        [&](QDialog& dialog) {
            type(dialog, "新しいパスワード", "pw");
            type(dialog, "確認用パスワード", "pw");
            click(dialog, "設定・変更を適用");
        },
        [&] { app.show_initial_password_prompt(); });
    // Two boxes are expected, the failed write first and the success message after it. The ASSERT
    // protects the reads by index that follow.
    ASSERT_EQ(dialogs_.shown.size(), 2u);
    EXPECT_EQ(dialogs_.shown[0].title, "エラー");  // the store's own box
    EXPECT_EQ(box_texts()[1], "成功|パスワードが設定されました。");
    // The failed write does not undo the value in memory, so the new password applies to the
    // running application. The marker goes as well, as if the hash had been stored.
    EXPECT_EQ(app.settings.password_hash.get(), core::hash_password("pw"));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(indicator(), kUnsaved);
}

// ---- First-launch prompt -------------------------------------------------------------------

TEST_F(OrmelinDialogs, FirstLaunchAnswersAndWhatBecomesOfTheMarker) {
    // One way of answering the prompt and what should be left afterwards. Cancel and the title bar
    // give the same boxes and the same indicator and differ only in the marker: Cancel counts as
    // an answer and removes it, while closing the window keeps it.
    struct Case {
        const char* name;
        Interaction answer;
        bool marker_kept;
        std::vector<std::string> boxes;
        const char* indicator;
    };
    const std::vector<Case> cases = {
        {"cancel", [](QDialog& d) { click(d, "キャンセル"); }, false, {}, kSaved},
        {"title bar", [](QDialog& d) { d.close(); }, true, {}, kSaved},
        {"unchanged",
         [](QDialog& d) { click(d, "設定・変更を適用"); },
         false,
         {"情報|パスワードは変更されていません。"},
         kSaved},
        {"set",
         [](QDialog& d) {
             // This case has to stay last. restart() keeps the registry, so any case after it
             // would start with a password already set.
             type(d, "新しいパスワード", "pw");
             type(d, "確認用パスワード", "pw");
             click(d, "設定・変更を適用");
         },
         false,
         {"成功|パスワードが設定されました。"},
         kUnsaved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Placed again for each case, and before the restart, since an earlier answer may have
        // removed it.
        place_marker();
        restart();
        // The file was written through the harness's path and is looked up through the
        // application's, so this also shows that both mean the same place.
        ASSERT_TRUE(fs::exists(marker()));
        // Fires the application's 300 ms timer by hand. The prompt runs inside that call, which
        // returns only once the dialog has closed.
        with_dialog(c.answer, [&] { ASSERT_TRUE(timers_.fire(300)); });
        EXPECT_TRUE(dialogs_.prompts.empty()) << "the first launch asks for no password";
        EXPECT_EQ(fs::exists(marker()), c.marker_kept);
        EXPECT_EQ(box_texts(), c.boxes);
        EXPECT_EQ(indicator(), c.indicator);
    }
}

TEST_F(OrmelinDialogs, FirstLaunchMarkerWithAPasswordAlreadySetGoesSilently) {
    store_password("old");
    dialogs_.typed_passwords = {"old"};
    place_marker();
    start();
    // The timer still has to be there and fire, but with a password set it opens no dialog and
    // only removes the marker.
    with_dialog({}, [&] { ASSERT_TRUE(timers_.fire(300)); });
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(dialogs_.prompts.size(), 1u);  // only the one at the start
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_EQ(indicator(), kSaved);
}

// ---- Custom action dialog ------------------------------------------------------------------

TEST_F(OrmelinDialogs, SetStoresTheTrimmedTargetWithoutQuotesAndMarksChanges) {
    settings_app::OrmelinApp& app = start();
    app.settings.lock_action.custom_target.set("old.exe");
    app.settings.lock_action.custom_arguments.set("-x");
    // Setting values directly may mark the settings as changed. Resetting the flag and refreshing
    // the label makes sure that the unsaved state at the end comes from the dialog.
    app.settings_changed = false;
    app._refresh_dirty_indicators();
    bool accepted = false;
    with_dialog(
        [&](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "指定動作の設定");
            // Taller only where the font needs it; every text is whole.
            EXPECT_EQ(dialog.width(), 660);
            EXPECT_GE(dialog.height(), 260);
            // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
            EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
            EXPECT_EQ(testing_support::cut_off_widgets(&dialog), std::vector<std::string>{});
            EXPECT_EQ(dialog.parentWidget(), app.root());
            EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
            EXPECT_EQ(dialog.focusWidget(), entry(dialog, "ファイル／コマンド"));
            EXPECT_EQ(entry(dialog, "ファイル／コマンド")->text(), "old.exe");
            EXPECT_EQ(entry(dialog, "引数（任意）")->text(), "-x");
            // The entries open filled with the stored values, and typing alone would not remove
            // them.
            entry(dialog, "ファイル／コマンド")->clear();
            entry(dialog, "引数（任意）")->clear();
            // Blanks at both ends go first, the ideographic space included, and then the quotes
            // around the path, which leaves C:\Program Files\メモ帳.exe. The arguments lose only
            // their outer blanks: the two spaces after /a and the quotes around "b c" stay,
            // because they carry meaning for the program.
            type(dialog, "ファイル／コマンド", " \u3000\"C:\\Program Files\\メモ帳.exe\" ");
            type(dialog, "引数（任意）", "  /a  \"b c\"\u3000");
            EXPECT_EQ(app.settings.lock_action.custom_target.get(), "old.exe")
                << "the entries edit copies";
            click(dialog, "設定");
        },
        [&] { accepted = app.show_custom_action_dialog(); });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(app.settings.lock_action.custom_target.get(), "C:\\Program Files\\メモ帳.exe");
    EXPECT_EQ(app.settings.lock_action.custom_arguments.get(), "/a  \"b c\"");
    // The test never chose this type; accepting the dialog sets it.
    EXPECT_EQ(app.settings.lock_action.action_type.get(), "custom");
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_EQ(indicator(), kUnsaved);
}

TEST_F(OrmelinDialogs, SetWithNothingButBlanksOrQuotesIsAnInputError) {
    settings_app::OrmelinApp& app = start();
    // Each of these is empty once blanks and quotes are gone. The last one holds three quotes, so
    // removing a single pair would leave one behind and let it pass as a target.
    for (const QString target : {"", "   ", "\"\"", "\u3000", " \"\"\"  "}) {
        SCOPED_TRACE(target.toStdString());
        // One application serves all the targets here, so the boxes of the previous round are
        // cleared by hand.
        dialogs_.shown.clear();
        // Starts with the opposite of the expected result, so a call that never assigns it cannot
        // pass.
        bool accepted = true;
        with_dialog(
            [&](QDialog& dialog) {
                type(dialog, "ファイル／コマンド", target);
                type(dialog, "引数（任意）", "arg");
                click(dialog, "設定");
                EXPECT_EQ(box_texts(),
                          std::vector<std::string>{
                              "入力エラー|実行するファイルまたはコマンドを入力してください。"});
                EXPECT_EQ(box_parents(), std::vector<QWidget*>{&dialog});
                EXPECT_TRUE(dialog.isVisible());
                click(dialog, "キャンセル");
            },
            [&] { accepted = app.show_custom_action_dialog(); });
        EXPECT_FALSE(accepted);
        // The arguments were valid, yet they are not stored either: a refused target leaves
        // target, arguments and type as they were.
        EXPECT_EQ(app.settings.lock_action.custom_target.get(), "");
        EXPECT_EQ(app.settings.lock_action.custom_arguments.get(), "");
        EXPECT_EQ(app.settings.lock_action.action_type.get(), "lock");
        EXPECT_EQ(indicator(), kSaved);
    }
}

TEST_F(OrmelinDialogs, CancelAndTheTitleBarLeaveTheModelAsItWas) {
    settings_app::OrmelinApp& app = start();
    for (const Interaction& leave : std::vector<Interaction>{
             [](QDialog& d) { click(d, "キャンセル"); }, [](QDialog& d) { d.close(); }}) {
        bool accepted = true;
        with_dialog(
            [&](QDialog& dialog) {
                type(dialog, "ファイル／コマンド", "calc.exe");
                leave(dialog);
            },
            [&] { accepted = app.show_custom_action_dialog(); });
        EXPECT_FALSE(accepted);
        EXPECT_EQ(app.settings.lock_action.custom_target.get(), "");
        EXPECT_EQ(app.settings.lock_action.action_type.get(), "lock");
        EXPECT_EQ(indicator(), kSaved);
    }
}

TEST_F(OrmelinDialogs, TheCustomActionDialogSpeaksOfTheDesktopItRunsOn) {
    settings_app::OrmelinApp& app = start();
    QStringList texts;
    with_dialog(
        [&](QDialog& dialog) {
            // The texts are copied while the dialog is open, so the checks below do not depend on
            // its labels still existing.
            for (const QLabel* label : dialog.findChildren<QLabel*>()) {
                texts.push_back(label->text());
            }
            click(dialog, "キャンセル");
        },
        [&] { app.show_custom_action_dialog(); });
#ifdef _WIN32
    EXPECT_TRUE(
        texts.contains("例：notepad.exe\u3000／\u3000引数：C:\\Users\\user\\Documents\\memo.txt"));
#else
    // A Linux family is shown neither Windows' "Run" box nor a Windows program as the example.
    ASSERT_FALSE(texts.isEmpty());
    // Looks at each label, not only the example. The check before it keeps the loop from passing
    // with no text at all.
    for (const QString& text : texts) {
        EXPECT_FALSE(text.contains("Windows") || text.contains(".exe") ||
                     text.contains("ファイル名を指定して実行"))
            << text.toStdString();
    }
    EXPECT_TRUE(texts.contains("例：xdg-open\u3000／\u3000引数：/home/user/Documents/memo.txt"));
#endif
}

TEST_F(OrmelinDialogs, BrowseStartsInTheTargetsFolderWhenItExists) {
    const fs::path folder = folder_.path() / "プログラム";
    fs::create_directories(folder);
    // Only the folder is created, not tool.exe, so the start folder depends on the folder existing
    // and not on the file.
    const QString in_folder = QString::fromStdString((folder / "tool.exe").string());
    struct Case {
        QString typed;
        QString start_folder;
        // No value stands for a file chooser that was cancelled; the typed text then has to stay
        // as it is.
        std::optional<QString> chosen;
        QString target_after;
    };
    const std::vector<Case> cases = {
        // Quotes and blanks around the path do not hide its folder.
        {"  \"" + in_folder + "\" ", QString::fromStdString(folder.string()), "/usr/bin/picked",
         "/usr/bin/picked"},
        {"notepad.exe", "", std::nullopt, "notepad.exe"},
        {"/no/such/folder/x.exe", "", std::nullopt, "/no/such/folder/x.exe"},
        {"", "", "/bin/true", "/bin/true"},
    };
    settings_app::OrmelinApp& app = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        desktop_.file_dialogs.clear();
        desktop_.chosen_files = {c.chosen};
        with_dialog(
            [&](QDialog& dialog) {
                type(dialog, "ファイル／コマンド", c.typed);
                click(dialog, "参照");
                // A failure here leaves the interaction before its cancel, and the watchdog then
                // closes the dialog.
                ASSERT_EQ(desktop_.file_dialogs.size(), 1u);
                const auto& shown = desktop_.file_dialogs[0];
                EXPECT_EQ(shown.parent, &dialog);
                EXPECT_EQ(shown.title, "実行するファイルを選択");
                // A bare name has no folder and /no/such/folder does not exist, so both give an
                // empty start folder. Only the existing folder is handed on.
                EXPECT_EQ(shown.start_folder, c.start_folder);
#ifdef _WIN32
                EXPECT_EQ(shown.filters, QStringList({"実行ファイル (*.exe *.com *.bat *.cmd)",
                                                      "すべてのファイル (*.*)"}));
#else
                EXPECT_EQ(shown.filters, QStringList({"すべてのファイル (*)"}));
#endif
                EXPECT_EQ(entry(dialog, "ファイル／コマンド")->text(), c.target_after);
                click(dialog, "キャンセル");
            },
            [&] { app.show_custom_action_dialog(); });
    }
}

// ---- Lock action radio buttons -------------------------------------------------------------

TEST_F(OrmelinDialogs, ChoosingCustomWithoutATargetAndCancellingPutsTheLastChoiceBack) {
    struct Case {
        const char* name;
        std::string target_before;
        std::string remembered;
        Interaction answer;
        std::string type_after;
        std::string target_after;
        bool accepted;
    };
    const Interaction cancel = [](QDialog& d) { click(d, "キャンセル"); };
    // The last choice comes back only when there is no target to fall back on. With "notepad"
    // stored, cancelling keeps "custom". With two blanks it returns to "shutdown", though the
    // blanks themselves stay in the model. With nothing remembered the fallback is "lock".
    const std::vector<Case> cases = {
        {"back to sleep", "", "sleep", cancel, "sleep", "", false},
        {"nothing remembered", "", "", cancel, "lock", "", false},
        {"blank target counts as none", "  ", "shutdown", cancel, "shutdown", "  ", false},
        {"old target kept", "notepad", "sleep", cancel, "custom", "notepad", false},
        {"accepted", "", "sleep",
         [](QDialog& d) {
             type(d, "ファイル／コマンド", "calc");
             click(d, "設定");
         },
         "custom", "calc", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings_app::OrmelinApp& app = restart();
        app.settings.lock_action.custom_target.set(c.target_before);
        app.last_non_custom_action_type = c.remembered;
        // Resets the mark left by the preparation, so that the indicator checked below reflects
        // the selection.
        app.settings_changed = false;
        app._refresh_dirty_indicators();
        // What the radio button "指定動作" does when clicked.
        app.settings.lock_action.action_type.set("custom");
        with_dialog(c.answer, [&] { app._on_lock_action_selected(); });
        EXPECT_EQ(app.settings.lock_action.action_type.get(), c.type_after);
        EXPECT_EQ(app.settings.lock_action.custom_target.get(), c.target_after);
        // Marked also after a revert.
        EXPECT_EQ(indicator(), kUnsaved);
        EXPECT_TRUE(dialogs_.shown.empty());
    }
}

TEST_F(OrmelinDialogs, TheRadioButtonsOfTheBasicTabAndTheCustomActionRow) {
    settings_app::OrmelinApp& app = start();
    // Searches the whole main window by visible text. It gives null after recording a failure, so
    // the clicks below rely on the button being found.
    const auto radio = [&](const QString& text) -> QRadioButton* {
        for (QRadioButton* button : app.root()->findChildren<QRadioButton*>()) {
            if (button->text() == text) {
                return button;
            }
        }
        ADD_FAILURE() << "no radio button " << text.toStdString();
        return nullptr;
    };
    ASSERT_TRUE(app.basic_tab()->custom_action_row());
    // isHidden() tells whether the row itself was hidden, whereas isVisible() would also depend on
    // the window and the tab around it.
    EXPECT_TRUE(app.basic_tab()->custom_action_row()->isHidden());

    // Choosing an ordinary action opens no dialog, and it sets the value that the cancelled custom
    // choice falls back to next.
    with_dialog({}, [&] { QTest::mouseClick(radio("スリープ"), Qt::LeftButton); });
    EXPECT_EQ(app.last_non_custom_action_type, "sleep");
    app.settings_changed = false;

    // No target yet, cancelled: back to "スリープ", still marked.
    with_dialog([](QDialog& d) { click(d, "キャンセル"); },
                [&] { QTest::mouseClick(radio("指定動作"), Qt::LeftButton); });
    EXPECT_TRUE(radio("スリープ")->isChecked());
    EXPECT_FALSE(radio("指定動作")->isChecked());
    EXPECT_TRUE(app.basic_tab()->custom_action_row()->isHidden());
    EXPECT_EQ(indicator(), kUnsaved);

    // Accepted: the row shows above the countdown row with the summary.
    with_dialog(
        [](QDialog& d) {
            type(d, "ファイル／コマンド", "calc");
            type(d, "引数（任意）", "/x");
            click(d, "設定");
        },
        [&] { QTest::mouseClick(radio("指定動作"), Qt::LeftButton); });
    EXPECT_TRUE(radio("指定動作")->isChecked());
    EXPECT_FALSE(app.basic_tab()->custom_action_row()->isHidden());
    EXPECT_EQ(app.basic_tab()->custom_action_summary()->text(), "設定：calc  /x");
    // Showing the row only posts a request for a new layout. Delivering it now gives both rows
    // their final geometry before it is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QRect row = app.basic_tab()->custom_action_row()->geometry();
    const QRect countdown = app.basic_tab()->countdown_row()->geometry();
    // Directly above: nothing fits in between.
    EXPECT_LT(row.bottom(), countdown.top());
    // With the countdown row starting at 200, the bottom of this row has to lie between 191 and
    // 199. The comparison relies on both rows being placed in the same parent, since geometry() is
    // relative to it.
    EXPECT_GT(row.bottom(), countdown.top() - 10);
    EXPECT_EQ(row.width(), countdown.width());

    // The row's own button opens the dialog without any revert; a longer target is cut.
    const QString sixty(60, QLatin1Char('a'));
    with_dialog(
        [&](QDialog& d) {
            entry(d, "ファイル／コマンド")->setText(sixty);
            entry(d, "引数（任意）")->clear();
            click(d, "設定");
        },
        [&] {
            // Clicks whatever buttons the row holds, while `interact` handles a single dialog. A
            // second button that opened another dialog would be left to the watchdog.
            for (QPushButton* button :
                 app.basic_tab()->custom_action_row()->findChildren<QPushButton*>()) {
                QTest::mouseClick(button, Qt::LeftButton);
            }
        });
    // Of the 60 characters the summary shows the first 55 and then three dots. The cut affects
    // only the label; the last check of this test finds all 60 still in the model.
    EXPECT_EQ(app.basic_tab()->custom_action_summary()->text(), "設定：" + sixty.left(55) + "...");

    with_dialog({}, [&] { QTest::mouseClick(radio("PCロック"), Qt::LeftButton); });
    // Leaving the custom action hides its row but keeps its target, so choosing it again later
    // does not have to start from nothing.
    EXPECT_TRUE(app.basic_tab()->custom_action_row()->isHidden());
    EXPECT_EQ(app.settings.lock_action.custom_target.get(), sixty.toStdString());
}

TEST_F(OrmelinDialogs, ChoosingAnotherActionIsRememberedForALaterRevert) {
    settings_app::OrmelinApp& app = start();
    for (const std::string chosen : {"sleep", "shutdown", "lock"}) {
        app.settings_changed = false;
        // Sets the model first, as the radio button does, because the handler reads the choice
        // from there.
        app.settings.lock_action.action_type.set(chosen);
        with_dialog({}, [&] { app._on_lock_action_selected(); });
        EXPECT_EQ(app.last_non_custom_action_type, chosen);
        // The last round returns to "lock", the type the application started with, and that still
        // counts as a change.
        EXPECT_TRUE(app.settings_changed);
    }
}

}  // namespace
