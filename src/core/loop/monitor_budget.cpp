// The available-time budget: counting used time and the day's limit.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/base/file_io.h"
#include "core/files/data_folder.h"
#include "core/loop/monitor_loop.h"
#include "core/rules/day_keys.h"
#include "core/rules/restriction.h"

namespace core {

std::optional<platform::Path> MonitorLoop::_available_time_usage_file_path() {
    return get_config_path(services_.platform, Program::Monitor, AVAILABLE_TIME_USAGE_FILE);
}

namespace {

// read_whole_file takes a file that cannot even be looked at (a loop of links, a folder on the way
// that may not be searched) for a missing one. For the usage file that difference matters: a
// missing file starts the count afresh, an unreadable one must not.
ReadStatus read_usage_bytes(const platform::Path& path, std::string& content, std::string& error) {
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(path, code);
    if (code && !std::filesystem::status_known(status)) {
        error = platform::path_to_utf8(path) + ": " + code.message();
        return ReadStatus::Failed;
    }
    return read_whole_file(path, content, error);
}

// Adds counts to a state, date by date.
void book_usage(UsageState& state, const UsageState& counts) {
    for (const auto& item : counts.dates.items()) {
        book_seconds(state, item.key(), static_cast<double>(used_seconds(counts, item.key())));
    }
}

}  // namespace

// The file is the count, as long as it can be read. When it cannot, the monitor goes on from what
// it last read or wrote in this run, and keeps what it counts from then on apart until a write
// gets it into a file: a file that turns readable again (a sharing lock let go) gets it added,
// and a missing file (moved aside, or gone) does not start the count afresh while it is owed.
UsageState MonitorLoop::_read_available_time_usage_state() {
    if (kept()) {
        // The service's count and this run's, whichever is further, date by date: a run that
        // counted while the service was away goes on from its own count.
        const UsageState& held = services_.keeper->usage();
        for (const auto& item : held.dates.items()) {
            const long long seconds = used_seconds(held, item.key());
            if (seconds > used_seconds(usage_memory_, item.key())) {
                usage_memory_.dates[item.key()] = seconds;
            }
        }
        return usage_memory_;
    }
    std::string error;
    std::string content;
    const auto path =
        get_config_path(services_.platform, Program::Monitor, AVAILABLE_TIME_USAGE_FILE, &error);
    switch (path ? read_usage_bytes(*path, content, error) : ReadStatus::Failed) {
        case ReadStatus::Failed:
            usage_failure(UsageReadFailed, "Failed to read available-time usage state: " + error +
                                               " (counting goes on from memory)");
            usage_file_unreadable_ = true;
            return usage_memory_;
        case ReadStatus::Missing:
            usage_failures_said_ &= ~UsageReadFailed;
            usage_file_unreadable_ = false;
            if (usage_unwritten_.dates.empty()) {
                usage_memory_ = UsageState{};
            }
            return usage_memory_;
        case ReadStatus::Ok:
            break;
    }
    usage_failures_said_ &= ~UsageReadFailed;
    usage_file_unreadable_ = false;
    UsageState state = read_usage_state(content);
    book_usage(state, usage_unwritten_);
    usage_memory_ = state;
    return state;
}

void MonitorLoop::_write_available_time_usage_state(const UsageState& state) {
    usage_memory_ = state;
    if (kept()) {
        services_.keeper->report(state, nullptr, state_.is_countdown_active,
                                 desktop_seen_ == platform::DesktopState::Locked);
        return;
    }
    std::string error;
    const auto path =
        get_config_path(services_.platform, Program::Monitor, AVAILABLE_TIME_USAGE_FILE, &error);
    if (!path) {
        usage_failure(UsageSaveFailed, "Failed to save available-time usage state: " + error);
        return;
    }
    // Nothing is destroyed unseen: a file that could not be read goes aside, whole, before a new
    // one takes its place; if it cannot be moved, it stays and the count stays in memory.
    if (usage_file_unreadable_) {
        if (!move_unreadable_file_aside(*path, "available-time usage", error)) {
            usage_failure(UsageSaveFailed,
                          "Failed to save available-time usage state: the unreadable file could "
                          "not be moved aside: " +
                              error);
            return;
        }
        usage_file_unreadable_ = false;
    }
    // The target is only ever replaced whole, so a failed write leaves the old counts readable.
    if (!services_.platform.write_file_atomically(*path, usage_state_text(state), &error)) {
        usage_failure(UsageSaveFailed, "Failed to save available-time usage state: " + error);
        return;
    }
    usage_failures_said_ &= ~UsageSaveFailed;
    usage_unwritten_ = UsageState{};
}

bool MonitorLoop::move_unreadable_file_aside(const platform::Path& path, std::string_view what,
                                             std::string& error, platform::Path* moved_to) {
    std::error_code code;
    if (std::filesystem::symlink_status(path, code).type() ==
        std::filesystem::file_type::not_found) {
        return true;  // gone meanwhile: nothing to keep
    }
    // "<file>.unreadable-2027-01-08T213005", without colons, which Windows refuses in names.
    std::string stamp = services_.clock.now().iso_seconds();
    std::erase(stamp, ':');
    const platform::Path base =
        platform::path_from_utf8(platform::path_to_utf8(path) + ".unreadable-" + stamp);
    platform::Path aside = base;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, code)); ++n) {
        aside = platform::path_from_utf8(platform::path_to_utf8(base) + "-" + std::to_string(n));
    }
    std::filesystem::rename(path, aside, code);
    if (code) {
        error = platform::path_to_utf8(path) + ": " + code.message();
        return false;
    }
    diagnostic("Moved the unreadable " + std::string(what) +
               " file aside: " + platform::path_to_utf8(aside));
    if (moved_to != nullptr) {
        *moved_to = aside;
    }
    return true;
}

