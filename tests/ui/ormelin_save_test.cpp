// Unsaved changes, the checks before a save and the two kinds of save, step by step: which files,
// which registry value, which program start, which box.
#include <QLabel>
#include <QTabWidget>
#include <filesystem>

#include "core/files/autostart.h"
#include "settings_app/status_sidebar.h"
#include "support/ormelin_harness.h"

namespace {

using testing_support::OrmelinHarness;
using testing_support::read_bytes;

// Boxes are compared as title and text joined by a bar. This one appears when a save succeeds but
// neither an active rule nor an enabled time budget leaves anything to watch.
constexpr const char* kNothingToMonitor =
    "設定を保存しました|設定は保存されました。\n\n現在、有効な制限ルールも利用可能時間の上限もあり"
    "ません。\nこの状態では監視されません。\n監視が必要であれば、制限ルールを追加して有効にしてく"
    "ださい。";

// The rule is valid apart from its empty days object, so only the active flag decides whether
// there is something to monitor. Its name, 夜, reappears in the expected message for a bad rule
// time.
core::Json one_rule(bool active) {
    return core::Json::parse(R"({"rules": [{"id": 1, "name": "夜", "active": )" +
                             std::string(active ? "true" : "false") +
                             R"(, "start_time": "21:00", "end_time": "22:00", "days": {}}]})");
}

class OrmelinSaveTest : public OrmelinHarness {
protected:
    // Returns nullopt when the value is absent, so a test can tell a removed autostart entry from
    // one that holds an empty string.
    std::optional<std::string> run_value() const {
        const auto* value = registry_.store.find(core::RUN_REGISTRY_PATH, core::APP_NAME);
        return value ? std::optional<std::string>(value->data) : std::nullopt;
    }
    bool resume_request_written() const {
        return std::filesystem::exists(data_file("kivo_resume_now.flag"));
    }
    size_t monitor_starts() const { return launcher_.starts.size(); }
    std::string indicator() const { return app_->main_view()->indicator()->text().toStdString(); }
};

TEST_F(OrmelinSaveTest, EveryWriteToAWatchedFieldMarksChangesAndTheIndicatorFollows) {
    auto& app = start();
    EXPECT_EQ(indicator(), "✓ 設定は保存済みです");
    // Further down index 0 is Sunday and index 2 is Tuesday, so 7 lies past the seven weekdays,
    // and a write to it must mark changes too.
    app.settings.available_time_minutes_by_day[7].set("90");
    EXPECT_TRUE(app.settings_changed);
    EXPECT_EQ(indicator(), "⚠ 未保存の変更があります");
    EXPECT_EQ(app.main_view()->indicator()->styleSheet().toStdString(), "color: #b36b00;");
    // The password is not watched: its dialog marks changes itself.
    app.settings_changed = false;
    // The flag was lowered by hand just before, because the earlier write had raised it and would
    // hide whether this one does.
    app.settings.password_hash.set("x");
    EXPECT_FALSE(app.settings_changed);
}

TEST_F(OrmelinSaveTest, TraceInstallsExactlyOneObserverPerFieldHoweverOftenItRuns) {
    auto& app = start();
    // Taken after start(), so the count already includes what the app installed. Further setup
    // calls must leave it unchanged.
    const size_t before = app.settings.countdown_seconds.observer_count();
    for (int i = 0; i < 5; ++i) {
        app.setup_trace_for_changes();
    }
    EXPECT_EQ(app.settings.countdown_seconds.observer_count(), before);
    int marks = 0;
    // This observer belongs to the test and counts notifications: one set from outside must reach
    // it exactly once, even after the repeated setup calls.
    app.settings.countdown_seconds.add_observer([&] { ++marks; });
    app.settings.countdown_seconds.set("20");
    EXPECT_EQ(marks, 1);
}

TEST_F(OrmelinSaveTest, ValidatorsRunInOrderAndTheFirstFailureStopsTheSave) {
    struct Case {
        const char* name;
        std::function<void(settings_app::OrmelinApp&)> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"countdown empty", [](auto& a) { a.settings.countdown_seconds.set(""); },
         "エラー|カウントダウン終了までの秒数は5〜300秒で入力してください。"},
        {"countdown 4", [](auto& a) { a.settings.countdown_seconds.set("4"); },
         "エラー|カウントダウン終了までの秒数は5〜300秒で入力してください。"},
        {"rule time before countdown",
         [](auto& a) {
             // Both the countdown and the rule are made invalid. Only the rule message is
             // expected, which pins the rule check ahead of the countdown check.
             a.settings.countdown_seconds.set("4");
             a.settings.rules[0]->end_minute_var.set("");
         },
         "エラー|ルール設定に不正な時刻入力があります: 夜"},
        {"custom target of blanks",
         [](auto& a) {
             a.settings.lock_action.action_type.set("custom");
             // U+3000 is the full-width space of Japanese input. A target of such blanks must
             // count as empty, so trimming ASCII spaces alone would not pass.
             a.settings.lock_action.custom_target.set(" \u3000 ");
         },
         "エラー|指定動作で実行するファイルまたはコマンドを設定してください。"},
        {"Tuesday empty",
         [](auto& a) {
             // The day fields are checked only while the budget is on. Without this line the empty
             // Tuesday would be saved as 60 instead of refused.
             a.settings.available_time_enabled.set(true);
             a.settings.available_time_minutes_by_day[2].set("");
         },
         "エラー|火の利用可能時間は1〜1439分で入力してください。\n24時間使える設定にする場合は、"
         "この設定を無効にしてください。"},
        {"Sunday and Tuesday empty: Sunday only",
         [](auto& a) {
             a.settings.available_time_enabled.set(true);
             // 1440 minutes is 24 × 60, one above the upper limit of 1439. Sunday fails on range
             // and Tuesday on being empty, yet only the first day in order is reported.
             a.settings.available_time_minutes_by_day[0].set("1440");
             a.settings.available_time_minutes_by_day[2].set("");
         },
         "エラー|日の利用可能時間は1〜1439分で入力してください。\n24時間使える設定にする場合は、"
         "この設定を無効にしてください。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(settings_file());
        // The file exists just long enough for start() to load the rule that some cases then
        // damage. It is removed again before the save, so finding it afterwards would prove that a
        // refused save had written it.
        write_settings(one_rule(true));
        auto& app = start();
        std::filesystem::remove(settings_file());
        // The dialog record outlives one pass of the loop, so it is emptied here to leave only the
        // boxes of this save.
        dialogs_.shown.clear();
        c.arrange(app);
        EXPECT_FALSE(app.save_settings_and_clear_flag());
        // Comparing the whole list, not just the first entry, also proves that no second check
        // went on to report.
        EXPECT_EQ(box_texts(), (std::vector<std::string>{c.message}));
        EXPECT_FALSE(std::filesystem::exists(settings_file()));
        EXPECT_FALSE(resume_request_written());
        EXPECT_TRUE(app.settings_changed);
    }
}

// The seconds field of the login grace can be emptied and then disabled by choosing "通常通り": it
// must not stop the save then. With the grace on, the parent is told which field to fill in.
TEST_F(OrmelinSaveTest, LoginGraceSecondsCountOnlyWhileTheGraceIsOn) {
    // In the first row the grace is off and the field is empty, so the save passes and 60 is
    // written in its place. A valid 45 is kept even while the grace is off. The 0 in the refused
    // row is never read.
    const struct {
        bool enabled;
        const char* seconds;
        bool saved;
        int written;
    } cases[] = {
        {false, "", true, 60},
        {false, "45", true, 45},
        {true, "45", true, 45},
        {true, "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.enabled) + " \"" + c.seconds + "\"");
        // Each row starts without a settings file, so its existence after the save shows whether
        // this row wrote one.
        std::filesystem::remove(settings_file());
        dialogs_.shown.clear();
        auto& app = start();
        app.settings.login_grace_enabled.set(c.enabled);
        app.settings.login_grace_seconds.set(c.seconds);
        EXPECT_EQ(app.save_settings_and_clear_flag(), c.saved);
        if (c.saved) {
            EXPECT_EQ(read_settings()["login_grace_seconds"], c.written);
            EXPECT_EQ(read_settings()["login_grace_enabled"], c.enabled);
            EXPECT_FALSE(app.settings_changed);
        } else {
            EXPECT_EQ(box_texts(),
                      (std::vector<std::string>{"エラー|猶予期間は1〜300秒で入力してください。"}));
            EXPECT_FALSE(std::filesystem::exists(settings_file()));
            EXPECT_TRUE(app.settings_changed);
        }
    }
}

TEST_F(OrmelinSaveTest, BudgetOffSkipsTheDayFieldsAndWritesSixtyForAnEmptyOne) {
    auto& app = start();
    // The budget is off here because no settings file was written and the test does not enable it.
    app.settings.available_time_minutes_by_day[2].set("");
    EXPECT_TRUE(app.save_settings_and_clear_flag());
    EXPECT_EQ(read_settings()["available_time"]["minutes_by_day"]["tue"], 60);
}

TEST_F(OrmelinSaveTest, NothingToMonitorWritesEverythingButStartsNothing) {
    // With the program in place, the zero starts expected below come from the decision not to
    // monitor, not from a missing file.
    place_monitor_program();
    write_settings(one_rule(false));
    auto& app = start({"--from-kivo-unlock"});
    app.emergency_mode = true;
    app.main_view()->tabs()->setCurrentIndex(2);
    app.settings.countdown_seconds.set("30");
    app.settings.auto_start.set(true);
    // The save is expected to bring the window back to 1020 by 720, while the tab chosen above
    // stays selected.
    root_->resize(1200, 900);

    EXPECT_TRUE(app.save_settings_and_clear_flag());
    EXPECT_EQ(read_settings()["countdown_seconds"], 30);
    EXPECT_TRUE(resume_request_written());
    // The path is stored in quotes, so that a folder name with spaces does not split the command
    // line.
    EXPECT_EQ(run_value(), "\"" + platform::path_to_utf8(monitor_program()) + "\"");
    EXPECT_EQ(monitor_starts(), 0u);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{kNothingToMonitor}));
    EXPECT_FALSE(app.settings_changed);
    EXPECT_FALSE(app.emergency_mode);
    EXPECT_FALSE(app.launched_from_kivo_unlock);
    // fire returns false when no timer with that delay is waiting, so no five-minute timer may
    // survive the save.
    EXPECT_FALSE(timers_.fire(300000));
    EXPECT_EQ(app.main_view()->tabs()->currentIndex(), 2);
    EXPECT_EQ(root_->size(), QSize(1020, 720));
    EXPECT_EQ(indicator(), "✓ 設定は保存済みです");
    // A completed save schedules two sidebar refreshes, after 500 and 5500 ms. The last test fires
    // both.
    EXPECT_EQ(timers_.pending_with_delay(500), 1u);
    EXPECT_EQ(timers_.pending_with_delay(5500), 1u);
}

