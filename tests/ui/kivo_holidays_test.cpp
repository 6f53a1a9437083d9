// The monitor's holiday calendar: the silent load at start and in every check, the download with
// its boxes, and the staleness question once per run.
#include <gtest/gtest.h>

#include "core/files/holiday_file.h"
#include "support/kivo_harness.h"

using core::LocalDateTime;
using testing_support::read_bytes;
using testing_support::write_bytes;
using widgets::BoxKind;

namespace {

// Monday 2027-01-11 is a public holiday (成人の日) in the Cabinet Office file.
const LocalDateTime kHolidayEvening = LocalDateTime::from_parts(2027, 1, 11, 21, 30);
// Long after the last date of the file: no holiday within 90 days.
const LocalDateTime kAfterTheFile = LocalDateTime::from_parts(2028, 2, 1, 12, 0);

// The only day flag is "hol", so kHolidayEvening, a Monday at 21:30, falls under this rule only
// when the loaded calendar contains 2027-01-11. That makes the rule a probe for the calendar load.
const char* const kHolidayRule = R"({"rules": [{"id": 1, "name": "祝日の夜", "active": true,
    "start_time": "21:00", "end_time": "23:00", "days": {"hol": true}}]})";

// The local static reads the fixture on the first call and keeps it for the whole run, so the
// returned reference stays valid and later tests compare against the same bytes.
const std::string& fixture_bytes() {
    static const std::string bytes =
        read_bytes(std::filesystem::path(ORMELIN_FIXTURES) / "syukujitsu-cp932.csv");
    return bytes;
}

const QString kStaleTitle = "祝日ファイル更新の確認";
const QString kStaleText =
    "現在の祝日ファイルには、今日から90日先までの祝日が登録されていません。\n"
    "祝日ファイルが古くなっている可能性があります。\n\n"
    "内閣府のホームページから最新の祝日CSVファイルをダウンロードして更新しますか？";

// Settings and calendar written before start() are seen by the constructor's load; whatever is
// written afterwards counts only after next_check() or a direct load_holiday_file(). Tests about a
// stale calendar move the clock before start() for the same reason.
class KivoHolidays : public testing_support::KivoHarness {
protected:
    KivoHolidays() : KivoHarness(kHolidayEvening) {
        std::filesystem::create_directories(data_folder());
    }

    std::filesystem::path data_folder() const { return folder_.path() / "Ormelin"; }
    // This is the path in force while the settings name no holiday_file.
    std::filesystem::path default_holiday_file() const { return data_folder() / "syukujitsu.csv"; }

    // The clock moves before the timer is fired by hand, so the check sees the later time. A
    // failed ASSERT here leaves only this helper, and the calling test goes on.
    void next_check() {
        clock_.advance_seconds(5);
        ASSERT_TRUE(timers_.fire(monitor::RULE_CHECK_INTERVAL_MS));
    }

    // Only the first address gets an answer, so a test using this also shows that one good reply
    // is enough.
    void serve_fixture_at_first_address() {
        https_.answers[core::HOLIDAY_CSV_URLS()[0]] = https_.body(fixture_bytes());
    }
};

TEST_F(KivoHolidays, TheConstructorLoadsTheHolidayFileSoHolidayRulesApply) {
    write_bytes(default_holiday_file(), fixture_bytes());
    write_settings_text(kHolidayRule);
    monitor::KivoApp& kivo = start();
    // 1067 is the number of entries the fixture yields. Replacing the CSV means changing this
    // figure in the other tests too, along with the last row checked after a download.
    EXPECT_EQ(kivo.loop().state().holidays.size(), 1067u);
    EXPECT_TRUE(kivo.loop().state().holidays.contains("2027-01-11"));
    EXPECT_EQ(kivo.loop()._get_restriction_reason(clock_.now()), "rule");
    EXPECT_TRUE(kivo.loop().state().is_countdown_active);
    EXPECT_EQ(output_.str().find("Error loading holiday file"), std::string::npos);
}

