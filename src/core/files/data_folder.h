// Where each program keeps its files. The two programs resolve the data folder differently when
// LOCALAPPDATA is missing, so they meet only when it is set (as in every ordinary log-on).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace core {

using platform::Path;

inline constexpr std::string_view DATA_FOLDER_NAME = "Ormelin";
inline constexpr std::string_view DEFAULT_HOLIDAY_FILE_NAME = "syukujitsu.csv";
inline constexpr std::string_view LOCK_FILE_NAME = "Kivo.lock";

enum class Program { SettingsApp, Monitor };

// Full path of a state file (`get_config_path`). Creates the data folder each time it is called,
// except where the monitor falls back to its program folder. Nothing, with `error` set, when the
// folder cannot be created.
std::optional<Path> get_config_path(platform::Platform& platform, Program program,
                                    std::string_view file_name, std::string* error = nullptr);

// The data folder itself, as get_config_path forms it, without creating anything.
Path data_folder(const platform::Platform& platform, Program program);

// "syukujitsu.csv" in the data folder under LOCALAPPDATA, else under APPDATA, in both programs;
// nothing is created.
Path default_holiday_file(const platform::Platform& platform);

// The monitor's single-instance lock file: "Ormelin\Kivo.lock" under LOCALAPPDATA, else under
// APPDATA, else under the program folder.
Path lock_file_path(const platform::Platform& platform);

}  // namespace core
