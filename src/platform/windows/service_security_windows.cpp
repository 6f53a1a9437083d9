#include <windows.h>

#include <sddl.h>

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

std::wstring service_copy_sddl(const std::string& reader_sid) {
    return L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;" + utf8_to_wide(reader_sid) + L")";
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
