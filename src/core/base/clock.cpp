#include "core/base/clock.h"

#include <ctime>

namespace core {

LocalDateTime SystemClock::now() const {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    const auto whole = duration_cast<seconds>(since_epoch);
    auto fraction = duration_cast<microseconds>(since_epoch - whole);
    std::time_t t = static_cast<std::time_t>(whole.count());
    if (fraction.count() < 0) {
        --t;
        fraction += seconds(1);
    }
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return LocalDateTime::from_parts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                     local.tm_hour, local.tm_min, local.tm_sec,
                                     static_cast<int>(fraction.count()));
}

}  // namespace core
