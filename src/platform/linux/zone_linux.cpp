#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/zone_rules.h"
#include "platform/clocks.h"
#include "platform/linux/file_descriptor.h"
#include "platform/linux/zone_files.h"

namespace platform {
namespace {

// The folder of the tzdata package. Never `TZDIR`: a child may set that in their environment.
constexpr const char* SYSTEM_ZONE_FOLDER = "/usr/share/zoneinfo";
// The largest zone file is a few kilobytes.
constexpr off_t ZONE_FILE_MAX_BYTES = 1 << 20;
// A process asks for one zone or a few; a flood of names only empties the cache.
constexpr std::size_t CACHED_ZONES_MAX = 64;

// What tells that a zone file was replaced or rewritten.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct CachedZone {
    FileIdentity file;
    std::shared_ptr<const platform::ZoneRules> rules;
};

struct ZoneCache {
    std::mutex lock;
    std::map<std::string, CachedZone> by_path;
};

ZoneCache& zone_cache() {
    static ZoneCache cache;
    return cache;
}

// The file's bytes, when it holds exactly the size it was seen with: one that grew since is
// refused rather than read in part.
std::optional<std::string> read_all(int descriptor, off_t size) {
    std::optional<std::string> bytes = read_to_end(descriptor, static_cast<std::size_t>(size));
    if (!bytes || bytes->size() != static_cast<std::size_t>(size)) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

bool is_zone_file_name(const std::string& zone) {
    if (zone.empty() || zone.size() > ZONE_NAME_MAX_BYTES) {
        return false;
    }
    for (const char c : zone) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '_' && c != '+' && c != '-' && c != '.' && c != '/') {
            return false;
        }
    }
    // Every part a file or folder name that stays inside the zone folder.
    std::string_view rest = zone;
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        rest.remove_prefix(slash + 1);
    }
}

std::optional<std::int32_t> offset_in_zone_folder(const std::string& folder,
                                                  const std::string& zone,
                                                  std::int64_t utc_seconds) {
    if (!is_zone_file_name(zone)) {
        return std::nullopt;
    }
    const std::string path = folder + "/" + zone;
    // Without O_NONBLOCK, opening a FIFO put in place of a zone would wait for a writer forever.
    const Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > ZONE_FILE_MAX_BYTES) {
        return std::nullopt;
    }
    const FileIdentity identity{
        info.st_dev, info.st_ino, info.st_size,
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};

    ZoneCache& cache = zone_cache();
    const std::lock_guard<std::mutex> hold(cache.lock);
    const auto cached = cache.by_path.find(path);
    std::shared_ptr<const platform::ZoneRules> rules;
    if (cached != cache.by_path.end() && cached->second.file == identity) {
        rules = cached->second.rules;
    } else {
        const std::optional<std::string> bytes = read_all(file.get(), info.st_size);
        std::string error;
        std::optional<platform::ZoneRules> read =
            bytes ? platform::ZoneRules::from_tzif(*bytes, error) : std::nullopt;
        if (!read) {
            return std::nullopt;
        }
        rules = std::make_shared<const platform::ZoneRules>(std::move(*read));
        if (cache.by_path.size() >= CACHED_ZONES_MAX) {
            cache.by_path.clear();
        }
        cache.by_path[path] = CachedZone{identity, rules};
    }
    const auto offset =
        rules->offset_at(std::chrono::sys_seconds(std::chrono::seconds(utc_seconds)));
    return static_cast<std::int32_t>(offset.count());
}

std::optional<std::int32_t> offset_in_zone(const std::string& zone, std::int64_t utc_seconds) {
    return offset_in_zone_folder(SYSTEM_ZONE_FOLDER, zone, utc_seconds);
}

}  // namespace platform
