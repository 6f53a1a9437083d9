/*
 * Turns the uid that pkexec leaves in its environment variable into the account to act on,
 * refusing a named argument, a malformed value and root.
 */
#include <cstdlib>

#include "core/service/service_protocol.h"
#include "protect_helper/target_account.h"

namespace protect_helper {

std::optional<std::string> target_account(const std::optional<std::string>& named,
                                          std::string& error) {
    if (named) {
        error = "the account comes from pkexec, not from an argument";
        return std::nullopt;
    }
    // pkexec sets it to the uid that started it, whatever that user's environment said.
    const char* uid = std::getenv("PKEXEC_UID");
    // The shape check alone would let a SID through as well, so texts that begin with "S-" are
    // turned away here.
    if (uid == nullptr || !core::is_account_text(uid) || std::string(uid).starts_with("S-")) {
        error = "run through pkexec: PKEXEC_UID names no user";
        return std::nullopt;
    }
    if (std::string(uid) == "0") {
        error = "root's own account is never protected";
        return std::nullopt;
    }
    return std::string(uid);
}

}  // namespace protect_helper
