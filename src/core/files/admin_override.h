// The temporary permission granted from the administrator menu, kept in a file so that it
// survives a restart of the monitor.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/datetime.h"
#include "core/files/history.h"

namespace core {

inline constexpr std::string_view ADMIN_OVERRIDE_FILE = "Ormelin_admin_override.json";
inline constexpr std::string_view ADMIN_OVERRIDE_MODE_TIMED = "timed";
inline constexpr std::string_view ADMIN_OVERRIDE_MODE_UNTIL_MIDNIGHT = "until_midnight";

struct AdminOverride {
    LocalDateTime until;
    std::string mode;
};

// The exact bytes: 2-space indent, CR LF, "version", "mode", "until" (to the second), no final
// line break.
std::string admin_override_text(LocalDateTime until, std::string_view mode);

// Nothing when the text is no JSON object or "until" is missing or not a local date-time
// without zone; "mode" defaults to "timed".
std::optional<AdminOverride> read_admin_override(std::string_view file_text);

// The administrator menu grants at most 6 hours, or until the next midnight when that is later;
// a minute more allows for the clock's steps between the grant and the check.
inline constexpr long long PERMISSION_LONGEST_MINUTES = 360;
inline constexpr double PERMISSION_SLACK_SECONDS = 60.0;

enum class PermissionVerdict {
    Granted,    // its end matches a grant in the history
    Ungranted,  // within what the menu grants, but no grant of today or yesterday ends then
    Refused,    // longer than the menu ever grants: written by other hands
};

// How a permission file found at start-up stands against what the menu can grant at `now` and
// the grants the history holds.
PermissionVerdict vet_permission(const AdminOverride& permission, LocalDateTime now,
                                 const History& history);

// (title, text) of the information box after an extension, {label} e.g. "10分間".
std::pair<std::string, std::string> timed_override_message(std::string_view label,
                                                           LocalDateTime until);
// (title, text) of the information box after the release until midnight.
std::pair<std::string, std::string> midnight_override_message(LocalDateTime until);

}  // namespace core
