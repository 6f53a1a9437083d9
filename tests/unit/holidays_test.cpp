// The holiday CSV as read, the holiday set, the byte-decoding order, both loaders and the
// download's write, with the real Cabinet Office file where it matters.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/rules/day_keys.h"
#include "core/files/holiday_file.h"
#include "core/files/holiday_messages.h"
#include "core/rules/holidays.h"
#include "support/fake_https.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

using core::Date;
using core::HolidayLoadStatus;
using testing_support::read_bytes;
using testing_support::TempFolder;
using testing_support::write_bytes;
using Dates = std::vector<std::string>;

namespace {

// Checks the path of a holiday list from raw bytes to stored dates: parsing one date field,
// splitting CSV text, choosing the encoding, loading through two loaders, and downloading a
// replacement file. Most of the parsing tests are tables whose rows run through one loop, with
// SCOPED_TRACE naming the row that failed. The tests on files share a fixture that owns a
// temporary folder, and the update tests add a scripted platform and HTTPS client, so no network
// is needed. One loader drops bytes that are not UTF-8, while the other decodes strictly and
// reports an error; several tests run the same file through both to pin where they agree and where
// they differ.
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Read from disk on the first call and kept for the rest of the run, since several tests need the
// same bytes. The reference stays valid between calls; callers must not expect a fresh read.
const std::string& fixture_bytes() {
    static const std::string bytes =
        read_bytes(std::filesystem::path(ORMELIN_FIXTURES) / "syukujitsu-cp932.csv");
    return bytes;
}

// Starts from an empty set, so the result holds only what the text gave, in file order and with
// repeats kept.
Dates read_dates(std::string_view text) {
    core::HolidaySet set;
    core::read_holiday_csv(text, set);
    return set.dates();
}

Date ymd(int y, unsigned m, unsigned d) {
    return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// Slashes or hyphens both work, leading zeros are optional, and a single space may stand where the
// first digit of a one-digit day would be. 2000/2/29 passes because years divisible by 400 are
// leap years. Whatever the input form, date_text gives the padded form that the set stores and
// compares.
TEST(ParseHolidayDate, FormsThatAreDates) {
    const struct {
        std::string field;
        std::string date;
    } cases[] = {
        {"2024/1/1", "2024-01-01"},   {"2024/01/01", "2024-01-01"}, {"2024/1/ 5", "2024-01-05"},
        {"2024-01-01", "2024-01-01"}, {"2024-1-9", "2024-01-09"},   {"2024/12/31", "2024-12-31"},
        {"2024/2/29", "2024-02-29"},  {"2000/2/29", "2000-02-29"},  {"1955/11/23", "1955-11-23"},
        {"0001/1/1", "0001-01-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const auto date = core::parse_holiday_date(c.field);
        ASSERT_TRUE(date);
        EXPECT_EQ(core::date_text(*date), c.date);
    }
}

// The whole field must match, so a time or a stray letter after the date rejects it. Separators
// may not be mixed, the year needs exactly four ASCII digits, and the padding space is allowed
// only before a one-digit day: "2024/1/ 5" is a date, "2024/1/ 15" is not. 1900/2/29 fails because
// 1900 is divisible by 100 but not by 400.
TEST(ParseHolidayDate, FormsThatAreNot) {
    for (const std::string field :
         {"2023/2/29",  "1900/2/29",    "2024/4/31",  "2024/13/01",
          "2024/0/1",   "2024/1/0",     "2024/1/32",  "2024/1/00",
          "24/1/1",     "02024/1/1",    "0000/1/1",   "2024/1/1 12:00",
          "2024/1/1x",  "x2024/1/1",    "2024/1-1",   "2024-1/1",
          "2024/ 1/1",  "2024/1/  5",   "2024/1/ 15", "2024/001/1",
          "2024/1/001", "2024//1",      "2024/1/",    "2024/1",
          "",           "２０２４/1/1", "2024/1/1/1", "国民の祝日・休日月日"}) {
        EXPECT_FALSE(core::parse_holiday_date(field)) << field;
    }
}

// The rows pin three rules together: which characters end a line, when a quote opens a field, and
// that invalid bytes vanish before either is looked at. Lines whose first field is no date are
// skipped silently, which is how a header disappears without being recognised as one.
TEST(ReadHolidayCsv, LinesAndFields) {
    const struct {
        std::string name;
        std::string text;
        Dates dates;
    } cases[] = {
        {"CR LF", "header,name\r\n2024/1/1,a\r\n2024/1/8,b\r\n", {"2024-01-01", "2024-01-08"}},
        {"LF", "2024/1/1,a\n2024/1/8,b", {"2024-01-01", "2024-01-08"}},
        {"CR", "2024/1/1,a\r2024/1/8,b\r", {"2024-01-01", "2024-01-08"}},
        {"mixed and blank lines",
         "\r\n\n2024/1/1\r\r\n\n2024-1-8,b\n\n",
         {"2024-01-01", "2024-01-08"}},
        {"repeats in file order",
         "2024/5/5\n2024/1/1\n2024/5/5\n",
         {"2024-05-05", "2024-01-01", "2024-05-05"}},
        {"white space around the first field",
         " \t2024/1/1 ,a\n\xE3\x80\x80"
         "2024/1/8\xE3\x80\x80,b\n",
         {"2024-01-01", "2024-01-08"}},
        {"only the first column counts", "name,2024/1/1\n,2024/1/8\n", {}},
        {"quoted first field", "\"2024/1/1\",\"元日\"\n", {"2024-01-01"}},
        {"text after the closing quote belongs to the field", "\"2024/1/\"1,x\n", {"2024-01-01"}},
        {"doubled quote", "\"2024/1/1\"\"\",x\n", {}},
        {"quote inside an unquoted field is plain", "20\"24/1/1,x\n2024/1/8\n", {"2024-01-08"}},
        {"a quoted name may span lines",
         "2024/1/1,\"a\n2024/2/2\",x\n2024/3/3,y\n",
         {"2024-01-01", "2024-03-03"}},
        {"a quoted first field spanning lines", "\"2024/1/1\r\n\",x\n", {"2024-01-01"}},
        {"unterminated quote runs to the end",
         "2024/1/1,x\n\"2024/2/2,\n2024/3/3,y\n",
         {"2024-01-01"}},
        {"unterminated quote in a later field", "2024/1/1,\"x\n2024/3/3,y\n", {"2024-01-01"}},
        {"byte-order mark is no white space",
         "\xEF\xBB\xBF"
         "2024/1/1,a\n2024/1/8,b\n",
         {"2024-01-08"}},
        {"invalid UTF-8 is dropped",
         "\x82\xA0"
         "2024/1/1\x82,x\n\xFF\n",
         {"2024-01-01"}},
        // Dropped before the fields are found: the quotes then meet.
        {"dropped bytes join two quotes", "2027/1/1,\"a\xFF\"\xFF\",x\n2027/1/2\n", {"2027-01-01"}},
        {"dropped bytes open a quoted field",
         "2027/1/1,\xFF\"x\n2027/1/2,y\"\n2027/1/3\n",
         {"2027-01-01", "2027-01-03"}},
        {"header and times",
         "国民の祝日・休日月日,名称\n2024/1/1 12:00,x\n2024/1/1,y\n",
         {"2024-01-01"}},
        {"empty", "", {}},
        {"commas only", ",,,\n,\n", {}},
    };
    // In the row where dropped bytes join two quotes, removing both \xFF bytes leaves "a"",x after
    // the first comma. The doubled quote is then a literal one, the field never closes, and the
    // line with 2027/1/2 is swallowed. Splitting before dropping would give a different result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_dates(c.text), c.dates);
    }
}

// The fixture is in code page 932, so the names turn to rubbish when read as UTF-8. The dates
// survive because they are ASCII, and because no second byte of a two-byte character in that code
// page can be a comma, a quote or a line end.
TEST(ReadHolidayCsv, TheCabinetOfficeFileReadAsUtf8KeepsEveryDate) {
    const Dates dates = read_dates(fixture_bytes());
    ASSERT_EQ(dates.size(), 1067u);
    EXPECT_EQ(dates.front(), "1955-01-01");
    EXPECT_EQ(dates[1], "1955-01-15");
    EXPECT_EQ(dates.back(), "2027-11-23");
}

// The set stores text and does not validate it: "not a date" is kept and found again. Lookup by
// text is an exact comparison, so "2024-1-1" misses the stored "2024-01-01"; lookup by Date must
// agree with lookup by its padded text.
TEST(HolidaySet, MembershipByTextAndByDate) {
    core::HolidaySet set;
    set.add(ymd(2027, 5, 5));
    set.add("2024-01-01");
    set.add(ymd(2025, 1, 1));  // out of order
    set.add("not a date");
    // Insertion order is kept although lookup works for dates added out of order, so callers may
    // not assume that dates() is sorted.
    EXPECT_EQ(set.dates(), (Dates{"2027-05-05", "2024-01-01", "2025-01-01", "not a date"}));
    for (const auto& [date, expected] :
         {std::pair{ymd(2027, 5, 5), true}, std::pair{ymd(2024, 1, 1), true},
          std::pair{ymd(2025, 1, 1), true}, std::pair{ymd(2025, 1, 2), false}}) {
        EXPECT_EQ(set.contains(date), expected) << core::date_text(date);
        EXPECT_EQ(set.contains(core::date_text(date)), expected) << core::date_text(date);
    }
    EXPECT_TRUE(set.contains("not a date"));
    EXPECT_FALSE(set.contains("2024-1-1"));
    // 2024-01-01 was a Monday, so the holiday key has to win over the weekday key. The next day is
    // not in the set and falls back to its weekday.
    EXPECT_EQ(core::day_key(ymd(2024, 1, 1), set), "hol");
    EXPECT_EQ(core::day_key(ymd(2024, 1, 2), set), "tue");

    core::HolidaySet copy;
    // Assigned before the original is cleared: the copy must own its dates and its lookup data, or
    // the checks after clear() would fail.
    copy = set;
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_TRUE(set.dates().empty());
    EXPECT_FALSE(set.contains(ymd(2027, 5, 5)));
    EXPECT_EQ(copy.dates(), (Dates{"2027-05-05", "2024-01-01", "2025-01-01", "not a date"}));
    EXPECT_TRUE(copy.contains(ymd(2025, 1, 1)));
}

// 2026/1/1 occurs twice and counts twice, giving 4 entries. The years are a true minimum and
// maximum: the file starts with 2026 and ends with 2025, yet the range is 2024 to 2026.
TEST(ParseHolidayCsvText, CountsRepeatsAndFindsTheYears) {
    core::HolidayCsv csv;
    std::string error;
    ASSERT_TRUE(
        core::parse_holiday_csv_text("h\n2026/1/1\n2024/5/5\n2026/1/1\n2025/1/1\n", csv, error));
    EXPECT_EQ(csv.count(), 4u);
    EXPECT_EQ(csv.min_year, 2024);
    EXPECT_EQ(csv.max_year, 2026);
    EXPECT_EQ(
        core::holiday_messages::load_done_text(csv),
        "祝日ファイルの読み込みが完了しました。\n登録された祝日: 4日分\n対象年: 2024年 - 2026年");

    // csv still holds the four dates from the successful parse when the first of these texts is
    // tried, so a failing parse has to empty it rather than leave the old dates behind.
    for (const std::string text :
         {"", "国民の祝日・休日月日,名称\r\n", "<html></html>", "2023/2/29"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(core::parse_holiday_csv_text(text, csv, error));
        EXPECT_EQ(error, core::NO_HOLIDAY_DATA_ERROR);
        EXPECT_TRUE(csv.holidays.empty());
    }
}

// The window runs from today to today plus 90 days, both included. From 2027-01-10 there are 21
// days left in January, 28 in February and 31 in March, which makes 80; ten more reach April 10,
// so April 11 is the first day outside.
TEST(HasHolidayWithinDays, BothEndsCount) {
    const Date today = ymd(2027, 1, 10);
    const struct {
        std::string name;
        Date holiday;
        bool within;
    } cases[] = {
        {"today", today, true},
        {"yesterday", ymd(2027, 1, 9), false},
        {"90 days ahead", ymd(2027, 4, 10), true},
        {"91 days ahead", ymd(2027, 4, 11), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::HolidaySet set;
        // A holiday long past keeps the set from being empty and must not count as lying within
        // the window.
        set.add(ymd(2020, 1, 1));
        set.add(c.holiday);
        EXPECT_EQ(core::has_holiday_within_days(set, today, 90), c.within);
        // The question is asked exactly when no holiday falls in the same 90 days, so the two
        // functions must keep the same limit.
        EXPECT_EQ(core::holiday_update_question_needed(set, today), !c.within);
    }
    // With no holidays at all the question is not asked, although nothing lies within the window
    // either.
    EXPECT_FALSE(core::holiday_update_question_needed(core::HolidaySet{}, today));
}

// UTF-8 is tried first, with one leading mark removed, and code page 932 only when that fails. The
// bytes 87 40 are the circled one, which plain Shift_JIS lacks, so the decoder must know the
// vendor extension. In the last row the nine ASCII bytes take offsets 0 to 8 and a whole character
// 9 and 10, leaving a lone lead byte at 11.
TEST(DecodeHolidayCsvBytes, TriesTheEncodingsInOrder) {
    const struct {
        std::string name;
        std::string bytes;
        bool ok;
        std::string text_or_error;
    } cases[] = {
        {"UTF-8 with byte-order mark", std::string(BOM) + "2024/1/1,元日\r\n", true,
         "2024/1/1,元日\r\n"},
        {"UTF-8", "2024/1/1,元日\n", true, "2024/1/1,元日\n"},
        {"a second mark is kept", std::string(BOM) + std::string(BOM) + "x", true,
         std::string(BOM) + "x"},
        {"code page 932 with the NEC row", "2024/1/1,\x8C\xB3\x93\xFA\x87\x40", true,
         "2024/1/1,元日①"},
        {"nothing fits", "2024/1/1,\x8C\xB3\x82", false,
         "unsupported encoding: Shift_JIS: incomplete byte sequence at offset 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        std::string error;
        EXPECT_EQ(core::decode_holiday_csv_bytes(c.bytes, text, error), c.ok);
        EXPECT_EQ(c.ok ? text : error, c.text_or_error);
    }
}

// Holds a temporary folder for the tests that need real files. The file helper reuses one name, so
// a later case in the same test overwrites the earlier one and the returned path stays the same.
class HolidayFiles : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& bytes) {
        const auto path = folder_.path() / "syukujitsu.csv";
        write_bytes(path, bytes);
        return path;
    }

    // The set is given a "stale" entry first. A loader that adds to the set without clearing it
    // would return that entry along with the dates and fail the caller's comparison.
    Dates monitor_load(const std::filesystem::path& path, HolidayLoadStatus expected) {
        core::HolidaySet set;
        set.add("stale");
        std::string error;
        EXPECT_EQ(core::load_holiday_file_as_utf8(path, set, error), expected) << error;
        return set.dates();
    }

    TempFolder folder_;
};

// The monitor's loader drops the code page 932 names and the settings loader decodes them, yet
// both must end with the same dates in the same order.
TEST_F(HolidayFiles, BothLoadersReadTheCabinetOfficeFile) {
    const auto path = file(fixture_bytes());
    const Dates monitor = monitor_load(path, HolidayLoadStatus::Loaded);
    const core::HolidayFileLoad settings = core::load_holiday_file_decoded(path);
    ASSERT_EQ(settings.status, HolidayLoadStatus::Loaded) << settings.error;
    EXPECT_EQ(settings.csv.count(), 1067u);
    EXPECT_EQ(settings.csv.min_year, 1955);
    EXPECT_EQ(settings.csv.max_year, 2027);
    EXPECT_EQ(settings.csv.holidays.dates(), monitor);
}

// A mark left in front of a date would make the first field unreadable as a date, as the CSV table
// above shows. The text without a header is therefore the harder case: its very first line carries
// a date that must survive.
TEST_F(HolidayFiles, ADownloadedFileGivesTheSameSetInBothPrograms) {
    // Written by a download: UTF-8 with a byte-order mark. With or without a header line, the
    // monitor must not lose the first date to the mark.
    for (const std::string text :
         {"国民の祝日・休日月日,名称\r\n2024/1/1,元日\r\n2024/1/8,成人の日\r\n",
          "2024/1/1,元日\r\n2024/1/8,成人の日\r\n"}) {
        SCOPED_TRACE(text);
        const auto path = file(core::holiday_file_bytes(text));
        EXPECT_EQ(monitor_load(path, HolidayLoadStatus::Loaded),
                  (Dates{"2024-01-01", "2024-01-08"}));
        EXPECT_EQ(core::load_holiday_file_decoded(path).csv.holidays.dates(),
                  (Dates{"2024-01-01", "2024-01-08"}));
    }
}

// The same bytes are judged differently. The monitor's loader reports Loaded even when no date is
// found, while the settings loader reports Failed with a message to show, and then holds no dates.
TEST_F(HolidayFiles, BadFiles) {
    const struct {
        std::string name;
        // The length is passed explicitly for the binary row because its first byte is zero, which
        // would otherwise end the string at once.
        std::string bytes;
        std::string settings_error;  // empty: loads
        Dates dates;
    } cases[] = {
        {"empty", "", std::string(core::NO_HOLIDAY_DATA_ERROR), {}},
        {"only a header",
         fixture_bytes().substr(0, fixture_bytes().find('\n') + 1),
         std::string(core::NO_HOLIDAY_DATA_ERROR),
         {}},
        {"binary", std::string("\x00\xFF\xFE\x01\x82", 5), "unsupported encoding: Shift_JIS: ", {}},
        {"impossible dates",
         "2023/2/29,x\n2024/13/01,x\n24/1/1,x\n2024/1/1 12:00,x\n",
         std::string(core::NO_HOLIDAY_DATA_ERROR),
         {}},
        {"unterminated quote", "2024/1/1,\"x\r\n2024/1/8,y\r\n", "", {"2024-01-01"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = file(c.bytes);
        EXPECT_EQ(monitor_load(path, HolidayLoadStatus::Loaded), c.dates);
        const core::HolidayFileLoad settings = core::load_holiday_file_decoded(path);
        if (c.settings_error.empty()) {
            EXPECT_EQ(settings.status, HolidayLoadStatus::Loaded);
            EXPECT_EQ(settings.csv.holidays.dates(), c.dates);
        } else {
            EXPECT_EQ(settings.status, HolidayLoadStatus::Failed);
            // Only the start is compared, so the binary row need not fix which byte the decoder
            // complains about.
            EXPECT_TRUE(settings.error.starts_with(c.settings_error)) << settings.error;
            EXPECT_TRUE(settings.csv.holidays.empty());
        }
    }
}

// Missing is a status of its own, with no error text, and it still empties the monitor's set. An
// empty path is treated the same way as a path where nothing exists.
TEST_F(HolidayFiles, AMissingFileIsNoFailure) {
    const auto missing = folder_.path() / "nowhere.csv";
    EXPECT_TRUE(monitor_load(missing, HolidayLoadStatus::Missing).empty());
    EXPECT_TRUE(monitor_load("", HolidayLoadStatus::Missing).empty());
    const core::HolidayFileLoad settings = core::load_holiday_file_decoded(missing);
    EXPECT_EQ(settings.status, HolidayLoadStatus::Missing);
    EXPECT_EQ(settings.error, "");
}

// One loader object lives through the whole sequence, so anything it remembers from an earlier
// load can show up as a wrong result in a later step.
TEST_F(HolidayFiles, TheMonitorsLoaderFollowsEveryChangeOfTheFile) {
    core::MonitorHolidayLoader loader;
    const auto path = folder_.path() / "syukujitsu.csv";
    std::string error;
    const auto load = [&](HolidayLoadStatus expected) {
        // Every call gets a new set, so a loader that finds the file unchanged must still fill it
        // and cannot rely on what the caller had before.
        core::HolidaySet set;
        set.add("stale");
        EXPECT_EQ(loader.load(path, set, error), expected);
        return set.dates();
    };
    write_bytes(path, "2027/1/1,a\r\n2026/5/5,b\r\n");
    EXPECT_EQ(load(HolidayLoadStatus::Loaded), (Dates{"2027-01-01", "2026-05-05"}));
    EXPECT_EQ(load(HolidayLoadStatus::Loaded), (Dates{"2027-01-01", "2026-05-05"}));
    // The length stays equal on purpose: a loader that compared only file sizes would go on
    // returning 2027-01-01.
    write_bytes(path, "2027/1/2,a\r\n2026/5/5,b\r\n");  // same size, one byte changed
    EXPECT_EQ(load(HolidayLoadStatus::Loaded), (Dates{"2027-01-02", "2026-05-05"}));
    std::filesystem::remove(path);
    EXPECT_EQ(load(HolidayLoadStatus::Missing), Dates{});
    // The same bytes as before the removal. The Missing result in between must not stop the dates
    // from coming back.
    write_bytes(path, "2027/1/2,a\r\n2026/5/5,b\r\n");
    EXPECT_EQ(load(HolidayLoadStatus::Loaded), (Dates{"2027-01-02", "2026-05-05"}));
    // An empty file is Loaded with no dates, unlike a removed one, which is Missing.
    write_bytes(path, "");
    EXPECT_EQ(load(HolidayLoadStatus::Loaded), Dates{});
}

// Each filler line is 11 bytes, so the loop writes 4,766,255 of them before the real date. Finding
// that date proves that the loaders read to the end and are not stopped by size or by millions of
// skipped lines.
TEST_F(HolidayFiles, AFiftyMegabyteFileLoads) {
    // Fifty megabytes of code page 932 lines that are no dates, and one date at the end.
    const std::string line = "\x8C\xB3\x93\xFA,\x8C\xB3\x93\xFA\r\n";
    std::string bytes;
    bytes.reserve(50u << 20);
    while (bytes.size() < (50u << 20)) {
        bytes += line;
    }
    bytes += "2027/1/1,\x8C\xB3\x93\xFA\r\n";
    const auto path = file(bytes);
    // Lets go of the test's own copy, so it need not stay in memory while the loaders read theirs.
    bytes.clear();
    bytes.shrink_to_fit();
    EXPECT_EQ(monitor_load(path, HolidayLoadStatus::Loaded), Dates{"2027-01-01"});
    const core::HolidayFileLoad settings = core::load_holiday_file_decoded(path);
    EXPECT_EQ(settings.csv.holidays.dates(), Dates{"2027-01-01"}) << settings.error;
}

// A trailing slash on the host must not double up in the result. The order matters because the
// download tries the addresses from first to last.
TEST(HolidayCsvUrls, TheTwoPathsOnTheHostInOrder) {
    EXPECT_EQ(core::holiday_csv_urls("https://www8.cao.go.jp"),
              (Dates{"https://www8.cao.go.jp/chosei/shukujitsu/syukujitsu.csv",
                     "https://www8.cao.go.jp/chosei/shukujitsu/shukujitsu.csv"}));
    EXPECT_EQ(core::holiday_csv_urls("https://127.0.0.1:8443/"),
              (Dates{"https://127.0.0.1:8443/chosei/shukujitsu/syukujitsu.csv",
                     "https://127.0.0.1:8443/chosei/shukujitsu/shukujitsu.csv"}));
    EXPECT_EQ(core::HOLIDAY_CSV_URLS(), core::holiday_csv_urls(core::holiday_host()));
    EXPECT_TRUE(core::holiday_host().starts_with("https://"));
}

// Runs the update against a temporary folder, with answers scripted per address. The fixture
// shares its name with the result type, so the result has to be written core::HolidayUpdate here.
// An address given no answer fails with "connection refused", which a test below relies on.
class HolidayUpdate : public ::testing::Test {
protected:
    HolidayUpdate() { platform_.local_app_data_folder = folder_.path(); }

    core::HolidayUpdate run(const std::filesystem::path& target) {
        return core::update_holiday_file(platform_, https_, target, urls_, options_);
    }

    TempFolder folder_;
    testing_support::FakePlatform platform_;
    testing_support::FakeHttpsClient https_;
    const Dates urls_ = core::holiday_csv_urls("https://holidays.example");
    platform::HttpsOptions options_;
};

// The folders a and b do not exist beforehand, so the update has to create them. The first address
// fails with 404 and stays listed in failures even though the second succeeds.
TEST_F(HolidayUpdate, TakesTheFirstUsableAddressAndReplacesTheFileInOneStep) {
    const auto target = folder_.path() / "a" / "b" / "syukujitsu.csv";
    https_.answers[urls_[0]] = https_.failure(platform::HttpsFailure::HttpStatus, "HTTP error 404");
    https_.answers[urls_[1]] = https_.body(fixture_bytes());
    const core::HolidayUpdate update = run(target);

    ASSERT_EQ(update.outcome, core::HolidayUpdate::Outcome::Updated) << update.error;
    EXPECT_EQ(update.download.url, urls_[1]);
    EXPECT_EQ(update.download.failures, Dates{urls_[0] + "\n  HTTP error 404"});
    EXPECT_EQ(platform_.atomic_writes, std::vector{target});
    std::string text;
    std::string error;
    ASSERT_TRUE(core::decode_holiday_csv_bytes(fixture_bytes(), text, error));
    // The download arrives in code page 932 but is stored as UTF-8 with a byte-order mark, so the
    // file on disk is not a byte copy of the body.
    EXPECT_EQ(read_bytes(target), std::string(BOM) + text);
    EXPECT_EQ(https_.requests.size(), 2u);
    EXPECT_EQ(https_.requests[0].options.timeout, std::chrono::seconds(15));
    EXPECT_FALSE(https_.requests[0].options.trusted_authority_file);
}

// The first address answers successfully, but with a page that holds no date, which counts as a
// failure of that address and moves on to the second. The list separates the addresses with a
// blank line.
TEST_F(HolidayUpdate, NothingUsableLeavesTheFileAloneAndListsEveryAddress) {
    const auto target = folder_.path() / "syukujitsu.csv";
    write_bytes(target, "old\r\n");
    https_.answers[urls_[0]] = https_.body("<html><body>moved</body></html>");
    const core::HolidayUpdate update = run(target);

    EXPECT_EQ(update.outcome, core::HolidayUpdate::Outcome::DownloadFailed);
    EXPECT_EQ(update.download.failure_list(),
              urls_[0] + "\n  有効な祝日データが見つかりませんでした。\n\n" + urls_[1] +
                  "\n  connection refused");
    EXPECT_EQ(read_bytes(target), "old\r\n");
    EXPECT_TRUE(platform_.atomic_writes.empty());
}

// The body holds a valid date, so the download succeeds and only the write can fail. The blocking
// folder has something in it, so it cannot be removed as an empty folder either.
TEST_F(HolidayUpdate, AFailedWriteKeepsThePreviousFileWhole) {
    const auto target = folder_.path() / "syukujitsu.csv";
    write_bytes(target, "old\r\n");
    // The temporary file cannot be created where a folder of that name stands.
    std::filesystem::create_directories(folder_.path() / "syukujitsu.csv.tmp" / "x");
    https_.answers[urls_[0]] = https_.body("2027/1/1\r\n");
    const core::HolidayUpdate update = run(target);

    EXPECT_EQ(update.outcome, core::HolidayUpdate::Outcome::SaveFailed);
    EXPECT_FALSE(update.error.empty());
    EXPECT_EQ(read_bytes(target), "old\r\n");
}

// The target folder is prepared before the network is used; the empty request list proves that
// order. The result is SaveFailed, not DownloadFailed.
TEST_F(HolidayUpdate, AFolderThatCannotBeCreatedStopsBeforeAnyRequest) {
    platform_.folder_creation_fails = true;
    const core::HolidayUpdate update = run(folder_.path() / "x" / "syukujitsu.csv");
    EXPECT_EQ(update.outcome, core::HolidayUpdate::Outcome::SaveFailed);
    EXPECT_EQ(update.error, "permission denied");
    EXPECT_TRUE(https_.requests.empty());
}

// The expected path is built with path_from_utf8 because a plain narrow string would be read in
// the system code page on Windows and could garble the Japanese name.
TEST(HolidayDownloadTarget, TheSettingOrTheDefaultFile) {
    EXPECT_EQ(core::holiday_download_target("", "/data/Ormelin/syukujitsu.csv"),
              std::filesystem::path("/data/Ormelin/syukujitsu.csv"));
    EXPECT_EQ(core::holiday_download_target("/home/祝日.csv", "/data/Ormelin/syukujitsu.csv"),
              platform::path_from_utf8("/home/祝日.csv"));
}

// The years are set by hand and do not match the dates added: 2025 appears in the text only if it
// comes from max_year. The repeated date again counts as two days.
TEST(HolidayMessages, SettingsApplicationTexts) {
    core::HolidayCsv csv;
    csv.holidays.add("2024-01-01");
    csv.holidays.add("2024-01-01");
    csv.min_year = 2024;
    csv.max_year = 2025;
    namespace m = core::holiday_messages;
    EXPECT_EQ(m::update_done_text("/d/syukujitsu.csv", csv, "https://h/p.csv"),
              "祝日CSVを更新しました。\n\n保存先: /d/syukujitsu.csv\n登録件数: 2日分\n対象年: "
              "2024年 - 2025年\n取得元: https://h/p.csv");
    EXPECT_EQ(m::load_error_text(core::NO_HOLIDAY_DATA_ERROR),
              "祝日ファイルの読み込み中にエラーが発生しました。\nファイル形式を確認してください。\n"
              "エラー: 有効な祝日データが見つかりませんでした。");
    EXPECT_EQ(m::load_missing_text("C:\\x.csv"),
              "指定された祝日ファイルが見つかりません: C:\\x.csv");
}

}  // namespace
