// The service's store: folders and files that only the system may write. A user may have made
// the folder first, planted a link in it or kept a handle open: the service trusts nothing it
// did not make itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

// Linux: /var/lib/ormelin; Windows: %ProgramData%\Ormelin.
Path service_store_folder();

// Where each protected account finds the read-only copy of its rules, apart from the store:
// Linux: /var/lib/ormelin-accounts; Windows: %ProgramData%\Ormelin-accounts. Nothing where the
// system names no such place.
std::optional<Path> service_copies_folder();

enum class StoreFolderAccess {
    Private,      // the system's alone (Linux 0700; Windows SYSTEM and Administrators only)
    Traversable,  // others may pass through to a file they are given, and list or make nothing
                  // (Linux 0711; Windows signed-in users may traverse it only)
};

struct StoreFolderCheck {
    bool ok = false;
    std::optional<Path> set_aside;  // where a folder with the wrong owner or access went
    std::string error;
};

// Makes sure `folder` exists, belongs to the system and has exactly `access`. A folder (or a
// link, or a file) that does not is renamed aside, without following a link, and a fresh one is
// made, so that nothing the user opened or planted in it stays in reach.
StoreFolderCheck prepare_store_folder(const Path& folder, StoreFolderAccess access);

// Reads a file of the store, refusing a link (a reparse point on Windows) and a file with more
// than one hard link. Nothing without `error` when the file does not exist.
std::optional<std::string> read_store_file(const Path& file, std::string& error);

// Writes a file of the store as every file is written: a temporary file beside it, readable by
// the system only, moved over the old one in one step.
bool write_store_file(const Path& file, std::string_view bytes, std::string& error);

// Writes a file of the store as write_store_file does, readable by the system and, read only, by
// `reader` (a uid in decimal; a SID on Windows) too: the read-only copy of a protected account.
// Linux: the file is root's with mode 0600 and a POSIX access list entry letting the uid read.
// Windows: the file has a protected access list of its own from its making on (the system and
// administrators full control, the SID read), owned by the Administrators group; a reader that
// is no SID as Windows writes it is refused, since it goes into that list as text.
bool write_store_file_readable_by(const Path& file, std::string_view bytes,
                                  const std::string& reader, std::string& error);

// The programs' side: the read-only copy of the calling account's rules (<copies>/<uid>.json,
// <copies>\<SID>.json for the SID of the process's token), read without following a link,
// refusing a second name, and only when the system owns it (root; SYSTEM or Administrators,
// not looked at under Wine, where every file reads back as the one user's). Nothing without
// `error` where there is none (or the system keeps no copies); nothing with `error` when one is
// there but cannot be trusted or read.
std::optional<std::string> read_own_account_copy(std::string& error);

}  // namespace platform
