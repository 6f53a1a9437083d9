// Kivo's own note of its runs in each log-in session, beside the system's log where that cannot
// be read. With the history deleted or rewritten while Kivo was ended, the notes still tell that
// it ran earlier in the session, and how its last run there ended.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/history.h"
#include "platform/session.h"

namespace core {

using platform::MonitorRunNote;

inline constexpr std::string_view RUN_NOTES_FILE = "Ormelin_kivo_runs.json";
inline constexpr int RUN_NOTES_VERSION = 1;
// Only the runs of the current log-in session matter: a few are enough.
inline constexpr size_t RUN_NOTES_KEPT = 20;

// The notes in the file's text; a text that is no such file gives none (the file is only a
// second witness, and the next write replaces it).
std::vector<MonitorRunNote> read_run_notes(std::string_view text);
// The exact bytes, like the other state files; the latest RUN_NOTES_KEPT notes.
std::string run_notes_text(const std::vector<MonitorRunNote>& notes);

// The notes of the run in `now`'s boot and log-in session that began at `session_start` (when
// known), from both witnesses, oldest first.
std::vector<MonitorRunNote> notes_of_session(std::vector<MonitorRunNote> notes,
                                             const Heartbeat& now,
                                             std::optional<UtcSeconds> session_start);

// What a start finds when the notes say that Kivo ran earlier in this session: the history gone
// or emptied (HISTORY_DELETED), or its heartbeat claiming a clean end of this session that the
// last note does not confirm (HISTORY_REWRITTEN). Nothing without such notes, or for a file that
// could not be read (it is moved aside, and that is recorded of its own).
std::optional<std::string_view> history_tampering(const std::vector<MonitorRunNote>& session_notes,
                                                  const std::optional<Heartbeat>& heartbeat,
                                                  const Heartbeat& now, bool readable);

}  // namespace core
