// Kivo on a protected account keeps the account's own programs out of its process: the child may
// start programs of their own, but none of them may attach to Kivo, read or change its memory,
// suspend it or end it through the rights its process grants.
#pragma once

#include <string>

namespace platform {

// Linux: the process is no longer dumpable (PR_SET_DUMPABLE 0), so processes of the same user
// cannot ptrace it or read its /proc files. Windows: the process's access list gives the user and
// the process's owner only SYNCHRONIZE and PROCESS_QUERY_LIMITED_INFORMATION; the system and
// administrators keep full control. False with `error` when the system refused.
bool guard_own_process(std::string& error);

}  // namespace platform
