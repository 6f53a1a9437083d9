// The check loop on a protected account: the rules, the permission and the usage are the
// keeper's (the system service's), and what the child writes into the data folder counts for
// nothing; what the loop counts and notes goes to the keeper, never into the child's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/files/admin_override.h"
#include "core/files/handoff.h"
#include "core/files/history.h"
#include "core/files/usage.h"
#include "core/rules/settings.h"
#include "support/monitor_loop_harness.h"

using core::LocalDateTime;
using testing_support::kFridayEvening;

namespace {

namespace fs = std::filesystem;

// The service as the loop sees it, in memory.
class MemoryKeeper : public core::AccountKeeper {
public:
    bool holds() const override { return protected_account; }
    void refresh() override { ++refreshes; }
    // Empty until a test fills it in; the text comes from the member that happens to be set at the
    // moment of the call, so a test can change the settings between two checks.
    std::optional<std::string> settings_text() const override { return settings; }
    const std::string& holidays_text() const override { return holidays; }
    std::optional<core::AdminOverride> permission() const override { return granted; }
    // Hands out `held`, which `report` never touches. What the loop reports is kept apart in
    // `reported_usage`, so a test can tell the count the loop started from and the count it
    // arrived at.
    const core::UsageState& usage() const override { return held; }
    // Reading clears the flag, so one save is answered with true once and later calls get false
    // until a test sets it again.
    bool take_saved() override { return std::exchange(saved, false); }
    // The usage replaces the last report, while the history is merged into what was reported
    // before; with a null `news` the record stays as it is. The unnamed last argument is ignored
    // here.
    void report(const core::UsageState& usage, const core::History* news, bool countdown,
                bool) override {
        reported_usage = usage;
        countdown_reported = countdown;
        if (news != nullptr) {
            core::merge_history(record, *news);
        }
    }

    // Starts out true, so a loop is protected from its first check; a test may turn it off between
    // two checks.
    bool protected_account = true;
    std::optional<std::string> settings;
    std::string holidays;
    std::optional<core::AdminOverride> granted;
    core::UsageState held;
    bool saved = false;
    int refreshes = 0;
    core::UsageState reported_usage;
    bool countdown_reported = false;
    // Grows over a run through `report`, and starts empty again when the keeper is assigned anew.
    core::History record;

    // The kinds the record holds today, in order.
    std::vector<std::string> kinds(const std::string& day = "2027-01-08") const {
        // A day without an entry gives an empty list, the same as a day without events. The
        // default day is the date of `kFridayEvening`.
        std::vector<std::string> found;
        if (const auto it = record.days.find(day); it != record.days.end()) {
            for (const core::HistoryEvent& event : it->second.events) {
                found.push_back(event.kind);
            }
        }
        return found;
    }
};

// Passes the test's JSON through the monitor's own reader and writes it out again from the
// resulting `Settings`, so a mistake in a test's settings shows up here. It has to be EXPECT:
// ASSERT returns without a value, which a function returning a string can't do.
std::string settings_text(const core::Json& settings) {
    core::Settings read;
    std::string error;
    EXPECT_TRUE(core::read_settings(settings.dump(), read, core::SettingsReader::Monitor, error))
        << error;
    return core::settings_file_text(read);
}

class MonitorProtected : public testing_support::MonitorLoopHarness {
protected:
    // The harness gets the address of `service_`, not a copy: what a test sets on it later reaches
    // the loop at its next question.
    MonitorProtected() { keeper_ = &service_; }

    // The child's forgeries: the rule switched off with a resume request, a permission until
    // 2099, no history, and an emptied password value.
    void forge_the_childs_files() {
        write_settings({{"rules", core::Json::array()}});
        testing_support::write_bytes(data_file(core::RESUME_MONITOR_FILE), "1");
        testing_support::write_bytes(
            data_file(core::ADMIN_OVERRIDE_FILE),
            core::admin_override_text(LocalDateTime::from_parts(2099, 12, 31, 23, 59), "timed"));
        // Removing a file that isn't there is no error, so this works before the first start as
        // well.
        fs::remove(data_file(core::HISTORY_FILE));
        store_password("");
    }

