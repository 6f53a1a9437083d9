// The available-time budget: counting used time and the day's limit.
#include "core/conversions.h"
#include "core/data_folder.h"
#include "core/day_keys.h"
#include "core/file_io.h"
#include "core/restriction.h"
#include "core/settings.h"
#include "monitor/kivo_app.h"

namespace monitor {

using core::LocalDateTime;

std::optional<platform::Path> KivoApp::_available_time_usage_file_path() {
    return core::get_config_path(services_.platform, core::Program::Monitor,
                                 core::AVAILABLE_TIME_USAGE_FILE);
}

std::optional<core::UsageState> KivoApp::read_usage_file(std::string& error) {
    const auto path = _available_time_usage_file_path();
    if (!path) {
        return core::UsageState{};
    }
    std::string content;
    switch (core::read_whole_file(*path, content, error)) {
        case core::ReadStatus::Missing:
            return core::UsageState{};
        case core::ReadStatus::Failed:
            return std::nullopt;
        case core::ReadStatus::Ok:
            break;
    }
    return core::read_usage_state(content);
}

core::UsageState KivoApp::_read_available_time_usage_state() {
    std::string error;
    return read_usage_file(error).value_or(core::UsageState{});
}

void KivoApp::_write_available_time_usage_state(const core::UsageState& state) {
    std::string error;
    const auto path = core::get_config_path(services_.platform, core::Program::Monitor,
                                            core::AVAILABLE_TIME_USAGE_FILE, &error);
    // The target is only ever replaced whole, so a failed write leaves the old counts readable.
    if (!path ||
        !services_.platform.write_file_atomically(*path, core::usage_state_text(state), &error)) {
        diagnostic("Failed to save available-time usage state: " + error);
    }
}

void KivoApp::_cleanup_available_time_usage(core::UsageState& state, LocalDateTime now) const {
    core::cleanup_usage(state, now.date());
}

bool KivoApp::_is_available_time_enabled() const {
    return settings.available_time_enabled;
}

std::string_view KivoApp::_get_available_time_day_key(std::optional<core::Date> date) const {
    return core::day_key(date.value_or(services_.clock.now().date()), holidays);
}

long long KivoApp::_get_available_time_limit_minutes(LocalDateTime now) const {
    const auto index = core::day_key_index(_get_available_time_day_key(now.date()));
    if (!index) {
        return core::DEFAULT_AVAILABLE_TIME_MINUTES;
    }
    return core::clamp_number(settings.available_time_minutes_by_day[*index],
                              core::MIN_AVAILABLE_TIME_MINUTES, core::MAX_AVAILABLE_TIME_MINUTES);
}

void KivoApp::_track_available_time_usage(LocalDateTime now) {
    // 1. The base moves whatever follows, so an interval is never counted twice.
    const double elapsed = core::seconds_between(available_time_last_tick, now);
    available_time_last_tick = now;

    // 2. A clock set back, a stalled program or a PC that slept counts nothing; nor does the
    // time the countdown window was up.
    if (elapsed <= 0.0 || elapsed > core::LONGEST_COUNTED_INTERVAL_SECONDS || is_countdown_active) {
        return;
    }
    // 3.
    if (!_is_available_time_enabled()) {
        return;
    }
    // 4. Only an unlocked desktop is in use; a probe that cannot tell counts nothing.
    if (_is_workstation_locked() != platform::DesktopState::Unlocked) {
        return;
    }
    // 5. Time inside a rule window never uses up the budget.
    if (!core::get_matching_rule_contexts(active_rules_data, now, holidays).empty()) {
        return;
    }
    // 6. The whole interval goes to the date of its end, also across midnight.
    // A file that is there but cannot be read just now is left alone: writing this interval
    // over it would throw away the counts of the whole week.
    std::string error;
    std::optional<core::UsageState> stored = read_usage_file(error);
    if (!stored) {
        diagnostic("Failed to read available-time usage state: " + error);
        return;
    }
    core::UsageState& state = *stored;
    _cleanup_available_time_usage(state, now);
    core::book_seconds(state, now.date_text(), elapsed);
    _write_available_time_usage_state(state);
}

bool KivoApp::_is_available_time_limit_reached(LocalDateTime now) {
    if (!_is_available_time_enabled()) {
        return false;
    }
    if (!core::get_matching_rule_contexts(active_rules_data, now, holidays).empty()) {
        return false;
    }
    const core::UsageState state = _read_available_time_usage_state();
    const long long used = core::used_seconds(state, now.date_text());
    return used >= _get_available_time_limit_minutes(now) * 60;
}

}  // namespace monitor
