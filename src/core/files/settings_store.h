// Saving the settings application's model to the settings file.
#pragma once

#include <string>

#include "core/rules/settings.h"
#include "platform/platform.h"

namespace core {

// Replaces the file in one step: a crash in the middle of a save leaves the old file whole, and
// the monitor never reads half a file. false with `error` on failure.
bool save_settings_file(platform::Platform& platform, const platform::Path& path,
                        const Settings& settings, std::string& error);


}  // namespace core
