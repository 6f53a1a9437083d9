/*
 * Checks the service's decisions about which Kivo a session has, when to continue, end or start
 * one, and which stretches count as unwatched. KivoWatch does nothing to processes itself: claims,
 * beats and closed connections are fed in, look() returns steps and finished gaps, and
 * start_done() tells it how a start went. Times are plain seconds passed by the tests, so no test
 * waits. Process states come from a map that the tests change between calls.
 */
#include "core/service/kivo_watch.h"

#include <gtest/gtest.h>

#include <map>

namespace core {
namespace {

using Kind = WatchStep::Kind;

// One session of one account, its Kivos' processes as the test sets them, and the service's
// side of what the watch asks.
class KivoWatchTest : public ::testing::Test {
protected:
    // The first value is the session's id, which start_done() and session_of() use; the second is
    // the account, under which gaps are recorded.
    const WatchedSession desk{"c2", "1000"};
    KivoWatch watch;
    std::map<std::uint64_t, KivoProcessFacts> processes;
    std::vector<WatchGap> gaps;

    KivoWatch::Facts facts() {
        // Looks the process up at each call, so a change to the map counts from the next look on.
        // A connection not yet in the map gets a default entry.
        return [this](std::uint64_t connection) { return processes[connection]; };
    }
    // A look at `sessions` at `now`: its steps as text ("start", "resume 7", "end 7"), the gaps
    // kept in `gaps`.
    std::vector<std::string> look(std::int64_t now, std::vector<WatchedSession> sessions = {}) {
        // An empty list stands for the desk session, so "nobody logged in" cannot be said with it.
        // The log-out tests pass some other session instead.
        if (sessions.empty()) {
            sessions = {desk};
        }
        const WatchTurn turn = watch.look(sessions, now, facts());
        // Gaps add up over the looks of a test, so loops over several cases have to clear them
        // along with the watch.
        gaps.insert(gaps.end(), turn.gaps.begin(), turn.gaps.end());
        std::vector<std::string> said;
        for (const WatchStep& step : turn.steps) {
            said.push_back(step.kind == Kind::Start    ? "start"
                           : step.kind == Kind::Resume ? "resume " + std::to_string(step.connection)
                                                       : "end " + std::to_string(step.connection));
        }
        return said;
    }
    // Resets the process to a running one before it claims and drops the displaced connection; the
    // test that needs that one calls the watch directly.
    bool claim(std::uint64_t connection, std::int64_t now) {
        processes[connection] = {true, false};
        std::optional<std::uint64_t> displaced;
        return watch.claim(desk, connection, now, facts(), displaced);
    }
    // A Kivo that beats every ten seconds from `from` to `to`.
    void beats(std::uint64_t connection, std::int64_t from, std::int64_t to) {
        // Both ends are included: 0 to 40 gives five beats, each reporting a check one second
        // before.
        for (std::int64_t at = from; at <= to; at += 10) {
            ASSERT_TRUE(watch.beat(connection, 1, at));
        }
    }
    using Strings = std::vector<std::string>;
};

TEST_F(KivoWatchTest, ANewSessionsOwnKivoIsLeftToComeAndOnlyThenStartedWithoutAGap) {
    EXPECT_EQ(look(0), Strings{});
    EXPECT_EQ(look(15), Strings{});
    EXPECT_TRUE(claim(7, 20));
    // These beats are fed in ahead of the looks that follow, so the Kivo is not silent at 30, 60,
    // 75 or 105.
    beats(7, 20, 110);
    EXPECT_EQ(look(30), Strings{});
    EXPECT_EQ(look(60), Strings{});

    // Another session whose Kivo never comes gets one after the wait, and no gap for it.
    const WatchedSession other{"c3", "1001"};
    EXPECT_EQ(look(75, {desk, other}), Strings{});
    // The second session was first seen at 75, so 30 seconds have passed. The desk has its Kivo
    // and gets no step.
    EXPECT_EQ(look(105, {desk, other}), (Strings{"start"}));
    watch.start_done("c3", true, false, 105);
    EXPECT_TRUE(gaps.empty());
}

TEST_F(KivoWatchTest, AKivoThatEndsIsStartedAgainAndTheTimeWithoutOneIsAGap) {
    ASSERT_TRUE(claim(7, 0));
    beats(7, 0, 40);
    EXPECT_EQ(look(30), Strings{});
    watch.closed(7, 42);
    EXPECT_EQ(look(45), (Strings{"start"}));
    watch.start_done(desk.id, true, false, 45);
    EXPECT_EQ(look(60), Strings{});  // the started one is on its way
    EXPECT_TRUE(claim(8, 62));
    EXPECT_EQ(look(75), Strings{});
    // The gap runs from the closed connection at 42, not from the last beat at 40, until the new
    // claim at 62. It is handed out by the look after that claim, once its end is known.
    EXPECT_EQ(gaps, (std::vector<WatchGap>{{"1000", 42, 62, std::string(GAP_CAUSE_ENDED)}}));
}

TEST_F(KivoWatchTest, AStoppedKivoIsContinuedOnceAndEndedWhenItStaysSilent) {
    struct Case {
        const char* name;
        bool beats_after;  // it beats again once continued
        Strings second_look;
    };
    for (const Case& c : {Case{"goes on", true, {}}, Case{"stays stopped", false, {"end 7", "start"}}}) {
        SCOPED_TRACE(c.name);
        watch = KivoWatch{};
        gaps.clear();
        ASSERT_TRUE(claim(7, 0));
        beats(7, 0, 20);
        processes[7].stopped = true;
        // A stopped process is continued first, although its last beat is only 10 seconds old.
        // Ending it is left for the next look, if it has still not beaten by then.
        EXPECT_EQ(look(30), (Strings{"resume 7"}));
        processes[7].stopped = !c.beats_after;
        if (c.beats_after) {
            ASSERT_TRUE(watch.beat(7, 0, 31));
        }
        // If it beat at 31, nothing more is done and the gap is 20 to 31. If not, it is ended and
        // a new one started, and the gap stays open.
        EXPECT_EQ(look(45), c.second_look);
        if (c.beats_after) {
            EXPECT_EQ(gaps, (std::vector<WatchGap>{{"1000", 20, 31, std::string(GAP_CAUSE_STOPPED)}}));
        } else {
            EXPECT_FALSE(watch.beat(7, 0, 46)) << "an ended Kivo is no longer the one";
            EXPECT_TRUE(gaps.empty()) << "the gap lasts until a live Kivo is back";
        }
    }
}

TEST_F(KivoWatchTest, AKivoThatBeatsButNoLongerChecksOrFallsSilentIsReplaced) {
    struct Case {
        const char* name;
        std::int64_t checked_ago;
        std::int64_t last_beat;
        std::int64_t since;
    };
    // The gap starts at the last check, which is the beat's time less checked_ago: 40 - 95 = -55
    // and 10 - 1 = 9. In the first case the beat is just 5 seconds old at the look, yet the Kivo
    // is replaced because its checks are too old.
    for (const Case& c : {Case{"its checks stopped", 95, 40, -55}, Case{"silent", 1, 10, 9}}) {
        SCOPED_TRACE(c.name);
        watch = KivoWatch{};
        gaps.clear();
        ASSERT_TRUE(claim(7, 0));
        ASSERT_TRUE(watch.beat(7, c.checked_ago, c.last_beat));
        EXPECT_EQ(look(45), (Strings{"end 7", "start"}));
        EXPECT_TRUE(claim(8, 50));
        EXPECT_EQ(look(60), Strings{});
        EXPECT_EQ(gaps, (std::vector<WatchGap>{{"1000", c.since, 50, std::string(GAP_CAUSE_STOPPED)}}));
    }
}

TEST_F(KivoWatchTest, TheServiceDecidesTheOneKivoOfASession) {
    ASSERT_TRUE(claim(7, 0));
    EXPECT_FALSE(claim(8, 5)) << "a live one holds the session";
    beats(7, 0, 30);
    processes[7].stopped = true;
    std::optional<std::uint64_t> displaced;
    processes[9] = {true, false};
    // The holder's last beat is only 2 seconds old, so it is its stopped process that lets the
    // newcomer in. The caller learns through displaced whom it replaced.
    EXPECT_TRUE(watch.claim(desk, 9, 32, facts(), displaced));
    EXPECT_EQ(displaced, 7u);
    EXPECT_FALSE(watch.beat(7, 0, 33));
    EXPECT_TRUE(watch.beat(9, 0, 33));
    EXPECT_EQ(watch.session_of(9), "c2");
    EXPECT_EQ(look(40), Strings{});
    EXPECT_EQ(gaps, (std::vector<WatchGap>{{"1000", 30, 32, std::string(GAP_CAUSE_STOPPED)}}));
}

TEST_F(KivoWatchTest, ALogOutIsNoGapButAKivoEndedBeforeItIs) {
    ASSERT_TRUE(claim(7, 0));
    beats(7, 0, 20);
    EXPECT_EQ(look(15), Strings{});
    watch.closed(7, 22);
    // The session is missing from this look, so the connection closed at 22 is taken as part of
    // the log-out.
    EXPECT_EQ(look(30, {{"other", "1001"}}), Strings{});
    EXPECT_TRUE(gaps.empty()) << "the Kivo went with its session";

    ASSERT_TRUE(claim(8, 100));
    beats(8, 100, 110);
    watch.closed(8, 112);
    EXPECT_EQ(look(115), (Strings{"start"}));
    // Not started, but to be asked again: the next look gives the step at once, without the wait
    // that follows a failed start.
    watch.start_done(desk.id, false, true, 115);  // no display yet: asked again
    EXPECT_EQ(look(130), (Strings{"start"}));
    EXPECT_EQ(look(145, {{"other", "1001"}}), Strings{});
    // This time the session was still there at 115 and 130, so the time counts. The gap ends at
    // 130, the last look that saw the session.
    EXPECT_EQ(gaps, (std::vector<WatchGap>{{"1000", 112, 130, std::string(GAP_CAUSE_ENDED)}}));
}

TEST_F(KivoWatchTest, AKivoThatCannotBeStartedLeavesTheSessionUnwatchedFromItsStart) {
    EXPECT_EQ(look(0), Strings{});
    EXPECT_EQ(look(30), (Strings{"start"}));
    // A failed start without a request to ask again: the look 15 seconds later stays quiet, and
    // the one after 30 seconds tries again.
    watch.start_done(desk.id, false, false, 30);
    EXPECT_EQ(look(45), Strings{}) << "a failed start is tried again after the wait";
    EXPECT_EQ(look(60), (Strings{"start"}));
    watch.start_done(desk.id, true, false, 60);
    EXPECT_TRUE(claim(7, 63));
    EXPECT_EQ(look(75), Strings{});
    // No Kivo ever came before 63, so the gap reaches back to 0, when the session was first seen,
    // and has a cause of its own.
    EXPECT_EQ(gaps, (std::vector<WatchGap>{{"1000", 0, 63, std::string(GAP_CAUSE_NOT_STARTED)}}));
}

// What the last resort asks: since when a session has had no live Kivo.
TEST_F(KivoWatchTest, ASessionIsUnwatchedSinceItsKivoWentOrSinceItBeganWithoutOne) {
    EXPECT_EQ(watch.unwatched_since(desk.id), std::nullopt) << "a session never seen";
    // Called only to make the session known; from then on it counts as unwatched since 10. A claim
    // clears that, and a closed connection sets it again to the time of closing.
    look(10);
    EXPECT_EQ(watch.unwatched_since(desk.id), 10) << "no Kivo came yet";
    ASSERT_TRUE(claim(7, 20));
    EXPECT_EQ(watch.unwatched_since(desk.id), std::nullopt);
    watch.closed(7, 30);
    EXPECT_EQ(watch.unwatched_since(desk.id), 30);
}

}  // namespace
}  // namespace core
