// The store on Windows: %ProgramData%\Ormelin, a folder that the service makes itself with a
// protected access list (the system and administrators only) and that belongs to the
// Administrators group. %ProgramData% lets every user make folders in it, so a user may have
// made ours first, or put a junction in its place: anything the service did not make is renamed
// aside, never followed, and a fresh folder is made.
//
// The read-only copies of protected accounts' rules are kept apart, in %ProgramData%\Ormelin-
// accounts: a folder that signed-in users may pass through and nothing more (they list nothing
// and make nothing there), each file of it readable by its own account. Kept out of the store,
// so that the store's list stays the system's alone from top to bottom and no entry for a user
// is ever needed in it; and beside it, so that a family finds both where Linux keeps them too.
//
// Wine keeps no access list of its own on files and reads one back from the Unix mode bits: it
// has nothing to check, so there a folder (not a link) is taken as it is.
#include <windows.h>

#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <utility>

#include "platform/service_store.h"
#include "platform/windows/service_security.h"
#include "platform/windows/wide.h"

namespace platform {
namespace {

constexpr ULONGLONG STORE_FILE_LIMIT = 64 * 1024 * 1024;

std::string system_error(const std::string& what, DWORD code = GetLastError()) {
    return what + ": " + windows_error_text(code);
}

bool is_missing(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Whether an entry of the folder's access list is one the store allows.
bool allowed_entry(const ACE_HEADER* header, StoreFolderAccess access) {
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
        return false;
    }
    const auto* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
    const PSID sid = const_cast<DWORD*>(&entry->SidStart);
    if (is_system_or_administrators(sid)) {
        return true;
    }
    // Users pass through a traversable folder, and that is all: nothing for what is made in it.
    constexpr DWORD TRAVERSE = FILE_TRAVERSE | SYNCHRONIZE;
    return access == StoreFolderAccess::Traversable &&
           IsWellKnownSid(sid, WinAuthenticatedUserSid) && (entry->Mask & ~TRAVERSE) == 0 &&
           (header->AceFlags & VALID_INHERIT_FLAGS) == 0;
}

// Whether `folder` is a folder, no link, owned by the system or the administrators, with a
// protected access list that grants nobody else more than `access` allows; `why` says what is
// wrong. Looked at through a handle on the entry itself, never on what a link points to.
bool is_systems_folder(const Path& folder, StoreFolderAccess access, std::string& why) {
    const Handle handle(
        CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) {
        why = system_error("cannot look at it");
        return false;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        why = "it is a link (a reparse point)";
        return false;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        why = "it is no folder";
        return false;
    }
    if (running_under_wine()) {
        return true;
    }
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &list, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
        why = system_error("cannot read its access list", read);
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    why.clear();
    if (!is_system_or_administrators(owner)) {
        why = "it belongs to " + sid_text(owner);
    } else if (list == nullptr) {
        why = "it has no access list, which lets everybody in";
    } else if ((control & SE_DACL_PROTECTED) == 0) {
        why = "its access list takes entries from the folder above";
    } else {
        for (DWORD i = 0; i < list->AceCount && why.empty(); ++i) {
            void* entry = nullptr;
            if (!GetAce(list, i, &entry) ||
                !allowed_entry(static_cast<ACE_HEADER*>(entry), access)) {
                why = "its access list lets others in";
            }
        }
    }
    LocalFree(descriptor);
    return why.empty();
}

// A name beside `folder` that is not taken: "<folder>.set-aside-<UTC time>[-<n>]".
std::optional<Path> free_name_beside(const Path& folder) {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    wchar_t stamp[32];
    std::swprintf(stamp, 32, L"%04u%02u%02uT%02u%02u%02uZ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond);
    for (int n = 0; n < 100; ++n) {
        Path aside = folder;
        aside += L".set-aside-" + std::wstring(stamp) + (n == 0 ? L"" : L"-" + std::to_wstring(n));
        if (GetFileAttributesW(aside.c_str()) == INVALID_FILE_ATTRIBUTES &&
            is_missing(GetLastError())) {
            return aside;
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {

// Nothing when Windows names no ProgramData folder: the store then cannot be made, and the
// service says so rather than guess a place.
Path program_data_folder() {
    PWSTR found = nullptr;
    Path folder;
    if (SUCCEEDED(
            SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DONT_VERIFY, nullptr, &found))) {
        folder = Path(found);
    }
    CoTaskMemFree(found);
    return folder;
}

}  // namespace

Path service_store_folder() {
    const Path data = program_data_folder();
    return data.empty() ? data : data / L"Ormelin";
}

std::optional<Path> service_copies_folder() {
    const Path data = program_data_folder();
    if (data.empty()) {
        return std::nullopt;
    }
    return data / L"Ormelin-accounts";
}

StoreFolderCheck prepare_store_folder(const Path& folder, StoreFolderAccess access) {
    StoreFolderCheck check;
    if (folder.empty()) {
        check.error = "the system names no folder for it";
        return check;
    }
    if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) {
        std::string why;
        if (is_systems_folder(folder, access, why)) {
            check.ok = true;
            return check;
        }
        const std::optional<Path> aside = free_name_beside(folder);
        if (!aside) {
            check.error = "no free name to set the folder aside";
            return check;
        }
        // MoveFileExW renames a junction or a symbolic link itself, never what it points to.
        if (!MoveFileExW(folder.c_str(), aside->c_str(), 0)) {
            check.error = system_error("cannot set the folder aside (" + why + ")");
            return check;
        }
        check.set_aside = aside;
    } else if (!is_missing(GetLastError())) {
        check.error = system_error("cannot look at the folder");
        return check;
    }

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            service_store_sddl(access).c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        check.error = system_error("cannot build the folder's access list");
        return check;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const bool made = CreateDirectoryW(folder.c_str(), &attributes) != FALSE;
    const DWORD code = GetLastError();
    LocalFree(descriptor);
    if (!made) {
        check.error = system_error("cannot make the folder", code);
        return check;
    }
    // Looked at once more: nothing may have been swapped in between.
    std::string why;
    if (!is_systems_folder(folder, access, why)) {
        check.error = "the folder made is not the system's own: " + why;
        return check;
    }
    check.ok = true;
    return check;
}

namespace {

// Opens a file of the store for reading, the entry itself and never what a link points to;
// nothing without `error` when it does not exist.
std::optional<Handle> open_for_reading(const Path& file, DWORD sharing, std::string& error) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (!is_missing(code)) {
            error = system_error("cannot open it", code);
        }
        return std::nullopt;
    }
    return std::optional<Handle>(std::in_place, handle);
}

// Reads what `handle` opened, refusing a link, a folder, a file with a second name and one
// larger than any the store writes.
std::optional<std::string> read_opened(const Handle& handle, std::string& error) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) {
        error = system_error("cannot look at it");
        return std::nullopt;
    }
    const ULONGLONG size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = "it is a link (a reparse point)";
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "it is no plain file";
    } else if (info.nNumberOfLinks != 1) {
        error = "it has more than one name (a hard link)";
    } else if (size > STORE_FILE_LIMIT) {
        error = "it is larger than any file of the store";
    }
    if (!error.empty()) {
        return std::nullopt;
    }
    std::string content(static_cast<std::size_t>(size), '\0');
    for (std::size_t done = 0; done < content.size();) {
        DWORD got = 0;
        if (!ReadFile(handle.get(), content.data() + done,
                      static_cast<DWORD>(content.size() - done), &got, nullptr)) {
            error = system_error("cannot read it");
            return std::nullopt;
        }
        if (got == 0) {
            error = "it changed while read";
            return std::nullopt;
        }
        done += got;
    }
    return content;
}

}  // namespace

