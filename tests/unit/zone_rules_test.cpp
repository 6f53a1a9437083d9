// The rules of a named zone read from its TZif file and from POSIX TZ strings: the offsets the
// rules of a protected account are read with, whatever zone the PC or a child's `TZ` is set to.
// The TZif files are copies of real ones from tzdata, so that the test reads the same bytes on
// every machine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "platform/zone_rules.h"
#include "support/temp_folder.h"

namespace {

using platform::ZoneRules;

std::chrono::sys_seconds utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                             int second = 0) {
    using namespace std::chrono;
    return sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) +
           seconds(second);
}

std::string zone_bytes(const std::string& zone) {
    return testing_support::read_bytes(std::filesystem::path(ORMELIN_FIXTURES) / "zoneinfo" / zone);
}

ZoneRules tzif(const std::string& bytes) {
    std::string error;
    std::optional<ZoneRules> rules = ZoneRules::from_tzif(bytes, error);
    EXPECT_TRUE(rules) << error;
    return rules.value_or(*ZoneRules::from_posix("UTC0", error));
}

// Where the second header starts, in a file of version 2 or later.
std::size_t second_header(const std::string& bytes) {
    return bytes.find("TZif", 4);
}

void put_32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
    }
}

struct Moment {
    const char* zone;
    std::chrono::sys_seconds at;
    int offset;
    const char* what;
};

const Moment kZoneMoments[] = {
    {"Asia/Tokyo", utc(1800, 1, 1), 33539, "before the first transition: local mean time"},
    {"Asia/Tokyo", utc(1887, 12, 31, 14, 59, 59), 33539, "a second before the first transition"},
    {"Asia/Tokyo", utc(1887, 12, 31, 15), 32400, "at the first transition"},
    {"Asia/Tokyo", utc(1949, 7, 1), 36000, "Japan's summer time of the 1940s"},
    {"Asia/Tokyo", utc(2027, 1, 4, 18), 32400, "now"},
    {"Asia/Tokyo", utc(2100, 1, 1), 32400, "far future"},
    {"America/New_York", utc(1800, 1, 1), -17762, "before the first transition"},
    {"America/New_York", utc(2024, 1, 15), -18000, "winter"},
    {"America/New_York", utc(2024, 3, 10, 6, 59, 59), -18000, "a second before summer time"},
    {"America/New_York", utc(2024, 3, 10, 7), -14400, "summer time starts"},
    {"America/New_York", utc(2024, 7, 15), -14400, "summer"},
    {"America/New_York", utc(2038, 3, 14, 6, 59, 59), -18000, "a second before, by the footer"},
    {"America/New_York", utc(2038, 3, 14, 7), -14400, "summer time starts by the footer"},
    {"America/New_York", utc(2100, 7, 1), -14400, "summer of 2100"},
    {"America/New_York", utc(2100, 11, 7, 5, 59, 59), -14400, "a second before winter, 2100"},
    {"America/New_York", utc(2100, 11, 7, 6), -18000, "winter time starts, 2100"},
    {"Europe/London", utc(1970, 1, 1), 3600, "British Standard Time all year"},
    {"Europe/London", utc(2024, 3, 31, 0, 59, 59), 0, "a second before summer time"},
    {"Europe/London", utc(2024, 3, 31, 1), 3600, "summer time starts"},
    {"Europe/London", utc(2024, 10, 27, 0, 59, 59), 3600, "a second before it ends"},
    {"Europe/London", utc(2024, 10, 27, 1), 0, "summer time ends"},
    {"Europe/Dublin", utc(2024, 1, 15), 0, "winter, a summer time below standard time"},
    {"Europe/Dublin", utc(2024, 7, 15), 3600, "summer, standard time"},
    {"Europe/Dublin", utc(2100, 7, 15), 3600, "summer of 2100, by the footer"},
    {"Australia/Lord_Howe", utc(2024, 1, 15), 39600, "southern summer: half an hour ahead"},
    {"Australia/Lord_Howe", utc(2024, 7, 15), 37800, "southern winter: +10:30"},
    {"Australia/Lord_Howe", utc(2024, 10, 5, 15, 29, 59), 37800, "a second before summer"},
    {"Australia/Lord_Howe", utc(2024, 10, 5, 15, 30), 39600, "summer starts"},
    {"Australia/Lord_Howe", utc(2100, 1, 15), 39600, "southern summer of 2100"},
    {"Pacific/Apia", utc(2011, 12, 30, 9, 59, 59), -36000, "the day before the skipped day"},
    {"Pacific/Apia", utc(2011, 12, 30, 10), 50400, "across the date line"},
    {"Pacific/Apia", utc(2021, 1, 15), 50400, "the last summer time"},
    {"Pacific/Apia", utc(2022, 1, 15), 46800, "after the last transition: no summer time"},
    {"Pacific/Apia", utc(2100, 1, 15), 46800, "far future"},
    {"America/Nuuk", utc(2022, 7, 1), -7200, "summer before the change of 2023"},
    {"America/Nuuk", utc(2040, 3, 25, 0, 59, 59), -7200, "a second before, negative time"},
    {"America/Nuuk", utc(2040, 3, 25, 1), -3600, "summer starts at -1:00"},
    {"America/Nuuk", utc(2040, 10, 28, 0, 59, 59), -3600, "a second before summer ends"},
    {"America/Nuuk", utc(2040, 10, 28, 1), -7200, "summer ends"},
    {"Etc/UTC", utc(2024, 7, 1), 0, "no transitions at all"},
};

}  // namespace

