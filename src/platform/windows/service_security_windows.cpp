#include <windows.h>

#include <sddl.h>

#include <vector>

#include "platform/windows/service_security.h"
#include "platform/windows/wide.h"

namespace platform {

std::wstring service_pipe_sddl() {
    // 0x12019b: FILE_GENERIC_READ | FILE_GENERIC_WRITE without FILE_APPEND_DATA (0x4), which on
    // a pipe is FILE_CREATE_PIPE_INSTANCE. No owner is named: the pipe belongs to whoever made
    // it, and the programs check that this is the system or the administrators.
    return L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x12019b;;;AU)";
}

std::wstring service_store_sddl(StoreFolderAccess access) {
    // The owner is named so that the folder's owner is the Administrators group whatever the
    // service's token would give by default; both the system's token and an elevated
    // administrator's may give it. The list is protected ("P"): nothing of %ProgramData%'s own
    // list, which lets users make folders and files, is passed down.
    std::wstring sddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    if (access == StoreFolderAccess::Traversable) {
        // FILE_TRAVERSE | SYNCHRONIZE, for the folder itself only.
        sddl += L"(A;;0x100020;;;AU)";
    }
    return sddl;
}

std::optional<std::wstring> service_copy_sddl(const std::string& reader_sid) {
    if (!is_sid_text(reader_sid)) {
        return std::nullopt;
    }
    return L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;" + utf8_to_wide(reader_sid) + L")";
}

bool is_sid_text(const std::string& text) {
    // ConvertStringSidToSidW also takes SDDL's two-letter aliases and numbers in hexadecimal;
    // only the form it writes back unchanged is an account's own SID.
    if (text.rfind("S-", 0) != 0) {
        return false;
    }
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(utf8_to_wide(text).c_str(), &sid)) {
        return false;
    }
    const bool same = sid_text(sid) == text;
    LocalFree(sid);
    return same;
}

std::string own_user_sid_text() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::string text;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        text = sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    }
    CloseHandle(token);
    return text;
}

bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string sid_text(void* sid) {
    wchar_t* text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(static_cast<PSID>(sid), &text)) {
        return {};
    }
    std::string utf8 = wide_to_utf8(text);
    LocalFree(text);
    return utf8;
}

bool is_system_or_administrators(void* sid) {
    return sid != nullptr && IsValidSid(static_cast<PSID>(sid)) &&
           (IsWellKnownSid(static_cast<PSID>(sid), WinLocalSystemSid) ||
            IsWellKnownSid(static_cast<PSID>(sid), WinBuiltinAdministratorsSid));
}

}  // namespace platform
