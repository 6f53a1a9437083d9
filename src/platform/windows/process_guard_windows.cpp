#include <windows.h>

#include <sddl.h>

#include "platform/process_guard.h"
#include "platform/windows/service_security.h"
#include "platform/windows/wide.h"

namespace platform {
namespace {

std::string failure(const std::string& what, DWORD code) {
    return what + " (error " + std::to_string(code) + ")";
}

}  // namespace

std::optional<std::wstring> kivo_process_sddl(const std::string& user_sid) {
    if (!is_sid_text(user_sid)) {
        return std::nullopt;
    }
    // SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION: to wait for the process and ask its name,
    // nothing that ends, suspends, reads or writes it. OWNER RIGHTS (OW) stands in for the
    // rights an owner would otherwise always have over its own object's list.
    const std::wstring user = utf8_to_wide(user_sid);
    return L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x101000;;;" + user + L")(A;;0x101000;;;OW)";
}

std::optional<std::wstring> kivo_thread_sddl(const std::string& user_sid) {
    if (!is_sid_text(user_sid)) {
        return std::nullopt;
    }
    // SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION: on a thread, the process's 0x1000 would
    // be THREAD_RESUME.
    const std::wstring user = utf8_to_wide(user_sid);
    return L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x100800;;;" + user + L")(A;;0x100800;;;OW)";
}

bool guard_own_process(std::string& error) {
    const std::optional<std::wstring> sddl = kivo_process_sddl(own_user_sid_text());
    if (!sddl) {
        error = "the process's user is not known";
        return false;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        error = failure("the process's access list cannot be made", GetLastError());
        return false;
    }
    const BOOL set =
        SetKernelObjectSecurity(GetCurrentProcess(), DACL_SECURITY_INFORMATION, descriptor);
    const DWORD code = GetLastError();
    LocalFree(descriptor);
    if (!set) {
        error = failure("the process's access list cannot be set", code);
        return false;
    }
    return true;
}

}  // namespace platform
