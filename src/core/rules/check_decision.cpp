#include "core/rules/check_decision.h"

namespace core {

CheckDecision decide_check(const CheckFacts& facts) {
    if (!facts.monitoring) {
        return {};
    }
    // After a custom action no countdown opens until the restriction has cleared once: the
    // program it started stands for the restriction.
    if (facts.waiting_for_clear) {
        return facts.reason.empty() ? CheckDecision{CheckAction::EndCustomWait, {}}
                                    : CheckDecision{};
    }
    if (facts.reason.empty() || facts.grace_active) {
        return {};
    }
    return {CheckAction::OpenCountdown, facts.reason};
}

namespace {

// The budget's end moves while the PC is not in use, so its notices belong to the day; every
// other restriction is known by its moment.
bool same_restriction(const Upcoming& a, const Upcoming& b) {
    if (a.cause != b.cause) {
        return false;
    }
    return a.cause == UpcomingCause::Budget ? a.at.date() == b.at.date() : a.at == b.at;
}

}  // namespace

std::optional<DueNotice> due_notice(const NoticeMemory& memory,
                                    const std::optional<Upcoming>& upcoming, LocalDateTime now) {
    if (!upcoming || upcoming->at <= now) {
        return std::nullopt;
    }
    const double seconds_left = seconds_between(now, upcoming->at);
    int nearest = 0;
    for (const int minutes : NOTICE_MINUTES) {
        if (seconds_left <= minutes * 60.0) {
            nearest = minutes;
        }
    }
    if (nearest == 0) {
        return std::nullopt;
    }
    const bool same = memory.restriction && same_restriction(*memory.restriction, *upcoming);
    if (same && memory.nearest_shown != 0 && memory.nearest_shown <= nearest) {
        return std::nullopt;
    }
    return DueNotice{upcoming_notice_text(*upcoming, minutes_until(now, upcoming->at), now),
                     NoticeMemory{upcoming, nearest}};
}

}  // namespace core
