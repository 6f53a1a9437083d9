// The holiday calendar as the settings application handles it, and the lock action as it runs
// there: every box, the file written, the setting changed, the staleness question.
#include <filesystem>

#include "core/files/holiday_file.h"
#include "support/ormelin_harness.h"

namespace {

using testing_support::FakeHttpsClient;
using testing_support::OrmelinHarness;
using testing_support::read_bytes;
using testing_support::write_bytes;

const std::string kFixture = std::string(ORMELIN_FIXTURES) + "/syukujitsu-cp932.csv";

// A holiday file with one holiday, `days_ahead` days after the harness's Friday 2027-01-08.
std::string holiday_file_with(int days_ahead) {
    // The clock type adds minutes, so days are converted first: 90 days are 129,600 minutes and
    // lead to 2027-04-08. The LL suffix makes the product a long long.
    const core::LocalDateTime day =
        core::LocalDateTime::from_parts(2027, 1, 8).plus_minutes(days_ahead * 24LL * 60);
    return "国民の祝日・休日月日,国民の祝日・休日名称\r\n" + day.date_text() + ",祝日\r\n";
}

class OrmelinHolidaysTest : public OrmelinHarness {
protected:
    std::filesystem::path holiday_path() const { return folder_.path() / "days.csv"; }
    // Has to come before start(), so that the application finds both the setting and the file when
    // it starts.
    void use_holiday_file(const std::string& bytes) {
        write_bytes(holiday_path(), bytes);
        write_settings(core::Json{{"holiday_file", platform::path_to_utf8(holiday_path())}});
    }
};

TEST_F(OrmelinHolidaysTest, LoadReportsEachOutcomeWhenNotSilent) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // nothing: no file
        const char* box_start;
        bool loaded;
    };
    const Case cases[] = {
        {"Cabinet Office file", read_bytes(kFixture),
         "読み込み完了|祝日ファイルの読み込みが完了しました。\n登録された祝日: 1067日分\n対象年: "
         "1955年 - 2027年",
         true},
        {"missing", std::nullopt,
         "ファイルが見つかりません|指定された祝日ファイルが見つかりません: ", false},
        {"no date", std::string("名称\r\nなし\r\n"),
         "読み込みエラー|祝日ファイルの読み込み中にエラーが発生しました。\nファイル形式を確認して"
         "ください。\nエラー: 有効な祝日データが見つかりませんでした。",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The application starts while the file is absent, and the case's bytes are written
        // afterwards. Whatever is loaded therefore comes from the explicit call below and not from
        // the start.
        std::filesystem::remove(holiday_path());
        write_settings(core::Json{{"holiday_file", platform::path_to_utf8(holiday_path())}});
        auto& app = start();
        if (c.bytes) {
            write_bytes(holiday_path(), *c.bytes);
        }
        // The start may have shown boxes and queued timers of its own; both records are emptied so
        // the counts below belong to load_holiday_file alone.
        dialogs_.shown.clear();
        timers_ = {};
        EXPECT_EQ(app.load_holiday_file(false), c.loaded);
        ASSERT_EQ(dialogs_.shown.size(), 1u);
        // rfind with position 0 is a prefix test. The beginning is enough because the text for a
        // missing file goes on with a path that differs from run to run.
        EXPECT_EQ(box_texts()[0].rfind(c.box_start, 0), 0u) << box_texts()[0];
        EXPECT_EQ(app.holidays.empty(), !c.loaded);
        // Only a successful load looks at the staleness 100 ms later.
        EXPECT_EQ(timers_.pending_with_delay(100), c.loaded ? 1u : 0u);
    }
}

TEST_F(OrmelinHolidaysTest, StalenessQuestionAtMostOnceAndOnlyWithoutAHolidayWithin90Days) {
    struct Case {
        int days_ahead;
        bool asked;
    };
    // The two sides of the limit: a holiday on 2027-04-08, 90 days ahead, still counts as near,
    // and one on 2027-04-09 brings the question.
    for (const Case& c : {Case{90, false}, Case{91, true}}) {
        SCOPED_TRACE(c.days_ahead);
        use_holiday_file(holiday_file_with(c.days_ahead));
        dialogs_.shown.clear();
        // The one prepared answer is no, which is why no request may have gone out by the end of
        // the case.
        dialogs_.answers = {false};
        auto& app = start();
        ASSERT_TRUE(timers_.fire(800));
        EXPECT_EQ(dialogs_.shown.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(dialogs_.shown[0].title.toStdString(), "祝日ファイル更新の確認");
        }
        // Asks for the check again in the same run: the count must stay as it was, at one box or
        // none.
        app.check_holiday_file_update_needed();
        EXPECT_EQ(dialogs_.shown.size(), c.asked ? 1u : 0u);
        EXPECT_TRUE(https_.requests.empty());
    }
}

