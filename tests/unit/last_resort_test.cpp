/*
 * Drives the LastResort object through simulated time and checks when it asks for a session to be
 * locked or ended. A helper turns a case's starting facts and a per-look change into a list of
 * timed steps, which the table test compares with the expected list. The object remembers a
 * session between looks, so the order of the looks and their rising times matter. The last two
 * tests cover the other constructor setting and the resets of that memory.
 */
#include "core/service/last_resort.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace core {
namespace {

using Step = LastResortStep;

// One session looked at every 15 s, as the service looks, from the moment a restriction began
// (second 0) until it ends: the steps taken, as "lock@75".
std::vector<std::string> steps(LastResort& resort, const LastResortFacts& at_start,
                               const std::function<void(std::int64_t, LastResortFacts&)>& meanwhile,
                               std::int64_t until = 120) {
    std::vector<std::string> taken;
    // A copy, so what `meanwhile` changes carries over to later looks without touching the case's
    // own facts.
    LastResortFacts facts = at_start;
    // `until` is itself looked at: a case that expects "lock@105" with 105 as its limit stops
    // there, before a following end could show.
    for (std::int64_t now = 0; now <= until; now += 15) {
        // The change comes before the look, so a fact set for second 30 is already seen by the
        // look at 30.
        meanwhile(now, facts);
        const Step step = resort.look("c2", facts, now);
        if (step != Step::Nothing) {
            taken.push_back((step == Step::Lock ? "lock@" : "end@") + std::to_string(now));
        }
        if (step == Step::End) {
            break;  // the session is gone
        }
    }
    return taken;
}

LastResortFacts restricted(const char* action, std::int64_t countdown = 5) {
    LastResortFacts facts;
    facts.restricted = true;
    facts.action = action;
    facts.countdown_seconds = countdown;
    return facts;
}

// The log-in grace of `grace` seconds, in a session that began `age` seconds ago.
LastResortFacts with_grace(std::int64_t grace, std::optional<std::int64_t> age) {
    // The countdown stays at 5 s, so a later lock than in the plain case comes from the grace
    // alone.
    LastResortFacts facts = restricted("lock");
    facts.grace_seconds = grace;
    facts.session_age = age;
    return facts;
}

LastResortFacts unwatched(const char* action, std::int64_t countdown, std::int64_t since) {
    LastResortFacts facts = restricted(action, countdown);
    // On the same clock as the looks: -100 lies before the restriction began, 100 well into it.
    facts.unwatched_since = since;
    return facts;
}

const auto nothing_changes = [](std::int64_t, LastResortFacts&) {};

TEST(LastResort, TheChosenActionIsJudgedByItsEffect) {
    // The expected times fit countdown plus a minute, rounded up to the next look: 5 + 60 = 65
    // gives 75, and 70 + 60 = 130 gives 135. A grace adds what is left of it: 60 - 20 = 40, so 40
    // + 65 = 105. A lock undone at 105 counts again from there: 170, seen at 180. The five minutes
    // after an opening run from the last look that saw it open: 15 + 300 + 65 = 380, seen at 390.
    const struct {
        const char* what;
        LastResortFacts facts;
        std::function<void(std::int64_t, LastResortFacts&)> meanwhile;
        std::vector<std::string> taken;
        std::int64_t until = 120;
    } cases[] = {
        {"a Kivo that beats and never locks: locked, then ended as nothing locked",
         restricted("lock"), nothing_changes, {"lock@75", "end@90"}},
        {"Kivo's lock took", restricted("lock"),
         [](std::int64_t now, LastResortFacts& f) { f.locked = now >= 15; }, {}},
        {"the service's lock took, and the child undid it: a new countdown, then locked again",
         restricted("lock"),
         [](std::int64_t now, LastResortFacts& f) { f.locked = now >= 90 && now < 105; },
         {"lock@75", "lock@180", "end@195"}, 195},
        {"sleep that came", restricted("sleep"),
         [](std::int64_t now, LastResortFacts& f) { f.suspended = now == 30; }, {}},
        {"sleep that never came", restricted("sleep"), nothing_changes, {"lock@75", "end@90"}},
        {"a shutdown that never came", restricted("shutdown"), nothing_changes,
         {"lock@75", "end@90"}},
        {"a custom program: a live Kivo's word stands", restricted("custom"), nothing_changes, {}},
        {"no restriction", {}, nothing_changes, {}},
        {"a longer countdown", restricted("lock", 70), nothing_changes, {"lock@135"}, 135},
        {"a session 20 s old holds the restriction back for the rest of a 60 s grace",
         with_grace(60, 20), nothing_changes, {"lock@105"}, 105},
        {"a session that began long before the restriction has no grace left",
         with_grace(60, 1000), nothing_changes, {"lock@75", "end@90"}},
        {"a session whose start is not told: the grace from the restriction's start",
         with_grace(60, std::nullopt), nothing_changes, {"lock@135"}, 135},
        {"after a log-in that follows a lock, the grace and the countdown again",
         with_grace(30, 1000),
         [](std::int64_t now, LastResortFacts& f) { f.locked = now >= 15 && now < 45; },
         {"lock@150"}, 150},
        {"an Ormelin the parent's password opened holds it back, and five minutes after it "
         "closed a new countdown begins",
         restricted("lock"), [](std::int64_t now, LastResortFacts& f) { f.unlocked = now < 30; },
         {"lock@390"}, 390},
        {"no live Kivo for a minute, whatever the action", unwatched("custom", 300, -100),
         nothing_changes, {"lock@60", "end@75"}},
        {"a Kivo gone for less than a minute", unwatched("custom", 300, 100), nothing_changes, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, as all cases use the same session name and would otherwise
        // inherit its count.
        LastResort resort(true);
        EXPECT_EQ(steps(resort, c.facts, c.meanwhile, c.until), c.taken);
    }
}

TEST(LastResort, WhereTheLockIsTheSystemsOwnItIsAskedAgainAndNothingIsEnded) {
    LastResort resort(false);
    // The second lock comes two looks after the first, where the table's cases have an end one
    // look after it.
    EXPECT_EQ(steps(resort, restricted("lock"), nothing_changes, 120),
              (std::vector<std::string>{"lock@75", "lock@105"}));
}

TEST(LastResort, ARestrictionThatEndsOrASessionThatGoesStartsAfresh) {
    LastResort resort(true);
    LastResortFacts facts = restricted("lock");
    EXPECT_EQ(resort.look("c2", facts, 0), Step::Nothing);
    // 70 is past 5 + 60 = 65, so the lock is due.
    EXPECT_EQ(resort.look("c2", facts, 70), Step::Lock);
    facts.restricted = false;
    // This look without a restriction is what clears the count; the next one starts from 80.
    EXPECT_EQ(resort.look("c2", facts, 75), Step::Nothing);
    facts.restricted = true;
    EXPECT_EQ(resort.look("c2", facts, 80), Step::Nothing) << "a new restriction, a new countdown";
    // Keeping no session forgets "c2". Had the count from 80 survived, 80 + 65 = 145 would make a
    // lock due at 150.
    resort.keep_only({});
    EXPECT_EQ(resort.look("c2", facts, 150), Step::Nothing);
}

}  // namespace
}  // namespace core
