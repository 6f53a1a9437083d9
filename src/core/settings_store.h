// Saving the settings application's model to the settings file.
#pragma once

#include <string>

#include "core/settings.h"
#include "platform/platform.h"

namespace core {

// Builds the file's object first (a field that cannot be read fails here, before anything is
// written), then replaces the file in one step: a crash in the middle of a save leaves the old
// file whole, and the monitor never reads half a file. false with `error` on failure.
bool save_settings_file(platform::Platform& platform, const platform::Path& path,
                        const OrmelinSettings& settings, std::string& error);

}  // namespace core
