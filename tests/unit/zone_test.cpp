// The offset of a named zone as the system itself keeps the zone (Linux: /usr/share/zoneinfo;
// Windows: the system's list of zones), read in the saved zone of a protected account whatever
// `TZ` or `TZDIR` a child sets and whichever zone the PC is set to.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/service/protected_account.h"
#include "platform/clocks.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <time.h>

#include "platform/linux/zone_files.h"
#endif

namespace {

namespace fs = std::filesystem;

// The service saves no longer name than the lookups take.
static_assert(platform::ZONE_NAME_MAX_BYTES == core::ZONE_NAME_MAX_BYTES);

std::int64_t utc(int year, unsigned month, unsigned day, int hour = 0) {
    using namespace std::chrono;
    return sys_seconds(sys_days(std::chrono::year(year) / month / day) + hours(hour))
        .time_since_epoch()
        .count();
}

// Sets an environment variable for one test and puts it back afterwards.
class Variable {
public:
    Variable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value.c_str());
    }
    ~Variable() { set(old_ ? old_->c_str() : nullptr); }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    void set(const char* value) {
#ifdef _WIN32
        _putenv_s(name_, value ? value : "");
        SetEnvironmentVariableA(name_, value);
        _tzset();
#else
        if (value) {
            setenv(name_, value, 1);
        } else {
            unsetenv(name_);
        }
        tzset();
#endif
    }
    const char* name_;
    std::optional<std::string> old_;
};

struct Moment {
    const char* zone;
    std::int64_t at;
    std::int32_t offset;
};

#ifdef _WIN32
const Moment kMoments[] = {
    {"Tokyo Standard Time", utc(2027, 1, 4, 18), 32400},
    {"Tokyo Standard Time", utc(2027, 7, 15), 32400},
    {"Eastern Standard Time", utc(2027, 1, 15), -18000},
    {"Eastern Standard Time", utc(2027, 7, 15), -14400},
    // Before 2007 the United States' summer time started in April: the rules of the year.
    {"Eastern Standard Time", utc(2006, 3, 20, 12), -18000},
    {"Eastern Standard Time", utc(2006, 4, 10, 12), -14400},
    {"UTC", utc(2027, 7, 15), 0},
};
const char* const kUnknownZone = "Mars Standard Time";
#else
const Moment kMoments[] = {
    {"Asia/Tokyo", utc(2027, 1, 4, 18), 32400},
    {"Asia/Tokyo", utc(2027, 7, 15), 32400},
    {"America/New_York", utc(2027, 1, 15), -18000},
    {"America/New_York", utc(2027, 7, 15), -14400},
    {"America/New_York", utc(2006, 3, 20, 12), -18000},
    {"America/New_York", utc(2006, 4, 10, 12), -14400},
    {"Etc/UTC", utc(2027, 7, 15), 0},
};
const char* const kUnknownZone = "Mars/Olympus_Mons";
#endif

void expect_the_zones_offsets() {
    for (const Moment& moment : kMoments) {
        SCOPED_TRACE(std::string(moment.zone) + " at " + std::to_string(moment.at));
        EXPECT_EQ(platform::offset_in_zone(moment.zone, moment.at), moment.offset);
    }
}

}  // namespace

TEST(OffsetInZone, NamedZonesGiveTheirOffsetsUnknownAndBadNamesNothing) {
    expect_the_zones_offsets();
    const std::string too_long = "Asia/" + std::string(platform::ZONE_NAME_MAX_BYTES, 'a');
    for (const std::string& name : {
             std::string(kUnknownZone),
             std::string(),
             std::string("../etc/passwd"),
             std::string("/etc/localtime"),
             std::string("Asia/../../etc/shadow"),
             std::string("Asia/./Tokyo"),
             std::string("Asia//Tokyo"),
             std::string("Asia/Tokyo/"),
             std::string("Asia"),  // a folder
             std::string("Tokyo Standard Time\0Asia/Tokyo", 30),
             std::string("Asia/Tokyo\0", 11),
             too_long,
         }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::offset_in_zone(name, utc(2027, 1, 4)), std::nullopt);
    }
}

// A child may set TZ (and on Linux TZDIR, where the C library looks for zone files) in their
// own environment; even a folder of their own with a zone file named Asia/Tokyo changes nothing.
TEST(OffsetInZone, NeitherTZNorTZDIRMovesTheOffset) {
    testing_support::TempFolder folder;
    fs::create_directories(folder.path() / "Asia");
    fs::create_directories(folder.path() / "America");
    for (const char* zone : {"Asia/Tokyo", "America/New_York"}) {
        fs::copy_file(fs::path(ORMELIN_FIXTURES) / "zoneinfo/Etc/UTC", folder.path() / zone);
    }
    const Variable zone_dir("TZDIR", folder.path().string());
    for (const char* tz : {"UTC", "UTC0", "XYZ+5", "Asia/Tokyo"}) {
        SCOPED_TRACE(tz);
        const Variable zone("TZ", tz);
        expect_the_zones_offsets();
    }
}

