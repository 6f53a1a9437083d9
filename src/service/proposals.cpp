// Proposals and their confirmation by the administrator's helper.
#include <algorithm>
#include <ostream>

#include "platform/crypto.h"
#include "service/proposals.h"
#include "service/service.h"

namespace service {

void Proposals::add(const std::string& id, Proposal proposal) {
    forget_expired(proposal.made_at);
    forget_account(proposal.account);
    proposals_.emplace(id, std::move(proposal));
}

std::optional<Proposal> Proposals::take(const std::string& id, const std::string& account,
                                        const std::string& act, std::int64_t now) {
    forget_expired(now);
    const auto found = proposals_.find(id);
    if (found == proposals_.end() || found->second.account != account || found->second.act != act) {
        return std::nullopt;
    }
    Proposal proposal = std::move(found->second);
    proposals_.erase(found);
    return proposal;
}

void Proposals::forget_expired(std::int64_t now) {
    // No password waits in memory past its five minutes.
    std::erase_if(proposals_, [now](const auto& entry) {
        return now - entry.second.made_at > core::SERVICE_PROPOSAL_SECONDS;
    });
}

void Proposals::forget_account(const std::string& account) {
    std::erase_if(proposals_, [&](const auto& entry) { return entry.second.account == account; });
}

core::Json Service::propose(const core::ServiceRequest& request) {
    std::string error;
    const std::optional<std::string> bytes =
        platform::secure_random_bytes(core::SERVICE_PROPOSAL_BYTES, &error);
    if (!bytes) {
        log_ << "ormelin-service: no proposal can be made: " << error << std::endl;
        return core::service_refusal("failed", "no proposal can be made");
    }
    const std::string id = platform::base64_url_no_padding(*bytes);
    proposals_.add(id, {request.account, request.act, request.settings, request.holidays,
                        request.password, monotonic_seconds()});
    core::Json answer = {{"ok", true}};
    answer["request"] = id;
    answer["seconds"] = core::SERVICE_PROPOSAL_SECONDS;
    return answer;
}

core::Json Service::confirm(const core::ServiceRequest& request) {
    std::optional<Proposal> proposal =
        proposals_.take(request.proposal, request.account, request.op, monotonic_seconds());
    if (!proposal) {
        return core::service_refusal(
            "no_request", "no such request for this account, or it has expired: propose again");
    }
    if (request.op == "unprotect") {
        return unprotect(request);
    }
    core::ServiceRequest confirmed = request;
    confirmed.settings = std::move(proposal->settings);
    confirmed.holidays = std::move(proposal->holidays);
    confirmed.password = std::move(proposal->password);
    return protect(confirmed);
}

}  // namespace service
