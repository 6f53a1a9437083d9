// The access lists of the service's pipe and store, written once as SDDL text so that what the
// service asks Windows for can be read (and tested) as it is, and the few facts about tokens and
// security descriptors both need.
#pragma once

#include <optional>
#include <string>

#include "platform/service_store.h"

namespace platform {

// The pipe \\.\pipe\OrmelinService: the system and administrators have full control; every
// signed-in user may read and write, but not make an instance of the pipe
// (FILE_CREATE_PIPE_INSTANCE is the bit that FILE_APPEND_DATA has on files), so nobody but the
// service answers on it.
std::wstring service_pipe_sddl();

// What a program of a user's session opens the pipe with: reading, writing its requests and
// reading the pipe's owner. GENERIC_WRITE would ask for FILE_CREATE_PIPE_INSTANCE too, which
// the pipe grants users no more.
constexpr unsigned long SERVICE_PIPE_CLIENT_ACCESS =
    0x80000000UL /* GENERIC_READ */ | 0x0002UL /* FILE_WRITE_DATA */;

// A folder of the store, made by the service with this list and protected from what its parent
// passes down: Private gives the system and administrators full control, to the folder and to
// everything made in it, and nothing to anybody else; Traversable lets signed-in users pass
// through the folder itself to a file they are given, and list nothing.
std::wstring service_store_sddl(StoreFolderAccess access);

// A read-only copy of a protected account's rules: the system and administrators have full
// control, the account `reader_sid` may read it, and nothing comes down from the folder above.
// Nothing when `reader_sid` is not a SID as Windows writes one: the text goes into the SDDL as
// it is, and an alias such as "WD" (everyone) or a stray ")(A;;FA;;;" would widen the list.
std::optional<std::wstring> service_copy_sddl(const std::string& reader_sid);

// Kivo's process on a protected account: the system and administrators have full control; the
// user `user_sid` and the process's owner may only wait for it and ask its name. Nothing when
// `user_sid` is not a SID as Windows writes one.
std::optional<std::wstring> kivo_process_sddl(const std::string& user_sid);

// The first thread of a Kivo the service starts: the same, with the thread's own rights to wait
// for it and ask about it, so that its handle suspends, ends or redirects nothing either.
std::optional<std::wstring> kivo_thread_sddl(const std::string& user_sid);

// Whether `text` is a SID exactly as Windows writes it ("S-1-5-21-..."): Windows reads it, and
// writes it back the same.
bool is_sid_text(const std::string& text);

// The SID of the user this process runs as, from its token, as text; empty when it cannot be
// read.
std::string own_user_sid_text();

// Whether this process runs under Wine, whose ntdll exports wine_get_version. Wine keeps no
// access list of its own on files and runs every process as the same elevated user: the checks
// that depend on either are relaxed there, and only there.
bool running_under_wine();

// A SID as text ("S-1-5-21-..."); empty when it cannot be written.
std::string sid_text(void* sid);

// Whether a SID is the system's (S-1-5-18) or the Administrators group's (S-1-5-32-544), the
// two owners an object of the service may have.
bool is_system_or_administrators(void* sid);

}  // namespace platform
