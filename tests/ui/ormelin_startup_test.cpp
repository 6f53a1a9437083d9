// Start-up, the password at start, the handoff from the monitor and closing, with a settable
// clock, hand-fired timers, scripted boxes and a fake registry and launcher.
#include <QLabel>
#include <filesystem>

#include "core/files/autostart.h"
#include "support/ormelin_harness.h"

namespace {

using testing_support::OrmelinHarness;
using testing_support::read_bytes;
using testing_support::write_bytes;

constexpr const char* kStartupPrompt = "Ormelinを起動するにはパスワードを入力してください。";
// Title and text joined by a bar, the form in which box_texts() reports a shown box. The longer
// expectations further down are written the same way.
constexpr const char* kAuthFailed =
    "認証失敗|パスワードが正しくありません。アプリケーションを終了します。";
// Five minutes in milliseconds. The tests find the hand-back timer by this delay, so it has to
// change together with the application's; otherwise the checks that expect no such timer would
// pass without checking anything.
constexpr int kRestoreMs = 300000;

// Adds to the harness what the start-up tests share: token files stamped by the fake clock, a
// count of monitor launches taken from the fake launcher, and an edit that makes closing ask its
// question.
class OrmelinStartupTest : public OrmelinHarness {
protected:
    // A token file as the monitor writes it, `age` seconds old.
    void write_token(const std::string& token, double age) {
        // The data folder need not exist yet, because the token is written before start(). The
        // name "x" is there just to get at the folder; no such file is made.
        std::filesystem::create_directories(data_file("x").parent_path());
        // The stamp is the fake clock's time minus the age: 10 gives a file written ten seconds
        // ago, and -5 one stamped five seconds ahead of the clock.
        write_bytes(data_file("kivo_unlock_auth.json"),
                    core::unlock_token_file_text(token, unix_clock_.unix_seconds() - age));
    }
    bool token_file_exists() const {
        return std::filesystem::exists(data_file("kivo_unlock_auth.json"));
    }
    // Counts a launch just when the program is the monitor and the argument list is empty, so a
    // monitor started with stray arguments shows up as a missing start.
    size_t monitor_starts() const {
        size_t count = 0;
        for (const auto& start : launcher_.starts) {
            // The comparison adds 1 when both halves hold and 0 otherwise.
            count += start.program == monitor_program() && start.arguments.empty();
        }
        return count;
    }
    // Makes an edit through the model, as a widget would.
    void edit_something() { app_->settings.countdown_seconds.set("30"); }
};

TEST_F(OrmelinStartupTest, WithoutPasswordTheMainWindowOpensAtOnceWithItsStartupTimers) {
    auto& app = start();
    EXPECT_TRUE(dialogs_.prompts.empty());
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_TRUE(app.gui_built);
    // Building the model and the widgets sets many fields, and none of that may count as an edit,
    // or an untouched window would ask about saving when it is closed.
    EXPECT_FALSE(app.settings_changed);
    EXPECT_EQ(root_->windowTitle().toStdString(), "Ormelin（Ver 1.6）");
    EXPECT_EQ(root_->size(), QSize(1020, 720));
    ASSERT_TRUE(app.main_view());
    EXPECT_EQ(app.main_view()->indicator()->text().toStdString(), "✓ 設定は保存済みです");
    EXPECT_EQ(timers_.pending_with_delay(800), 1u);  // the staleness check
    EXPECT_EQ(timers_.pending_with_delay(300), 0u);  // no first-launch marker
    EXPECT_EQ(timers_.pending_with_delay(kRestoreMs), 0u);
    // A hint drawn by the constructor and one more after the first build.
    EXPECT_EQ(desktop_.random_counts, (std::vector<size_t>{16, 16}));
}

TEST_F(OrmelinStartupTest, PasswordIsAskedOverTheRootWindowUntilRightOrCancelled) {
    store_password("ひみつ pass");
    // Both entries are consumed by one prompt: the wrong password keeps the same box open and the
    // right one closes it. That is why one prompt with two attempts is expected below, not two
    // prompts.
    dialogs_.typed_passwords = {"wrong", "ひみつ pass"};
    auto& app = start();
    ASSERT_EQ(dialogs_.prompts.size(), 1u);
    EXPECT_EQ(dialogs_.prompts[0].message.toStdString(), kStartupPrompt);
    EXPECT_EQ(dialogs_.prompts[0].parent, root_.data());
    EXPECT_EQ(dialogs_.prompts[0].attempts, 2);
    EXPECT_TRUE(app.gui_built);
    EXPECT_FALSE(app.ended());
}

TEST_F(OrmelinStartupTest, CancelledPromptEndsTheApplicationAndHandsBackToTheMonitor) {
    struct Case {
        std::vector<std::string> arguments;
        size_t expected_starts;
    };
    // The same cancelled prompt runs twice. A plain start just ends, while a start by the monitor
    // must also launch the monitor again before the application goes.
    for (const Case& c : {Case{{}, 0}, Case{{"--from-kivo-unlock"}, 1}}) {
        SCOPED_TRACE(c.arguments.size());
        // The launcher and the boxes keep their records from one start to the next, so without
        // clearing them the second round would count what the first one did.
        launcher_.starts.clear();
        dialogs_.shown.clear();
        place_monitor_program();
        store_password("secret");
        // An empty optional plays the user cancelling the box, as opposed to typing a wrong
        // password.
        dialogs_.typed_passwords = {std::nullopt};
        auto& app = start(c.arguments);
        EXPECT_EQ(box_texts(), (std::vector<std::string>{kAuthFailed}));
        EXPECT_TRUE(app.ended());
        EXPECT_FALSE(app.gui_built);
        EXPECT_EQ(monitor_starts(), c.expected_starts);
        // False for a different reason in each round: the plain start did not set the flag, and in
        // the other one the successful hand-back cleared it, so the monitor is not started a
        // second time.
        EXPECT_FALSE(app.launched_from_kivo_unlock);
        EXPECT_EQ(timers_.pending_with_delay(kRestoreMs), 0u);
        // The root window is released by a deferred deletion. Until those have run, root_ still
        // points to it, so the null check has to come after this call.
        run_deferred_deletions();
        EXPECT_TRUE(root_.isNull());
    }
}

TEST_F(OrmelinStartupTest, UnlockTokenDecidesWhetherThePasswordIsAsked) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        double token_age;    // of the file, in seconds
        bool prompt;         // the password is asked
        bool file_left;      // the token file is still there afterwards
        bool restore_timer;  // the 300000 ms hand-back is armed
    };
    // A token counts from age 0 to 120 s inclusive; 121 s and -5 s both lead to the prompt. A
    // token that is compared and refused still costs the file, so it cannot be tried again. In the
    // last two rows, where the option has no value or the switch is absent, the file stays where
    // it was.
    const Case cases[] = {
        {"fresh", {"--from-kivo-unlock", "--unlock-token", "tok"}, 10, false, false, true},
        {"exactly 120 s", {"--from-kivo-unlock", "--unlock-token", "tok"}, 120, false, false, true},
        {"stale", {"--from-kivo-unlock", "--unlock-token", "tok"}, 121, true, false, true},
        {"from the future", {"--from-kivo-unlock", "--unlock-token", "tok"}, -5, true, false, true},
        {"another token", {"--from-kivo-unlock", "--unlock-token", "other"}, 10, true, false, true},
        {"option last", {"--from-kivo-unlock", "--unlock-token"}, 10, true, true, true},
        {"token without the switch", {"--unlock-token", "tok"}, 10, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_.prompts.clear();
        store_password("secret");
        write_token("tok", c.token_age);
        // Queued for the rows that expect no prompt as well. If one of them asks after all, the
        // start still completes and the mismatch is reported by the check on prompts.
        dialogs_.typed_passwords = {"secret"};
        auto& app = start(c.arguments);
        EXPECT_EQ(!dialogs_.prompts.empty(), c.prompt);
        EXPECT_EQ(token_file_exists(), c.file_left);
        // The timer depends on the switch alone. Rows that had to ask for the password arm it just
        // like those the token let through.
        EXPECT_EQ(app.kivo_unlock_restore_timer_id.has_value(), c.restore_timer);
        EXPECT_TRUE(app.gui_built);
        // The application goes first and the fake timers are emptied after it, so a restore timer
        // left pending by one row cannot be found in the next.
        app_.reset();
        timers_ = {};
    }
}