TEST_F(OrmelinSaveTest, SomethingToMonitorStartsTheMonitorAfterTheResumeRequest) {
    struct Case {
        const char* name;
        core::Json settings;
    };
    // Either condition is enough on its own: an active rule counts even if it names no day, and
    // the budget counts without any rule.
    const Case cases[] = {
        {"an active rule without days", one_rule(true)},
        {"no rule but the budget", core::Json::parse(R"({"available_time": {"enabled": true}})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        place_monitor_program();
        // The launcher is shared by the passes, so old starts are cleared to make the count of one
        // refer to this case.
        launcher_.starts.clear();
        dialogs_.shown.clear();
        write_settings(c.settings);
        auto& app = start({"--from-kivo-unlock"});
        app.settings.auto_start.set(false);
        // Planted after start(), so it is the save that has to remove it. The value points to
        // another path, which shows that removal does not depend on whose program is registered.
        registry_.store.set(core::RUN_REGISTRY_PATH, core::APP_NAME,
                            {platform::RegistryType::String, "\"/elsewhere/Kivo\""});

        EXPECT_TRUE(app.save_settings_and_clear_flag());
        EXPECT_TRUE(dialogs_.shown.empty());
        ASSERT_EQ(monitor_starts(), 1u);
        EXPECT_EQ(launcher_.starts[0].program, monitor_program());
        EXPECT_TRUE(launcher_.starts[0].arguments.empty());
        EXPECT_TRUE(resume_request_written());
        EXPECT_EQ(run_value(), std::nullopt);  // unticked: the foreign value goes too
        EXPECT_FALSE(app.launched_from_kivo_unlock);
        EXPECT_FALSE(app.kivo_unlock_restore_timer_id);
        EXPECT_NE(output().find("Starting Kivo at: "), std::string::npos);
    }
}

TEST_F(OrmelinSaveTest, MissingMonitorReportsFailureAfterEverythingElseWasWritten) {
    write_settings(one_rule(true));
    auto& app = start({"--from-kivo-unlock"});
    app.settings.countdown_seconds.set("45");
    app.settings.auto_start.set(true);
    // False does not mean that nothing was saved. The program start comes after the settings, the
    // resume request and the autostart value, so those stay written and the changes count as
    // saved.
    EXPECT_FALSE(app.save_settings_and_clear_flag());
    EXPECT_EQ(read_settings()["countdown_seconds"], 45);
    EXPECT_TRUE(resume_request_written());
    EXPECT_TRUE(run_value().has_value());
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"警告|Kivoが見つかりませんでした: " +
                                                     platform::path_to_utf8(monitor_program())}));
    EXPECT_FALSE(app.settings_changed);
    EXPECT_EQ(indicator(), "✓ 設定は保存済みです");
    // The hand-back is still pending, and no refresh was scheduled.
    EXPECT_TRUE(app.launched_from_kivo_unlock);
    // The timer is dropped only once the save completes, so a failed start leaves the way back
    // open.
    EXPECT_TRUE(app.kivo_unlock_restore_timer_id);
    EXPECT_EQ(timers_.pending_with_delay(500), 0u);
}

