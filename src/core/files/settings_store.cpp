#include "core/files/settings_store.h"

namespace core {

bool save_settings_file(platform::Platform& platform, const platform::Path& path,
                        const Settings& settings, std::string& error) {
    const std::string text = settings_file_text(settings);
    // The parent reads this in a message box: a Japanese sentence, with the system's own words
    // kept for whoever helps.
    std::string detail;
    if (!platform.write_file_atomically(path, text, &detail)) {
        error = "設定ファイルに書き込めませんでした（" + detail + "）";
        return false;
    }
    return true;
}

}  // namespace core
