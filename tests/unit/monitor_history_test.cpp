// The history as the check loop keeps it against a child with their own account: a wall clock
// moved while Kivo runs or while it is ended, and a history deleted or rewritten while it is ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/files/history.h"
#include "core/files/run_notes.h"
#include "core/parent/history_report.h"
#include "support/monitor_loop_harness.h"

namespace {

using core::HistoryEvent;
using core::LocalDateTime;
using testing_support::kFridayEvening;

class MonitorHistory : public testing_support::MonitorLoopHarness {
protected:
    std::vector<HistoryEvent> events_on(LocalDateTime day) {
        const auto found = loop().history().days.find(day.date_text());
        return found == loop().history().days.end() ? std::vector<HistoryEvent>{}
                                                    : found->second.events;
    }
    std::vector<std::string> kinds_on(LocalDateTime day) {
        std::vector<std::string> kinds;
        for (const HistoryEvent& event : events_on(day)) {
            kinds.push_back(event.kind);
        }
        return kinds;
    }
    // Kivo ended without a word: the next start is a new loop over the files.
    void kill_and_wait(double seconds) { clock_.advance_seconds(seconds); }
};

TEST_F(MonitorHistory, AClockMovedWhileKivoRunsIsRecordedBothWays) {
    start();
    next_check_after(5);
    clock_.set(clock_.now().plus_minutes(60));  // the wall clock only
    next_check_after(5);
    clock_.set(clock_.now().plus_minutes(-60));
    next_check_after(5);
    // A minute moved is a time server's correction, no more.
    clock_.set(clock_.now().plus_minutes(1));
    next_check_after(5);

    const LocalDateTime jumped = kFridayEvening.plus_seconds(10);
    const std::vector<HistoryEvent> expected = {
        {jumped, "clock_moved", "ahead", {}, jumped.plus_minutes(60)},
        {jumped.plus_seconds(3605), "clock_moved", "back", {}, jumped.plus_seconds(5)},
    };
    EXPECT_EQ(events_on(kFridayEvening), expected);
    // A suspend moves the wall clock and the boot's clock alike: nothing is recorded.
    clock_.suspend_seconds(8 * 3600);
    next_check_after(5);
    EXPECT_EQ(events_on(kFridayEvening), expected);
}

TEST_F(MonitorHistory, AStartSixtyDaysAheadPrunesNothingAndTellsTheJump) {
    // Thirty-five real days of use behind Friday evening.
    core::History before;
    for (int day = 0; day < 35; ++day) {
        core::book_history_seconds(before, kFridayEvening.plus_minutes(-day * 1440LL), 600);
    }
    std::filesystem::create_directories(data_file(core::HISTORY_FILE).parent_path());
    testing_support::write_bytes(data_file(core::HISTORY_FILE), core::history_text(before));
    start();
    next_check_after(5);
    // Ended, and the clock set sixty days ahead before the next start half a minute later.
    kill_and_wait(30);
    const LocalDateTime ahead = clock_.now().plus_minutes(60 * 1440LL);
    clock_.set(ahead);
    start();

    const core::History& history = loop().history();
    EXPECT_EQ(history.days.size(), 35u);
    ASSERT_TRUE(history.pruning_held);
    // The gap is the half minute that passed, not sixty days; the jump is told on its own.
    const LocalDateTime last_beat = kFridayEvening;
    EXPECT_EQ(kinds_on(kFridayEvening), (std::vector<std::string>{"clock_moved", "gap"}));
    const std::vector<HistoryEvent> events = events_on(kFridayEvening);
    EXPECT_EQ(events[1], (HistoryEvent{last_beat, "gap", {}, {}, last_beat.plus_seconds(35)}));
    EXPECT_EQ(events[0].until, ahead);
    EXPECT_EQ(core::history_line(events[0]).text, "1/8 21:30　PCの時計が60日進められました");

    // A day of running on the new dates, by the clock that stops while the PC sleeps, and the
    // old days go.
    for (int hour = 0; hour < 24; ++hour) {
        clock_.suspend_seconds(3600);  // sleeping counts nothing
        for (int i = 0; i < 710; ++i) {
            next_check_after(5);
        }
    }
    EXPECT_TRUE(loop().history().pruning_held);
    EXPECT_EQ(loop().history().days.begin()->first, "2026-12-05");
    for (int i = 0; i < 300; ++i) {
        next_check_after(5);
    }
    ASSERT_FALSE(loop().history().pruning_held) << loop().history().pruning_held->run_seconds;
    EXPECT_EQ(loop().history().days.begin()->first, ahead.date_text());
}

TEST_F(MonitorHistory, AHistoryDeletedOrRewrittenWhileKivoWasEndedIsFound) {
    for (const bool system_log : {false, true}) {
        SCOPED_TRACE(system_log ? "the system's log" : "Kivo's own note");
        session_.system_log.reset();
        if (system_log) {
            session_.system_log.emplace();
        }
        std::filesystem::remove(data_file(core::RUN_NOTES_FILE));
        std::filesystem::remove(data_file(core::HISTORY_FILE));
        session_.login_session = system_log ? "session-2" : "session-1";
        start();
        next_check_after(5);

        // Deleted while Kivo was ended.
        kill_and_wait(60);
        std::filesystem::remove(data_file(core::HISTORY_FILE));
        if (system_log) {
            std::filesystem::remove(data_file(core::RUN_NOTES_FILE));  // the child's own copy
        }
        start();
        EXPECT_EQ(kinds_on(clock_.now()), (std::vector<std::string>{"history_deleted"}));

        // Marked "ended" by hand, as if Kivo had ended with the session.
        kill_and_wait(60);
        core::History made_up = loop().history();
        made_up.heartbeat->ended = true;
        testing_support::write_bytes(data_file(core::HISTORY_FILE), core::history_text(made_up));
        if (system_log) {
            std::filesystem::remove(data_file(core::RUN_NOTES_FILE));
        }
        start();
        EXPECT_EQ(kinds_on(clock_.now()),
                  (std::vector<std::string>{"history_deleted", "history_rewritten", "gap"}));

        // An end with the session that the notes confirm is no tampering.
        session_.closing = true;
        loop().note_end_of_run();
        session_.closing = false;
        kill_and_wait(60);
        start();
        EXPECT_EQ(kinds_on(clock_.now()),
                  (std::vector<std::string>{"history_deleted", "history_rewritten", "gap"}));
    }
}

// SIGSTOP across a rule's start and SIGCONT: the check right after opens the countdown, and the
// time Kivo was held is a gap that says why.
TEST_F(MonitorHistory, AFrozenKivoCountsTheTimeAsAGapAndChecksAtOnce) {
    write_settings({{"rules", core::Json::array({testing_support::rule_from_eleven()})}});
    start();
    next_check_after(5);
    clock_.advance_seconds(100 * 60);  // held from 21:30:05 to 23:10:05
    next_check_after(0);
    EXPECT_EQ(countdown_on_screen(), "rule");
    const std::vector<HistoryEvent> events = events_on(kFridayEvening);
    ASSERT_EQ(kinds_on(kFridayEvening), (std::vector<std::string>{"gap", "countdown"}));
    EXPECT_EQ(
        core::history_line(events[0]).text,
        "監視が停止していました：1/8 21:30〜23:10（1時間40分）（Kivoが一時停止されていました）");

    // A suspend is no freeze: nothing is recorded.
    close_countdown();
    loop().close_countdown_for_admin_override();
    clock_.suspend_seconds(3 * 3600);
    clock_.advance_seconds(5);
    loop().check();
    EXPECT_EQ(kinds_on(kFridayEvening), (std::vector<std::string>{"gap", "countdown"}));
}

// The system's zone changed while Kivo runs: told once, and nothing else moves (no gap, no clock
// moved); the heartbeat stays in UTC.
TEST_F(MonitorHistory, AChangeOfTheSystemsZoneIsTold) {
    start();
    next_check_after(5);
    clock_.set_zone(2, std::chrono::seconds(0));
    next_check_after(5);
    next_check_after(5);
    const LocalDateTime at = kFridayEvening.plus_seconds(10 - 9 * 3600);
    const std::vector<HistoryEvent> expected = {{at, "zone_changed", "+09:00", "+00:00"}};
    EXPECT_EQ(events_on(at), expected);
    EXPECT_EQ(core::history_line(expected[0]).text,
              "1/8 12:30　PCのタイムゾーンが変更されました（UTC+09:00→UTC+00:00）");
    EXPECT_EQ(loop().history().heartbeat->at,
              core::utc_of(kFridayEvening.plus_seconds(10), std::chrono::hours(9)));
}

}  // namespace
