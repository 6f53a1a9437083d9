/*
 * Converts text between UTF-8 and UTF-16, and builds on that to read environment variables and to
 * word Win32 error codes. Each conversion calls the system twice, first without a buffer to learn
 * the length, then to fill a string of that length. Callers see UTF-8 on both sides; UTF-16 exists
 * only between the conversions and the system calls.
 */
#include "platform/windows/wide.h"

#include <windows.h>

#include <string>

namespace platform {

std::wstring utf8_to_wide(std::string_view utf8) {
    // The system call treats a length of zero as an error, so empty text never reaches it.
    if (utf8.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string wide_to_utf8(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

std::optional<std::string> windows_environment_variable(std::string_view name) {
    const std::wstring wide_name = utf8_to_wide(name);
    std::wstring value;
    for (;;) {
        // The size asked for includes the terminating zero; the size answered on success does
        // not. Another thread may change the variable in between: ask again then.
        SetLastError(ERROR_SUCCESS);
        // The first pass has capacity 0. For the value "abc" it answers 4, the buffer grows to 4,
        // and the second pass answers 3, which is below 4 and ends the loop.
        const DWORD capacity = static_cast<DWORD>(value.size());
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), capacity);
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();  // set, but empty
        }
        if (length < capacity) {
            value.resize(length);
            return wide_to_utf8(value);
        }
        value.assign(length, L'\0');
    }
}

std::string windows_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own allocation in buffer, hence the
    // cast; LocalFree releases it once the text is copied. IGNORE_INSERTS leaves placeholders such
    // as %1 alone, as no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    return "[WinError " + std::to_string(code) + "] " + wide_to_utf8(text);
}

}  // namespace platform