TEST_F(OrmelinHolidaysTest, DownloadIntoTheDefaultFileSetsThePathAndMarksChanges) {
    // With an empty path the download goes to syukujitsu.csv in the data folder, and that path is
    // then entered in the setting.
    write_settings(core::Json{{"holiday_file", ""}});
    const std::string first = std::string(core::HOLIDAY_CSV_URLS()[0]);
    // Only the first address gets an answer. Its single holiday, 30 days ahead, is 2027-02-07,
    // hence one day and the years 2027 to 2027 in the closing box.
    https_.answers[first] = FakeHttpsClient::body(holiday_file_with(30));
    auto& app = start();
    ASSERT_EQ(app.settings.holiday_file.get(), "");
    dialogs_.answers = {true};
    app.update_holiday_file_from_cabinet_office(true);

    const std::string target = platform::path_to_utf8(data_file("syukujitsu.csv"));
    EXPECT_EQ(box_texts().front().rfind("祝日ファイル更新|", 0), 0u);
    EXPECT_EQ(box_texts().back(),
              "更新完了|祝日CSVを更新しました。\n\n保存先: " + target +
                  "\n登録件数: 1日分\n対象年: 2027年 - 2027年\n取得元: " + first);
    // The saved file starts with the UTF-8 byte order mark, which the downloaded body did not
    // have.
    EXPECT_EQ(read_bytes(target), "\xEF\xBB\xBF" + holiday_file_with(30));
    EXPECT_EQ(app.settings.holiday_file.get(), target);
    EXPECT_TRUE(app.settings_changed);
    EXPECT_EQ(app.holidays.size(), 1u);
}

TEST_F(OrmelinHolidaysTest, DownloadAnsweredNoOrFailingChangesNothing) {
    use_holiday_file(holiday_file_with(30));
    auto& app = start();
    dialogs_.answers = {false};
    // With true the question comes first, and a no ends it before any request. The call with false
    // below skips the question, so the error is its single box.
    app.update_holiday_file_from_cabinet_office(true);
    EXPECT_TRUE(https_.requests.empty());

    dialogs_.shown.clear();
    app.update_holiday_file_from_cabinet_office(false);  // both addresses unreachable
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(
        box_texts()[0].rfind("更新エラー|内閣府CSVのダウンロードまたは読み込みに失敗しました。"
                             "\n\n" +
                                 core::HOLIDAY_CSV_URLS()[0] + "\n  ",
                             0),
        0u);
    // A failed download must leave the old file untouched byte for byte, with its holiday still
    // loaded and nothing to save.
    EXPECT_EQ(read_bytes(holiday_path()), holiday_file_with(30));
    EXPECT_EQ(app.holidays.size(), 1u);
    EXPECT_FALSE(app.settings_changed);
}

TEST_F(OrmelinHolidaysTest, ChoosingAFileLoadsItLoudlyAndMarksChanges) {
    write_bytes(holiday_path(), holiday_file_with(3));
    auto& app = start();
    // An empty choice stands for a cancelled file dialog: it opens, but neither loads a file nor
    // marks a change.
    desktop_.chosen_files = {std::nullopt};
    app.select_holiday_file();
    EXPECT_FALSE(app.settings_changed);

    desktop_.chosen_files = {QString::fromStdString(platform::path_to_utf8(holiday_path()))};
    app.select_holiday_file();
    ASSERT_EQ(desktop_.file_dialogs.size(), 2u);
    EXPECT_EQ(desktop_.file_dialogs[1].title.toStdString(), "祝日CSVファイルの選択");
    EXPECT_EQ(desktop_.file_dialogs[1].filters, QStringList{"CSVファイル (*.csv)"});
    EXPECT_EQ(app.settings.holiday_file.get(), platform::path_to_utf8(holiday_path()));
    EXPECT_TRUE(app.settings_changed);
    EXPECT_EQ(dialogs_.shown.back().title.toStdString(), "読み込み完了");
}

TEST_F(OrmelinHolidaysTest, OpeningTheFolderCreatesItAndReportsAFailure) {
    const auto folder = folder_.path() / "新しい祝日";
    // Neither the file nor its folder exists. The folder to create and open is the parent of the
    // configured path, and its Japanese name must survive the conversion to UTF-8 and back.
    write_settings(core::Json{{"holiday_file", platform::path_to_utf8(folder / "a.csv")}});
    auto& app = start();
    app.open_holiday_folder();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(desktop_.opened_folders,
              std::vector<QString>{QString::fromStdString(platform::path_to_utf8(folder))});

    desktop_.open_folder_failure = "no file manager";
    app.open_holiday_folder();
    EXPECT_EQ(box_texts().back(), "エラー|フォルダを開けませんでした: no file manager");
}

TEST_F(OrmelinHolidaysTest, LockActionFailuresAreShownWithTheirTexts) {
    struct Case {
        const char* type;
        std::function<void(testing_support::FakeSessionServices&)> arrange;
        const char* box;  // empty: none
    };
    const Case cases[] = {
        {"lock", [](auto&) {}, ""},
        {"lock",
         [](auto& s) {
             s.lock_answer = {platform::LockStart::Unavailable, "no logind"};
         },
         "エラー|PCロック機能は利用できません。"},
        {"sleep",
         [](auto& s) {
             s.sleep_answer = {false, "exit status 1"};
         },
         "エラー|スリープの実行に失敗しました: exit status 1"},
        {"custom", [](auto&) {},
         "エラー|指定動作の実行に失敗しました: "
         "実行するファイルまたはコマンドが設定されていません。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.box);
        // Clears the failure arranged by the previous case, which would otherwise still answer in
        // this one.
        session_ = {};
        c.arrange(session_);
        dialogs_.shown.clear();
        auto& app = start();
        app.settings.lock_action.action_type.set(c.type);
        app.execute_lock_action();
        // An empty text in the table means that no box may appear, as after a lock that worked.
        EXPECT_EQ(box_texts(), std::string(c.box).empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{c.box});
    }
}

}  // namespace
