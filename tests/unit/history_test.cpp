/*
 * Checks a per-day record of use and events: how it is filled, bounded, pruned, written as JSON
 * text and read back. Most tests fill a History through the booking, adding and pruning functions,
 * then look into its days or send it through history_text and read_text, where an empty problem
 * means the text was accepted. The later tests check what is concluded from two heartbeats or from
 * two clock readings. The helpers fix one month and one zone, so that expected times can be
 * written out as plain numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/datetime.h"
#include "core/files/history.h"

using core::Heartbeat;
using core::History;
using core::HistoryEvent;
using core::LocalDateTime;

namespace {

// Used both to make UTC moments and to read texts. With it 19:02 local time is 10:02 UTC; if the
// two helpers used different offsets, heartbeats would shift on the way through the file.
constexpr std::chrono::hours kJapan{9};

LocalDateTime dec(int day, int hour, int minute, int second = 0) {
    return LocalDateTime::from_parts(2026, 12, day, hour, minute, second);
}

core::UtcSeconds utc(LocalDateTime local) {
    return core::utc_of(local, kJapan);
}

// The zone matters for version 1 texts, whose heartbeat is in local time and has to be turned into
// UTC while it is read.
core::HistoryReading read_text(std::string_view text) {
    return core::read_history(text, kJapan);
}

// The count is not among the parameters and keeps its default; a test that needs another count
// sets it on the result.
HistoryEvent event(LocalDateTime at, std::string_view kind, std::string detail = {},
                   std::string outcome = {}, std::optional<LocalDateTime> until = {}) {
    return {at, std::string(kind), std::move(detail), std::move(outcome), until};
}

// Fills the heartbeat, the pruning hold, used seconds, events with and without an end, merged
// counts and the omitted count before the round trip. The comparison of whole objects at the end
// then shows a field that the writer or the reader forgets.
TEST(History, WrittenAndReadBackWhole) {
    History history;
    history.heartbeat = Heartbeat{utc(dec(14, 19, 2)), "boot-1", "session-2", false, 5000};
    history.pruning_held = core::PruningHold{dec(14, 0, 0).date(), 3600};
    core::book_history_seconds(history, dec(14, 18, 0), 3600);
    core::book_history_seconds(history, dec(14, 19, 0), 61);
    core::book_history_seconds(history, dec(14, 19, 1), -5);  // counts nothing
    core::add_history_event(history, event(dec(14, 21, 0), core::HISTORY_COUNTDOWN, "rule"));
    core::add_history_event(history, event(dec(14, 21, 1), core::HISTORY_LOCK, "lock", "ok"));
    core::add_history_event(history,
                            event(dec(14, 19, 2), core::HISTORY_GAP, {}, {}, dec(14, 19, 40)));
    core::add_history_event(
        history, event(dec(15, 7, 0), core::HISTORY_PERMISSION, "timed", {}, dec(15, 7, 30)));
    // 3600 and 61 add up to 3661, and the negative booking leaves the sum alone. The index
    // operator adds a missing day, so seconds booked under another key would show here as a wrong
    // number, not as an exception.
    EXPECT_EQ(history.days["2026-12-14"].used_seconds, 3661);
    // A day past its bound: merged warnings and counted routine events go through too.
    for (int i = 0; i < 104; ++i) {
        // Even steps are locks and odd steps are gaps. The last four of the 104 pass the bound:
        // the locks of steps 100 and 102 are only counted, which gives 2 omitted, and the gaps of
        // steps 101 and 103 share one last entry with count 2.
        core::add_history_event(history, event(dec(16, 10, 0).plus_seconds(i),
                                               i % 2 ? core::HISTORY_GAP : core::HISTORY_LOCK, {},
                                               {}, dec(16, 10, 0).plus_seconds(i + 1)));
    }
    EXPECT_EQ(history.days["2026-12-16"].omitted, 2);
    EXPECT_EQ(history.days["2026-12-16"].events.back().count, 2);

    const std::string text = core::history_text(history);
    // The first line feed has to follow the first carriage return directly. A text without line
    // breaks fails as well, because npos and npos + 1 differ.
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);  // CR LF throughout
    EXPECT_NE(text.back(), '\n');
    // rfind with position 0 can match only at the very start, so this is a test for a prefix, and
    // it does not search the rest of the text.
    EXPECT_EQ(text.rfind("{\r\n  \"version\": 2,", 0), 0u);
    EXPECT_NE(text.find("\"at\": \"2026-12-14T10:02:00Z\""), std::string::npos);  // in UTC
    const core::HistoryReading again = read_text(text);
    EXPECT_EQ(again.problem, "");
    EXPECT_EQ(again.history, history);
}

// A version 1 heartbeat has no Z and counts as local time: 21:05 in this zone is stored as 12:05
// UTC. Event times are local in both versions and need no such step.
TEST(History, AVersionOneFileIsReadAndItsLocalHeartbeatBecomesUtc) {
    const core::HistoryReading old = read_text(R"({"version": 1,
        "heartbeat": {"at": "2026-12-14T21:05:00", "boot": "b", "session": "s", "ended": false},
        "days": {"2026-12-14": {"used_seconds": 60, "events": [
            {"at": "2026-12-14T19:02:00", "kind": "gap", "until": "2026-12-14T19:40:00"}]}}})");
    EXPECT_EQ(old.problem, "");
    EXPECT_EQ(old.history.heartbeat, (Heartbeat{utc(dec(14, 21, 5)), "b", "s", false}));
    EXPECT_EQ(old.history.days.at("2026-12-14").events.size(), 1u);
}

// A text with a known field of the wrong type or form is refused as a whole. The reading then
// carries a problem and a history equal to a fresh one, so a caller never gets the half that was
// read before the error.
TEST(History, WhatIsNoHistoryIsSaidAndNothingIsTaken) {
    struct Case {
        const char* what;
        std::string text;
    };
    // The heartbeat's form depends on the version: version 2 needs the Z of UTC and version 1 must
    // not have it, so each form is tried under the wrong version. 2026-02-30 is shaped like a
    // date, but February has no such day.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"no JSON", "{ not json"},
        {"a list", "[]"},
        {"no version", R"({"days": {}})"},
        {"a later version", R"({"version": 3, "days": {}})"},
        {"a local heartbeat in version 2",
         R"({"version": 2, "heartbeat": {"at": "2026-12-14T21:05:00"}})"},
        {"a UTC heartbeat in version 1",
         R"({"version": 1, "heartbeat": {"at": "2026-12-14T12:05:00Z"}})"},
        {"a count as text",
         R"({"version": 2, "days": {"2026-12-14": {"events": [{"at": "2026-12-14T10:00:00", "kind": "gap", "count": "9"}]}}})"},
        {"days no object", R"({"version": 1, "days": []})"},
        {"a day that is no date", R"({"version": 1, "days": {"2026-02-30": {}}})"},
        {"seconds as text", R"({"version": 1, "days": {"2026-12-14": {"used_seconds": "5"}}})"},
        {"an event without time",
         R"({"version": 1, "days": {"2026-12-14": {"events": [{"kind": "countdown"}]}}})"},
        {"an event time that is no time",
         R"({"version": 1, "days": {"2026-12-14": {"events": [{"at": "soon", "kind": "gap"}]}}})"},
        {"a heartbeat without time", R"({"version": 1, "heartbeat": {"boot": "b"}})"},
        {"deep nesting", std::string(100, '[') + std::string(100, ']')},
        {"too large", std::string(core::HISTORY_MAX_FILE_BYTES + 1, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const core::HistoryReading damaged = read_text(c.text);
        EXPECT_NE(damaged.problem, "");
        EXPECT_EQ(damaged.history, History{});
    }
}

// The counterpart of the refused texts: what is unknown is skipped, at the top, in a day and in an
// event, and an event of unknown kind is dropped alone. The day's 60 seconds and the event beside
// it stay.
TEST(History, ALaterVersionsEventsAndFieldsArePassedOver) {
    const core::HistoryReading read = read_text(R"({"version": 1, "colour": "red",
        "days": {"2026-12-14": {"used_seconds": 60, "mood": 3, "events": [
            {"at": "2026-12-14T10:00:00", "kind": "teleport"},
            {"at": "2026-12-14T11:00:00", "kind": "settings_opened", "who": "parent"}]}}})");
    EXPECT_EQ(read.problem, "");
    ASSERT_EQ(read.history.days.size(), 1u);
    const core::HistoryDay& day = read.history.days.at("2026-12-14");
    EXPECT_EQ(day.used_seconds, 60);
    EXPECT_EQ(day.events, std::vector<HistoryEvent>{event(dec(14, 11, 0), "settings_opened")});
}

TEST(History, KeptToThirtyFiveDaysAndBoundedWhateverTheClockDoes) {
    History history;
    // Every day from 1 November to 15 December, and forty days in 2030 from a clock set ahead.
    for (int day = 0; day < 45; ++day) {
        // Goes back one day of 1440 minutes per step, from noon on 15 December to noon on 1
        // November. Noon keeps each booking well inside its own date.
        core::book_history_seconds(history, dec(15, 12, 0).plus_minutes(-day * 24LL * 60), 1);
    }
    // The day given counts as one of the 35, so the oldest one kept is 34 days before 15 December,
    // which is 11 November.
    core::prune_history(history, dec(15, 0, 0).date());
    ASSERT_EQ(history.days.size(), 35u);
    EXPECT_EQ(history.days.begin()->first, "2026-11-11");
    EXPECT_EQ(history.days.rbegin()->first, "2026-12-15");

    for (int day = 0; day < 40; ++day) {
        core::book_history_seconds(
            history, LocalDateTime::from_parts(2030, 1, 1).plus_minutes(day * 24LL * 60), 1);
    }
    // The 35 real days and the 40 of 2030 make 75, more than the upper limit. The surplus is taken
    // from the latest end: the real days all stay, and of 2030 only 1 to 5 January remain, 40 days
    // in all.
    core::prune_history(history, dec(15, 0, 0).date());
    EXPECT_EQ(history.days.size(), core::HISTORY_MAX_DAYS);
    EXPECT_EQ(history.days.begin()->first, "2026-11-11");
    EXPECT_EQ(history.days.rbegin()->first, "2030-01-05");
}

// A plain prune on a date 60 days ahead would drop all 35 real days, since its window would begin
// in January. A hold is set instead, and pruning waits until enough running time has been counted
// at the new date.
TEST(History, AClockFarAheadPrunesNothingUntilKivoHasRunADayThere) {
    History history;
    for (int day = 0; day < 35; ++day) {
        core::book_history_seconds(history, dec(15, 12, 0).plus_minutes(-day * 24LL * 60), 60);
    }
    const core::Date far = LocalDateTime::from_parts(2027, 2, 13).date();  // 60 days on
    core::prune_history(history, far);
    EXPECT_EQ(history.days.size(), 35u);
    ASSERT_TRUE(history.pruning_held);
    EXPECT_EQ(history.pruning_held->since, far);

    // The hold is kept in the file, and the time run there adds up across runs.
    core::book_history_seconds(history, LocalDateTime::start_of(far), 60);
    // Going through the text stands for a restart: only what is written survives, so the hold must
    // be in the file. Without it the next prune would have no hold to add its running time to.
    history = read_text(core::history_text(history)).history;
    // The third argument is the time run since the last prune. This call stays 60 seconds short of
    // the limit, so all 36 days are still there; the next one adds the missing 60, ends the hold
    // and leaves just the far day.
    core::prune_history(history, far, core::HISTORY_HOLD_RUN_SECONDS - 60.0);
    EXPECT_EQ(history.days.size(), 36u);
    core::prune_history(history, far, 60.0);
    EXPECT_FALSE(history.pruning_held);
    EXPECT_EQ(history.days.size(), 1u);

    // The clock set right again within the day: the hold ends and the real days stay.
    History back;
    core::book_history_seconds(back, dec(15, 12, 0), 60);
    core::prune_history(back, far);
    core::book_history_seconds(back, LocalDateTime::start_of(far), 60);
    // The date is back before enough time was run at the far one, so the hold ends without a cut.
    // Both days stay, the far one included, as it is within the limit on the number of days.
    core::prune_history(back, dec(15, 0, 0).date(), 600.0);
    EXPECT_FALSE(back.pruning_held);
    EXPECT_EQ(back.days.size(), 2u);
}

// Routine events fill the day to its bound first. After that a warning kind still gets one entry
// of its own, into which later ones of that kind are merged, while further routine events only
// raise the omitted count. That keeps the file small however often something is repeated.
TEST(History, ADayKeepsEveryWarningAndCountsTheRestPastItsBound) {
    History history;
    const LocalDateTime morning = dec(14, 8, 0);
    for (size_t i = 0; i < core::HISTORY_MAX_EVENTS_PER_DAY; ++i) {
        core::add_history_event(history, event(morning.plus_seconds(static_cast<double>(i)),
                                               core::HISTORY_SETTINGS_OPENED));
    }
    // A script ends Kivo ten thousand times, and edits the settings between.
    for (int i = 0; i < 10000; ++i) {
        const LocalDateTime at = dec(14, 9, 0).plus_seconds(i);
        core::add_history_event(history, event(at, core::HISTORY_GAP, {}, {}, at.plus_seconds(1)));
        core::add_history_event(history, event(at, core::HISTORY_COUNTDOWN, "rule"));
        if (i % 2 == 0) {
            core::add_history_event(history, event(at, core::HISTORY_SETTINGS_EDITED));
        }
    }
    // Refers to the day inside the history and is no copy, so the checks further down see what the
    // later calls changed.
    const core::HistoryDay& day = history.days.at("2026-12-14");
    EXPECT_EQ(day.events.size(), core::HISTORY_MAX_EVENTS_PER_DAY + 2);
    EXPECT_EQ(day.events.front().at, morning);
    // The first entry past the bound holds all 10000 gaps. It keeps the start of the first,
    // 9:00:00, and takes the end of the last, 10000 seconds later at 11:46:40.
    const HistoryEvent& gaps = day.events[core::HISTORY_MAX_EVENTS_PER_DAY];
    EXPECT_EQ(gaps.kind, core::HISTORY_GAP);
    EXPECT_EQ(gaps.count, 10000);
    EXPECT_EQ(gaps.at, dec(14, 9, 0));
    EXPECT_EQ(gaps.until, dec(14, 9, 0).plus_seconds(10000));
    EXPECT_EQ(day.events.back().kind, core::HISTORY_SETTINGS_EDITED);
    // Edits come on even steps only, so half of 10000. The countdowns, one per step, are the 10000
    // omitted.
    EXPECT_EQ(day.events.back().count, 5000);
    EXPECT_EQ(day.omitted, 10000);
    EXPECT_LT(core::history_text(history).size(), core::HISTORY_MAX_FILE_BYTES / 20);

    // Counts made up by hand add up without overflow.
    core::HistoryEvent huge = event(dec(14, 23, 0), core::HISTORY_GAP, {}, {}, dec(14, 23, 1));
    // The largest signed 64-bit number. Added to the 10000 already counted it would overflow, so
    // the sum has to stop at this value.
    huge.count = 9223372036854775807LL;
    core::add_history_event(history, huge);
    EXPECT_EQ(day.events[core::HISTORY_MAX_EVENTS_PER_DAY].count, 9223372036854775807LL);

    // A day's use is bounded by its length.
    core::book_history_seconds(history, morning, 9223372036854775807LL);
    core::book_history_seconds(history, morning, 60);
    EXPECT_EQ(day.used_seconds, core::HISTORY_DAY_SECONDS);
}

// A gap needs an earlier heartbeat that was not marked as ended, came from the same boot and
// session, and lies before the present one. The table starts from a pair that meets all of this,
// 19:02 and 19:40, and the other cases each break a condition.
TEST(History, AGapIsATimeUnwatchedInTheSameBootAndSession) {
    const Heartbeat last{utc(dec(14, 19, 2)), "boot", "s1", false};
    const Heartbeat now{utc(dec(14, 19, 40)), "boot", "s1", false};
    struct Case {
        const char* what;
        std::optional<Heartbeat> last;
        bool gap;
    };
    const std::vector<Case> cases = {
        {"ended without a word", last, true},
        {"no heartbeat yet", std::nullopt, false},
        {"ended with the session", Heartbeat{last.at, "boot", "s1", true}, false},
        {"another boot", Heartbeat{last.at, "boot-2", "s1", false}, false},
        {"another log-in", Heartbeat{last.at, "boot", "s2", false}, false},
        {"identities unknown", Heartbeat{last.at, "", "", false}, false},
        {"the clock set back since", Heartbeat{utc(dec(14, 20, 0)), "boot", "s1", false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto gap = core::gap_at_start(c.last, now, dec(14, 19, 40), kJapan);
        ASSERT_EQ(gap.has_value(), c.gap);
        if (gap) {
            EXPECT_EQ(*gap, event(dec(14, 19, 2), core::HISTORY_GAP, {}, {}, dec(14, 19, 40)));
        }
    }
    // With the clock nobody can set at both ends, the gap is as long as that clock says, whatever
    // was done to the wall clock meanwhile; and the wall clock's move is told.
    Heartbeat before = last;
    before.since_boot_seconds = 1000;
    // 38 minutes later by the boot's clock, with the wall clock 60 days on.
    Heartbeat after{utc(LocalDateTime::from_parts(2027, 2, 12, 19, 40)), "boot", "s1", false,
                    1000 + 38 * 60};
    // The boot clock went from 1000 to 3280 seconds, which is 38 minutes. The gap therefore runs
    // from 19:02 to 19:40 on 14 December, although the wall clock already shows February.
    EXPECT_EQ(
        core::gap_at_start(before, after, LocalDateTime::from_parts(2027, 2, 12, 19, 40), kJapan),
        event(dec(14, 19, 2), core::HISTORY_GAP, {}, {}, dec(14, 19, 40)));
    // The move is what the wall clock gained beyond the boot clock: 60 days and 38 minutes less 38
    // minutes, so exactly 60 days or 5184000 seconds.
    EXPECT_EQ(core::clock_moved_since(before, after),
              std::chrono::seconds(utc(LocalDateTime::from_parts(2027, 2, 12, 19, 2)) -
                                   utc(dec(14, 19, 2))));
    // Seconds since boot can be compared only within one boot. With another boot there is no
    // measure for a move, and nothing is returned.
    after.boot = "boot-2";
    EXPECT_FALSE(core::clock_moved_since(before, after));
}

}  // namespace

namespace {

TEST(History, ABurstOfWrongPasswordsIsOneEntryKeptUpToDate) {
    History history;
    core::add_history_event(history, event(dec(14, 19, 0), core::HISTORY_COUNTDOWN, "rule"));
    // The service reads the file anew for each try, and the file keeps whole seconds only.
    const LocalDateTime started = dec(14, 20, 0).plus_seconds(0.25);
    for (long long tries = 1; tries <= 7; ++tries) {
        history = read_text(core::history_text(history)).history;
        // Gets the total so far, not an increase: the detail is replaced on each call and ends as
        // 7, not as the sum of 1 to 7.
        core::record_wrong_passwords(history, started, tries);
    }
    // Another burst later that day has its own entry.
    core::record_wrong_passwords(history, dec(14, 22, 30), 1);
    const core::HistoryReading read = read_text(core::history_text(history));
    ASSERT_EQ(read.problem, "");
    const std::vector<HistoryEvent> expected = {
        event(dec(14, 19, 0), core::HISTORY_COUNTDOWN, "rule"),
        event(dec(14, 20, 0), core::HISTORY_WRONG_PASSWORD, "7"),
        event(dec(14, 22, 30), core::HISTORY_WRONG_PASSWORD, "1"),
    };
    EXPECT_EQ(read.history.days.at("2026-12-14").events, expected);
    EXPECT_TRUE(core::is_warning_kind(core::HISTORY_WRONG_PASSWORD));
}

}  // namespace

// What two readings of a running program's clocks tell: the service reads its own clocks so, and
// Kivo of an ordinary account does too.
TEST(History, TheClocksBetweenTwoReadingsTellAMovedClockAndAChangedZone) {
    // Each case changes the clock between two readings. An empty list means that nothing is
    // reported: 90 seconds back passes as a correction, 3 minutes back does not. A moved clock
    // gives the old and the new time; a changed zone gives the old and the new offset, with the
    // time in the new zone, so 20:00 becomes 11:00.
    const struct {
        const char* what;
        void (*act)(core::SettableClock&);
        std::vector<std::string> events;  // kind, detail, outcome, at, until
    } cases[] = {
        {"time passes", [](core::SettableClock& c) { c.advance_seconds(15); }, {}},
        {"a suspend", [](core::SettableClock& c) { c.suspend_seconds(3 * 3600); }, {}},
        {"a time server's correction", [](core::SettableClock& c) { c.advance_seconds(-90); }, {}},
        {"nine hours ahead",
         [](core::SettableClock& c) { c.set(c.now().plus_seconds(9 * 3600)); },
         {"clock_moved", "ahead", "", "2026-12-14T20:00:00", "2026-12-15T05:00:00"}},
        {"back", [](core::SettableClock& c) { c.advance_seconds(-3 * 60); },
         {"clock_moved", "back", "", "2026-12-14T20:00:00", "2026-12-14T19:57:00"}},
        {"another zone", [](core::SettableClock& c) { c.set_zone(2, std::chrono::hours(0)); },
         {"zone_changed", "+09:00", "+00:00", "2026-12-14T11:00:00", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core::SettableClock clock(dec(14, 20, 0));
        clock.set_zone(1, std::chrono::hours(9));
        // The first reading has to come after the zone is set, or the starting zone itself would
        // look like a change.
        const core::ClockReading seen = clock.read();
        c.act(clock);
        std::vector<std::string> said;
        // Without an event the list stays empty, which is what the quiet cases expect. An end that
        // is not set becomes an empty text, as in the zone case.
        for (const HistoryEvent& event : core::clock_events_between(seen, clock.read())) {
            said = {event.kind, event.detail, event.outcome, event.at.iso_seconds(),
                    event.until ? event.until->iso_seconds() : ""};
        }
        EXPECT_EQ(said, c.events);
    }
}
