// The service's last resort for a protected session: a restriction applies, nothing the service
// knows of allows the session (a permission it granted, an Ormelin it unlocked), and yet the PC
// stays in use. It judges by effect, not by what Kivo says: the lock by the session's lock state,
// sleep by a suspend its clocks saw, a shutdown by the session's end. A custom program's effect
// cannot be seen, so there a live Kivo's word stands. It also acts when no live Kivo answered
// for a minute while the restriction applies. Then it locks the session, and where the system's
// lock only asks a screen locker that may not be there (Linux), ends the session when nothing
// locked it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// How long past its countdown the chosen action has to show its effect, and how long a
// restricted session may be without a live Kivo.
inline constexpr std::int64_t LAST_RESORT_AFTER_SECONDS = 60;
// How long a lock has to show before the session is ended instead.
inline constexpr std::int64_t LAST_RESORT_LOCK_WAIT_SECONDS = 10;

// What the service sees of one protected session at a look.
struct LastResortFacts {
    // A restriction applies, and no permission the service granted allows the time.
    bool restricted = false;
    std::string action;                  // the lock action's type: lock, sleep, shutdown, custom
    std::int64_t countdown_seconds = 0;  // Kivo's countdown before the action
    // The log-in grace in use (0 when it is off), and how long ago the session began where the
    // system tells it: Kivo holds back a restriction found at the log-in, and again after each
    // log-in that follows a lock, for that long.
    std::int64_t grace_seconds = 0;
    std::optional<std::int64_t> session_age;
    // An Ormelin that the service unlocked with the parent's password is open for the account:
    // Kivo's pause for the settings is allowed from then on, and for as long again after it.
    bool unlocked = false;
    // Since when the session has had no live Kivo (monotonic seconds); nothing while it has one.
    std::optional<std::int64_t> unwatched_since;
    bool locked = false;     // the session's lock state
    bool suspended = false;  // the clocks saw a suspend since the last look
};

enum class LastResortStep { Nothing, Lock, End };

class LastResort {
public:
    // `end_when_lock_fails`: whether a session still unlocked after the service's lock is ended
    // (Linux, where the lock only asks a screen locker that may not be there). Where the lock is
    // the system's own (Windows, back to the sign-in screen), it is only asked again.
    explicit LastResort(bool end_when_lock_fails) : end_when_lock_fails_(end_when_lock_fails) {}

    // The step for `session` at this look; `now` in monotonic seconds.
    LastResortStep look(const std::string& session, const LastResortFacts& facts, std::int64_t now);
    // Forgets the sessions that are gone.
    void keep_only(const std::vector<std::string>& sessions);

private:
    struct Restricted {
        std::int64_t since = 0;
        // When Kivo's countdown may begin at the latest: the restriction's start, or the end of
        // the log-in grace that holds it back.
        std::int64_t countdown_from = 0;
        bool suspend_seen = false;
        bool was_locked = false;
        std::optional<std::int64_t> locked_at;  // when the service asked for the lock
    };
    bool end_when_lock_fails_;
    std::map<std::string, Restricted> sessions_;
    std::map<std::string, std::int64_t> unlocked_at_;  // the last look that saw Ormelin unlocked
};

}  // namespace core
