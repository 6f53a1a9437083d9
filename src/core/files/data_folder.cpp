/*
 * Builds the paths under which both programs keep their files, out of the folders the platform
 * reports. get_config_path and data_folder take their folder from the same resolve, so the two
 * agree for a given program; the holiday and lock paths choose for themselves and do not ask which
 * program is running. Creating a folder is left to get_config_path alone.
 */
#include "core/files/data_folder.h"

namespace core {
namespace {

Path folder_under(const Path& base) {
    return base / platform::path_from_utf8(DATA_FOLDER_NAME);
}

// Where a program keeps its files, and whether that folder is ours to create.
struct Resolved {
    Path folder;
    // False for the program folder, which must exist already since the program runs from it.
    bool create = true;
};

Resolved resolve(const platform::Platform& platform, Program program) {
    if (const auto local = platform.local_app_data()) {
        return {folder_under(*local), true};
    }
    if (program == Program::SettingsApp) {
        if (const auto roaming = platform.app_data()) {
            return {folder_under(*roaming), true};
        }
    }
    // The monitor keeps its files beside itself; so does the settings application when the
    // system names neither folder.
    return {platform.program_folder(), false};
}

}  // namespace

std::optional<Path> get_config_path(platform::Platform& platform, Program program,
                                    std::string_view file_name, std::string* error) {
    const Resolved resolved = resolve(platform, program);
    if (resolved.create && !platform.create_folder(resolved.folder, error)) {
        return std::nullopt;
    }
    return resolved.folder / platform::path_from_utf8(file_name);
}

Path data_folder(const platform::Platform& platform, Program program) {
    return resolve(platform, program).folder;
}

Path default_holiday_file(const platform::Platform& platform) {
    auto base = platform.local_app_data();
    if (!base) {
        base = platform.app_data();
    }
    // Without a base folder the file lies directly beside the program, with no data folder
    // between.
    const Path folder = base ? folder_under(*base) : platform.program_folder();
    return folder / platform::path_from_utf8(DEFAULT_HOLIDAY_FILE_NAME);
}

Path lock_file_path(const platform::Platform& platform) {
    auto base = platform.local_app_data();
    if (!base) {
        base = platform.app_data();
    }
    const Path root = base ? *base : platform.program_folder();
    // DATA_FOLDER_NAME is added even under the program folder, and nothing here creates it.
    return folder_under(root) / platform::path_from_utf8(LOCK_FILE_NAME);
}

}  // namespace core
