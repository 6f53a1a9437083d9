#include "core/service/use_count.h"

#include <algorithm>
#include <utility>

#include "core/files/usage.h"

namespace core {

double UseCount::look(const std::string& account, bool in_use, bool counts, std::int64_t now) {
    const auto [found, added] = looked_at_.try_emplace(account, now);
    const std::int64_t since = std::exchange(found->second, now);
    if (added || !in_use || !counts) {
        return 0.0;
    }
    const auto elapsed = static_cast<double>(now - since);
    return elapsed > 0.0 && elapsed <= LONGEST_COUNTED_INTERVAL_SECONDS ? elapsed : 0.0;
}

void UseCount::keep_only(const std::vector<std::string>& accounts) {
    std::erase_if(looked_at_, [&](const auto& entry) {
        return std::find(accounts.begin(), accounts.end(), entry.first) == accounts.end();
    });
}

}  // namespace core
