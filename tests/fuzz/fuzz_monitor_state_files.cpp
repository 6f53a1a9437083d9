// Feeds arbitrary bytes to the readers of the monitor's two state files, the usage file and the
// temporary-permission file. Beyond "no crash" it checks what must hold for any input: what was
// read is written and read back unchanged, pruning keeps only the last week and the future, a
// booked interval never lowers a count, and a permission survives its own file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/files/admin_override.h"
#include "core/base/datetime.h"
#include "core/files/usage.h"
#include "fuzz_require.h"

namespace {

void check_usage(std::string_view text) {
    core::UsageState state = core::read_usage_state(text);
    require(state.dates.is_object(), "the dates are not an object");
    const std::string written = core::usage_state_text(state);
    require(core::read_usage_state(written).dates == state.dates,
            "the usage file does not read back as written");
    require(written.find('\n') == std::string::npos || written.find("\r\n") != std::string::npos,
            "a line does not end in CR LF");

    const core::LocalDateTime now = core::LocalDateTime::from_parts(2027, 1, 8, 21, 30);
    core::cleanup_usage(state, now.date());
    for (const auto& [date, seconds] : state.dates.items()) {
        require(date >= std::string("2027-01-01"), "a date older than a week was kept");
    }
    const long long before = core::used_seconds(state, now.date_text());
    require(before >= 0, "a count below zero");
    core::book_seconds(state, now.date_text(), 59.9);
    require(core::used_seconds(state, now.date_text()) >= before, "booking lowered the count");
}

void check_admin_override(std::string_view text) {
    const auto permission = core::read_admin_override(text);
    if (!permission) {
        return;
    }
    const std::string written = core::admin_override_text(permission->until, permission->mode);
    const auto again = core::read_admin_override(written);
    require(again.has_value(), "a written permission cannot be read");
    require(again->mode == permission->mode, "the mode changed on its way through the file");
    require(again->until.iso_seconds() == permission->until.iso_seconds(),
            "the end changed on its way through the file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_usage(text);
    check_admin_override(text);
    return 0;
}
