// UTF-8 <-> UTF-16 for the wide-character Win32 APIs, and Win32 error codes as text.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::wstring utf8_to_wide(std::string_view utf8);
std::string wide_to_utf8(std::wstring_view wide);
// "[WinError {code}] {system message}", the message without its trailing line end.
std::string windows_error_text(unsigned long code);

}  // namespace platform
