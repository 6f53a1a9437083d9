// Kivo's keeper on a protected account: what it takes from the service, what it enforces from the
// copy while the service is away, what it sends once the service is back, and how a save pushed
// by the service reaches the check.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/service/protected_account.h"
#include "core/service/service_keeper.h"
#include "support/fake_service.h"

namespace {

using core::Json;
using core::LocalDateTime;

// The day behind the "2027-01-08" keys and the times expected below. It lies three hours before
// midnight, so the minutes a test adds stay within one day of usage and history.
const LocalDateTime kEvening = LocalDateTime::from_parts(2027, 1, 8, 21, 0);

// Member order matters here: session_ is built from service_'s channel, so service_ must come
// first, and keeper_ stands last so that it is destroyed while the session, clock, stream and copy
// it was given still exist.
class ServiceKeeperTest : public ::testing::Test {
protected:
    // Set up service_ and copy_ before calling this, since the keeper's start already consults
    // them. A second call replaces the keeper, which leaves a reference from the first call
    // dangling.
    core::ServiceKeeper& start() {
        keeper_ = std::make_unique<core::ServiceKeeper>(
            session_,
            [this](std::string&) -> std::optional<std::string> {
                // An empty copy_ stands for an account without a copy. The text is looked up at
                // the time of the call, so a copy changed after start() is what the keeper reads
                // next.
                return copy_.empty() ? std::nullopt : std::optional(copy_);
            },
            clock_, diagnostics_);
        keeper_->start();
        return *keeper_;
    }

    // The copy the service left: protected, with a countdown of 30 s and 900 s used today.
    void leave_copy(bool is_protected = true, long long countdown_seconds = 30) {
        // Countdown, holidays and used seconds differ from what service_ answers (30 against 45,
        // 11 February against 1 January, 900 against 1200), so an expectation shows which of the
        // two the keeper went by.
        core::AccountCopy copy;
        copy.is_protected = is_protected;
        copy.settings = core::Settings{};
        copy.settings->countdown_seconds = countdown_seconds;
        copy.holidays = "2027/2/11,建国記念の日\r\n";
        copy.today = kEvening.date();
        copy.used_seconds_today = 900;
        // Ends at 21:30, a time found nowhere in the service's answers.
        copy.permission = core::AdminOverride{kEvening.plus_minutes(30), "timed"};
        copy_ = core::account_copy_text(copy);
    }

    static core::History one_countdown(LocalDateTime at) {
        core::History news;
        core::add_history_event(news, {at, "countdown", "rule", {}, std::nullopt});
        return news;
    }

    // A service that answers by operation, as the real one does, and can be stopped.
    testing_support::FakeService service_ = [] {
        // Protection is not set here: the tests that expect holds() rely on the fake starting out
        // with a protected account.
        testing_support::FakeService service;
        service.settings = {{"countdown_seconds", 45}};
        service.holidays = "2027/1/1,元日\r\n";
        service.usage_dates = {{"2027-01-08", 1200}};
        return service;
    }();
    core::ServiceSession session_{service_.channel()};

