#include "core/base/unix_clock.h"

#include <chrono>

namespace core {

double SystemUnixClock::unix_seconds() const {
    // The system clock counts from the Unix epoch (guaranteed since C++20).
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since_epoch).count();
}

}  // namespace core