TEST(ZoneRules, RealZoneFilesGiveTheOffsetsOfTheirZonesAtEveryMoment) {
    for (const Moment& moment : kZoneMoments) {
        SCOPED_TRACE(std::string(moment.zone) + ": " + moment.what);
        const ZoneRules rules = tzif(zone_bytes(moment.zone));
        EXPECT_EQ(rules.offset_at(moment.at).count(), moment.offset);
    }
}

// The same file read through its first block alone (version 1, 32-bit times and no footer), and
// with the version of its headers raised to 3 and 4, which change nothing it holds.
TEST(ZoneRules, EveryVersionOfTheFormatIsRead) {
    const std::string tokyo = zone_bytes("Asia/Tokyo");
    std::string first_block = tokyo.substr(0, second_header(tokyo));
    first_block[4] = '\0';
    const ZoneRules version_1 = tzif(first_block);
    EXPECT_EQ(version_1.offset_at(utc(1949, 7, 1)).count(), 36000);
    EXPECT_EQ(version_1.offset_at(utc(2100, 1, 1)).count(), 32400);

    for (const char version : {'3', '4'}) {
        SCOPED_TRACE(version);
        std::string raised = zone_bytes("America/New_York");
        raised[4] = version;
        raised[second_header(raised) + 4] = version;
        const ZoneRules rules = tzif(raised);
        EXPECT_EQ(rules.offset_at(utc(2024, 7, 15)).count(), -14400);
        EXPECT_EQ(rules.offset_at(utc(2100, 1, 15)).count(), -18000);
    }
}

