// What stands between a caller and a protected account's settings: the wait after wrong
// passwords, and the token a right one gives. Both live in the service's memory only and read
// time from the caller: seconds of a monotonic clock, which nobody can set, so that moving the
// PC's clock neither shortens a wait nor stretches a token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/datetime.h"

namespace core {

// Wrong passwords an account may give without waiting; after them the next try waits
// FIRST_PASSWORD_WAIT_SECONDS, twice that after one more wrong try, and so on up to the longest.
inline constexpr int FREE_WRONG_PASSWORDS = 5;
inline constexpr std::int64_t FIRST_PASSWORD_WAIT_SECONDS = 30;
inline constexpr std::int64_t LONGEST_PASSWORD_WAIT_SECONDS = 15 * 60;
// Wrong tries come in bursts, and the parent reads one line per burst. A wrong try this long
// after the one before (or on another day) starts a new burst.
inline constexpr std::int64_t WRONG_PASSWORD_BURST_SECONDS = 60 * 60;

// The wait before the next try after `wrong_tries` wrong ones in a row.
std::int64_t password_wait_seconds(int wrong_tries);

// The wrong tries of each protected account since its last right password.
class PasswordWaits {
public:
    // What a wrong try leaves: the wait before the next, and the burst it belongs to, which the
    // account's history records once (at its first try) with its count brought up to date.
    struct Wrong {
        std::int64_t wait_seconds = 0;
        LocalDateTime burst_started;
        long long burst_tries = 0;
    };

    // How long `account` must still wait before a password is even looked at; 0 when it may
    // try now.
    std::int64_t seconds_left(const std::string& account, std::int64_t now) const;
    Wrong wrong(const std::string& account, std::int64_t now, LocalDateTime local_now);
    // A right password: the account starts afresh.
    void right(const std::string& account) { accounts_.erase(account); }
    void forget(const std::string& account) { accounts_.erase(account); }

private:
    struct Tries {
        int wrong = 0;
        std::int64_t next_try = 0;
        std::int64_t last_wrong = 0;
        LocalDateTime burst_started;
        long long burst_tries = 0;
    };
    std::map<std::string, Tries> accounts_;
};

// A token lasts this long unused, and this long in all.
inline constexpr std::int64_t TOKEN_IDLE_SECONDS = 10 * 60;
inline constexpr std::int64_t TOKEN_LIFE_SECONDS = 60 * 60;
inline constexpr std::size_t UNLOCK_TOKEN_BYTES = 32;

enum class TokenCheck {
    Valid,
    Unknown,          // never given, revoked, or its connection closed
    Expired,          // unused too long, or too old
    OtherAccount,     // given for another account
    OtherConnection,  // given on another connection
};

// The tokens given by unlock. A token is good only for the account it was given for, on the
// connection that asked for it: one read off a screen or a file on another connection is worth
// nothing. Each connection holds at most one, so there are never more than connections.
class UnlockTokens {
public:
    // Keeps `token` (its text) for `account` on `connection`, in place of what the connection
    // held before.
    void issue(std::string token, std::string account, std::uint64_t connection, std::int64_t now);
    // Whether the token may act for `account` on `connection` now; a valid one is used now, and
    // its time unused starts again. An expired one is dropped.
    TokenCheck use(std::string_view token, const std::string& account, std::uint64_t connection,
                   std::int64_t now);
    // A password changed or the account unprotected: every token of the account ends.
    void revoke_account(const std::string& account);
    void connection_closed(std::uint64_t connection);
    // Whether `connection` holds a token whose hour has not passed by `now`, used lately or not:
    // its connection stays open, so that a token unused too long is told as expired.
    bool holds(std::uint64_t connection, std::int64_t now) const;
    // Whether `account` holds a token still good at `now`: an Ormelin that the password unlocked.
    bool unlocked(const std::string& account, std::int64_t now) const;
    std::size_t size() const { return tokens_.size(); }

private:
    struct Token {
        std::string text;
        std::string account;
        std::int64_t issued = 0;
        std::int64_t last_used = 0;
    };
    std::map<std::uint64_t, Token> tokens_;  // by connection
};

}  // namespace core
