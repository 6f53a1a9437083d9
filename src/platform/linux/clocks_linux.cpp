#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clocks.h"

namespace platform {
namespace {

// glibc reads the zone from the file that `TZ` names after a colon.
constexpr const char* SYSTEM_ZONE = ":/etc/localtime";
// The zone file is looked at this often.
constexpr std::int64_t ZONE_LOOK_MICROSECONDS = 1000000;

std::int64_t microseconds_of(clockid_t clock) {
    timespec reading{};
    clock_gettime(clock, &reading);
    return static_cast<std::int64_t>(reading.tv_sec) * 1000000 + reading.tv_nsec / 1000;
}

std::uint64_t mix(std::uint64_t hash, std::string_view text) {
    for (const unsigned char byte : text) {
        hash = (hash ^ byte) * 1099511628211ULL;
    }
    return hash;
}

// What tells that the system's zone file was changed: where the link points, and the file it
// reaches (another zone chosen links elsewhere or puts another file there).
struct ZoneFile {
    std::string link;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const ZoneFile&) const = default;
};

ZoneFile zone_file() {
    ZoneFile file;
    char target[PATH_MAX];
    const ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
    if (length > 0) {
        file.link.assign(target, static_cast<std::size_t>(length));
    }
    struct stat info {};
    if (::stat("/etc/localtime", &info) == 0) {
        file.device = info.st_dev;
        file.inode = info.st_ino;
        file.size = info.st_size;
        file.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                           info.st_mtim.tv_nsec;
    }
    return file;
}

struct ZoneWatch {
    std::mutex lock;
    std::int64_t looked_at = 0;
    ZoneFile file;
    std::atomic<std::uint64_t> zone{0};
};

ZoneWatch& zone_watch() {
    static ZoneWatch watch;
    return watch;
}

// The zone's offsets and names at two fixed moments, one in the northern winter and one in its
// summer, tell one zone from another, and a switch to summer time changes neither. glibc's own
// tzname and timezone would not do: every localtime() sets them to the rule of the moment it
// converted, so that Japan's zone, whose file names a summer time of the 1950s, read as another
// zone once the first time had been converted.
std::uint64_t zone_identity() {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const time_t moment : {time_t{1610712000}, time_t{1626350400}}) {  // 2021-01-15, 07-15
        tm local{};
        localtime_r(&moment, &local);
        hash = mix(hash, local.tm_zone != nullptr ? local.tm_zone : "");
        hash = mix(hash, "/");
        const long offset = local.tm_gmtoff;
        hash = mix(hash, std::string_view(reinterpret_cast<const char*>(&offset), sizeof offset));
    }
    return hash == 0 ? 1 : hash;
}

// Names the system's zone in `TZ` unless it is named there already.
void name_system_zone() {
    const char* named = std::getenv("TZ");
    if (named == nullptr || std::strcmp(named, SYSTEM_ZONE) != 0) {
        setenv("TZ", SYSTEM_ZONE, 1);
    }
}

}  // namespace

void use_system_time_zone() {
    static std::once_flag once;
    std::call_once(once, [] {
        name_system_zone();
        tzset();
        zone_watch().file = zone_file();
        zone_watch().zone = zone_identity();
    });
}

std::string system_time_zone_name() {
    char target[PATH_MAX];
    const ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
    if (length > 0) {
        const std::string_view link(target, static_cast<std::size_t>(length));
        constexpr std::string_view FOLDER = "zoneinfo/";
        if (const std::size_t at = link.rfind(FOLDER); at != std::string_view::npos) {
            return std::string(link.substr(at + FOLDER.size()));
        }
    }
    // A copied zone file names nothing; Debian keeps the name beside it.
    std::ifstream named("/etc/timezone");
    std::string name;
    std::getline(named, name);
    return name;
}

SystemClocks read_system_clocks() {
    use_system_time_zone();
    SystemClocks clocks;
    clocks.utc_microseconds = microseconds_of(CLOCK_REALTIME);
    clocks.monotonic_microseconds = microseconds_of(CLOCK_MONOTONIC);
    clocks.boot_microseconds = microseconds_of(CLOCK_BOOTTIME);
    // The system's zone may be changed while the program runs. glibc reads the zone again only
    // when `TZ` reads otherwise than at its last tzset(), so once the file changed (looked at
    // once a second) `TZ` is named otherwise for a moment.
    ZoneWatch& watch = zone_watch();
    {
        const std::lock_guard<std::mutex> hold(watch.lock);
        if (clocks.monotonic_microseconds - watch.looked_at >= ZONE_LOOK_MICROSECONDS ||
            clocks.monotonic_microseconds < watch.looked_at) {
            watch.looked_at = clocks.monotonic_microseconds;
            if (ZoneFile file = zone_file(); !(file == watch.file)) {
                watch.file = std::move(file);
                setenv("TZ", "UTC0", 1);
                tzset();
            }
            name_system_zone();  // whatever a library of the program set meanwhile
            tzset();
            watch.zone = zone_identity();
        }
    }
    clocks.zone = watch.zone;
    // The offset of the zone at this very second.
    time_t whole = static_cast<time_t>(clocks.utc_microseconds / 1000000);
    if (clocks.utc_microseconds < 0 && clocks.utc_microseconds % 1000000 != 0) {
        --whole;
    }
    tm local{};
    localtime_r(&whole, &local);
    clocks.offset_seconds = static_cast<std::int32_t>(local.tm_gmtoff);
    return clocks;
}

}  // namespace platform