TEST_F(OrmelinSaveTest, FailedWriteLosesNothingAlreadySaved) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&, settings_app::OrmelinApp&)> arrange;
        const char* message_start;
    };
    const Case cases[] = {
        {"a folder where the file belongs",
         [](const std::filesystem::path& file, auto&) {
             // A directory under the file's own name makes the write fail.
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         },
         "設定の保存に失敗しました: 設定ファイルに書き込めませんでした（"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(settings_file());
        write_settings(core::Json{{"countdown_seconds", 20}});
        const std::string saved = read_bytes(settings_file());
        auto& app = start();
        dialogs_.shown.clear();
        app.settings.countdown_seconds.set("40");
        // The obstacle is set up after start(), so the app has loaded a good file and only the
        // save meets the failure.
        c.arrange(settings_file(), app);
        EXPECT_FALSE(app.save_settings_and_clear_flag());
        ASSERT_EQ(dialogs_.shown.size(), 1u);
        EXPECT_EQ(dialogs_.shown[0].title.toStdString(), "エラー");
        // rfind with position 0 tests for a prefix. What follows the opening bracket is left
        // unchecked.
        EXPECT_EQ(dialogs_.shown[0].text.toStdString().rfind(c.message_start, 0), 0u);
        if (std::filesystem::is_regular_file(settings_file())) {
            EXPECT_EQ(read_bytes(settings_file()), saved);
        }
        // The settings file is written before the resume request, so a failed write must leave no
        // request behind, and the changes stay marked as unsaved.
        EXPECT_FALSE(resume_request_written());
        EXPECT_TRUE(app.settings_changed);
    }
}

