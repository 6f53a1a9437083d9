// Protecting the account from Ormelin's basic tab and ending its protection: the proposal that
// goes to the service, what the administrator's helper is given, what the parent is told when no
// administrator allowed it, and the files the account gets back. The service and the system's
// prompt for an administrator are fakes; the dialogs are real, offscreen.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "core/files/password.h"
#include "support/ormelin_harness.h"
#include "support/whole_texts.h"

namespace {

using Outcome = platform::ElevatedRun::Outcome;

constexpr const char* kUnprotectedLine = "このアカウントは保護されていません";
constexpr const char* kProtectedLine = "このアカウントは保護されています";

void fill(QDialog& dialog, const QString& password, const QString& again) {
    for (QLineEdit* entry : dialog.findChildren<QLineEdit*>()) {
        entry->setText(entry->accessibleName() == "新しいパスワード" ? password : again);
    }
}

void click(QDialog& dialog, const QString& text) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == text) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
}

class OrmelinProtecting : public testing_support::StyledOrmelinHarness {
protected:
    OrmelinProtecting() {
        service_.running = true;
        write_settings({{"countdown_seconds", 15}, {"rules", core::Json::array()}});
    }

    // Runs `operation`, which opens a modal dialog that `interact` answers and closes.
    static void with_dialog(const std::function<void(QDialog&)>& interact,
                            const std::function<void()>& operation) {
        bool opened = false;
        // Looked for until it opens: the operation may first wait for the administrator.
        QTimer looking;
        QObject::connect(&looking, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                dialog != nullptr && !opened) {
                opened = true;
                looking.stop();
                interact(*dialog);
            }
        });
        looking.start(10);
        QTimer::singleShot(5000, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ADD_FAILURE() << "still open: " << dialog->windowTitle().toStdString();
                dialog->reject();
            }
        });
        operation();
        EXPECT_TRUE(opened);
    }

    void press_protection_button() {
        QTest::mouseClick(const_cast<QPushButton*>(app_->basic_tab()->protection_button()),
                          Qt::LeftButton);
    }
    std::string line() const { return app_->basic_tab()->protection_label()->text().toStdString(); }
    std::string button() const {
        return app_->basic_tab()->protection_button()->text().toStdString();
    }
};

TEST_F(OrmelinProtecting, ProtectingSendsTheRulesAndTheNewPasswordAndTheHelperOnlyTheId) {
    store_password("ふるい");
    dialogs_.typed_passwords = {"ふるい"};
    auto& app = start();
    ASSERT_TRUE(app.gui_built);
    EXPECT_EQ(line(), kUnprotectedLine);
    EXPECT_EQ(button(), "保護する...");
    app.settings.countdown_seconds.set("75");  // not saved yet: the proposal carries it

    with_dialog(
        [&](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "アカウントの保護");
            EXPECT_EQ(testing_support::cut_off_widgets(&dialog), std::vector<std::string>{});
            // Typed twice, and never empty: the dialog stays open until both agree.
            fill(dialog, "おやのひみつ", "おやのひみつX");
            click(dialog, "保護する");
            fill(dialog, "", "");
            click(dialog, "保護する");
            EXPECT_TRUE(dialog.isVisible());
            fill(dialog, "おやのひみつ", "おやのひみつ");
            click(dialog, "保護する");
        },
        [&] { press_protection_button(); });

    EXPECT_EQ(
        box_texts(),
        (std::vector<std::string>{
            "エラー|新しいパスワードと確認用パスワードが一致しません。",
            "エラー|保護するアカウントには、パスワードの設定が必要です。",
            "成功|"
            "このアカウントを保護しました。\n設定とパスワードはOrmelinサービスが管理します。"}));
    const std::vector<core::Json> proposals = service_.asked("propose");
    ASSERT_EQ(proposals.size(), 1u);
    EXPECT_EQ(proposals[0]["act"], "protect");
    EXPECT_EQ(proposals[0]["password"], "おやのひみつ");
    EXPECT_EQ(proposals[0]["settings"].value("countdown_seconds", 0), 75);
    // The helper next to Ormelin gets the act and the proposal's id: no password, no path.
    ASSERT_EQ(administrator_.runs.size(), 1u);
    EXPECT_EQ(administrator_.runs[0].first,
              platform_.program_folder_path / platform::PROTECT_HELPER_NAME);
    EXPECT_EQ(administrator_.runs[0].second,
              (std::vector<std::string>{"protect", service_.proposal_ids.at(0)}));

    EXPECT_TRUE(app.protected_account());
    EXPECT_EQ(line(), kProtectedLine);
    EXPECT_EQ(button(), "保護を解除する...");
    EXPECT_EQ(stored_password_hash(), "") << "the old password's value, which the child may know";
    EXPECT_FALSE(app.settings_changed) << "the service holds what was edited";

    // The parent stays in: the next save goes to the service with the new password's token.
    app.settings.countdown_seconds.set("80");
    EXPECT_TRUE(app.save_settings_and_clear_flag());
    EXPECT_EQ(service_.settings.value("countdown_seconds", 0), 80);
    EXPECT_EQ(read_settings().value("countdown_seconds", 0), 15);
}

