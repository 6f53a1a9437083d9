// Reading whole files. Every reader of a shared file must survive it being missing or
// half-written, so the outcome says which of the two happened.
#pragma once

#include <string>

#include "platform/platform.h"

namespace core {

enum class ReadStatus { Ok, Missing, Failed };

ReadStatus read_whole_file(const platform::Path& path, std::string& content, std::string& error);

}  // namespace core
