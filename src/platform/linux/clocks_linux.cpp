#include <limits.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string_view>

#include "platform/clocks.h"

namespace platform {
namespace {

// glibc reads the zone from the file that `TZ` names after a colon.
constexpr const char* SYSTEM_ZONE = ":/etc/localtime";
// glibc reads the zone file again on tzset() when the file changed; looked at this often.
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

struct ZoneWatch {
    std::mutex lock;
    std::int64_t looked_at = 0;
    std::atomic<std::uint64_t> zone{0};
};

ZoneWatch& zone_watch() {
    static ZoneWatch watch;
    return watch;
}

// The zone's names and its standard offset tell one zone from another; a switch to summer time
// changes neither.
std::uint64_t zone_identity() {
    std::uint64_t hash = 14695981039346656037ULL;
    hash = mix(hash, tzname[0] != nullptr ? tzname[0] : "");
    hash = mix(hash, "/");
    hash = mix(hash, tzname[1] != nullptr ? tzname[1] : "");
    const long west = timezone;
    hash = mix(hash, std::string_view(reinterpret_cast<const char*>(&west), sizeof west));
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
    // The system's zone may be changed while the program runs: glibc reads the file again only
    // when asked, so it is asked once a second.
    ZoneWatch& watch = zone_watch();
    {
        const std::lock_guard<std::mutex> hold(watch.lock);
        if (clocks.monotonic_microseconds - watch.looked_at >= ZONE_LOOK_MICROSECONDS ||
            clocks.monotonic_microseconds < watch.looked_at) {
            watch.looked_at = clocks.monotonic_microseconds;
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