    std::vector<Json> reports() const { return service_.asked("report"); }
    // Counts since the fixture was made, so a test compares it with an earlier reading instead of
    // expecting a fixed number.
    std::size_t statuses() const { return service_.asked("status").size(); }
    core::SettableClock clock_{kEvening};
    std::ostringstream diagnostics_;
    std::string copy_;
    std::unique_ptr<core::ServiceKeeper> keeper_;
};

TEST_F(ServiceKeeperTest, TheServicesRulesPermissionAndUsageAreWhatKivoKeeps) {
    service_.permission = {{"mode", "until_midnight"}, {"until", "2027-01-09T00:00:00"}};
    leave_copy();  // never read while the service answers
    core::ServiceKeeper& keeper = start();
    ASSERT_TRUE(keeper.holds());
    ASSERT_TRUE(keeper.settings_text());
    // The space after the colon belongs to the layout of settings_text(), so a change of that
    // layout breaks these searches as well.
    EXPECT_NE(keeper.settings_text()->find("\"countdown_seconds\": 45"), std::string::npos);
    EXPECT_EQ(keeper.holidays_text(), "2027/1/1,元日\r\n");
    ASSERT_TRUE(keeper.permission());
    EXPECT_EQ(keeper.permission()->until, LocalDateTime::from_parts(2027, 1, 9, 0, 0));
    EXPECT_EQ(keeper.permission()->mode, "until_midnight");
    EXPECT_EQ(core::used_seconds(keeper.usage(), "2027-01-08"), 1200);
    // The first reading is no save: there were no earlier rules for it to replace.
    EXPECT_FALSE(keeper.take_saved());

    // A report carries the usage and what was noted; once taken, nothing is sent twice.
    core::UsageState usage;
    usage.dates = {{"2027-01-08", 1260}};
    const core::History news = one_countdown(kEvening);
    // The first report brings news and a countdown; the second passes nullptr, which means nothing
    // new was noted, so its request must have no history member at all.
    keeper.report(usage, &news, true, false);
    keeper.report(usage, nullptr, false, true);
    ASSERT_EQ(reports().size(), 2u);
    EXPECT_EQ(reports()[0]["usage"], Json({{"2027-01-08", 1260}}));
    EXPECT_EQ(reports()[0]["countdown"], true);
    EXPECT_EQ(reports()[0]["history"], Json::parse(core::history_text(news)));
    EXPECT_FALSE(reports()[1].contains("history"));
    EXPECT_EQ(reports()[1]["locked"], true);
    EXPECT_EQ(core::used_seconds(keeper.usage(), "2027-01-08"), 1260);

    // The service counted more itself (a Kivo that missed some of the use): Kivo goes on from it.
    service_.usage_dates = {{"2027-01-08", 1500}};
    keeper.report(usage, nullptr, false, false);
    EXPECT_EQ(core::used_seconds(keeper.usage(), "2027-01-08"), 1500);
}

TEST_F(ServiceKeeperTest, ASavePushedByTheServiceIsReadAtTheNextCheckAndTakenOnce) {
    core::ServiceKeeper& keeper = start();
    // Taken after start(), whose own question is thereby left out of the comparison.
    const std::size_t asked = statuses();
    keeper.refresh();
    EXPECT_EQ(statuses(), asked) << "the settings are read on a save only";

    service_.settings = {{"countdown_seconds", 120}};
    // The push says only that something was saved and carries no settings. The same refresh() has
    // to read it and then ask for the status to arrive at 120.
    service_.pushes = {R"({"version":1,"event":"saved"})"};
    keeper.refresh();
    EXPECT_NE(keeper.settings_text()->find("\"countdown_seconds\": 120"), std::string::npos);
    // The first call returns the mark and clears it, so one save is acted on once.
    EXPECT_TRUE(keeper.take_saved());
    EXPECT_FALSE(keeper.take_saved());
}

TEST_F(ServiceKeeperTest, WithoutTheServiceTheCopyHoldsAndTheOutageIsRecordedWhenItAnswers) {
    // Stopped before start(), so what the keeper holds can come from nowhere but the copy.
    service_.running = false;
    leave_copy();
    core::ServiceKeeper& keeper = start();
    ASSERT_TRUE(keeper.holds()) << "a stopped service never unprotects the account";
    EXPECT_FALSE(keeper.reachable());
    EXPECT_NE(keeper.settings_text()->find("\"countdown_seconds\": 30"), std::string::npos);
    EXPECT_EQ(keeper.holidays_text(), "2027/2/11,建国記念の日\r\n");
    ASSERT_TRUE(keeper.permission());
    EXPECT_EQ(keeper.permission()->until, kEvening.plus_minutes(30));
    EXPECT_EQ(core::used_seconds(keeper.usage(), "2027-01-08"), 900);

    // What Kivo notes meanwhile waits; so does every check's attempt.
    clock_.advance_seconds(300);
    // It is 21:05 now: the copy's 900 s and the 300 s since make 1200.
    core::UsageState usage;
    usage.dates = {{"2027-01-08", 1200}};
    const core::History news = one_countdown(clock_.now());
    keeper.report(usage, &news, false, false);
    clock_.advance_seconds(300);
    keeper.refresh();
    EXPECT_TRUE(reports().empty());

    service_.running = true;
    clock_.advance_seconds(60);
    keeper.refresh();
    EXPECT_TRUE(keeper.reachable());
    EXPECT_TRUE(keeper.take_saved()) << "a save may have happened while it was away";
    EXPECT_NE(keeper.settings_text()->find("\"countdown_seconds\": 45"), std::string::npos);
    // Only the latest count is sent, not the 1200 that could not be delivered. The history is
    // different: this report passes none, yet it must bring what waited.
    usage.dates = {{"2027-01-08", 1260}};
    keeper.report(usage, nullptr, false, false);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0]["usage"], Json({{"2027-01-08", 1260}}));
    const core::HistoryReading sent =
        core::read_history(reports()[0]["history"].dump(), std::chrono::hours(9));
    ASSERT_TRUE(sent.problem.empty()) << sent.problem;
    const auto& events = sent.history.days.at("2027-01-08").events;
    ASSERT_EQ(events.size(), 2u);
    // Events stand in the order they were recorded. The outage is recorded when it ends, so it
    // follows the countdown of 21:05 although it began at 21:00.
    EXPECT_EQ(events[0].kind, "countdown");
    EXPECT_EQ(events[1].kind, core::HISTORY_SERVICE_UNREACHABLE);
    EXPECT_EQ(events[1].at, kEvening);
    // 300, 300 and 60 seconds were advanced since the start: the outage ends at 21:11, when the
    // service answered.
    EXPECT_EQ(events[1].until, kEvening.plus_seconds(660));
}