    // What lies in the data folder besides the child's own forgeries.
    std::vector<std::string> written_by_the_loop() const {
        // The folder must exist, or the iterator throws; the forgeries are written before this is
        // called. The three forged names are left out, so a history, usage or run notes file would
        // be listed.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(settings_file().parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name != "Ormelin.json" && name != core::ADMIN_OVERRIDE_FILE &&
                name != core::RESUME_MONITOR_FILE) {
                names.push_back(name);
            }
        }
        return names;
    }

    MemoryKeeper service_;
};

TEST_F(MonitorProtected, TheChildsFilesCountForNothingAndNothingIsWrittenThere) {
    // The clock stands at 21:30 and the rule runs from nine, so the start-up check alone must open
    // the countdown, although the child's file lists no rule.
    service_.settings =
        settings_text({{"countdown_seconds", 10},
                       {"rules", core::Json::array({testing_support::rule_from_nine()})}});
    forge_the_childs_files();
    start();
    ASSERT_EQ(countdown_on_screen(), std::optional<std::string>("rule"))
        << "the rule the service keeps is in force; the child's file and resume request are not";
    EXPECT_FALSE(state().admin_override_until) << "the permission until 2099 is nobody's";
    EXPECT_TRUE(fs::exists(data_file(core::RESUME_MONITOR_FILE))) << "not even taken";
    EXPECT_EQ(service_.kinds(), std::vector<std::string>{"countdown"});
    EXPECT_TRUE(service_.countdown_reported);

    countdown_to_zero();
    // The countdown's event is still there with the lock behind it: the second report added to the
    // record.
    EXPECT_EQ(service_.kinds(), (std::vector<std::string>{"countdown", "lock"}));
    EXPECT_TRUE(written_by_the_loop().empty())
        << "no history, usage, run note or token in the child's folder";
    // A lower bound, since the exact number of refreshes isn't the point: one for the start-up
    // check and one for zero.
    EXPECT_GE(service_.refreshes, 2) << "every check and zero ask the keeper first";
}

TEST_F(MonitorProtected, APermissionTheServiceGrantedStandsAndASaveEndsTheTemporaryStates) {
    service_.settings =
        settings_text({{"rules", core::Json::array({testing_support::rule_from_nine()})}});
    // Until 22:00, with the rule already in force at 21:30: without this permission the start-up
    // check would open a countdown.
    service_.granted = core::AdminOverride{kFridayEvening.plus_minutes(30), "timed"};
    start();
    EXPECT_FALSE(countdown_on_screen()) << "the service's permission holds the rule back";
    EXPECT_EQ(state().admin_override_until, kFridayEvening.plus_minutes(30));
    EXPECT_TRUE(service_.kinds().empty()) << "the service recorded its own grant";

    // A grant of Kivo's menu: the service made it, so the loop only takes its end.
    ASSERT_TRUE(loop()._set_admin_override(kFridayEvening.plus_minutes(60), "timed"));
    // The call succeeded, yet neither the child's file nor a history event comes of it.
    EXPECT_FALSE(fs::exists(data_file(core::ADMIN_OVERRIDE_FILE)));
    EXPECT_TRUE(service_.kinds().empty());

    // The parent saved through the service, which ended the permission.
    service_.granted.reset();
    service_.saved = true;
    // Until 21:35, while the next check is at 21:30:05. The snooze can't have run out by then, so
    // only the save can clear it; the same goes for the permission until 22:30.
    state().snooze_until = kFridayEvening.plus_minutes(5);
    next_check_after(5);
    EXPECT_FALSE(state().admin_override_until);
    EXPECT_FALSE(state().snooze_until);
    EXPECT_EQ(countdown_on_screen(), std::optional<std::string>("rule"));
}