// The zone the PC is set to, by its name, has the offset the system's clocks read.
TEST(OffsetInZone, TheSystemsOwnZoneByItsNameHasTheClocksOffset) {
    const std::string name = platform::system_time_zone_name();
    if (name.empty()) {
        GTEST_SKIP() << "the system names no zone";
    }
    const platform::SystemClocks clocks = platform::read_system_clocks();
    EXPECT_EQ(platform::offset_in_zone(name, clocks.utc_microseconds / 1000000),
              clocks.offset_seconds)
        << name;
}

#ifndef _WIN32

// Every zone of the system's tzdata gives the offsets the C library gives for its file, across
// 140 years and past the last transition the files list.
TEST(ZoneFiles, EveryZoneOfTheSystemAgreesWithTheCLibrary) {
    const fs::path root = "/usr/share/zoneinfo";
    std::vector<std::string> zones;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (!entry.is_regular_file() || name.rfind("right/", 0) == 0 ||
            name.rfind("posix/", 0) == 0 || !platform::is_zone_file_name(name) ||
            testing_support::read_bytes(entry.path()).substr(0, 4) != "TZif") {
            continue;
        }
        zones.push_back(name);
    }
    ASSERT_GT(zones.size(), 300u);
    const char* old = std::getenv("TZ");
    const std::optional<std::string> old_tz = old ? std::optional<std::string>(old) : std::nullopt;
    int differences = 0;
    for (const std::string& zone : zones) {
        setenv("TZ", (":" + (root / zone).string()).c_str(), 1);
        tzset();
        for (std::int64_t at = utc(1971, 1, 1); at < utc(2110, 1, 1); at += 97 * 86400 + 3671) {
            const time_t moment = static_cast<time_t>(at);
            tm local{};
            localtime_r(&moment, &local);
            const std::optional<std::int32_t> offset = platform::offset_in_zone(zone, at);
            if (offset != local.tm_gmtoff && ++differences <= 10) {
                ADD_FAILURE() << zone << " at " << at << ": " << offset.value_or(-1) << " against "
                              << local.tm_gmtoff;
            }
        }
    }
    if (old_tz) {
        setenv("TZ", old_tz->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    EXPECT_EQ(differences, 0);
}

// A zone file replaced by another (a tzdata upgrade) is read again: another size, or the same
// size with another modification time.
TEST(ZoneFiles, AChangedFileIsReadAgain) {
    testing_support::TempFolder folder;
    const fs::path zones = fs::path(ORMELIN_FIXTURES) / "zoneinfo";
    const fs::path file = folder.path() / "Test";
    const std::string root = folder.path().string();
    const std::int64_t at = utc(2027, 1, 4);

    fs::copy_file(zones / "Etc/UTC", file);
    EXPECT_EQ(platform::offset_in_zone_folder(root, "Test", at), 0);
    const std::string tokyo = testing_support::read_bytes(zones / "Asia/Tokyo");
    testing_support::write_bytes(file, tokyo);
    EXPECT_EQ(platform::offset_in_zone_folder(root, "Test", at), 32400);

    // The same bytes but for the footer's rule, which rules 2027: Korea's offset.
    std::string korea = tokyo;
    korea.replace(korea.rfind("JST-9"), 5, "KST-8");
    const fs::file_time_type written = fs::last_write_time(file);
    testing_support::write_bytes(file, korea);
    fs::last_write_time(file, written + std::chrono::seconds(1));
    EXPECT_EQ(platform::offset_in_zone_folder(root, "Test", at), 28800);

    // A file that no longer reads is no zone, rather than the zone it was.
    testing_support::write_bytes(file, tokyo.substr(0, 100));
    EXPECT_EQ(platform::offset_in_zone_folder(root, "Test", at), std::nullopt);
}

// What may stand in a zone's place is refused at once: a FIFO (which would hold an open for a
// writer forever), a folder, a file of more than a mebibyte, a file that is no zone file.
TEST(ZoneFiles, WhatIsNoZoneFileIsRefusedAtOnce) {
    testing_support::TempFolder folder;
    const std::string root = folder.path().string();
    ASSERT_EQ(::mkfifo((folder.path() / "Fifo").c_str(), 0600), 0);
    fs::create_directories(folder.path() / "Folder");
    std::string large =
        testing_support::read_bytes(fs::path(ORMELIN_FIXTURES) / "zoneinfo/Etc/UTC");
    large.resize((1 << 20) + 1, '\n');
    testing_support::write_bytes(folder.path() / "Large", large);
    testing_support::write_bytes(folder.path() / "Text", "Asia/Tokyo\n");
    for (const char* name : {"Fifo", "Folder", "Large", "Text", "Missing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::offset_in_zone_folder(root, name, utc(2027, 1, 4)), std::nullopt);
    }
}

#endif