TEST_F(ServiceKeeperTest, AServiceLostWhileKivoRunsFallsBackToTheCopy) {
    leave_copy(true, 45);  // as the service wrote it with its settings
    core::ServiceKeeper& keeper = start();
    ASSERT_TRUE(keeper.reachable());
    service_.running = false;
    keeper.refresh();
    EXPECT_FALSE(keeper.reachable());
    EXPECT_TRUE(keeper.holds());
    EXPECT_EQ(keeper.holidays_text(), "2027/2/11,建国記念の日\r\n") << "the copy's";
    // The service's count stays where it is further than the copy's.
    EXPECT_EQ(core::used_seconds(keeper.usage(), "2027-01-08"), 1200);
    EXPECT_NE(diagnostics_.str().find("cannot be reached"), std::string::npos);

    // Back with the same rules: nothing was saved meanwhile, so nothing ends.
    service_.running = true;
    // The clock has not moved since the failed attempt: on a protected account a refresh tries
    // again without a waiting time.
    keeper.refresh();
    EXPECT_TRUE(keeper.reachable());
    EXPECT_FALSE(keeper.take_saved());
    EXPECT_NE(keeper.settings_text()->find("\"countdown_seconds\": 45"), std::string::npos);
}

TEST_F(ServiceKeeperTest, AServiceThatClosedTheConnectionAndAnswersAtOnceWasNeverAway) {
    core::ServiceKeeper& keeper = start();
    // The fake drops the connection once but keeps running, so the keeper must connect again
    // within the same refresh().
    service_.closes = 1;  // the service restarted
    keeper.refresh();
    EXPECT_TRUE(keeper.reachable());
    EXPECT_FALSE(keeper.take_saved()) << "the same rules: nothing ends";
    keeper.report(core::UsageState{}, nullptr, false, false);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_FALSE(reports()[0].contains("history")) << "no outage to record";
    EXPECT_EQ(diagnostics_.str().find("cannot be reached"), std::string::npos);
}

TEST_F(ServiceKeeperTest, AnOrdinaryAccountAsksWhetherItWasProtectedOnlyNowAndThen) {
    const struct {
        const char* what;
        bool running;
        bool copy;
    } cases[] = {
        {"the service says it is not protected", true, false},
        {"no service and no copy", false, false},
        {"no service and a copy of an unprotected account", false, true},
    };
    // The rows share the service, session, clock and diagnostics, so each sets its own protection
    // and copy and counts the questions from its own start.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service_.running = c.running;
        service_.protected_account = false;
        const std::size_t asked = statuses();
        copy_.clear();
        if (c.copy) {
            leave_copy(false);
        }
        core::ServiceKeeper& keeper = start();
        EXPECT_FALSE(keeper.holds());
        keeper.refresh();  // the start just asked
        clock_.advance_seconds(59);
        keeper.refresh();
        // With the service running, the one question is start()'s own and the refresh at 59 s adds
        // none; a stopped service receives none.
        EXPECT_EQ(statuses() - asked, c.running ? 1u : 0u);

        // Protected meanwhile: the next ask finds it, and the rules are new.
        service_.running = true;
        service_.protected_account = true;
        // Now 120 s after the start, so the waiting time is longer than 59 s and at most 120 s.
        clock_.advance_seconds(61);
        keeper.refresh();
        EXPECT_TRUE(keeper.holds());
        EXPECT_TRUE(keeper.take_saved());
        EXPECT_TRUE(diagnostics_.str().find("cannot be reached") == std::string::npos)
            << "an ordinary account without a service is nothing to tell";
    }
}

}  // namespace
