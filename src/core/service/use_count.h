// The service's own count of a protected account's use of the PC, by its own clock: the time
// one of the account's sessions was active and unlocked, outside the rule windows, with the budget
// on. Kivo counts the same on its side, but a Kivo that was tampered with may report less than
// the PC was used; the service's decisions rest on this count, and Kivo's reports are only shown.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The service's count in the account's folder of the store, in the usage file's format.
inline constexpr std::string_view SERVICE_USAGE_FILE = "service_usage.json";

class UseCount {
public:
    // The seconds to book for `account` at this look (`now` in monotonic seconds): those since
    // its last look, when one of its sessions is in use now and the time counts towards the
    // budget. An interval longer than Kivo would count (the service stalled) counts nothing.
    double look(const std::string& account, bool in_use, bool counts, std::int64_t now);
    // Forgets the accounts that have no session any more.
    void keep_only(const std::vector<std::string>& accounts);

private:
    std::map<std::string, std::int64_t> looked_at_;
};

}  // namespace core
