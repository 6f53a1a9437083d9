// The history the monitor keeps for the parent: per day, the time the PC was in use while the
// monitor ran, and what happened (countdowns, lock actions, temporary permissions, the settings
// opened from the administrator menu, times when the monitor was not running, and changes made
// outside the settings application). One file of its own beside the others, written whole.
// Version 2 keeps the count of events beyond a day's bound and the heartbeat in UTC; version 1
// files are still read.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/datetime.h"
#include "platform/platform.h"

namespace core {

inline constexpr std::string_view HISTORY_FILE = "Ormelin_history.json";
inline constexpr int HISTORY_VERSION = 2;
// Days before today that are kept; today is the 35th.
inline constexpr int HISTORY_RETENTION_DAYS = 35;
// With a clock that jumps about, dates ahead of today pile up too: at most this many days are
// kept in all, and the farthest ahead go first.
inline constexpr size_t HISTORY_MAX_DAYS = 40;
// A date this many days or more beyond every day in the file is a clock set far ahead, or a PC
// unused for weeks: nothing is pruned until the monitor has run this long on such dates.
inline constexpr long long HISTORY_HOLD_RUN_SECONDS = 24 * 60 * 60;
// A day keeps this many events in full. Beyond it, events that warn the parent are still kept,
// one entry per kind with its count, and the others are only counted.
inline constexpr size_t HISTORY_MAX_EVENTS_PER_DAY = 100;
// The wall clock moving this far against the clock nobody can set is taken for a clock that was
// moved: well beyond what a time server corrects, short of anything that could skip a rule.
inline constexpr std::chrono::seconds CLOCK_MOVE_RECORDED{120};
// A day counts at most its own length of use.
inline constexpr long long HISTORY_DAY_SECONDS = 24 * 60 * 60;
// A file larger than this is no history this program wrote: it is moved aside unread.
inline constexpr size_t HISTORY_MAX_FILE_BYTES = 1024 * 1024;

// The kinds of event, as stored.
inline constexpr std::string_view HISTORY_COUNTDOWN = "countdown";  // detail: the reason
inline constexpr std::string_view HISTORY_LOCK =
    "lock";  // detail: the action; outcome: "ok" or why not
inline constexpr std::string_view HISTORY_PERMISSION = "permission";  // until: its end
inline constexpr std::string_view HISTORY_SETTINGS_OPENED = "settings_opened";
inline constexpr std::string_view HISTORY_GAP =
    "gap";  // at: last sign of life; until: the start after; detail: why, when known
// The gap's detail when the monitor was held (stopped, not ended) while the PC was awake.
inline constexpr std::string_view HISTORY_GAP_FROZEN = "frozen";
// The details the service gives the gaps it measures on a protected account: Kivo was ended, or
// could not be started there.
inline constexpr std::string_view HISTORY_GAP_ENDED = "ended";
inline constexpr std::string_view HISTORY_GAP_NOT_STARTED = "not_started";
inline constexpr std::string_view HISTORY_PASSWORD_SET = "password_set";
inline constexpr std::string_view HISTORY_PASSWORD_REMOVED = "password_removed";
inline constexpr std::string_view HISTORY_SETTINGS_EDITED = "settings_edited";
// A permission file that the menu never wrote; until: the end it named.
inline constexpr std::string_view HISTORY_PERMISSION_REFUSED = "permission_refused";
inline constexpr std::string_view HISTORY_PERMISSION_UNGRANTED = "permission_ungranted";
// The wall clock moved against the clock nobody can set; at: what the clock would have read,
// until: what it read instead; detail: "ahead" or "back".
inline constexpr std::string_view HISTORY_CLOCK_MOVED = "clock_moved";
// A history that could not be read was moved aside; detail: where it went.
inline constexpr std::string_view HISTORY_SET_ASIDE = "history_set_aside";
// The monitor ran earlier in this log-in session, by a note kept outside this file, and found the
// history gone, or its last heartbeat claiming an end that the note does not confirm.
inline constexpr std::string_view HISTORY_DELETED = "history_deleted";
inline constexpr std::string_view HISTORY_REWRITTEN = "history_rewritten";
// The system's time zone was changed; detail: the offset before ("+09:00"), outcome: after.
inline constexpr std::string_view HISTORY_ZONE_CHANGED = "zone_changed";
// Wrong passwords were given to the service for a protected account, one entry per burst; at:
// the burst's first try; detail: how many tries it held so far.
inline constexpr std::string_view HISTORY_WRONG_PASSWORD = "wrong_password";
// Kivo on a protected account could not reach the system service and enforced the rules from
// the copy the service keeps; at: since when, until: when the service answered again.
inline constexpr std::string_view HISTORY_SERVICE_UNREACHABLE = "service_unreachable";

// Kivo on a protected account found its lock file or its name in the session held by another
// process, which would have kept it from starting; detail: "lock" or "name".
inline constexpr std::string_view HISTORY_KEPT_OUT = "kept_out";

// The service locked a protected session, or ended it when nothing locked it, because a
// restriction applied and Kivo did not act (or no live Kivo answered).
inline constexpr std::string_view HISTORY_SERVICE_LOCKED = "service_locked";
inline constexpr std::string_view HISTORY_SERVICE_LOGGED_OUT = "service_logged_out";

// The kinds that warn the parent (a time unwatched, a change by other hands): shown in red and
// never dropped.
inline constexpr std::string_view HISTORY_WARNING_KINDS[] = {HISTORY_GAP,
                                                             HISTORY_PASSWORD_REMOVED,
                                                             HISTORY_SETTINGS_EDITED,
                                                             HISTORY_PERMISSION_REFUSED,
                                                             HISTORY_PERMISSION_UNGRANTED,
                                                             HISTORY_CLOCK_MOVED,
                                                             HISTORY_SET_ASIDE,
                                                             HISTORY_DELETED,
                                                             HISTORY_REWRITTEN,
                                                             HISTORY_ZONE_CHANGED,
                                                             HISTORY_WRONG_PASSWORD,
                                                             HISTORY_SERVICE_UNREACHABLE,
                                                             HISTORY_KEPT_OUT,
                                                             HISTORY_SERVICE_LOCKED,
                                                             HISTORY_SERVICE_LOGGED_OUT};
bool is_warning_kind(std::string_view kind);

struct HistoryEvent {
    LocalDateTime at;
    std::string kind;
    std::string detail = {};
    std::string outcome = {};
    std::optional<LocalDateTime> until = {};
    // Beyond the day's bound, like events merge into one entry: how many it stands for, and the
    // moment of the last of them.
    long long count = 1;
    std::optional<LocalDateTime> last = {};
    bool operator==(const HistoryEvent&) const = default;
};

struct HistoryDay {
    long long used_seconds = 0;
    std::vector<HistoryEvent> events;
    // Events beyond the bound that were only counted.
    long long omitted = 0;
    bool operator==(const HistoryDay&) const = default;
};

using UtcSeconds = std::chrono::sys_seconds;
// "YYYY-MM-DDTHH:MM:SSZ", as the files write a moment in UTC.
std::string utc_text(UtcSeconds at);
std::optional<UtcSeconds> parse_utc_text(std::string_view text);
// "+09:00", "-03:30": an offset from UTC as the history writes it.
std::string utc_offset_text(std::chrono::seconds offset);
// The UTC moment of a local time in a zone `zone_offset` ahead of UTC.
UtcSeconds utc_of(LocalDateTime local, std::chrono::seconds zone_offset);

// The monitor's last sign of life: when (UTC, so that no time zone moves it), in which boot and
// log-in session, whether it ended cleanly (the session ended), and the seconds since the boot
// then, by the clock nobody can set. A start in the same boot and session after an unclean end
// finds the time in between unwatched.
struct Heartbeat {
    UtcSeconds at;
    std::string boot;
    std::string session;
    bool ended = false;
    std::optional<long long> since_boot_seconds = {};
    bool operator==(const Heartbeat&) const = default;
};

// Pruning waits: the date jumped far beyond the days in the file on `since`, and the monitor has
// run `run_seconds` on such dates so far.
struct PruningHold {
    Date since;
    long long run_seconds = 0;
    bool operator==(const PruningHold&) const = default;
};

struct History {
    std::map<std::string, HistoryDay> days;  // by date text, "YYYY-MM-DD"
    std::optional<Heartbeat> heartbeat;
    std::optional<PruningHold> pruning_held;
    bool operator==(const History&) const = default;
};

struct HistoryReading {
    History history;
    // Empty when the text is a history; else what is wrong with it (the file is to be moved
    // aside, never overwritten unseen).
    std::string problem;
};

// Reads the file's text. Unknown event kinds and fields are skipped (a later version may add
// them); values of the wrong type make the text damaged. A version 1 heartbeat was written in
// local time: `zone_offset` (local minus UTC) turns it into UTC.
HistoryReading read_history(std::string_view text, std::chrono::seconds zone_offset);
// The history file at `path`: a missing file is an empty history; a file that cannot be read or
// is no history says so in `problem`.
HistoryReading load_history(const std::optional<platform::Path>& path,
                            std::chrono::seconds zone_offset);

// The exact bytes: 2-space indent, CR LF, no final line break, like the other state files.
std::string history_text(const History& history);

// Drops days before the retention and, beyond HISTORY_MAX_DAYS, the latest of the rest. A date
// far beyond every day in the file holds the retention back until the monitor has run
// HISTORY_HOLD_RUN_SECONDS on such dates (`seconds_run`: the monitor's run since the last call).
void prune_history(History& history, Date today, double seconds_run = 0);

// Adds an event to the day of its moment, within the day's bound.
void add_history_event(History& history, HistoryEvent event);

// Adds what `news` holds to `history`: each day's time in use, its events and the heartbeat. The
// service keeps a protected account's history this way from what Kivo reports.
void merge_history(History& history, const History& news);

// Records a burst of `tries` wrong passwords that began at `started`: the burst's one entry is
// brought up to date, or added when the day holds none yet.
void record_wrong_passwords(History& history, LocalDateTime started, long long tries);

// Adds whole seconds of use to the day of `at`, up to the day's length.
void book_history_seconds(History& history, LocalDateTime at, long long seconds);

// The unwatched time found at a start: the last heartbeat was in this boot and this session and
// did not end cleanly. It runs from the heartbeat (local at `zone_offset`) to `now_local`, or,
// when the wall clock was moved meanwhile, as long as the clock nobody can set says. Nothing
// otherwise, or when the wall clock reads earlier than the heartbeat.
std::optional<HistoryEvent> gap_at_start(const std::optional<Heartbeat>& last, const Heartbeat& now,
                                         LocalDateTime now_local, std::chrono::seconds zone_offset);

// How far the wall clock moved since the last heartbeat beyond the time that passed, when both are
// of this boot and carry the seconds since the boot; positive when set ahead.
std::optional<std::chrono::seconds> clock_moved_since(const std::optional<Heartbeat>& last,
                                                      const Heartbeat& now);

// The wall clock, read at `now`, moved `moved` against the clock nobody can set: the event that
// records it (dated by the clock as it would have read, so that a jump ahead is listed among the
// days it left), or nothing for a move short of CLOCK_MOVE_RECORDED.
std::optional<HistoryEvent> clock_moved_event(std::chrono::seconds moved, const ClockReading& now);
// What two readings of one run tell of the clocks: the wall clock moved against the boot clock,
// which goes on through a suspend, and the system's zone changed.
std::vector<HistoryEvent> clock_events_between(const ClockReading& seen, const ClockReading& now);

}  // namespace core