void MonitorLoop::usage_failure(UsageFailure kind, const std::string& line) {
    // Said once when it begins, not at every check while it lasts.
    if ((usage_failures_said_ & kind) == 0) {
        usage_failures_said_ |= kind;
        diagnostic(line);
    }
}

void MonitorLoop::_cleanup_available_time_usage(UsageState& state, LocalDateTime now) const {
    cleanup_usage(state, now.date());
}

bool MonitorLoop::_is_available_time_enabled() const {
    return state_.settings.available_time_enabled;
}

std::string_view MonitorLoop::_get_available_time_day_key(std::optional<Date> date) const {
    return day_key(date.value_or(services_.clock.now().date()), state_.holidays);
}

long long MonitorLoop::_get_available_time_limit_minutes(LocalDateTime now) const {
    return budget_limit_minutes(state_.settings.available_time_minutes_by_day, now.date(),
                                state_.holidays);
}

void MonitorLoop::_track_available_time_usage(LocalDateTime now) {
    // 1. The base moves whatever follows, so an interval is never counted twice.
    const double elapsed = seconds_between(state_.available_time_last_tick, now);
    state_.available_time_last_tick = now;

    // 2. A clock set back, a stalled program or a PC that slept counts nothing; nor does the
    // time the countdown window was up.
    if (elapsed <= 0.0 || elapsed > LONGEST_COUNTED_INTERVAL_SECONDS ||
        state_.is_countdown_active) {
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
    if (schedule_.rule_in_force(now, state_.holidays)) {
        return;
    }
    // 6. The whole interval goes to the date of its end, also across midnight.
    _book_available_time(now, elapsed);
}

void MonitorLoop::_book_available_time(LocalDateTime now, double seconds) {
    UsageState state = _read_available_time_usage_state();
    _cleanup_available_time_usage(state, now);
    book_seconds(state, now.date_text(), seconds);
    if (usage_file_unreadable_ || !usage_unwritten_.dates.empty()) {
        // No file holds this interval until a write succeeds.
        book_seconds(usage_unwritten_, now.date_text(), seconds);
        _cleanup_available_time_usage(usage_unwritten_, now);
    }
    _write_available_time_usage_state(state);
}

void MonitorLoop::_count_frozen_time(LocalDateTime now, double seconds) {
    if (!_is_available_time_enabled()) {
        return;
    }
    // Only the time outside the rules uses up the budget, as in every other interval: the frozen
    // time is walked back from now a minute at a time.
    double counted = 0.0;
    for (double back = 0.0; back < seconds; back += 60.0) {
        const double step = std::min(60.0, seconds - back);
        if (!schedule_.rule_in_force(now.plus_seconds(-back - step / 2), state_.holidays)) {
            counted += step;
        }
    }
    if (counted > 0.0) {
        _book_available_time(now, counted);
    }
}

bool MonitorLoop::_is_available_time_limit_reached(LocalDateTime now) {
    if (!_is_available_time_enabled()) {
        return false;
    }
    if (schedule_.rule_in_force(now, state_.holidays)) {
        return false;
    }
    const UsageState state = _read_available_time_usage_state();
    const long long used = used_seconds(state, now.date_text());
    return used >= _get_available_time_limit_minutes(now) * 60;
}

}  // namespace core
