// The monitor's history on a settable clock: gaps found at a start, the time in use, events, and
// a damaged file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/files/admin_override.h"
#include "core/files/handoff.h"
#include "core/files/history.h"
#include "core/files/password.h"
#include "core/files/run_notes.h"
#include "support/kivo_harness.h"

using core::Heartbeat;
using core::HistoryEvent;
using core::Json;
using core::LocalDateTime;
using testing_support::kFridayEvening;
using testing_support::write_bytes;

namespace fs = std::filesystem;

namespace {

// Runs the monitor on a clock the tests move and compares the history file it leaves with events,
// seconds of use and heartbeats worked out beforehand. Results are read afresh from disk each
// time, so they show what was written and not what the monitor holds in memory. Local times become
// UTC at a fixed nine hours, here and when the file is read; the two must agree or heartbeats
// would not match. Some tests put a file in place first, and that has to happen before start().
core::UtcSeconds utc(LocalDateTime local) {
    return core::utc_of(local, std::chrono::hours(9));
}

class KivoHistory : public testing_support::KivoHarness {
protected:
    fs::path history_file() const { return data_file(core::HISTORY_FILE); }

    // Each reading also expects an empty problem, so a file the monitor wrote badly fails
    // whichever test looks at it.
    core::History history_on_disk() const {
        std::ifstream in(history_file(), std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being parsed as a
        // function declaration.
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const core::HistoryReading read = core::read_history(text, std::chrono::hours(9));
        EXPECT_EQ(read.problem, "");
        return read.history;
    }

    void write_history(const core::History& history) {
        fs::create_directories(history_file().parent_path());
        write_bytes(history_file(), core::history_text(history));
    }

    // A day that is not in the file gives an empty list, the same as a day without events, so
    // callers need not tell the two apart.
    std::vector<HistoryEvent> events_of(const LocalDateTime& day) const {
        const core::History history = history_on_disk();
        const auto found = history.days.find(day.date_text());
        return found == history.days.end() ? std::vector<HistoryEvent>{} : found->second.events;
    }
};

TEST_F(KivoHistory, AStartFindsTheTimeUnwatchedSinceTheLastRunOfThisLogIn) {
    // 38 minutes earlier, on the same day: from 20:52 to 21:30. The gap is therefore found under
    // the day of kFridayEvening.
    const LocalDateTime last = kFridayEvening.plus_seconds(-38 * 60);
    struct Case {
        const char* what;
        Heartbeat heartbeat;
        bool gap;
    };
    // Each later row differs from the first in one field: ended, session or boot. A gap needs the
    // same boot and session as the new run, and a heartbeat not marked as ended.
    const std::vector<Case> cases = {
        {"ended without a word", {utc(last), "boot-1", "session-1", false}, true},
        {"ended with its session", {utc(last), "boot-1", "session-1", true}, false},
        {"the last run was another log-in", {utc(last), "boot-1", "session-0", false}, false},
        {"the last run was before a restart", {utc(last), "boot-0", "session-1", false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core::History before;
        before.heartbeat = c.heartbeat;
        write_history(before);
        // Each case is the first run of its log-in that Kivo noted.
        fs::remove(data_file(core::RUN_NOTES_FILE));
        start();
        const std::vector<HistoryEvent> events = events_of(kFridayEvening);
        if (c.gap) {
            // The gap runs from the last heartbeat to the new start and is filed at its beginning.
            EXPECT_EQ(events, (std::vector<HistoryEvent>{{last, "gap", {}, {}, kFridayEvening}}));
        } else {
            EXPECT_TRUE(events.empty());
        }
        // The new heartbeat is this run's.
        const Heartbeat beat = *history_on_disk().heartbeat;
        EXPECT_EQ(beat.at, utc(kFridayEvening));
        EXPECT_EQ(beat.since_boot_seconds,
                  std::chrono::floor<std::chrono::seconds>(clock_.read().since_boot).count());
        // ended is false from the first heartbeat on. A run that stops without a word leaves it
        // so, which is what the first row above relies on.
        EXPECT_EQ(std::tie(beat.boot, beat.session, beat.ended),
                  std::make_tuple("boot-1", "session-1", false));
    }
}

TEST_F(KivoHistory, TheTimeInUseIsTakenOnceAMinuteAndAJumpIsNoGap) {
    start();
    const auto heartbeat_at = [&] { return history_on_disk().heartbeat->at; };
    // Eleven checks of five seconds make 55; the twelfth, below, completes the minute and brings
    // the first write.
    for (int i = 0; i < 11; ++i) {
        next_check_after(5);
    }
    // Less than a minute: nothing written since the start.
    EXPECT_EQ(heartbeat_at(), utc(kFridayEvening));
    next_check_after(5);
    EXPECT_EQ(heartbeat_at(), utc(kFridayEvening.plus_seconds(60)));
    EXPECT_EQ(history_on_disk().days.at(kFridayEvening.date_text()).used_seconds, 60);

    // A locked minute is no use; a PC asleep for an hour counts nothing and is no gap.
    session_.desktop = platform::DesktopState::Locked;
    for (int i = 0; i < 12; ++i) {
        next_check_after(5);
    }
    session_.desktop = platform::DesktopState::Unlocked;
    // The sleep comes between two checks, so the next one sees an hour gone by at once.
    clock_.suspend_seconds(3600);
    next_check_after(5);
    for (int i = 0; i < 12; ++i) {
        next_check_after(5);
    }
    const core::History history = history_on_disk();
    // 120 is the first minute plus the twelve checks after waking, 12 × 5 = 60. Neither the locked
    // minute nor the hour asleep is in it.
    EXPECT_EQ(history.days.at(kFridayEvening.date_text()).used_seconds, 120);
    EXPECT_TRUE(history.days.at(kFridayEvening.date_text()).events.empty());
}

TEST_F(KivoHistory, CountdownsLocksPermissionsAndTheSettingsAreNoted) {
    write_settings(
        {{"countdown_seconds", 30}, {"rules", Json::array({testing_support::rule_from_nine()})}});
    monitor::KivoApp& kivo = start();  // the rule is in force: the countdown opens at once
    ASSERT_TRUE(kivo.loop().state().is_countdown_active);
    // Called directly instead of letting the countdown run out. The clock stands still, so all the
    // events carry the same time and the list compared below shows their order.
    kivo.execute_lock_action();
    // 1800 seconds on from 21:30 is 22:00, which comes back as the end of the permission event.
    kivo.loop()._set_admin_override(kFridayEvening.plus_seconds(1800),
                                    core::ADMIN_OVERRIDE_MODE_TIMED);
    place_settings_program();
    ASSERT_TRUE(kivo._start_settings_application());

    const std::vector<HistoryEvent> expected = {
        {kFridayEvening, "countdown", "rule", {}, std::nullopt},
        {kFridayEvening, "lock", "lock", "ok", std::nullopt},
        {kFridayEvening, "permission", "timed", {}, kFridayEvening.plus_seconds(1800)},
        {kFridayEvening, "settings_opened", {}, {}, std::nullopt},
    };
    EXPECT_EQ(events_of(kFridayEvening), expected);
}

TEST_F(KivoHistory, TheHeartbeatGoesOnWhileTheCountdownHoldsTheChecks) {
    write_settings(
        {{"countdown_seconds", 300}, {"rules", Json::array({testing_support::rule_from_nine()})}});
    monitor::KivoApp& kivo = start();
    ASSERT_TRUE(kivo.loop().state().is_countdown_active);
    // Only the countdown's timer is fired, with no ordinary check in between, so the heartbeat
    // must come from the ticks. 61 of 300 seconds leave the countdown open.
    for (int second = 1; second <= 61; ++second) {
        clock_.set(kFridayEvening.plus_seconds(second));
        ASSERT_TRUE(timers_.fire(1000));  // the countdown's tick
    }
    ASSERT_TRUE(kivo.loop().state().is_countdown_active);
    // Written at second 60 and not again at 61, since a new minute has only begun.
    EXPECT_EQ(history_on_disk().heartbeat->at, utc(kFridayEvening.plus_seconds(60)));
}

TEST_F(KivoHistory, APasswordRemovedAndASettingsFileEditedByHandAreNoted) {
    store_password("parent");
    write_settings({{"countdown_seconds", 30}});
    // The password is stored before the start, so this run has known one and can notice its
    // absence.
    start();
    // The password removed behind the settings application's back: seen within a minute.
    registry_.store.erase(core::REGISTRY_KEY, core::PASSWORD_REGISTRY_VALUE);
    // Twelve checks bring the clock to 60 seconds after the start, the time expected for the
    // removal.
    for (int i = 0; i < 12; ++i) {
        next_check_after(5);
    }
    // A save by the settings application writes its resume request with the file: no event.
    write_settings({{"countdown_seconds", 40}});
    write_bytes(data_file(core::RESUME_MONITOR_FILE), "1799443800.5");
    // Two checks, at 65 and 70 seconds, give the save time to show up as an edit if the request
    // did not account for it.
    next_check_after(5);
    next_check_after(5);
    // The same file written by other hands.
    write_settings({{"countdown_seconds", 50}});
    // Checks at 75, 80 and 85 seconds. The edit is noted at the second, and the third shows that
    // it is not noted again.
    next_check_after(5);
    next_check_after(5);
    next_check_after(5);
    const LocalDateTime removed = kFridayEvening.plus_seconds(60);
    const LocalDateTime edited = kFridayEvening.plus_seconds(80);
    EXPECT_EQ(events_of(kFridayEvening),
              (std::vector<HistoryEvent>{{removed, "password_removed", {}, {}, std::nullopt},
                                         {edited, "settings_edited", {}, {}, std::nullopt}}));
}

TEST_F(KivoHistory, ADamagedFileIsMovedAsideAndANewOneBegins) {
    fs::create_directories(history_file().parent_path());
    write_bytes(history_file(), "{ not a history");
    start();
    EXPECT_NE(output().find("The history cannot be read: "), std::string::npos);
    EXPECT_NE(output().find("Moved the unreadable history file aside: "), std::string::npos);
    // The damaged file does not stop the start: a readable history with this run's heartbeat
    // stands in its place.
    EXPECT_EQ(history_on_disk().heartbeat->at, utc(kFridayEvening));
    // The new history says where the old one went.
    const std::vector<HistoryEvent> events = events_of(kFridayEvening);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, core::HISTORY_SET_ASIDE);
    // The event's detail is the path of the file set aside, as UTF-8. u8path keeps it intact on
    // Windows, where a narrow string is otherwise read in the system's code page.
    std::ifstream in(fs::u8path(events[0].detail), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "{ not a history");
}

}  // namespace