TEST_F(OrmelinSaveTest, AutostartFailuresAreShownAndTheSaveGoesOn) {
    struct Case {
        platform::RegistryWrite failure;
        const char* box;
    };
    const Case cases[] = {
        {{platform::RegistryStatus::AccessDenied, "denied"},
         "権限エラー|自動起動設定の変更にはレジストリへの書き込み権限が必要です。"},
        {{platform::RegistryStatus::Failed, "disk full"},
         "エラー|自動起動設定の適用に失敗しました: disk full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        dialogs_.shown.clear();
        auto& app = start();
        // The failure is switched on only around the save, so that start() in the next pass runs
        // with a working registry.
        registry_.write_failure = c.failure;
        EXPECT_TRUE(app.save_settings_and_clear_flag());
        registry_.write_failure.reset();
        ASSERT_GE(dialogs_.shown.size(), 1u);
        // Only the first box is compared, because the save continues and may show others after it,
        // such as kNothingToMonitor.
        EXPECT_EQ(box_texts().front(), c.box);
        EXPECT_TRUE(std::filesystem::exists(settings_file()));
    }
}

TEST_F(OrmelinSaveTest, RefreshAfterASaveShowsWhatTheMonitorCountedAndSurvivesARebuild) {
    write_settings(core::Json::parse(R"({"available_time": {"enabled": true}})"));
    place_monitor_program();
    auto& app = start();
    ASSERT_TRUE(app.save_settings_and_clear_flag());
    // Without a sidebar the loop further down would pass without checking anything.
    ASSERT_FALSE(app.sidebars().empty());
    EXPECT_EQ(app.sidebars()[0]->available_label()->text().toStdString(),
              "制限時間外（今日）：0分／60分");
    // The monitor counts; the last refresh shows it.
    testing_support::write_bytes(data_file("Ormelin_available_time_usage.json"),
                                 R"({"version": 1, "dates": {"2027-01-08": 3600}})");
    // The file holds 3600 seconds, shown as 60 minutes. Both refreshes must still be pending from
    // the save, since fire reports whether a timer was there.
    ASSERT_TRUE(timers_.fire(500));
    ASSERT_TRUE(timers_.fire(5500));
    for (const settings_app::StatusSidebar* sidebar : app.sidebars()) {
        EXPECT_EQ(sidebar->available_label()->text().toStdString(),
                  "制限時間外（今日）：60分／60分");
    }
    // A refresh after the labels are gone ends quietly.
    ASSERT_TRUE(app.save_settings_and_clear_flag());
    // deleteLater only queues the deletion. Running the queue before the timer fires makes sure
    // the refresh meets a sidebar that is really gone.
    app.sidebars()[0]->deleteLater();
    run_deferred_deletions();
    EXPECT_TRUE(timers_.fire(500));
}

}  // namespace
