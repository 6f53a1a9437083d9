// What one check of the monitor decides, as pure functions of its state and the time: whether the
// countdown opens, and which advance notice is due. The check gathers the facts, asks, and then
// carries out the answer, so every branch can be read and tested as a table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/datetime.h"
#include "core/rules/schedule.h"

namespace core {

// ---- The restriction --------------------------------------------------------------------

struct CheckFacts {
    bool monitoring = false;         // a rule is switched on or the budget is on
    std::string_view reason;         // the restriction that applies at `now`; empty for none
    bool waiting_for_clear = false;  // a custom action ran and the restriction has not cleared
    bool grace_active = false;       // the login grace holds a restriction back
};

enum class CheckAction {
    Wait,           // nothing to do until the next check
    EndCustomWait,  // the restriction cleared after a custom action: the next one counts
    OpenCountdown,  // a restriction applies: the countdown opens for `reason`
};

struct CheckDecision {
    CheckAction action = CheckAction::Wait;
    std::string_view reason;
    auto operator<=>(const CheckDecision&) const = default;
};

CheckDecision decide_check(const CheckFacts& facts);

// ---- Advance notices --------------------------------------------------------------------

// Minutes before a restriction at which the child is told, farthest first.
inline constexpr int NOTICE_MINUTES[] = {10, 5, 1};

// Which restriction the notices were about and the nearest threshold already shown for it.
struct NoticeMemory {
    std::optional<Upcoming> restriction;
    int nearest_shown = 0;  // 0: none yet
    auto operator<=>(const NoticeMemory&) const = default;
};

struct DueNotice {
    std::string text;
    NoticeMemory memory;  // what to remember once the notice is shown
};

// The notice due at `now` for the next restriction: only the nearest threshold that has been
// reached and not yet shown for that restriction, so that a clock set forward or a check held up
// never brings a burst of stale ones. Nothing when no restriction is near.
std::optional<DueNotice> due_notice(const NoticeMemory& memory,
                                    const std::optional<Upcoming>& upcoming, LocalDateTime now);

}  // namespace core
