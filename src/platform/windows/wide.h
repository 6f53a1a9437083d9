// UTF-8 <-> UTF-16 for the wide-character Win32 APIs, and Win32 error codes as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::wstring utf8_to_wide(std::string_view utf8);
std::string wide_to_utf8(std::wstring_view wide);
// The process's environment variable (Windows ignores the case of the name): nothing when it is
// not set, an empty text when it is set but empty.
std::optional<std::string> windows_environment_variable(std::string_view name);
// "[WinError {code}] {system message}", the message without its trailing line end.
std::string windows_error_text(unsigned long code);

}  // namespace platform
