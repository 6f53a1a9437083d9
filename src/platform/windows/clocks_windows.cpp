#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clocks.h"
#include "platform/windows/wide.h"

namespace platform {
namespace {

// Windows counts in 100-nanosecond units from 1601-01-01.
constexpr std::int64_t kFileTimeUnitsPerMicrosecond = 10;
constexpr std::int64_t kUnixEpochInFileTimeUnits = 116444736000000000LL;

using QueryInterruptTimeFunction = VOID(WINAPI*)(PULONGLONG);

// QueryInterruptTime came with Windows 10 and is missing from older systems and from Wine 8,
// where a static import would end the program at its first call: it is looked up once, and the
// tick count, which also goes on while the PC sleeps, stands in where it is missing.
QueryInterruptTimeFunction interrupt_time_function() {
    static const QueryInterruptTimeFunction function = [] {
        HMODULE module = GetModuleHandleW(L"kernelbase.dll");
        if (module == nullptr) {
            module = GetModuleHandleW(L"kernel32.dll");
        }
        return module == nullptr
                   ? nullptr
                   : reinterpret_cast<QueryInterruptTimeFunction>(
                         reinterpret_cast<void*>(GetProcAddress(module, "QueryInterruptTime")));
    }();
    return function;
}

using ToZoneTimeFunction = BOOL(WINAPI*)(const DYNAMIC_TIME_ZONE_INFORMATION*, const SYSTEMTIME*,
                                         LPSYSTEMTIME);

// SystemTimeToTzSpecificLocalTimeEx, which follows the dynamic summer-time rules of each year,
// is missing from Wine 8's kernel32, where a static import would end the program (its kernelbase
// exports one that ends the program when called, so only kernel32 is asked): it is looked up
// once, and where it is missing the plain call stands in with the zone's rules for the year,
// which Wine reads from the same dynamic rules (or, failing those, the zone's fixed rules).
bool to_zone_time(const DYNAMIC_TIME_ZONE_INFORMATION& zone, const SYSTEMTIME& utc,
                  SYSTEMTIME& local) {
    static const ToZoneTimeFunction dynamic = [] {
        const HMODULE module = GetModuleHandleW(L"kernel32.dll");
        return module == nullptr
                   ? nullptr
                   : reinterpret_cast<ToZoneTimeFunction>(reinterpret_cast<void*>(
                         GetProcAddress(module, "SystemTimeToTzSpecificLocalTimeEx")));
    }();
    if (dynamic != nullptr) {
        return dynamic(&zone, &utc, &local) != FALSE;
    }
    TIME_ZONE_INFORMATION fixed{};
    DYNAMIC_TIME_ZONE_INFORMATION asked = zone;
    if (GetTimeZoneInformationForYear(utc.wYear, &asked, &fixed)) {
        return SystemTimeToTzSpecificLocalTime(&fixed, &utc, &local) != FALSE;
    }
    fixed.Bias = zone.Bias;
    std::copy(std::begin(zone.StandardName), std::end(zone.StandardName), fixed.StandardName);
    fixed.StandardDate = zone.StandardDate;
    fixed.StandardBias = zone.StandardBias;
    std::copy(std::begin(zone.DaylightName), std::end(zone.DaylightName), fixed.DaylightName);
    fixed.DaylightDate = zone.DaylightDate;
    fixed.DaylightBias = zone.DaylightBias;
    return SystemTimeToTzSpecificLocalTime(&fixed, &utc, &local) != FALSE;
}

std::uint64_t mix(std::uint64_t hash, const void* data, size_t size) {
    for (const unsigned char byte : std::string_view(static_cast<const char*>(data), size)) {
        hash = (hash ^ byte) * 1099511628211ULL;
    }
    return hash;
}

std::int64_t file_time_units(const FILETIME& time) {
    return (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The offset of the zone at the moment `units` (FILETIME's count): the local calendar time read
// back as if it were UTC, minus the UTC time, to the second.
std::optional<std::int32_t> offset_at(const DYNAMIC_TIME_ZONE_INFORMATION& zone,
                                      std::int64_t units) {
    FILETIME moment{};
    moment.dwLowDateTime = static_cast<DWORD>(units & 0xffffffff);
    moment.dwHighDateTime = static_cast<DWORD>(units >> 32);
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    FILETIME local_units{};
    if (!FileTimeToSystemTime(&moment, &utc) || !to_zone_time(zone, utc, local) ||
        !SystemTimeToFileTime(&local, &local_units)) {
        return std::nullopt;
    }
    const std::int64_t seconds = 10000000;
    return static_cast<std::int32_t>(file_time_units(local_units) / seconds - units / seconds);
}

}  // namespace

// The zone comes from the system's settings through the Win32 zone calls, which no `TZ` of the
// environment moves (the C runtime's localtime honours one).
void use_system_time_zone() {}

SystemClocks read_system_clocks() {
    SystemClocks clocks;
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const std::int64_t units = file_time_units(now);
    clocks.utc_microseconds = (units - kUnixEpochInFileTimeUnits) / kFileTimeUnitsPerMicrosecond;

    ULONGLONG unbiased = 0;
    QueryUnbiasedInterruptTime(&unbiased);
    clocks.monotonic_microseconds =
        static_cast<std::int64_t>(unbiased) / kFileTimeUnitsPerMicrosecond;
    if (const QueryInterruptTimeFunction query = interrupt_time_function()) {
        ULONGLONG biased = 0;
        query(&biased);
        clocks.boot_microseconds = static_cast<std::int64_t>(biased) / kFileTimeUnitsPerMicrosecond;
    } else {
        clocks.boot_microseconds = static_cast<std::int64_t>(GetTickCount64()) * 1000;
    }

    // The offset of the system's zone at this second.
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    if (GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID) {
        if (const std::optional<std::int32_t> offset = offset_at(zone, units)) {
            clocks.offset_seconds = *offset;
        }
        // The zone's key and standard bias tell one zone from another; summer time changes
        // neither.
        std::uint64_t hash = 14695981039346656037ULL;
        hash = mix(hash, zone.TimeZoneKeyName, sizeof zone.TimeZoneKeyName);
        hash = mix(hash, zone.StandardName, sizeof zone.StandardName);
        hash = mix(hash, &zone.Bias, sizeof zone.Bias);
        clocks.zone = hash == 0 ? 1 : hash;
    }
    return clocks;
}

std::string system_time_zone_name() {
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) {
        return {};
    }
    zone.TimeZoneKeyName[std::size(zone.TimeZoneKeyName) - 1] = L'\0';
    return wide_to_utf8(zone.TimeZoneKeyName);
}

namespace {

// Going through the system's list of zones takes milliseconds (a third of a second under Wine),
// so what a name found, or that it found nothing, is kept for a minute; an update of the list
// (Windows Update brings new zones and rules) is seen after that. The rules of each year are read
// afresh at every call.
constexpr ULONGLONG ZONE_LOOKUP_LIFETIME_MS = 60000;
constexpr std::size_t CACHED_ZONES_MAX = 64;

struct ZoneLookup {
    std::optional<DYNAMIC_TIME_ZONE_INFORMATION> zone;
    ULONGLONG looked_up_at = 0;
};

std::optional<DYNAMIC_TIME_ZONE_INFORMATION> zone_by_key_name(const std::wstring& name) {
    static std::mutex lock;
    static std::map<std::wstring, ZoneLookup> lookups;
    const std::lock_guard<std::mutex> hold(lock);
    const ULONGLONG now = GetTickCount64();
    if (const auto known = lookups.find(name);
        known != lookups.end() && now - known->second.looked_up_at < ZONE_LOOKUP_LIFETIME_MS) {
        return known->second.zone;
    }
    ZoneLookup lookup{std::nullopt, now};
    for (DWORD index = 0;; ++index) {
        DYNAMIC_TIME_ZONE_INFORMATION entry{};
        if (EnumDynamicTimeZoneInformation(index, &entry) != ERROR_SUCCESS) {
            break;
        }
        entry.TimeZoneKeyName[std::size(entry.TimeZoneKeyName) - 1] = L'\0';
        if (name == entry.TimeZoneKeyName) {
            lookup.zone = entry;
            break;
        }
    }
    if (lookups.size() >= CACHED_ZONES_MAX) {
        lookups.clear();
    }
    lookups[name] = lookup;
    return lookup.zone;
}

}  // namespace

std::optional<std::int32_t> offset_in_zone(const std::string& zone, std::int64_t utc_seconds) {
    if (zone.empty() || zone.size() > ZONE_NAME_MAX_BYTES || zone.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // FILETIME counts from 1601 in 64 bits; SYSTEMTIME ends with the year 30827.
    constexpr std::int64_t kUnixEpochInSeconds = kUnixEpochInFileTimeUnits / 10000000;
    if (utc_seconds < -kUnixEpochInSeconds ||
        utc_seconds > INT64_MAX / 10000000 - kUnixEpochInSeconds) {
        return std::nullopt;
    }
    const std::optional<DYNAMIC_TIME_ZONE_INFORMATION> found = zone_by_key_name(utf8_to_wide(zone));
    if (!found) {
        return std::nullopt;
    }
    return offset_at(*found, (utc_seconds + kUnixEpochInSeconds) * 10000000);
}

}  // namespace platform
