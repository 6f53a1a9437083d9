// What an account asked an administrator to confirm: protecting it (with the settings, the
// holidays and the new password) or unprotecting it. The administrator's helper carries only the
// proposal's id, so that no password goes on a command line and the helper never reads the
// user's own files; the proposal lives in the service's memory alone, for five minutes at most.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/rules/settings.h"

namespace service {

struct Proposal {
    std::string account;
    std::string act;  // "protect" or "unprotect"
    std::optional<core::Settings> settings;
    std::optional<std::string> holidays;
    // Hashed only when an administrator confirms: a proposal costs the service nothing, however
    // often a caller makes one.
    std::string password;
    std::int64_t made_at = 0;  // monotonic seconds
};

// Each account has at most one proposal, its newest: a caller cannot fill the service's memory,
// and an older one that the parent gave up on can no longer be confirmed.
class Proposals {
public:
    void add(const std::string& id, Proposal proposal);
    // The proposal `id` for `account` and `act`, taken out; nothing when there is none, it was
    // for another account or act, or it waited longer than SERVICE_PROPOSAL_SECONDS.
    std::optional<Proposal> take(const std::string& id, const std::string& account,
                                 const std::string& act, std::int64_t now);
    // Protection given or taken by any other way ends what was proposed before it.
    void forget_account(const std::string& account);

private:
    void forget_expired(std::int64_t now);
    std::map<std::string, Proposal> proposals_;  // by id
};

}  // namespace service
