// Which account the administrator's helper acts on, as the system tells it, never as a caller
// merely says it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace protect_helper {

// Linux: the account of whoever ran pkexec (PKEXEC_UID), which no argument can change.
// Windows: the SID that Ormelin passed (`named`), accepted only when it is the user of the
// session the helper runs in, since UAC may run the helper as another administrator.
// Nothing, with `error`, when no account can be told.
std::optional<std::string> target_account(const std::optional<std::string>& named,
                                          std::string& error);

}  // namespace protect_helper