TEST_F(OrmelinProtecting, UnprotectingGivesTheAccountItsSettingsAndAPasswordAsToday) {
    service_.protected_account = true;
    service_.settings = {{"countdown_seconds", 90}, {"rules", core::Json::array()}};
    dialogs_.typed_passwords = {"ひみつ"};
    auto& app = start();
    ASSERT_TRUE(app.protected_account());
    EXPECT_EQ(line(), kProtectedLine);

    with_dialog(
        [&](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "パスワード変更・解除");
            fill(dialog, "あたらしい", "あたらしい");
            click(dialog, "設定・変更を適用");
        },
        [&] { press_protection_button(); });

    ASSERT_EQ(administrator_.runs.size(), 1u);
    EXPECT_EQ(administrator_.runs[0].second[0], "unprotect");
    EXPECT_FALSE(service_.protected_account);
    EXPECT_FALSE(app.protected_account());
    EXPECT_EQ(line(), kUnprotectedLine);
    // The service's settings are the account's own file again, and the password its registry's.
    EXPECT_EQ(read_settings().value("countdown_seconds", 0), 90);
    EXPECT_EQ(stored_password_hash(), core::hash_password("あたらしい"));
    EXPECT_FALSE(app.settings_changed);
}

TEST_F(OrmelinProtecting, NoAdministratorsConsentChangesNothingAndTheParentIsToldWhy) {
    struct Case {
        platform::ElevatedRun answer;
        const char* box;
    };
    const Case cases[] = {
        {{Outcome::Declined, -1, {}},
         "エラー|管理者の確認がキャンセルされたため、保護は変更されていません。"},
        {{Outcome::NotAuthorised, 127, {}},
         "エラー|管理者として認証されなかったため、保護は変更されていません。\n"
         "管理者のパスワードを確認するか、認証を求める画面が表示される環境で操作してください。"},
        {{Outcome::Failed, -1, "pkexec cannot be started: No such file or directory"},
         "エラー|管理者の確認を開始できませんでした。\n"
         "pkexec cannot be started: No such file or directory"},
        {{Outcome::Finished, 1, {}},
         "エラー|Ormelinサービスが保護を変更できませんでした。\nもう一度お試しください。"},
    };
    service_.protected_account = true;
    service_.settings = {{"countdown_seconds", 90}, {"rules", core::Json::array()}};
    dialogs_.typed_passwords = {"ひみつ"};
    auto& app = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        dialogs_.shown.clear();
        administrator_.answer = c.answer;
        press_protection_button();
        EXPECT_EQ(box_texts(), std::vector<std::string>{c.box});
        EXPECT_TRUE(service_.protected_account);
        EXPECT_TRUE(app.protected_account());
        EXPECT_EQ(line(), kProtectedLine);
    }
    EXPECT_EQ(read_settings().value("countdown_seconds", 0), 15) << "nothing written";
}

// The line and its button in the card "監視" at the window's smallest size, in both states (the
// tab as a whole is checked at the size the window opens with). ORMELIN_PICTURES names a folder
// for pictures of the window, to look at.
TEST_F(OrmelinProtecting, TheLineAndItsButtonHaveTheirRoomInBothStates) {
    for (const bool protected_account : {false, true}) {
        SCOPED_TRACE(protected_account);
        app_.reset();
        delete root_;
        run_deferred_deletions();
        service_.protected_account = protected_account;
        service_.settings = {{"countdown_seconds", 90}, {"rules", core::Json::array()}};
        dialogs_.typed_passwords = {"ひみつ"};
        auto& app = start();
        QWidget* window = app.root();
        window->resize(960, 650);
        QCoreApplication::processEvents();
        EXPECT_EQ(line(), protected_account ? kProtectedLine : kUnprotectedLine);
        std::vector<std::string> faults = testing_support::cut_off_widgets(
            window, const_cast<settings_app::BasicTab*>(app.basic_tab()));
        std::erase_if(faults, [](const std::string& fault) {
            return fault.find("保護") == std::string::npos;
        });
        EXPECT_EQ(faults, std::vector<std::string>{});
        const QRect button = app.basic_tab()->protection_button()->geometry();
        const QRect label = app.basic_tab()->protection_label()->geometry();
        EXPECT_FALSE(button.intersects(label));
        if (const char* pictures = std::getenv("ORMELIN_PICTURES")) {
            window->grab().save(
                QString("%1/basic_%2.png")
                    .arg(pictures, protected_account ? "protected" : "unprotected"));
        }
    }
}

// The administrator may take a while over the system's prompt: Ormelin's window goes on meanwhile
// (its timers and drawing), rather than standing frozen until the prompt is answered.
TEST_F(OrmelinProtecting, TheWindowGoesOnWhileTheAdministratorIsAsked) {
    dialogs_.typed_passwords = {};
    auto& app = start();
    ASSERT_TRUE(app.gui_built);
    std::atomic<bool> ticked = false;
    bool seen_while_asked = false;
    administrator_.while_asked = [&] {
        for (int i = 0; i < 200 && !ticked; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        seen_while_asked = ticked;
    };
    with_dialog(
        [&](QDialog& dialog) {
            fill(dialog, "おやのひみつ", "おやのひみつ");
            QTimer::singleShot(100, [&] { ticked = true; });
            click(dialog, "保護する");
        },
        [&] { press_protection_button(); });
    EXPECT_TRUE(seen_while_asked);
    EXPECT_TRUE(app.protected_account());
}

}  // namespace
