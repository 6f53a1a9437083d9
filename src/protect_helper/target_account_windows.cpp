/*
 * Accepts the SID given on the command line only if it belongs to the user signed in to the
 * session this process runs in. The way there leads from process to session, from session to
 * domain and user name, from that name to a SID, and from the SID to text that can be compared. A
 * failure on the way gives no account and leaves its reason in `error`.
 */
#include <windows.h>

#include <sddl.h>
#include <wtsapi32.h>

#include <memory>
#include <vector>

#include "core/service/service_protocol.h"
#include "platform/windows/wide.h"
#include "protect_helper/target_account.h"

namespace protect_helper {
namespace {

// One text of the session's information, or nothing.
std::optional<std::wstring> session_text(DWORD session, WTS_INFO_CLASS what) {
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, what, &buffer, &bytes) ||
        buffer == nullptr) {
        return std::nullopt;
    }
    // The buffer is the system's, so its text is copied before WTSFreeMemory takes it back.
    std::wstring text(buffer);
    WTSFreeMemory(buffer);
    return text;
}

// The SID of the session's user as "S-1-5-...": the one signed in, not whoever UAC's
// credentials named for this process.
std::optional<std::string> session_user_sid(std::string& error) {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        error = "the session cannot be told: " + platform::windows_error_text(GetLastError());
        return std::nullopt;
    }
    const std::optional<std::wstring> user = session_text(session, WTSUserName);
    if (!user || user->empty()) {
        error =
            "the session's user cannot be told: " + platform::windows_error_text(GetLastError());
        return std::nullopt;
    }
    const std::optional<std::wstring> domain = session_text(session, WTSDomainName);
    // Qualified as in HOME\child when the session tells a domain, so that the lookup need not
    // search for a bare name.
    const std::wstring name = domain && !domain->empty() ? *domain + L"\\" + *user : *user;
    DWORD sid_bytes = 0;
    DWORD domain_chars = 0;
    SID_NAME_USE use{};
    // This call has no buffers and is expected to fail; it is made for the sizes it leaves in
    // `sid_bytes` and `domain_chars`. A name that cannot be found leaves `sid_bytes` at 0, which
    // is tested before the second call.
    LookupAccountNameW(nullptr, name.c_str(), nullptr, &sid_bytes, nullptr, &domain_chars, &use);
    std::vector<BYTE> sid(sid_bytes);
    std::vector<wchar_t> found_domain(domain_chars + 1);
    if (sid_bytes == 0 || !LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sid_bytes,
                                              found_domain.data(), &domain_chars, &use)) {
        error = "the session's user " + platform::wide_to_utf8(name) +
                " has no SID: " + platform::windows_error_text(GetLastError());
        return std::nullopt;
    }
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid.data(), &text)) {
        error = "the SID cannot be written: " + platform::windows_error_text(GetLastError());
        return std::nullopt;
    }
    std::string sid_text = platform::wide_to_utf8(text);
    LocalFree(text);
    return sid_text;
}

}  // namespace

std::optional<std::string> target_account(const std::optional<std::string>& named,
                                          std::string& error) {
    if (!named || !core::is_account_text(*named) || !named->starts_with("S-")) {
        error = "the account is the SID of the session's user";
        return std::nullopt;
    }
    const std::optional<std::string> user = session_user_sid(error);
    if (!user) {
        return std::nullopt;
    }
    // SIDs are written in capitals by the system, and compared as the system writes them.
    if (CompareStringOrdinal(platform::utf8_to_wide(*named).c_str(), -1,
                             platform::utf8_to_wide(*user).c_str(), -1, TRUE) != CSTR_EQUAL) {
        error = "the SID " + *named + " is not the session's user " + *user;
        return std::nullopt;
    }
    // The system's own spelling goes on to the service, whatever capitals the argument used.
    return *user;
}

}  // namespace protect_helper