TEST(ZoneRules, PosixRulesGiveStandardAndSummerTimeOnTheirDays) {
    struct Case {
        const char* tz;
        std::chrono::sys_seconds at;
        int offset;
    };
    const Case cases[] = {
        {"JST-9", utc(2024, 7, 1), 32400},
        {"JST-9", utc(1900, 1, 1), 32400},
        {"<+0330>-3:30", utc(2024, 7, 1), 12600},
        {"<-0230>+2:30", utc(2024, 7, 1), -9000},
        {"EST5EDT,M3.2.0,M11.1.0", utc(2024, 3, 10, 6, 59, 59), -18000},
        {"EST5EDT,M3.2.0,M11.1.0", utc(2024, 3, 10, 7), -14400},
        {"EST5EDT,M3.2.0,M11.1.0", utc(2024, 11, 3, 5, 59, 59), -14400},
        {"EST5EDT,M3.2.0,M11.1.0", utc(2024, 11, 3, 6), -18000},
        // Summer time an hour ahead unless said otherwise, and the fifth week the last.
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 3, 31, 0, 59, 59), 3600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 3, 31, 1), 7200},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 10, 27, 0, 59, 59), 7200},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 10, 27, 1), 3600},
        // Ireland's winter is its "summer time", an hour behind its standard time.
        {"IST-1GMT0,M10.5.0,M3.5.0/1", utc(2024, 1, 15), 0},
        {"IST-1GMT0,M10.5.0,M3.5.0/1", utc(2024, 3, 31, 0, 59, 59), 0},
        {"IST-1GMT0,M10.5.0,M3.5.0/1", utc(2024, 3, 31, 1), 3600},
        {"IST-1GMT0,M10.5.0,M3.5.0/1", utc(2024, 7, 15), 3600},
        {"IST-1GMT0,M10.5.0,M3.5.0/1", utc(2024, 10, 27, 0, 59, 59), 3600},
        {"IST-1GMT0,M10.5.0,M3.5.0/1", utc(2024, 10, 27, 1), 0},
        // Times of day before midnight: 22:00 and 23:00 of the Saturday before.
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", utc(2024, 3, 31, 0, 59, 59), -10800},
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", utc(2024, 3, 31, 1), -7200},
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", utc(2024, 10, 27, 0, 59, 59), -7200},
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", utc(2024, 10, 27, 1), -10800},
        // Southern hemisphere: summer runs across the new year.
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", utc(2024, 1, 15), 39600},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", utc(2024, 7, 15), 37800},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", utc(2024, 12, 31, 23, 59, 59), 39600},
        // Jn never counts 29 February, so J60 is 1 March in every year; n counts it.
        {"<+00>0<+01>,J60/0,J300/0", utc(2024, 2, 29, 23, 59, 59), 0},
        {"<+00>0<+01>,J60/0,J300/0", utc(2024, 3, 1), 3600},
        {"<+00>0<+01>,59/0,299/0", utc(2024, 2, 28, 23, 59, 59), 0},
        {"<+00>0<+01>,59/0,299/0", utc(2024, 2, 29), 3600},
        {"<+00>0<+01>,59/0,299/0", utc(2023, 2, 28, 23, 59, 59), 0},
        {"<+00>0<+01>,59/0,299/0", utc(2023, 3, 1), 3600},
        // Summer time all year round: each end falls on the next start.
        {"EST5EDT,0/0,J365/25", utc(2024, 1, 1, 5), -14400},
        {"EST5EDT,0/0,J365/25", utc(2024, 7, 1), -14400},
        {"EST5EDT,0/0,J365/25", utc(2024, 12, 31, 23), -14400},
        // A time of day past 24 hours: the Sunday's 26:00 is the Monday's 02:00.
        {"<+00>0<+01>,M3.5.0/26,M10.5.0/167", utc(2024, 4, 1, 1, 59, 59), 0},
        {"<+00>0<+01>,M3.5.0/26,M10.5.0/167", utc(2024, 4, 1, 2), 3600},
        {"<+00>0<+01>,M3.5.0/26,M10.5.0/167", utc(2024, 11, 2, 21, 59, 59), 3600},
        {"<+00>0<+01>,M3.5.0/26,M10.5.0/167", utc(2024, 11, 2, 22), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " at " + std::to_string(c.at.time_since_epoch().count()));
        std::string error;
        const std::optional<ZoneRules> rules = ZoneRules::from_posix(c.tz, error);
        ASSERT_TRUE(rules) << error;
        EXPECT_EQ(rules->offset_at(c.at).count(), c.offset);
    }
}

