#include "core/service/last_resort.h"

#include <algorithm>

#include "core/loop/monitor_loop.h"

namespace core {

LastResortStep LastResort::look(const std::string& session, const LastResortFacts& facts,
                                std::int64_t now) {
    if (facts.unlocked) {
        unlocked_at_[session] = now;
    }
    // The pause Kivo makes for the settings is allowed only where the parent's password opened
    // them, and lasts as long after the settings closed: a restriction that still applies then
    // starts afresh, with its countdown.
    const auto unlocked = unlocked_at_.find(session);
    const bool paused = unlocked != unlocked_at_.end() &&
                        now - unlocked->second < UNLOCK_SETTINGS_GRACE_MINUTES * 60;
    if (!facts.restricted || paused) {
        sessions_.erase(session);
        return LastResortStep::Nothing;
    }
    auto [found, added] = sessions_.try_emplace(session, Restricted{now, now, false, false, std::nullopt});
    Restricted& restricted = found->second;
    if (added) {
        // A session that began less than the grace ago is held back until the grace ends; one
        // whose start the system does not tell gets the grace from now.
        const std::int64_t began = facts.session_age ? now - *facts.session_age : now;
        restricted.countdown_from = std::max(now, began + facts.grace_seconds);
    }
    restricted.suspend_seen = restricted.suspend_seen || facts.suspended;

    if (facts.locked) {
        // Locked, by Kivo or by the service: what is asked again is only a lock undone.
        restricted.locked_at.reset();
        restricted.was_locked = true;
        return LastResortStep::Nothing;
    }
    if (restricted.was_locked) {
        // Logged in again: Kivo gives the grace and its countdown afresh, and so does the service.
        restricted.was_locked = false;
        restricted.since = now;
        restricted.countdown_from = now + facts.grace_seconds;
    }
    // The chosen action's effect. A shutdown that took ends the session, and with it this look.
    const bool shown = facts.action == "custom" || (facts.action == "sleep" && restricted.suspend_seen);
    const bool overdue = !shown && now - restricted.countdown_from >=
                                       facts.countdown_seconds + LAST_RESORT_AFTER_SECONDS;
    const bool unanswered =
        facts.unwatched_since && now - std::max(*facts.unwatched_since, restricted.since) >=
                                     LAST_RESORT_AFTER_SECONDS;
    if (!overdue && !unanswered) {
        return LastResortStep::Nothing;
    }
    if (!restricted.locked_at) {
        restricted.locked_at = now;
        return LastResortStep::Lock;
    }
    if (!end_when_lock_fails_) {
        // The system's own lock: asked again at the next look, as a lock that was undone.
        restricted.locked_at.reset();
        return LastResortStep::Nothing;
    }
    if (now - *restricted.locked_at >= LAST_RESORT_LOCK_WAIT_SECONDS) {
        restricted.locked_at.reset();
        return LastResortStep::End;
    }
    return LastResortStep::Nothing;
}

void LastResort::keep_only(const std::vector<std::string>& sessions) {
    const auto gone = [&](const auto& entry) {
        return std::find(sessions.begin(), sessions.end(), entry.first) == sessions.end();
    };
    std::erase_if(sessions_, gone);
    std::erase_if(unlocked_at_, gone);
}

}  // namespace core