TEST_F(KivoHolidays, EveryCheckReadsTheHolidayFileAgain) {
    monitor::KivoApp& kivo = start();
    EXPECT_TRUE(kivo.loop().state().holidays.empty());
    EXPECT_FALSE(kivo.loop().load_holiday_file());  // missing: false, and not a word

    write_bytes(default_holiday_file(), fixture_bytes());
    next_check();
    EXPECT_EQ(kivo.loop().state().holidays.size(), 1067u);

    // Another file named in the settings is in force from the next check.
    const auto other = folder_.path() / "祝日" / "other.csv";
    std::filesystem::create_directories(other.parent_path());
    // The same day twice stays twice: the container keeps one entry per row, so size() counts rows
    // and not distinct days. The date is also padded, from 2027/1/12 to 2027-01-12.
    write_bytes(other, "2027/1/12,x\n2027/1/12,x\n");
    write_settings_text(R"({"holiday_file": ")" + platform::path_to_utf8(other) + R"("})");
    next_check();
    EXPECT_EQ(kivo.loop().state().holidays.dates(), (std::vector<std::string>{"2027-01-12", "2027-01-12"}));

    std::filesystem::remove(other);
    // A vanished file empties the calendar at the next check instead of leaving the last good one
    // in force, and it does so without any output.
    next_check();
    EXPECT_TRUE(kivo.loop().state().holidays.empty());
    EXPECT_EQ(output_.str(), "");
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(KivoHolidays, AFileWithoutDatesLoadsAndAByteOrderMarkDoesNotHideTheFirstDate) {
    monitor::KivoApp& kivo = start();
    write_bytes(default_holiday_file(), "<html>no dates</html>");
    // The result tells whether the file could be read, not whether it held dates: this page gives
    // true with an empty set, while a missing file gives false.
    EXPECT_TRUE(kivo.loop().load_holiday_file());
    EXPECT_TRUE(kivo.loop().state().holidays.empty());

    // The literal is split because a hex escape takes every hex digit that follows: joined up,
    // \xBF and 2027 would be read as one escape. There is no header row, so the mark sits directly
    // before the only date.
    write_bytes(default_holiday_file(),
                "\xEF\xBB\xBF"
                "2027/1/11,成人の日\r\n");
    EXPECT_TRUE(kivo.loop().load_holiday_file());
    EXPECT_EQ(kivo.loop().state().holidays.dates(), std::vector<std::string>{"2027-01-11"});
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(KivoHolidays, AnUnreadableFileIsADiagnosticLineAndAnEmptySet) {
    write_bytes(default_holiday_file(), fixture_bytes());
    monitor::KivoApp& kivo = start();
    ASSERT_FALSE(kivo.loop().state().holidays.empty());
    std::filesystem::remove(default_holiday_file());
    // A folder at this path exists but cannot be read as a file, which is a different case from a
    // missing file: it writes a line, where the missing file stays silent.
    std::filesystem::create_directories(default_holiday_file());  // a folder in its place
    EXPECT_FALSE(kivo.loop().load_holiday_file());
    // The set was filled by the constructor, as the ASSERT above makes sure, so finding it empty
    // shows that a failed read discards the old dates.
    EXPECT_TRUE(kivo.loop().state().holidays.empty());
    EXPECT_TRUE(output_.str().starts_with("Error loading holiday file: ")) << output_.str();
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(KivoHolidays, NoQuestionWhenAHolidayIsNear) {
    write_bytes(default_holiday_file(), fixture_bytes());
    monitor::KivoApp& kivo = start();
    ASSERT_TRUE(timers_.fire(monitor::HOLIDAY_CHECK_DELAY_MS));
    // The flag records that the check has run, not that a box appeared. It is set here without any
    // question, and that keeps the later call quiet.
    EXPECT_TRUE(kivo.holiday_update_warning_shown());
    // Even if the file went stale now, the monitor asks no more during this run.
    clock_.set(kAfterTheFile);
    kivo.check_holiday_file_update_needed_on_startup();
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(KivoHolidays, NoQuestionWhenTheSetIsEmpty) {
    clock_.set(kAfterTheFile);
    monitor::KivoApp& kivo = start();
    ASSERT_TRUE(timers_.fire(monitor::HOLIDAY_CHECK_DELAY_MS));
    EXPECT_TRUE(kivo.holiday_update_warning_shown());
    // The calendar loaded now is stale for this clock and would raise the question in a fresh run.
    // The check already made on the empty set has used up this run's one chance.
    write_bytes(default_holiday_file(), fixture_bytes());
    kivo.loop().load_holiday_file();
    kivo.check_holiday_file_update_needed_on_startup();
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(KivoHolidays, AStaleFileAsksOnceAndNoDownloadsNothing) {
    // From 2028-02-01 the 90 days reach to 2028-05-01, while the last row of the fixture is
    // 2027-11-23, so no date falls inside the span.
    clock_.set(kAfterTheFile);
    write_bytes(default_holiday_file(), fixture_bytes());
    monitor::KivoApp& kivo = start();
    // The answer must be queued before the timer fires, because the box is shown and answered
    // inside that call.
    dialogs_.answers = {false};
    ASSERT_TRUE(timers_.fire(monitor::HOLIDAY_CHECK_DELAY_MS));
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].kind, BoxKind::YesNo);
    EXPECT_EQ(dialogs_.shown[0].title, kStaleTitle);
    EXPECT_EQ(dialogs_.shown[0].text, kStaleText);
    EXPECT_TRUE(https_.requests.empty());

    kivo.check_holiday_file_update_needed_on_startup();
    EXPECT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(read_bytes(default_holiday_file()), fixture_bytes());
}

TEST_F(KivoHolidays, YesDownloadsWritesTheFileAndReloadsIt) {
    clock_.set(kAfterTheFile);
    // One old date makes the set non-empty and stale, which the question needs. It also differs
    // from the fixture, so a size of 1067 afterwards proves the reload.
    write_bytes(default_holiday_file(), "2027/1/1,元日\r\n");
    monitor::KivoApp& kivo = start();
    // The 404 at the first address must lead on to the second; the two recorded requests below
    // confirm that order.
    https_.answers[core::HOLIDAY_CSV_URLS()[0]] =
        https_.failure(platform::HttpsFailure::HttpStatus, "HTTP error 404: Not Found");
    https_.answers[core::HOLIDAY_CSV_URLS()[1]] = https_.body(fixture_bytes());
    dialogs_.answers = {true};
    ASSERT_TRUE(timers_.fire(monitor::HOLIDAY_CHECK_DELAY_MS));

    ASSERT_EQ(dialogs_.shown.size(), 2u);
    EXPECT_EQ(dialogs_.shown[1].kind, BoxKind::Information);
    EXPECT_EQ(dialogs_.shown[1].title, "祝日ファイル更新");
    EXPECT_EQ(dialogs_.shown[1].text, "祝日ファイルを更新しました。\n監視を継続します。");
    ASSERT_EQ(https_.requests.size(), 2u);
    EXPECT_EQ(https_.requests[1].url, core::HOLIDAY_CSV_URLS()[1]);
    EXPECT_EQ(https_.requests[0].options.timeout, std::chrono::seconds(15));
    EXPECT_FALSE(https_.requests[0].options.trusted_authority_file);

    const std::string written = read_bytes(default_holiday_file());
    // The file is not a byte copy of the download: the cp932 text is written as UTF-8 behind a
    // byte order mark, with CRLF line ends.
    EXPECT_TRUE(written.starts_with("\xEF\xBB\xBF国民の祝日・休日月日,国民の祝日・休日名称\r\n"));
    EXPECT_TRUE(written.ends_with("2027/11/23,勤労感謝の日\r\n"));
    EXPECT_EQ(kivo.loop().state().holidays.size(), 1067u);
    // The settings named no file, so the state now carries the default path that was written.
    EXPECT_EQ(kivo.loop().state().settings.holiday_file, platform::path_to_utf8(default_holiday_file()));
}

TEST_F(KivoHolidays, AFailedDownloadListsEveryAddressAndKeepsTheOldFile) {
    write_bytes(default_holiday_file(), "2027/1/11,成人の日\r\n");
    monitor::KivoApp& kivo = start();
    // A reply that arrives but holds no date counts as a failure of that address. The second
    // address has no answer set, which the fake reports as "connection refused".
    https_.answers[core::HOLIDAY_CSV_URLS()[0]] =
        https_.body("<html><body>メンテナンス中</body></html>");

    EXPECT_FALSE(kivo.update_holiday_file_from_cabinet_office());
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].kind, BoxKind::Error);
    EXPECT_EQ(dialogs_.shown[0].title, "祝日ファイル更新エラー");
    EXPECT_EQ(dialogs_.shown[0].text.toStdString(),
              "祝日CSVのダウンロードまたは読み込みに失敗しました。\n\n" +
                  core::HOLIDAY_CSV_URLS()[0] + "\n  有効な祝日データが見つかりませんでした。\n\n" +
                  core::HOLIDAY_CSV_URLS()[1] + "\n  connection refused");
    // Nothing replaces the old file until an address has delivered usable data, so both the file
    // and the loaded date survive.
    EXPECT_EQ(read_bytes(default_holiday_file()), "2027/1/11,成人の日\r\n");
    EXPECT_EQ(kivo.loop().state().holidays.dates(), std::vector<std::string>{"2027-01-11"});
}

TEST_F(KivoHolidays, AFailedSaveIsReported) {
    monitor::KivoApp& kivo = start();
    serve_fixture_at_first_address();
    // The download succeeds here, so the error comes from the saving step and has its own text,
    // without a list of addresses.
    platform_.folder_creation_fails = true;
    EXPECT_FALSE(kivo.update_holiday_file_from_cabinet_office());
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].kind, BoxKind::Error);
    EXPECT_EQ(dialogs_.shown[0].title, "祝日ファイル更新エラー");
    EXPECT_EQ(dialogs_.shown[0].text,
              "祝日CSVの保存中にエラーが発生しました。\n\npermission denied");
    EXPECT_FALSE(std::filesystem::exists(default_holiday_file()));
}

TEST_F(KivoHolidays, TheDownloadWritesTheFileTheSettingsNameAndLeavesTheSettingAlone) {
    // The test does not create the "chosen" folder, so the update has to make it before it can
    // write.
    const auto chosen = folder_.path() / "chosen" / "祝日.csv";
    write_settings_text(R"({"holiday_file": ")" + platform::path_to_utf8(chosen) + R"("})");
    monitor::KivoApp& kivo = start();
    serve_fixture_at_first_address();
    EXPECT_TRUE(kivo.update_holiday_file_from_cabinet_office());
    EXPECT_TRUE(std::filesystem::exists(chosen));
    EXPECT_FALSE(std::filesystem::exists(default_holiday_file()));
    EXPECT_EQ(kivo.loop().state().settings.holiday_file, platform::path_to_utf8(chosen));
    EXPECT_EQ(kivo.loop().state().holidays.size(), 1067u);
}

}  // namespace
