/*
 * Exercises the notes a monitor leaves of its runs: as text that is written, read back and cut to
 * a fixed number, as a witness against the heartbeat history, and filtered down to one session.
 * The tests build notes by hand on a single day and pass in the current heartbeat, so no file or
 * clock is involved. A note matters only by its time, boot, session and whether it marks an end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/run_notes.h"

using core::Heartbeat;
using core::MonitorRunNote;

namespace {

// The zero offset makes local time and UTC the same, so the hours in the cases can be compared
// directly.
core::UtcSeconds at(int hour, int minute = 0) {
    return core::utc_of(core::LocalDateTime::from_parts(2026, 12, 18, hour, minute),
                        std::chrono::seconds(0));
}

TEST(RunNotes, WrittenAndReadBackAndBounded) {
    std::vector<MonitorRunNote> notes;
    for (int i = 0; i < 25; ++i) {
        // The minute, session and end flag differ from note to note, so a swapped or lost field
        // breaks the comparison.
        notes.push_back({at(8, i), "boot", "s" + std::to_string(i), i % 2 == 1});
    }
    const std::vector<MonitorRunNote> read = core::read_run_notes(core::run_notes_text(notes));
    // 25 notes go in and the oldest five, 0 to 4, are dropped, so the first one read back is
    // notes[5].
    ASSERT_EQ(read.size(), core::RUN_NOTES_KEPT);
    EXPECT_EQ(read.front(), notes[5]);
    EXPECT_EQ(read.back(), notes.back());
    // A file that is no such notes is only no witness.
    for (const char* text : {"", "[]", R"({"version": 2, "runs": []})",
                             R"({"version": 1, "runs": [{"at": "soon"}]})"}) {
        EXPECT_TRUE(core::read_run_notes(text).empty()) << text;
    }
}

TEST(RunNotes, AHistoryGoneOrMadeUpSinceKivoRanInThisSession) {
    const Heartbeat now{at(9), "boot", "s1", false};
    const MonitorRunNote started{at(8), "boot", "s1", false};
    const MonitorRunNote ended{at(8, 30), "boot", "s1", true};
    const Heartbeat clean_end{at(8, 30), "boot", "s1", true};
    const Heartbeat unclean{at(8, 30), "boot", "s1", false};
    struct Case {
        const char* what;
        std::vector<MonitorRunNote> notes;
        std::optional<Heartbeat> heartbeat;
        // False when the history file could not be read; a missing heartbeat then proves no
        // deletion.
        bool readable;
        std::optional<std::string_view> found;
    };
    const std::vector<Case> cases = {
        {"the first run of the session", {}, std::nullopt, true, std::nullopt},
        {"the history deleted", {started}, std::nullopt, true, core::HISTORY_DELETED},
        {"an end made up", {started}, clean_end, true, core::HISTORY_REWRITTEN},
        {"an end the notes confirm", {started, ended}, clean_end, true, std::nullopt},
        {"an unclean end: a gap, no more", {started}, unclean, true, std::nullopt},
        {"a damaged file is set aside instead", {started}, std::nullopt, false, std::nullopt},
        {"an end in another session",
         {started},
         Heartbeat{at(7), "boot", "s0", true},
         true,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(core::history_tampering(c.notes, c.heartbeat, now, c.readable), c.found);
    }
}

TEST(RunNotes, OnlyThisBootAndSessionSinceItBeganCount) {
    const Heartbeat now{at(9), "boot", "s1", false};
    const std::vector<MonitorRunNote> notes =
        {
            {at(8, 30), "boot", "s1", true}, {at(8), "boot", "s1", false},
            {at(7), "boot", "s0", false},    {at(8), "boot-0", "s1", false},
            {at(5), "boot", "s1", false},  // the same number in a session before this one
        };
    const std::vector<MonitorRunNote> expected = {notes[1], notes[0]};
    EXPECT_EQ(core::notes_of_session(notes, now, at(6)), expected);
    // An empty boot and session match no note, so an unknown session yields nothing.
    EXPECT_EQ(core::notes_of_session(notes, Heartbeat{at(9), "", "", false}, at(6)),
              std::vector<MonitorRunNote>{});
}

}  // namespace
