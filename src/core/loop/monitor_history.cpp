// The history for the parent: the time in use, what the monitor did, and the times it was not
// running although the log-in session went on.
#include "core/base/file_io.h"
#include "core/files/data_folder.h"
#include "core/files/history.h"
#include "core/files/password.h"
#include "core/loop/monitor_loop.h"

namespace core {
namespace {

// The heartbeat and the time in use are written at most this often; events at once.
constexpr double HISTORY_SAMPLE_SECONDS = 60.0;
// A sample longer after the last than this counts nothing: the PC slept or the loop was held,
// and nobody can tell how much of it was use.
constexpr double LONGEST_SAMPLED_SECONDS = 90.0;

}  // namespace

void MonitorLoop::_start_history(LocalDateTime now) {
    const auto path = get_config_path(services_.platform, Program::Monitor, HISTORY_FILE);
    HistoryReading read = load_history(path);
    if (read.problem.empty()) {
        history_ = std::move(read.history);
    } else {
        diagnostic("The history cannot be read: " + read.problem);
        history_file_unreadable_ = true;
    }
    // The last run ended without a word in this boot and this log-in: the time since its last
    // heartbeat went unwatched.
    const Heartbeat now_beat{now, services_.session.boot_identity(),
                             services_.session.login_session_identity(), false};
    if (auto gap = gap_at_start(history_.heartbeat, now_beat)) {
        diagnostic("Monitoring was not running from " + gap->at.iso_seconds() + " to " +
                   now.iso_seconds());
        add_history_event(history_, std::move(*gap));
    }
    history_sampled_at_ = now;
    _look_at_password(now);
    _write_history(now);
}

void MonitorLoop::_look_at_password(LocalDateTime now) {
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
}

void MonitorLoop::_write_history(LocalDateTime now, bool ending) {
    history_.heartbeat = Heartbeat{now, services_.session.boot_identity(),
                                   services_.session.login_session_identity(), ending};
    prune_history(history_, now.date());
    std::string error;
    const auto path = get_config_path(services_.platform, Program::Monitor, HISTORY_FILE, &error);
    // A file that could not be read goes aside, whole, before a new one takes its place.
    bool written =
        path && (!history_file_unreadable_ || move_unreadable_file_aside(*path, "history", error));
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
