#include "core/service/unlocking.h"

#include <algorithm>

#include "platform/crypto.h"

namespace core {

std::int64_t password_wait_seconds(int wrong_tries) {
    if (wrong_tries < FREE_WRONG_PASSWORDS) {
        return 0;
    }
    std::int64_t wait = FIRST_PASSWORD_WAIT_SECONDS;
    // The fifth wrong try gives 30 seconds, the sixth 60, the ninth 480; the tenth doubles to 960
    // and is cut to 900. Stopping at the longest wait also keeps the doubling from overflowing.
    for (int extra = wrong_tries - FREE_WRONG_PASSWORDS;
         extra > 0 && wait < LONGEST_PASSWORD_WAIT_SECONDS; --extra) {
        wait *= 2;
    }
    return std::min(wait, LONGEST_PASSWORD_WAIT_SECONDS);
}

std::int64_t PasswordWaits::seconds_left(const std::string& account, std::int64_t now) const {
    const auto found = accounts_.find(account);
    return found == accounts_.end() ? 0 : std::max<std::int64_t>(0, found->second.next_try - now);
}

PasswordWaits::Wrong PasswordWaits::wrong(const std::string& account, std::int64_t now,
                                          LocalDateTime local_now) {
    Tries& tries = accounts_[account];
    // A new entry has burst_tries 0 and so starts a burst. Only the burst starts over here:
    // tries.wrong goes on counting, so a pause does not shorten the next wait.
    if (tries.burst_tries == 0 || now - tries.last_wrong >= WRONG_PASSWORD_BURST_SECONDS ||
        tries.burst_started.date() != local_now.date()) {
        tries.burst_started = local_now;
        tries.burst_tries = 0;
    }
    // A counter that has reached the longest wait stays there: counting on could only overflow.
    tries.wrong = std::min(tries.wrong + 1, FREE_WRONG_PASSWORDS + 64);
    ++tries.burst_tries;
    tries.last_wrong = now;
    const std::int64_t wait = password_wait_seconds(tries.wrong);
    tries.next_try = now + wait;
    return {wait, tries.burst_started, tries.burst_tries};
}

void UnlockTokens::issue(std::string token, std::string account, std::uint64_t connection,
                         std::int64_t now) {
    tokens_[connection] = Token{std::move(token), std::move(account), now, now};
}

TokenCheck UnlockTokens::use(std::string_view token, const std::string& account,
                             std::uint64_t connection, std::int64_t now) {
    // Every token is compared, each in constant time, so that the time of an answer tells
    // nothing about which token a guess came close to.
    auto found = tokens_.end();
    for (auto it = tokens_.begin(); it != tokens_.end(); ++it) {
        if (platform::constant_time_equal(it->second.text, token)) {
            found = it;
        }
    }
    if (found == tokens_.end()) {
        return TokenCheck::Unknown;
    }
    Token& held = found->second;
    // Age is judged before account and connection, so an old token is dropped whoever presents it.
    // Exactly 600 seconds unused already counts as expired.
    if (now - held.last_used >= TOKEN_IDLE_SECONDS || now - held.issued >= TOKEN_LIFE_SECONDS) {
        tokens_.erase(found);
        return TokenCheck::Expired;
    }
    // A mismatch leaves the token in place and does not renew last_used.
    if (held.account != account) {
        return TokenCheck::OtherAccount;
    }
    if (found->first != connection) {
        return TokenCheck::OtherConnection;
    }
    held.last_used = now;
    return TokenCheck::Valid;
}

bool UnlockTokens::holds(std::uint64_t connection, std::int64_t now) const {
    const auto found = tokens_.find(connection);
    return found != tokens_.end() && now - found->second.issued < TOKEN_LIFE_SECONDS;
}

bool UnlockTokens::unlocked(const std::string& account, std::int64_t now) const {
    return std::any_of(tokens_.begin(), tokens_.end(), [&](const auto& held) {
        const Token& token = held.second;
        return token.account == account && now - token.issued < TOKEN_LIFE_SECONDS &&
               now - token.last_used < TOKEN_IDLE_SECONDS;
    });
}

void UnlockTokens::revoke_account(const std::string& account) {
    std::erase_if(tokens_, [&](const auto& held) { return held.second.account == account; });
}

void UnlockTokens::connection_closed(std::uint64_t connection) {
    tokens_.erase(connection);
}

}  // namespace core