TEST_F(OrmelinStartupTest, RestoreTimerStartsTheMonitorOnlyWhileTheHandBackIsPending) {
    place_monitor_program();
    auto& app = start({"--from-kivo-unlock"});
    // fire() returns whether a timer with this delay was pending, so this line also checks that
    // the timer had been armed.
    ASSERT_TRUE(timers_.fire(kRestoreMs));
    EXPECT_EQ(monitor_starts(), 1u);
    // A successful start clears the flag, which keeps the later closing from launching the monitor
    // again.
    EXPECT_FALSE(app.launched_from_kivo_unlock);
    EXPECT_FALSE(app.kivo_unlock_restore_timer_id);

    // Without the monitor beside it the flag stays, so closing still tries again.
    std::filesystem::remove(monitor_program());
    auto& second = start({"--from-kivo-unlock"});
    ASSERT_TRUE(timers_.fire(kRestoreMs));
    EXPECT_TRUE(second.launched_from_kivo_unlock);
    ASSERT_FALSE(dialogs_.shown.empty());
    EXPECT_EQ(dialogs_.shown.back().title.toStdString(), "警告");
    EXPECT_EQ(dialogs_.shown.back().text.toStdString(),
              "Kivoが見つかりませんでした: " + platform::path_to_utf8(monitor_program()));
}

