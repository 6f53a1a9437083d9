/*
 * Feeds looks at made-up times to a UseCount and checks the seconds each one books, so no test
 * waits on a real clock.
 */
#include "core/service/use_count.h"

#include <gtest/gtest.h>

#include <vector>

namespace core {
namespace {

TEST(UseCount, CountsTheTimeBetweenLooksWhileTheAccountUsesThePc) {
    struct Look {
        std::int64_t at;
        bool in_use;
        bool counts;
        // Seconds since the account's previous look, even if that one booked nothing: 0 at 61,
        // then 76 - 61 = 15.
        double booked;
    };
    const struct {
        const char* what;
        std::vector<Look> looks;
    } cases[] = {
        {"the first look only sets the base", {{0, true, true, 0}, {15, true, true, 15}}},
        {"a locked or inactive session counts nothing, and the base moves on",
         {{0, true, true, 0}, {15, false, true, 0}, {30, true, true, 15}}},
        {"inside a window or with the budget off nothing counts",
         {{0, true, true, 0}, {15, true, false, 0}, {30, true, true, 15}}},
        {"a service held up for more than a minute counts nothing of it",
         {{0, true, true, 0}, {61, true, true, 0}, {76, true, true, 15}}},
        {"a look out of turn counts only the seconds since the last",
         {{0, true, true, 0}, {4, true, true, 4}, {15, true, true, 11}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, as every case starts again at 0 with the same account.
        UseCount count;
        for (const Look& look : c.looks) {
            EXPECT_EQ(count.look("1000", look.in_use, look.counts, look.at), look.booked)
                << "at " << look.at;
        }
    }
}

TEST(UseCount, EachAccountHasItsOwnBaseAndAnAccountThatLeftStartsAfresh) {
    UseCount count;
    EXPECT_EQ(count.look("1000", true, true, 0), 0);
    EXPECT_EQ(count.look("1001", true, true, 10), 0);
    // 15, not 5: the other account's look at 10 leaves this base at 0.
    EXPECT_EQ(count.look("1000", true, true, 15), 15);
    // Drops the base of "1000", so its look at 30 books 0 instead of 15, while "1001" still counts
    // from 10.
    count.keep_only({"1001"});
    EXPECT_EQ(count.look("1000", true, true, 30), 0);
    EXPECT_EQ(count.look("1001", true, true, 30), 20);
}

}  // namespace
}  // namespace core
