// Timers that fire only when the test says so, in the order they would have fired.
#pragma once

#include <algorithm>
#include <map>

#include "core/base/timers.h"

namespace testing_support {

class ManualTimers final : public core::Timers {
public:
    struct Pending {
        int milliseconds;
        std::function<void()> action;
    };

    core::TimerId arm(int milliseconds, std::function<void()> action) override {
        const core::TimerId id = next_id_++;
        pending_[id] = {milliseconds, std::move(action)};
        return id;
    }
    void cancel(core::TimerId id) override { pending_.erase(id); }

    size_t pending_count() const { return pending_.size(); }
    size_t pending_with_delay(int milliseconds) const {
        return static_cast<size_t>(std::count_if(pending_.begin(), pending_.end(), [&](auto& p) {
            return p.second.milliseconds == milliseconds;
        }));
    }
    bool is_pending(core::TimerId id) const { return pending_.count(id) != 0; }

    // Fires the pending timer with the given delay that was armed first; false when none.
    bool fire(int milliseconds) {
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->second.milliseconds == milliseconds) {
                auto action = std::move(it->second.action);
                pending_.erase(it);
                action();
                return true;
            }
        }
        return false;
    }

private:
    core::TimerId next_id_ = 1;
    std::map<core::TimerId, Pending> pending_;
};

}  // namespace testing_support
