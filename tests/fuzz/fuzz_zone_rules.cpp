// Feeds arbitrary bytes to the zone rules' readers, as a TZif file and as a POSIX TZ string.
// Beyond "no crash" it checks what must hold for any rules accepted: every offset is one a zone
// can have, and a TZ string's rule repeats every 400 years, as the calendar does.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/zone_rules.h"
#include "fuzz_require.h"

namespace {

constexpr std::int64_t kMoments[] = {
    std::numeric_limits<std::int64_t>::min(),
    -2587712400,  // 1887
    0,
    1711846800,  // 2024-03-31 01:00 UTC, when Europe's summer time starts
    1798761600,  // 2027
    4102444800,  // 2100
    std::numeric_limits<std::int64_t>::max(),
};

std::chrono::sys_seconds at(std::int64_t seconds) {
    return std::chrono::sys_seconds(std::chrono::seconds(seconds));
}

void require_real_offsets(const platform::ZoneRules& rules, std::int64_t extra) {
    for (const std::int64_t moment : kMoments) {
        const std::int64_t offset = rules.offset_at(at(moment)).count();
        require(offset >= -89999 && offset <= 93599, "an offset no zone can have");
    }
    const std::int64_t offset = rules.offset_at(at(extra)).count();
    require(offset >= -89999 && offset <= 93599, "an offset no zone can have");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // A moment of the input's own, from its first bytes.
    std::int64_t extra = 0;
    for (std::size_t i = 0; i < size && i < 8; ++i) {
        extra = static_cast<std::int64_t>((static_cast<std::uint64_t>(extra) << 8) | data[i]);
    }

    std::string error;
    if (const auto rules = platform::ZoneRules::from_tzif(input, error)) {
        require_real_offsets(*rules, extra);
    } else {
        require(!error.empty(), "a zone file was refused without a reason");
    }

    error.clear();
    if (const auto rules = platform::ZoneRules::from_posix(input, error)) {
        require_real_offsets(*rules, extra);
        const std::chrono::seconds cycle(146097LL * 86400);
        for (const std::int64_t moment : {std::int64_t{1711846799}, std::int64_t{1711846800},
                                          std::int64_t{1730000000}, extra / 4}) {
            require(rules->offset_at(at(moment)) == rules->offset_at(at(moment) + cycle) &&
                        rules->offset_at(at(moment)) == rules->offset_at(at(moment) - 3 * cycle),
                    "a TZ string's rule does not repeat every 400 years");
        }
    } else {
        require(!error.empty(), "a TZ string was refused without a reason");
    }
    return 0;
}
