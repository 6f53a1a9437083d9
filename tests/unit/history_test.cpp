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

LocalDateTime dec(int day, int hour, int minute, int second = 0) {
    return LocalDateTime::from_parts(2026, 12, day, hour, minute, second);
}

HistoryEvent event(LocalDateTime at, std::string_view kind, std::string detail = {},
                   std::string outcome = {}, std::optional<LocalDateTime> until = {}) {
    return {at, std::string(kind), std::move(detail), std::move(outcome), until};
}

TEST(History, WrittenAndReadBackWhole) {
    History history;
    history.heartbeat = Heartbeat{dec(14, 19, 2), "boot-1", "session-2", false};
    core::book_history_seconds(history, dec(14, 18, 0), 3600);
    core::book_history_seconds(history, dec(14, 19, 0), 61);
    core::book_history_seconds(history, dec(14, 19, 1), -5);  // counts nothing
    core::add_history_event(history, event(dec(14, 21, 0), core::HISTORY_COUNTDOWN, "rule"));
    core::add_history_event(history, event(dec(14, 21, 1), core::HISTORY_LOCK, "lock", "ok"));
    core::add_history_event(history,
                            event(dec(14, 19, 2), core::HISTORY_GAP, {}, {}, dec(14, 19, 40)));
    core::add_history_event(
        history, event(dec(15, 7, 0), core::HISTORY_PERMISSION, "timed", {}, dec(15, 7, 30)));
    EXPECT_EQ(history.days["2026-12-14"].used_seconds, 3661);

    const std::string text = core::history_text(history);
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);  // CR LF throughout
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.rfind("{\r\n  \"version\": 1,", 0), 0u);
    const core::HistoryReading read = core::read_history(text);
    EXPECT_EQ(read.problem, "");
    EXPECT_EQ(read.history, history);
}

TEST(History, WhatIsNoHistoryIsSaidAndNothingIsTaken) {
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"no JSON", "{ not json"},
        {"a list", "[]"},
        {"no version", R"({"days": {}})"},
        {"a later version", R"({"version": 2, "days": {}})"},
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
        const core::HistoryReading read = core::read_history(c.text);
        EXPECT_NE(read.problem, "");
        EXPECT_EQ(read.history, History{});
    }
}

TEST(History, ALaterVersionsEventsAndFieldsArePassedOver) {
    const core::HistoryReading read = core::read_history(R"({"version": 1, "colour": "red",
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
        core::book_history_seconds(history, dec(15, 12, 0).plus_minutes(-day * 24LL * 60), 1);
    }
    core::prune_history(history, dec(15, 0, 0).date());
    ASSERT_EQ(history.days.size(), 35u);
    EXPECT_EQ(history.days.begin()->first, "2026-11-11");
    EXPECT_EQ(history.days.rbegin()->first, "2026-12-15");

    for (int day = 0; day < 40; ++day) {
        core::book_history_seconds(
            history, LocalDateTime::from_parts(2030, 1, 1).plus_minutes(day * 24LL * 60), 1);
    }
    core::prune_history(history, dec(15, 0, 0).date());
    EXPECT_EQ(history.days.size(), core::HISTORY_MAX_DAYS);
    EXPECT_EQ(history.days.begin()->first, "2026-11-11");
    EXPECT_EQ(history.days.rbegin()->first, "2030-01-05");

    // A day holds a bounded number of events: the first ones.
    History busy;
    for (size_t i = 0; i < core::HISTORY_MAX_EVENTS_PER_DAY + 10; ++i) {
        core::add_history_event(busy, event(dec(14, 10, 0).plus_seconds(static_cast<double>(i)),
                                            core::HISTORY_SETTINGS_OPENED));
    }
    const auto& events = busy.days.at("2026-12-14").events;
    EXPECT_EQ(events.size(), core::HISTORY_MAX_EVENTS_PER_DAY);
    EXPECT_EQ(events.front().at, dec(14, 10, 0));
}

TEST(History, AGapIsATimeUnwatchedInTheSameBootAndSession) {
    const Heartbeat last{dec(14, 19, 2), "boot", "s1", false};
    const Heartbeat now{dec(14, 19, 40), "boot", "s1", false};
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
        {"the clock set back since", Heartbeat{dec(14, 20, 0), "boot", "s1", false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto gap = core::gap_at_start(c.last, now);
        ASSERT_EQ(gap.has_value(), c.gap);
        if (gap) {
            EXPECT_EQ(*gap, event(dec(14, 19, 2), core::HISTORY_GAP, {}, {}, dec(14, 19, 40)));
        }
    }
}

}  // namespace