TEST_F(MonitorProtected, TheUsageGoesOnFromTheServicesCountAndIsReportedThere) {
    core::Json by_day = core::Json::object();
    // Each day gets the same 30 minutes, so the limit is 1800 seconds whatever weekday the clock
    // shows.
    for (const std::string_view key : core::AVAILABLE_TIME_DAY_KEYS) {
        by_day[std::string(key)] = 30;
    }
    service_.settings =
        settings_text({{"available_time", {{"enabled", true}, {"minutes_by_day", by_day}}},
                       {"rules", core::Json::array({testing_support::rule_from_eleven()})}});
    // Ten seconds short of the limit: two checks of five seconds reach it. The rule from eleven
    // isn't in force at 21:30, so a countdown can only come from the available time.
    service_.held.dates = {{"2027-01-08", 1790}};
    // The child's own count says nothing was used.
    fs::create_directories(settings_file().parent_path());
    testing_support::write_bytes(data_file(core::AVAILABLE_TIME_USAGE_FILE),
                                 R"({"version": 1, "dates": {"2027-01-08": 0}})");
    start();
    EXPECT_FALSE(countdown_on_screen());
    next_check_after(5);
    // The report carries the day's total, 1790 + 5, not just the new seconds. Counting from the
    // child's file would give 5.
    EXPECT_EQ(core::used_seconds(service_.reported_usage, "2027-01-08"), 1795);
    next_check_after(5);
    EXPECT_EQ(countdown_on_screen(), std::optional<std::string>("available_time"))
        << "1800 seconds of the service's 30 minutes are used";
    // Compared byte for byte: the file isn't even rewritten with the same meaning.
    EXPECT_EQ(testing_support::read_bytes(data_file(core::AVAILABLE_TIME_USAGE_FILE)),
              R"({"version": 1, "dates": {"2027-01-08": 0}})");
}

TEST_F(MonitorProtected, ProtectionTakenAwayGivesTheAccountItsOwnFilesAgain) {
    service_.settings = settings_text({{"rules", core::Json::array()}});
    write_settings({{"rules", core::Json::array({testing_support::rule_from_nine()})}});
    start();
    EXPECT_FALSE(countdown_on_screen()) << "the service's settings have no rule";
    // The keeper's rule-free settings stay in place, so the countdown at the next check shows that
    // the account's own file is read once `holds` says no.
    service_.protected_account = false;
    next_check_after(5);
    EXPECT_EQ(countdown_on_screen(), std::optional<std::string>("rule"));
    EXPECT_TRUE(fs::exists(data_file(core::HISTORY_FILE))) << "the account's own history again";
}

}  // namespace

namespace {

// What the child does to the clocks while a protected Kivo runs (kill -STOP, the clock set
// ahead, another zone) is the service's to see on its own clocks: Kivo reports none of it.
TEST_F(MonitorProtected, WhatTheChildDoesToTheClocksIsLeftToTheService) {
    // For an account without a keeper, the same kinds of change are recorded as a gap, a moved
    // clock and a changed zone.
    const struct {
        const char* what;
        std::function<void(core::SettableClock&)> act;
    } cases[] = {
        {"held for two minutes", [](core::SettableClock& clock) { clock.advance_seconds(120); }},
        {"the clock set three hours ahead",
         [](core::SettableClock& clock) { clock.set(clock.now().plus_minutes(180)); }},
        {"another zone",
         [](core::SettableClock& clock) { clock.set_zone(2, std::chrono::hours(0)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Assigned in place, so the harness's pointer stays good, and the record of the case
        // before is gone. The settings go with it and must be set again.
        service_ = MemoryKeeper{};
        service_.settings = settings_text({{"rules", core::Json::array()}});
        // Undoes the last case's zone. The time itself isn't put back: the first case ends at
        // 21:32:05, the second at 00:32:10 the next day.
        clock_.set_zone(1, std::chrono::hours(9));
        start();
        c.act(clock_);
        next_check_after(5);
        // Goes through the days in the record because the second case crosses midnight, where
        // `kinds()` with its default day would miss events. Other kinds of event may be there.
        for (const auto& [day, entry] : service_.record.days) {
            for (const core::HistoryEvent& event : entry.events) {
                for (const std::string_view kind :
                     {core::HISTORY_GAP, core::HISTORY_CLOCK_MOVED, core::HISTORY_ZONE_CHANGED}) {
                    EXPECT_NE(event.kind, kind) << core::history_text(service_.record);
                }
            }
        }
        EXPECT_FALSE(fs::exists(data_file(core::HISTORY_FILE)));
    }
}

}  // namespace