std::optional<std::string> read_store_file(const Path& file, std::string& error) {
    error.clear();
    const std::optional<Handle> handle = open_for_reading(file, FILE_SHARE_READ, error);
    if (!handle) {
        return std::nullopt;
    }
    return read_opened(*handle, error);
}

namespace {

// Moves `temporary` over `file`. A file that is open cannot be replaced (Windows and Wine refuse
// it even when the reader shares deleting), and an account's program reads its copy now and
// then: a short wait lets such a read end rather than leave the copy behind the rules.
bool move_into_place(const Path& temporary, const Path& file) {
    constexpr int TRIES = 20;
    constexpr DWORD PAUSE_MS = 50;
    for (int tried = 1;; ++tried) {
        if (MoveFileExW(temporary.c_str(), file.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD code = GetLastError();
        if (tried == TRIES || (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)) {
            SetLastError(code);
            return false;
        }
        Sleep(PAUSE_MS);
    }
}

// Writes through a temporary file beside `file`, made with `sddl`'s access list, or with the one
// the store folder passes down when it is empty.
bool write_through_temporary(const Path& file, std::string_view bytes, const std::wstring& sddl,
                             std::string& error) {
    Path temporary = file;
    temporary += L".tmp";
    // A leftover of a write cut short; a link there is removed itself, not what it points to.
    DeleteFileW(temporary.c_str());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!sddl.empty() && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                             sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        error = system_error("cannot build the file's access list");
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    bool written = false;
    {
        const Handle handle(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0,
                                        descriptor != nullptr ? &attributes : nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        const DWORD made = GetLastError();
        LocalFree(descriptor);
        if (!handle.valid()) {
            error = system_error("cannot make the temporary file", made);
            return false;
        }
        written = true;
        for (std::size_t done = 0; written && done < bytes.size();) {
            DWORD put = 0;
            written = WriteFile(handle.get(), bytes.data() + done,
                                static_cast<DWORD>(bytes.size() - done), &put, nullptr) &&
                      put > 0;
            done += put;
        }
        written = written && FlushFileBuffers(handle.get());
        if (!written) {
            error = system_error("cannot write the temporary file");
        }
    }
    if (written && !move_into_place(temporary, file)) {
        error = system_error("cannot move the temporary file into place");
        written = false;
    }
    if (!written) {
        DeleteFileW(temporary.c_str());
    }
    return written;
}

}  // namespace

bool write_store_file(const Path& file, std::string_view bytes, std::string& error) {
    // The new file takes the store folder's protected list, which passes to what is made in it.
    return write_through_temporary(file, bytes, {}, error);
}

bool write_store_file_readable_by(const Path& file, std::string_view bytes,
                                  const std::string& reader, std::string& error) {
    const std::optional<std::wstring> sddl = service_copy_sddl(reader);
    if (!sddl) {
        error = "the reader " + reader + " is no SID";
        return false;
    }
    return write_through_temporary(file, bytes, *sddl, error);
}

std::optional<std::string> read_own_account_copy(std::string& error) {
    error.clear();
    const std::optional<Path> copies = service_copies_folder();
    if (!copies) {
        return std::nullopt;
    }
    const std::string account = own_user_sid_text();
    if (account.empty()) {
        error = system_error("cannot read this account's SID");
        return std::nullopt;
    }
    // Deleting is shared, so that where Windows replaces a file that is open this way, a
    // program reading its copy does not even make the service wait.
    const std::optional<Handle> handle = open_for_reading(
        *copies / utf8_to_wide(account + ".json"), FILE_SHARE_READ | FILE_SHARE_DELETE, error);
    if (!handle) {
        return std::nullopt;
    }
    // Nobody but the system and administrators can make a file there, and the service gives
    // each copy to the Administrators group; a file owned by anybody else is no copy. Under Wine
    // every process is the same elevated user and a file's owner reads back from the Unix file,
    // so there is nobody to tell apart and the owner is not looked at.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetSecurityInfo(handle->get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                       &owner, nullptr, nullptr, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
        error = system_error("cannot read its owner", read);
        return std::nullopt;
    }
    const bool trusted = is_system_or_administrators(owner) || running_under_wine();
    if (!trusted) {
        error = "it belongs to " + sid_text(owner) + ", not to the system";
    }
    LocalFree(descriptor);
    if (!trusted) {
        return std::nullopt;
    }
    return read_opened(*handle, error);
}

}  // namespace platform
