/*
 * Converts the run notes between JSON text and a list, narrows them to one log-in session, and
 * checks the history's heartbeat against them. Notes that were read go through notes_of_session
 * before history_tampering, which looks at the last element and so depends on the order made
 * there. The functions keep no state and touch no file; the caller does the reading and writing.
 */
#include "core/files/run_notes.h"

#include <algorithm>

#include "core/base/json.h"

namespace core {
std::vector<MonitorRunNote> read_run_notes(std::string_view text) {
    // Both limits are tested before parsing. A text of exactly 65,536 bytes still passes; one byte
    // more gives no notes.
    if (text.size() > 64 * 1024 || json_nested_deeper_than(text, MAX_JSON_NESTING_DEPTH)) {
        return {};
    }
    // The false turns exceptions off: malformed text comes back as a discarded value.
    const Json data = Json::parse(text, nullptr, false);
    // The object test must come before value(), which throws on any other type. A missing version
    // reads as null and so differs from RUN_NOTES_VERSION.
    if (data.is_discarded() || !data.is_object() ||
        data.value("version", Json()) != RUN_NOTES_VERSION) {
        return {};
    }
    const auto runs = data.find("runs");
    if (runs == data.end() || !runs->is_array()) {
        return {};
    }
    std::vector<MonitorRunNote> notes;
    for (const Json& run : *runs) {
        // One bad entry is skipped and the rest are kept. The run is const, so indexing it below
        // requires members that exist, which these tests establish.
        if (!run.is_object() || !run.value("at", Json()).is_string() ||
            !run.value("boot", Json()).is_string() || !run.value("session", Json()).is_string() ||
            !run.value("ended", Json()).is_boolean()) {
            continue;
        }
        const auto at = parse_utc_text(run["at"].get<std::string>());
        if (at) {
            notes.push_back({*at, run["boot"].get<std::string>(), run["session"].get<std::string>(),
                             run["ended"].get<bool>()});
        }
    }
    return notes;
}

std::string run_notes_text(const std::vector<MonitorRunNote>& notes) {
    Json runs = Json::array();
    // The comparison keeps the unsigned subtraction from wrapping. With 25 notes first is 5, and
    // indexes 5 to 24 are written. The latest are taken by position, so new notes belong at the
    // end.
    const size_t first = notes.size() > RUN_NOTES_KEPT ? notes.size() - RUN_NOTES_KEPT : 0;
    for (size_t index = first; index < notes.size(); ++index) {
        const MonitorRunNote& note = notes[index];
        runs.push_back({{"at", utc_text(note.at)},
                        {"boot", note.boot},
                        {"session", note.session},
                        {"ended", note.ended}});
    }
    Json data = Json::object();
    data["version"] = RUN_NOTES_VERSION;
    data["runs"] = std::move(runs);
    return json_file_text(data, 2);
}

std::vector<MonitorRunNote> notes_of_session(std::vector<MonitorRunNote> notes,
                                             const Heartbeat& now,
                                             std::optional<UtcSeconds> session_start) {
    std::erase_if(notes, [&](const MonitorRunNote& note) {
        return now.boot.empty() || now.session.empty() || note.boot != now.boot ||
               note.session != now.session || (session_start && note.at < *session_start);
    });
    // Notes of the same second keep the order in which they were passed in, which decides the one
    // history_tampering sees last.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const MonitorRunNote& a, const MonitorRunNote& b) { return a.at < b.at; });
    return notes;
}

std::optional<std::string_view> history_tampering(const std::vector<MonitorRunNote>& session_notes,
                                                  const std::optional<Heartbeat>& heartbeat,
                                                  const Heartbeat& now, bool readable) {
    if (session_notes.empty() || !readable) {
        return std::nullopt;
    }
    if (!heartbeat) {
        return HISTORY_DELETED;
    }
    const bool this_session = heartbeat->boot == now.boot && heartbeat->session == now.session;
    if (this_session && heartbeat->ended && !session_notes.back().ended) {
        return HISTORY_REWRITTEN;
    }
    return std::nullopt;
}

}  // namespace core
