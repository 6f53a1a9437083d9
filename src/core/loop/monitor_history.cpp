// The history for the parent: the time in use, what the monitor did, and the times it was not
// running although the log-in session went on.
#include "core/base/file_io.h"
#include "core/files/data_folder.h"
#include "core/files/history.h"
#include "core/files/password.h"
#include "core/files/run_notes.h"
#include "core/loop/monitor_loop.h"

namespace core {
namespace {

// The heartbeat and the time in use are written at most this often; events at once.
constexpr double HISTORY_SAMPLE_SECONDS = 60.0;
// A sample longer after the last than this counts nothing: the PC slept or the loop was held,
// and nobody can tell how much of it was use.
constexpr double LONGEST_SAMPLED_SECONDS = 90.0;
// The monitor looks at the clocks every few seconds (each check, each second of a countdown).
// Awake time this long without a look means it was stopped (SIGSTOP, a debugger).
constexpr double FROZEN_AFTER_SECONDS = 60.0;

}  // namespace

Heartbeat MonitorLoop::_heartbeat(const ClockReading& reading, bool ending) const {
    return {std::chrono::floor<std::chrono::seconds>(reading.utc),
            services_.session.boot_identity(), services_.session.login_session_identity(), ending,
            std::chrono::floor<std::chrono::seconds>(reading.since_boot).count()};
}

void MonitorLoop::_start_history(LocalDateTime now) {
    const ClockReading reading = services_.clock.read();
    if (kept()) {
        // The service keeps the record, out of the child's reach: what this run notes goes to it
        // with every report, and the time without a Kivo is the service's to see.
        clock_seen_ = reading;
        history_sampled_at_ = now;
        _write_history(now);
        return;
    }
    const auto path = get_config_path(services_.platform, Program::Monitor, HISTORY_FILE);
    HistoryReading read = load_history(path, reading.offset);
    if (read.problem.empty()) {
        history_ = std::move(read.history);
    } else {
        diagnostic("The history cannot be read: " + read.problem);
        history_file_unreadable_ = true;
    }
    const Heartbeat now_beat = _heartbeat(reading, false);
    std::optional<Heartbeat> last_beat = history_.heartbeat;

    // A note kept outside the history says whether Kivo ran earlier in this session: then a
    // history that is gone, or that claims an end the note does not confirm, was tampered with.
    const std::vector<MonitorRunNote> notes = _notes_of_this_session(now_beat);
    if (const auto tampering =
            history_tampering(notes, last_beat, now_beat, read.problem.empty())) {
        diagnostic(*tampering == HISTORY_DELETED ? "The history was deleted while Kivo was ended."
                                                 : "The history's last end was made up.");
        add_history_event(history_, {now, std::string(*tampering), {}, {}, std::nullopt});
        if (last_beat) {
            last_beat->ended = false;  // the end it claims never was: the time since is a gap
        }
    }
    if (const auto moved = clock_moved_since(last_beat, now_beat)) {
        _record_clock_move(*moved, reading);
    }
    // The last run ended without a word in this boot and this log-in: the time since its last
    // heartbeat went unwatched.
    if (auto gap = gap_at_start(last_beat, now_beat, now, reading.offset)) {
        diagnostic("Monitoring was not running from " + gap->at.iso_seconds() + " to " +
                   gap->until->iso_seconds());
        add_history_event(history_, std::move(*gap));
    }
    clock_seen_ = reading;
    history_sampled_at_ = now;
    _look_at_password(now);
    _write_history(now);
    _note_run(now_beat);
}

std::vector<MonitorRunNote> MonitorLoop::_notes_of_this_session(const Heartbeat& now_beat) {
    const auto started = services_.session.login_session_started();
    std::vector<MonitorRunNote> notes =
        services_.session.monitor_runs_since(started.value_or(UtcSeconds{}));
    if (const auto path = get_config_path(services_.platform, Program::Monitor, RUN_NOTES_FILE)) {
        std::string content;
        std::string error;
        if (read_whole_file(*path, content, error) == ReadStatus::Ok) {
            own_run_notes_ = read_run_notes(content);
            notes.insert(notes.end(), own_run_notes_.begin(), own_run_notes_.end());
        }
    }
    return notes_of_session(std::move(notes), now_beat, started);
}

void MonitorLoop::_note_run(const Heartbeat& beat) {
    const MonitorRunNote note{beat.at, beat.boot, beat.session, beat.ended};
    if (kept() || beat.boot.empty() || beat.session.empty()) {
        return;  // a note that names no session can prove nothing
    }
    services_.session.record_monitor_run(note);
    own_run_notes_.push_back(note);
    std::string error;
    const auto path = get_config_path(services_.platform, Program::Monitor, RUN_NOTES_FILE, &error);
    if (!path ||
        !services_.platform.write_file_atomically(*path, run_notes_text(own_run_notes_), &error)) {
        diagnostic("Failed to note this run: " + error);
    }
}

bool MonitorLoop::_record_clock_move(std::chrono::seconds moved, const ClockReading& reading) {
    std::optional<HistoryEvent> event = clock_moved_event(moved, reading);
    if (!event) {
        return false;
    }
    diagnostic("The clock was set " + event->detail + " by " + std::to_string(std::abs(moved.count())) +
               " seconds.");
    add_history_event(history_, std::move(*event));
    return true;
}

bool MonitorLoop::_watch_clocks() {
    const ClockReading reading = services_.clock.read();
    bool told = false;
    if (clock_seen_) {
        const ClockReading& seen = *clock_seen_;
        // On a protected account the service watches the clocks by its own.
        for (HistoryEvent& event : kept() ? std::vector<HistoryEvent>{}
                                          : clock_events_between(seen, reading)) {
            diagnostic(event.kind == HISTORY_ZONE_CHANGED
                           ? "The time zone was changed: " + event.detail + " to " +
                                 event.outcome + "."
                           : "The clock was set " + event.detail + ".");
            add_history_event(history_, std::move(event));
            told = true;
        }
        // The clock that stops while the PC sleeps went on: the PC was awake and Kivo was held.
        const double awake =
            std::chrono::duration<double>(reading.monotonic - seen.monotonic).count();
        if (awake > FROZEN_AFTER_SECONDS) {
            _after_freeze(seen, reading, awake);
            told = true;
        }
    }
    clock_seen_ = reading;
    return told;
}

void MonitorLoop::_after_freeze(const ClockReading& seen, const ClockReading& reading,
                                double awake) {
    const LocalDateTime from = seen.local();
    const double passed =
        std::chrono::duration<double>(reading.since_boot - seen.since_boot).count();
    diagnostic("Kivo was held for " + seconds_text(awake) + " seconds.");
    if (!kept()) {
        // On a protected account the service measures the time without a live Kivo itself.
        add_history_event(history_, {from,
                                     std::string(HISTORY_GAP),
                                     std::string(HISTORY_GAP_FROZEN),
                                     {},
                                     from.plus_seconds(passed)});
    }
    // A freeze is no suspend: where the session was in use at both ends, the time was used.
    const platform::DesktopState before = desktop_seen_;
    const LocalDateTime now = reading.local();
    if (before == platform::DesktopState::Unlocked &&
        _is_workstation_locked() == platform::DesktopState::Unlocked) {
        book_history_seconds(history_, now, static_cast<long long>(awake));
        _count_frozen_time(now, awake);
    }
}

void MonitorLoop::_look_at_password(LocalDateTime now) {
    if (kept()) {
        return;  // the service records its own password's changes
    }
    // Read here without a word on failure: the administrator menu says so when it matters.
    const std::string hash = load_password_hash(services_.registry);
    if (password_hash_seen_ && *password_hash_seen_ != hash) {
        add_history_event(
            history_, {now,
                       std::string(hash.empty() ? HISTORY_PASSWORD_REMOVED : HISTORY_PASSWORD_SET),
                       {},
                       {},
                       std::nullopt});
    }
    password_hash_seen_ = hash;
}

void MonitorLoop::_sample_history(LocalDateTime now) {
    if (_watch_clocks()) {
        _write_history(now);  // what the clocks told is kept at once
    }
    if (!history_sampled_at_ || now < *history_sampled_at_) {
        // The clock went back: sampling starts again from here.
        history_sampled_at_ = now;
        return;
    }
    const double elapsed = seconds_between(*history_sampled_at_, now);
    if (elapsed < HISTORY_SAMPLE_SECONDS) {
        return;
    }
    history_sampled_at_ = now;
    // While the log-in after a lock is awaited, the screen is locked and the watch owns the
    // probe; that time is no use.
    if (elapsed <= LONGEST_SAMPLED_SECONDS && !state_.waiting_for_session_unlock &&
        _is_workstation_locked() == platform::DesktopState::Unlocked) {
        book_history_seconds(history_, now, static_cast<long long>(elapsed));
    }
    _look_at_password(now);
    _write_history(now);
}

void MonitorLoop::_record_history_event(HistoryEvent event) {
    const LocalDateTime now = services_.clock.now();
    add_history_event(history_, std::move(event));
    _write_history(now);
}

void MonitorLoop::note_end_of_run() {
    const bool closing = services_.session.login_session_closing();
    diagnostic(closing ? "Ending with the session." : "Ending while the session goes on.");
    _write_history(services_.clock.now(), closing);
    if (closing) {
        _note_run(*history_.heartbeat);
    }
}

void MonitorLoop::_write_history(LocalDateTime now, bool ending) {
    const ClockReading reading = services_.clock.read();
    history_.heartbeat = _heartbeat(reading, ending);
    if (kept()) {
        // What was noted since the last report goes to the keeper, which holds it until the
        // service has it; this run keeps no days of its own.
        services_.keeper->report(usage_memory_, &history_, state_.is_countdown_active,
                                 desktop_seen_ == platform::DesktopState::Locked);
        history_.days.clear();
        history_.pruning_held.reset();
        return;
    }
    // The time run, by the clock that stops while the PC sleeps, lifts a hold on the pruning.
    const double run =
        pruned_at_ ? static_cast<double>((reading.monotonic - *pruned_at_).count()) / 1e6 : 0.0;
    pruned_at_ = reading.monotonic;
    prune_history(history_, now.date(), run);
    std::string error;
    const auto path = get_config_path(services_.platform, Program::Monitor, HISTORY_FILE, &error);
    // A file that could not be read goes aside, whole, before a new one takes its place; the new
    // one says where it went.
    platform::Path aside;
    bool written = path && (!history_file_unreadable_ ||
                            move_unreadable_file_aside(*path, "history", error, &aside));
    if (written && history_file_unreadable_ && !aside.empty()) {
        add_history_event(
            history_,
            {now, std::string(HISTORY_SET_ASIDE), platform::path_to_utf8(aside), {}, std::nullopt});
    }
    if (written) {
        history_file_unreadable_ = false;
        written = services_.platform.write_file_atomically(*path, history_text(history_), &error);
    }
    if (!written && !history_failure_said_) {
        diagnostic("Failed to save the history: " + error);
    }
    history_failure_said_ = !written;
}

}  // namespace core
