// Feeds arbitrary bytes to the reader of the monitor's history. Beyond "no crash" it checks what
// must hold for any input: a text is either a history or damaged, never half of each; what was
// read is written and read back unchanged; pruning keeps the bounds (the retention unless a clock
// far ahead holds it); and a gap found at a start never ends before it begins.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "core/base/datetime.h"
#include "core/files/history.h"
#include "fuzz_require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    core::HistoryReading read = core::read_history(text, std::chrono::hours(9));
    if (!read.problem.empty()) {
        require(read.history == core::History{}, "a damaged file gave part of a history");
        return 0;
    }
    const std::string written = core::history_text(read.history);
    const core::HistoryReading again = core::read_history(written, std::chrono::hours(9));
    require(again.problem.empty(), "a written history is damaged");
    require(again.history == read.history, "the history changed on its way through the file");

    const core::LocalDateTime now = core::LocalDateTime::from_parts(2027, 1, 8, 21, 30);
    core::prune_history(read.history, now.date());
    require(read.history.days.size() <= core::HISTORY_MAX_DAYS, "too many days were kept");
    for (const auto& [date, day] : read.history.days) {
        // Only a date far beyond every day in the file holds the old days back.
        require(read.history.pruning_held || date >= std::string("2026-12-05"),
                "a day older than the retention was kept");
        require(day.used_seconds >= 0, "a count below zero");
        require(day.used_seconds <= core::HISTORY_DAY_SECONDS, "a day longer than a day");
        require(day.events.size() <=
                    core::HISTORY_MAX_EVENTS_PER_DAY + std::size(core::HISTORY_WARNING_KINDS),
                "too many events");
    }
    const core::Heartbeat start{core::utc_of(now, std::chrono::hours(9)), "boot", "session", false,
                                1000};
    if (const auto gap =
            core::gap_at_start(read.history.heartbeat, start, now, std::chrono::hours(9))) {
        require(gap->until && gap->at <= *gap->until, "a gap that ends before it begins");
    }
    return 0;
}
