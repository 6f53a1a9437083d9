/*
 * Turns the settings model into the file's text and hands it to the platform's atomic write; an
 * exception while building becomes the error text.
 */
#include "core/settings_store.h"

namespace core {

bool save_settings_file(platform::Platform& platform, const platform::Path& path,
                        const OrmelinSettings& settings, std::string& error) {
    std::string text;
    try {
        text = settings_file_text(settings_file_data(settings));
    } catch (const std::exception& failure) {
        error = failure.what();
        return false;
    }
    return platform.write_file_atomically(path, text, &error);
}

}  // namespace core