TEST_F(OrmelinStartupTest, FirstLaunchMarkerArmsThePasswordDialogAfterTheWindow) {
    std::filesystem::create_directories(data_file("x").parent_path());
    // The marker is written empty: its presence is what arms the dialog, not its content.
    write_bytes(data_file("first_launch_prompt.flag"), "");
    start();
    EXPECT_EQ(timers_.pending_with_delay(300), 1u);
}

TEST_F(OrmelinStartupTest, EmergencyModeWarnsFirstKeepsThePasswordAndEndsAtTheFirstSave) {
    // The fake key state has three values: held, not held, and unreadable. The next test covers
    // the unreadable one.
    desktop_.ctrl = true;
    store_password("secret");
    dialogs_.typed_passwords = {"secret"};
    auto& app = start();
    ASSERT_FALSE(dialogs_.shown.empty());
    // The front of the list is checked because the warning has to come before any other box of
    // this start.
    EXPECT_EQ(box_texts().front(),
              "緊急回避モード|Ctrlキーを押しながら起動したため、緊急回避モードで開始します。"
              "ルールチェックは停止されます。");
    // Holding Ctrl does not get round the password; the prompt still appears once after the
    // warning.
    EXPECT_EQ(dialogs_.prompts.size(), 1u);
    EXPECT_NE(output().find("Emergency Mode: Ctrl key detected on startup."), std::string::npos);
    EXPECT_TRUE(app.emergency_mode);
    EXPECT_EQ(app._get_status_label().toStdString(), "緊急回避中");
    EXPECT_TRUE(app.save_settings_and_clear_flag());
    EXPECT_FALSE(app.emergency_mode);
}