// Moments thousands of years away are read by the same rule, and the ends of the clock's range
// neither overflow nor give an offset the rule does not have.
TEST(ZoneRules, FarMomentsFollowTheRule) {
    std::string error;
    const std::optional<ZoneRules> rules = ZoneRules::from_posix("EST5EDT,M3.2.0,M11.1.0", error);
    ASSERT_TRUE(rules) << error;
    const std::chrono::seconds four_hundred_years(146097LL * 86400);
    for (const auto moment : {utc(2024, 7, 15), utc(2024, 1, 15)}) {
        for (const int cycles : {-5000, -1, 1, 250000}) {
            EXPECT_EQ(rules->offset_at(moment + cycles * four_hundred_years),
                      rules->offset_at(moment));
        }
    }
    for (const std::int64_t end :
         {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        const auto offset =
            rules->offset_at(std::chrono::sys_seconds(std::chrono::seconds(end))).count();
        EXPECT_TRUE(offset == -18000 || offset == -14400) << offset;
    }
}

TEST(ZoneRules, MalformedPosixRulesAreRefused) {
    for (const char* tz : {
             "",
             "JS-9",            // a name of two letters
             "JST",             // no offset
             "J5T-9",           // a digit in an unquoted name
             "<+9>-9",          // a quoted name of two characters
             "<+09-9",          // unclosed
             "JST-25",          // more than 24 hours
             "JST-9:60",        // minutes past 59
             "JST-9x",          // something after the offset
             "EST5EDT",         // summer time without its days
             "EST5EDT,M3.2.0",  // one day only
             "EST5EDT,M13.1.0,M11.1.0",
             "EST5EDT,M3.6.0,M11.1.0",
             "EST5EDT,M3.2.7,M11.1.0",
             "EST5EDT,M3.0.0,M11.1.0",
             "EST5EDT,M3.2,M11.1.0",
             "EST5EDT,J0,J365",
             "EST5EDT,366,1",
             "EST5EDT,M3.2.0/168,M11.1.0",  // times of day end at 167 hours
             "EST5EDT,M3.2.0/2:00:60,M11.1.0",
             "EST5EDT,M3.2.0,M11.1.0,",
             "EST5EDT,M3.2.0,M11.1.0 ",
             "EST0005EDT,M3.2.0,M11.1.0",
         }) {
        SCOPED_TRACE(tz);
        std::string error;
        EXPECT_FALSE(ZoneRules::from_posix(tz, error));
        EXPECT_FALSE(error.empty());
    }
}

// Whatever the bytes, nothing is read outside them: a broken or cut file is refused with a
// reason, never read in part.
TEST(ZoneRules, MalformedZoneFilesAreRefusedWithAReason) {
    const std::string tokyo = zone_bytes("Asia/Tokyo");
    const std::size_t second = second_header(tokyo);
    const std::size_t footer = tokyo.rfind("\nJST-9\n");
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(footer, std::string::npos);

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"the magic alone", "TZif"},
        {"a header cut short", tokyo.substr(0, 43)},
        {"the first block cut short", tokyo.substr(0, second - 1)},
        {"the second block cut short", tokyo.substr(0, footer - 1)},
        {"no footer", tokyo.substr(0, footer)},
        {"a footer cut short", tokyo.substr(0, footer + 4)},
        {"a broken footer", tokyo.substr(0, footer) + "\nJST-9x\n"},
        {"summer time without its days", tokyo.substr(0, footer) + "\nJST-9JDT\n"},
    };
    const auto changed = [&](const char* what, auto change) {
        std::string bytes = tokyo;
        change(bytes);
        cases.push_back({what, bytes});
    };
    changed("wrong magic", [](std::string& b) { b[2] = 'x'; });
    changed("an unknown version", [](std::string& b) { b[4] = '5'; });
    changed("a second header of version 1", [&](std::string& b) { b[second + 4] = '\0'; });
    // The counts of the second header: indicators, leap seconds, transitions, types, bytes of
    // abbreviations, at 20, 24, 28, 32, 36 and 40.
    changed("transitions past the file's end",
            [&](std::string& b) { put_32(b, second + 32, 1000); });
    changed("counts that wrap 32 bits",
            [&](std::string& b) { put_32(b, second + 32, 0xffffffffu); });
    changed("a first block longer than the file",
            [&](std::string& b) { put_32(b, 36, 0x7fffffffu); });
    changed("no local time types", [&](std::string& b) { put_32(b, second + 36, 0); });
    changed("indicators for some types only", [&](std::string& b) { put_32(b, second + 20, 1); });
    changed("a type index past the types", [&](std::string& b) {
        const std::size_t transitions = second + 44;
        b[transitions + 8 * 9] = 9;  // the first of the nine transitions' type indices
    });
    changed("transitions out of order", [&](std::string& b) {
        // The second transition's highest byte set, so it comes before the first.
        b[second + 44 + 8] = static_cast<char>(0x80);
    });
    changed("an offset past a day and a few hours", [&](std::string& b) {
        put_32(b, second + 44 + 9 * 9, 100000);  // the first type's offset
    });
    changed("an abbreviation past its bytes", [&](std::string& b) {
        b[second + 44 + 9 * 9 + 5] = 100;  // the first type's abbreviation index
    });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(ZoneRules::from_tzif(c.bytes, error));
        EXPECT_FALSE(error.empty());
    }
}
