// The history the monitor keeps for the parent: per day, the time the PC was in use while the
// monitor ran, and what happened (countdowns, lock actions, temporary permissions, the settings
// opened from the administrator menu, times when the monitor was not running, and changes made
// outside the settings application). One file of its own beside the others, written whole.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/datetime.h"
#include "platform/platform.h"

namespace core {

inline constexpr std::string_view HISTORY_FILE = "Ormelin_history.json";
inline constexpr int HISTORY_VERSION = 1;
// Days before today that are kept; today is the 35th.
inline constexpr int HISTORY_RETENTION_DAYS = 35;
// With a clock that jumps about, dates ahead of today pile up too: at most this many days are
// kept in all, and the farthest ahead go first.
inline constexpr size_t HISTORY_MAX_DAYS = 40;
// A day's events beyond this are not kept (the first ones stay: they show how it began).
inline constexpr size_t HISTORY_MAX_EVENTS_PER_DAY = 100;
// A file larger than this is no history this program wrote: it is moved aside unread.
inline constexpr size_t HISTORY_MAX_FILE_BYTES = 1024 * 1024;

// The kinds of event, as stored.
inline constexpr std::string_view HISTORY_COUNTDOWN = "countdown";  // detail: the reason
inline constexpr std::string_view HISTORY_LOCK =
    "lock";  // detail: the action; outcome: "ok" or why not
inline constexpr std::string_view HISTORY_PERMISSION = "permission";  // until: its end
inline constexpr std::string_view HISTORY_SETTINGS_OPENED = "settings_opened";
inline constexpr std::string_view HISTORY_GAP =
    "gap";  // at: last sign of life; until: the start after
inline constexpr std::string_view HISTORY_PASSWORD_SET = "password_set";
inline constexpr std::string_view HISTORY_PASSWORD_REMOVED = "password_removed";
inline constexpr std::string_view HISTORY_SETTINGS_EDITED = "settings_edited";
// A permission file that the menu never wrote; until: the end it named.
inline constexpr std::string_view HISTORY_PERMISSION_REFUSED = "permission_refused";
inline constexpr std::string_view HISTORY_PERMISSION_UNGRANTED = "permission_ungranted";

struct HistoryEvent {
    LocalDateTime at;
    std::string kind;
    std::string detail;
    std::string outcome;
    std::optional<LocalDateTime> until;
    bool operator==(const HistoryEvent&) const = default;
};

struct HistoryDay {
    long long used_seconds = 0;
    std::vector<HistoryEvent> events;
    bool operator==(const HistoryDay&) const = default;
};

// The monitor's last sign of life: when, in which boot and log-in session, and whether it ended
// cleanly (the session ended). A start in the same boot and session after an unclean end finds
// the time in between unwatched.
struct Heartbeat {
    LocalDateTime at;
    std::string boot;
    std::string session;
    bool ended = false;
    bool operator==(const Heartbeat&) const = default;
};

struct History {
    std::map<std::string, HistoryDay> days;  // by date text, "YYYY-MM-DD"
    std::optional<Heartbeat> heartbeat;
    bool operator==(const History&) const = default;
};

struct HistoryReading {
    History history;
    // Empty when the text is a history; else what is wrong with it (the file is to be moved
    // aside, never overwritten unseen).
    std::string problem;
};

// Reads the file's text. Unknown event kinds and fields are skipped (a later version may add
// them); values of the wrong type make the text damaged.
HistoryReading read_history(std::string_view text);
// The history file at `path`: a missing file is an empty history; a file that cannot be read or
// is no history says so in `problem`.
HistoryReading load_history(const std::optional<platform::Path>& path);

// The exact bytes: 2-space indent, CR LF, no final line break, like the other state files.
std::string history_text(const History& history);

// Drops days before the retention and, beyond HISTORY_MAX_DAYS, the latest of the rest.
void prune_history(History& history, Date today);

// Adds an event to the day of its moment (nothing when that day is full).
void add_history_event(History& history, HistoryEvent event);

// Adds whole seconds of use to the day of `at`.
void book_history_seconds(History& history, LocalDateTime at, long long seconds);

// The unwatched time found at a start: the last heartbeat was in this boot and this session and
// did not end cleanly. Nothing otherwise, or when the clock reads earlier than the heartbeat.
std::optional<HistoryEvent> gap_at_start(const std::optional<Heartbeat>& last,
                                         const Heartbeat& now);

}  // namespace core
