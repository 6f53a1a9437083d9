// The files the service keeps for each protected account, in a folder of the store named by the
// account (the uid, or the SID), and the read-only copy it gives the account to read. The
// settings, usage, temporary permission and history files have exactly the formats the
// programs write in a user's data folder; the password record and the zone are the service's
// own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/datetime.h"
#include "core/base/json.h"
#include "core/files/admin_override.h"
#include "core/rules/settings.h"

namespace core {

inline constexpr const char* ACCOUNT_HOLIDAY_FILE = "syukujitsu.csv";
inline constexpr const char* ACCOUNT_ZONE_FILE = "zone.json";
inline constexpr int ACCOUNT_ZONE_VERSION = 1;
inline constexpr int ACCOUNT_COPY_VERSION = 1;
// A zone name is an IANA name ("Asia/Tokyo") or a Windows key name ("Tokyo Standard Time").
inline constexpr std::size_t ZONE_NAME_MAX_BYTES = 128;

// The zone the account's rules were set in: {"version": 1, "zone": "Asia/Tokyo"}.
std::string zone_file_text(std::string_view zone);
std::optional<std::string> parse_zone_file(std::string_view text);

// What the account may read of its own rules, outside every home: never the password.
struct AccountCopy {
    bool is_protected = false;
    std::optional<Settings> settings;
    std::string holidays;  // the holiday file's text, empty without one
    std::string zone;
    Date today;
    long long used_seconds_today = 0;
    std::optional<AdminOverride> permission;  // one that has not ended
};

// The copy as a file: 2-space indent, CR LF, no final line break, like the other files.
//   {"version": 1, "protected": true, "settings": {...}, "holidays": "...", "zone": "...",
//    "usage": {"date": "YYYY-MM-DD", "used_seconds": n},
//    "permission": {"mode": "timed", "until": "YYYY-MM-DDTHH:MM:SS"} or null}
// An unprotected account's copy holds "version" and "protected" only.
std::string account_copy_text(const AccountCopy& copy);
// The copy as the account reads it; nothing when it is not a copy this service could have
// written. A protected copy whose settings cannot be read is still a protected copy: the
// account stays protected, and its settings are nothing.
std::optional<AccountCopy> parse_account_copy(std::string_view text);

// The settings a caller sent, read as Ormelin reads the settings file: false with `error` when
// Ormelin could not read the whole document.
bool settings_from_request(const Json& document, Settings& settings, std::string& error);

// The holiday file's text a caller sent (UTF-8, as every text of a request) holding at least one
// date, as the settings application requires of the file it takes. False with `error` otherwise.
bool holidays_from_request(std::string_view text, std::string& error);

}  // namespace core