TEST_F(OrmelinStartupTest, KeyStateThatCannotBeReadLeavesEmergencyModeOff) {
    desktop_.ctrl = std::nullopt;
    EXPECT_FALSE(start().emergency_mode);
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(OrmelinStartupTest, UnreadableSettingsFileIsReportedBeforeThePromptAndDefaultsStay) {
    struct Case {
        const char* name;
        std::string text;
        size_t rules_kept;
        const char* error_start;
    };
    const std::string rule =
        R"({"id": 1, "name": "A", "active": true, "start_time": "21:00", "end_time": "22:00"})";
    // Rules are read in order up to the first bad one. In the second row "2100" has no colon, so
    // the two rules before it are kept and the good one after it is not reached: two of four.
    const Case cases[] = {
        {"not JSON", "{countdown", 0, "設定ファイルの読み込みに失敗しました: "},
        {"third rule without a colon",
         R"({"countdown_seconds": 30, "rules": [)" + rule + "," + rule +
             R"(, {"start_time": "2100", "end_time": "22:00"}, )" + rule + "]}",
         2, "設定ファイルの読み込みに失敗しました: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_.shown.clear();
        dialogs_.prompts.clear();
        write_settings_text(c.text);
        store_password("secret");
        dialogs_.typed_passwords = {"secret"};
        auto& app = start();
        ASSERT_FALSE(dialogs_.shown.empty());
        EXPECT_EQ(dialogs_.shown[0].title.toStdString(), "エラー");
        // rfind() with position 0 tests for a prefix. The rest of the message describes the
        // particular error, so it is left out of the comparison and printed when the check fails.
        EXPECT_EQ(dialogs_.shown[0].text.toStdString().rfind(c.error_start, 0), 0u)
            << dialogs_.shown[0].text.toStdString();
        EXPECT_EQ(dialogs_.prompts.size(), 1u);  // start-up goes on
        EXPECT_EQ(app.settings.rules.size(), c.rules_kept);
        // Falling back to defaults or to part of the rules is not an edit, so the half-read model
        // does not by itself lead to the save question.
        EXPECT_FALSE(app.settings_changed);
    }
}

TEST_F(OrmelinStartupTest, SettingsFileWithAByteOrderMarkIsRead) {
    // Editors on Windows add one; refusing the file would drop every rule at the next save.
    write_settings_text("\xEF\xBB\xBF{\"countdown_seconds\": 30}");
    auto& app = start();
    EXPECT_TRUE(dialogs_.shown.empty());
    // The file holds a number, but the model keeps the field as the text shown in its entry.
    EXPECT_EQ(app.settings.countdown_seconds.get(), "30");
}

TEST_F(OrmelinStartupTest, AutostartCheckBoxStartsWithTheRegistrysRealState) {
    const std::string kivo = platform::path_to_utf8(monitor_program());
    std::string upper = kivo;
    for (char& c : upper) {
        // The path is UTF-8 and may hold bytes above 127. Where char is signed those are negative,
        // and passing them to toupper() without the cast is undefined behaviour.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    struct Case {
        const char* name;
        std::optional<platform::RegistryValue> value;
        bool expected;
    };
    // The box is ticked when the value is a plain string that equals the monitor's path, with or
    // without quotes and in any letter case. Trailing arguments, another folder or another value
    // type all leave it unticked.
    const Case cases[] = {
        {"missing", std::nullopt, false},
        {"quoted", platform::RegistryValue{platform::RegistryType::String, "\"" + kivo + "\""},
         true},
        {"unquoted", platform::RegistryValue{platform::RegistryType::String, kivo}, true},
        {"other case", platform::RegistryValue{platform::RegistryType::String, upper}, true},
        {"with arguments",
         platform::RegistryValue{platform::RegistryType::String, "\"" + kivo + "\" --x"}, false},
        {"another folder",
         platform::RegistryValue{platform::RegistryType::String, "\"/elsewhere/Kivo\""}, false},
        {"another type",
         platform::RegistryValue{platform::RegistryType::ExpandString, "\"" + kivo + "\""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the value of the previous row; the "missing" row needs the name to be absent,
        // wherever it stands in the table.
        registry_.store.erase(core::RUN_REGISTRY_PATH, core::APP_NAME);
        if (c.value) {
            registry_.store.set(core::RUN_REGISTRY_PATH, core::APP_NAME, *c.value);
        }
        // The settings file says the opposite; the registry wins.
        write_settings(core::Json{{"auto_start", !c.expected}});
        auto& app = start();
        EXPECT_EQ(app.settings.auto_start.get(), c.expected);
        // The model now differs from the settings file, yet following the registry is not the
        // user's edit and must not raise the save question.
        EXPECT_FALSE(app.settings_changed);
    }
}

TEST_F(OrmelinStartupTest, ClosingWithoutChangesEndsAndHandsBackWhenStartedByTheMonitor) {
    place_monitor_program();
    for (const bool from_monitor : {false, true}) {
        SCOPED_TRACE(from_monitor);
        launcher_.starts.clear();
        auto& app = start(from_monitor ? std::vector<std::string>{"--from-kivo-unlock"}
                                       : std::vector<std::string>{});
        app.on_closing();
        EXPECT_TRUE(app.ended());
        EXPECT_TRUE(dialogs_.shown.empty());
        EXPECT_EQ(monitor_starts(), from_monitor ? 1u : 0u);
        // Holds in both rounds: the plain start armed no timer, and closing cancels the one armed
        // for the monitor's start.
        EXPECT_FALSE(app.kivo_unlock_restore_timer_id);
    }
}

TEST_F(OrmelinStartupTest, SaveQuestionAnswers) {
    place_monitor_program();
    constexpr const char* kQuestion =
        "設定の保存|設定が変更されています。\n\n「はい」: 設定を**保存して**終了\n「いいえ」: "
        "設定を**保存せずに**終了\n「キャンセル」: 終了を中断";
    struct Case {
        const char* name;
        std::optional<bool> answer;
        bool make_save_fail;
        bool ended;
        bool file_written;
        size_t monitor_starts;
    };
    // Cancelling and a refused save both leave the application open, with no file and no launch.
    // "No" ends without writing and hands back to the monitor, so it is the one row that expects a
    // start.
    const Case cases[] = {
        {"cancel", std::nullopt, false, false, false, 0},
        {"yes", true, false, true, true, 0},  // nothing to monitor: branch A starts nothing
        {"yes but the save fails", true, true, false, false, 0},
        {"no", false, false, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file saved by an earlier row would make the existence check below pass or fail for the
        // wrong reason.
        std::filesystem::remove(settings_file());
        launcher_.starts.clear();
        dialogs_.shown.clear();
        auto& app = start({"--from-kivo-unlock"});
        edit_something();
        if (c.make_save_fail) {
            // An empty grace period is refused just when the grace period is switched on, so both
            // fields are needed to make the save fail.
            app.settings.login_grace_enabled.set(true);
            app.settings.login_grace_seconds.set("");  // a field the save refuses
        }
        dialogs_.answers = {c.answer};
        app.on_closing();
        ASSERT_FALSE(dialogs_.shown.empty());
        EXPECT_EQ(box_texts().front(), kQuestion);
        EXPECT_EQ(dialogs_.shown.front().parent, nullptr);
        EXPECT_EQ(app.ended(), c.ended);
        EXPECT_EQ(std::filesystem::exists(settings_file()), c.file_written);
        EXPECT_EQ(monitor_starts(), c.monitor_starts);
        // Cancelled before the question, whatever the answer.
        EXPECT_FALSE(app.kivo_unlock_restore_timer_id);
        // Checks the same thing from the side of the fake timers: clearing the stored id alone
        // would not be enough if the timer could still fire.
        EXPECT_FALSE(timers_.fire(kRestoreMs));
        // An application that stays open must still know of its unsaved edit, or the next attempt
        // to close would drop it without asking.
        if (!c.ended) {
            EXPECT_TRUE(app.settings_changed);
        }
    }
}

TEST_F(OrmelinStartupTest, YesWithAnEmptyHourShowsTheValidationErrorAndStaysOpen) {
    write_settings(core::Json::parse(R"({"rules": [{"id": 1, "name": "夜", "active": true,
        "start_time": "21:00", "end_time": "22:00", "days": {"fri": true}}]})"));
    auto& app = start();
    // Clearing the hour is itself the edit that brings up the question, so no separate one is made
    // here.
    app.settings.rules[0]->start_hour_var.set("");
    dialogs_.answers = {true};
    app.on_closing();
    EXPECT_FALSE(app.ended());
    // The last box is compared because the save question comes before it. The message ends with
    // the name of the rule at fault.
    EXPECT_EQ(box_texts().back(), "エラー|ルール設定に不正な時刻入力があります: 夜");
}

TEST_F(OrmelinStartupTest, CloseRequestsDuringATestCountdownAreIgnored) {
    auto& app = start();
    edit_something();
    // Set directly instead of running a countdown. With an edit pending, an unguarded close would
    // show the question, so the empty box list proves that the request stopped early.
    app.is_countdown_active = true;
    app.on_closing();
    EXPECT_FALSE(app.ended());
    EXPECT_TRUE(dialogs_.shown.empty());
    app.is_countdown_active = false;
}

TEST_F(OrmelinStartupTest, TitleBarCloseOfTheMainWindowAsksTheController) {
    auto& app = start();
    edit_something();
    dialogs_.answers = {std::nullopt};
    // close() returns false when the window's close event is ignored, which is how the
    // controller's refusal reaches Qt.
    EXPECT_FALSE(root_->close());  // refused: the answer was "キャンセル"
    EXPECT_FALSE(app.ended());
    EXPECT_EQ(dialogs_.shown.size(), 1u);
    dialogs_.answers = {false};
    root_->close();
    EXPECT_TRUE(app.ended());
}

}  // namespace
