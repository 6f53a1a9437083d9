// The temporary permission granted from the administrator menu, kept in a file so that it
// survives a restart of the monitor.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/datetime.h"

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

// (title, text) of the information box after an extension, {label} e.g. "10分間".
std::pair<std::string, std::string> timed_override_message(std::string_view label,
                                                           LocalDateTime until);
// (title, text) of the information box after the release until midnight.
std::pair<std::string, std::string> midnight_override_message(LocalDateTime until);

}  // namespace core
