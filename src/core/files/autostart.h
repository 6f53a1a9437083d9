// The autostart of the monitor at log-in: the value "KivoApp" under the current user's Run key,
// whose data is the monitor's path in double quotes. The settings application writes or deletes
// it on every save and reads it back at start-up, so its check box shows what really happens at
// the next log-in. (The Linux registry keeps Run values as XDG autostart entries.)
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/registry.h"

namespace core {

inline constexpr std::string_view RUN_REGISTRY_PATH =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view APP_NAME = "KivoApp";

// How paths are spelled: Windows takes "/" and "\" alike and has drive letters and "\\server\share"
// roots; elsewhere "/" alone separates, and "\" is an ordinary character of a name.
enum class PathStyle { Windows, Posix };
#ifdef _WIN32
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::Windows;
#else
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::Posix;
#endif

// The path with redundant separators and "." and ".." parts removed, by the text alone: the disk
// is never asked, so links are not followed. ".." at a root stays at the root; ".." at the start
// of a relative path stays; an empty result is ".". A trailing separator goes. In the Windows
// style forward slashes become backslashes, and "\\?\" and "\\.\" paths, which Windows takes
// literally, are returned as they are.
std::string normalise_path_text(std::string_view path, PathStyle style);
std::string normalise_path_text(std::string_view path);  // the style of this system

// The data of the value: the normalised path of the monitor's program file in `program_folder`,
// in double quotes, without arguments. Whether the file exists is not checked.
std::string autostart_command(const platform::Path& program_folder);

// Sets the value to the command as REG_SZ when `enabled`, and deletes it otherwise (a value that
// does not exist is no error). The registry's answer is returned for the caller's boxes.
platform::RegistryWrite apply_autostart_setting(platform::Registry& registry,
                                                const platform::Path& program_folder, bool enabled);

// Whether the value starts this installation's monitor: it is REG_SZ and its data, with every
// double quote at either end removed, normalised and lower-cased, equals the command treated the
// same way. So letter case, surrounding quotes and doubled, forward or "."/".." separators do not
// matter, but arguments after the path do. Lower-casing touches ASCII letters only: a path that
// differs in the case of other letters counts as another path, and the next save with autostart
// on writes the value afresh. Any other type, a missing value and every failure answer false.
bool check_autostart_registry(platform::Registry& registry, const platform::Path& program_folder);

// The boxes of a failed apply: access denied, and any other failure with the system's text.
inline constexpr std::string_view AUTOSTART_ACCESS_DENIED_TITLE = "権限エラー";
inline constexpr std::string_view AUTOSTART_ACCESS_DENIED_TEXT =
    "自動起動設定の変更にはレジストリへの書き込み権限が必要です。";
inline constexpr std::string_view AUTOSTART_ERROR_TITLE = "エラー";
std::string autostart_error_text(std::string_view error);

}  // namespace core
