// What guards a protected account in the service: the password record with the system's own
// PBKDF2 (OpenSSL natively, BCrypt under Wine), the waits after wrong passwords, the tokens of
// unlock, and the files the service keeps and gives to read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/service/password_record.h"
#include "core/service/protected_account.h"
#include "core/service/unlocking.h"

namespace {

using core::Json;
using core::LocalDateTime;

// Bytes 0 to 15, fixed so that the finished record can be compared as text. They are the 22 base64
// characters "AAECAwQFBgcICQoLDA0ODw" of both record tests. The first byte is NUL, so the salt is
// appended byte by byte; a plain C string would end before it began.
std::string counting_salt() {
    std::string salt;
    for (int i = 0; i < 16; ++i) {
        salt += static_cast<char>(i);
    }
    return salt;
}

TEST(PasswordRecord, HoldsASlowSaltedKeyAndKnowsOnlyItsPassword) {
    std::string error;
    // The salt is passed in here, which makes the result repeatable; new_password_record below
    // takes none and has to differ from call to call.
    const auto record = core::make_password_record("パスワード", counting_salt(), &error);
    ASSERT_TRUE(record) << error;
    EXPECT_EQ(record->iterations, 600000u);
    // The file, byte for byte: the key is PBKDF2-HMAC-SHA256 of the UTF-8 bytes.
    EXPECT_EQ(core::password_record_text(*record),
              "{\r\n  \"version\": 1,\r\n  \"algorithm\": \"PBKDF2-HMAC-SHA256\",\r\n"
              "  \"iterations\": 600000,\r\n  \"salt\": \"AAECAwQFBgcICQoLDA0ODw\",\r\n"
              "  \"hash\": \"rVGuKKTjkB7FDde8rS5OAzbIwdf5h54rLgsPFkgiIEs\"\r\n}");
    // Writing and reading back must give an equal record, so whatever the text leaves out or
    // rounds would show here.
    EXPECT_EQ(core::parse_password_record(core::password_record_text(*record)), record);

    EXPECT_TRUE(core::password_record_matches(*record, "パスワード"));
    // The near misses, a trailing space and the first three characters of the password, show that
    // the input is neither trimmed nor compared by its beginning.
    for (const char* wrong : {"", "パスワード ", "パスワ", "password"}) {
        EXPECT_FALSE(core::password_record_matches(*record, wrong)) << wrong;
    }

    // Two records of one password share nothing: each has its own random salt.
    const auto first = core::new_password_record("同じ");
    const auto second = core::new_password_record("同じ");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->salt.size(), core::PASSWORD_SALT_BYTES);
    EXPECT_NE(first->salt, second->salt);
    EXPECT_NE(first->key, second->key);
    // The check derives the key with the salt stored in the record it is given, so each record
    // works without the other.
    EXPECT_TRUE(core::password_record_matches(*second, "同じ"));
}

TEST(PasswordRecord, ReadsOnlyARecordThisProgramCouldHaveWritten) {
    const std::string salt = "\"AAECAwQFBgcICQoLDA0ODw\"";
    const std::string key = "\"rVGuKKTjkB7FDde8rS5OAzbIwdf5h54rLgsPFkgiIEs\"";
    // The pieces go in as raw JSON, with strings bringing their own quotes. That lets a case put a
    // value of the wrong type in one place, such as "600000" in quotes or null for the salt.
    const auto text = [&](std::string version, std::string algorithm, std::string iterations,
                          std::string salt_text, std::string key_text) {
        return "{\"version\":" + version + ",\"algorithm\":" + algorithm +
               ",\"iterations\":" + iterations + ",\"salt\":" + salt_text +
               ",\"hash\":" + key_text + "}";
    };
    const std::string algorithm = "\"PBKDF2-HMAC-SHA256\"";
    // This is the accepted baseline: the cases built with text() below change one piece of it, so
    // a refusal can be put down to that piece. It is also written without line breaks, so the
    // parser does not depend on the layout of password_record_text.
    ASSERT_TRUE(core::parse_password_record(text("1", algorithm, "600000", salt, key)));
    // More rounds than today's are read (a stronger record of a later version).
    EXPECT_TRUE(core::parse_password_record(text("1", algorithm, "1200000", salt, key)));
    // The rounds are bounded on both sides: 1000 is too few and 6000001 too many. A 32-byte key is
    // 43 characters without padding; one case is a character short, the other has the right length
    // but ends in "=", which this unpadded form does not take.
    const std::string bad[] = {
        text("2", algorithm, "600000", salt, key),
        text("1", "\"PBKDF2-HMAC-SHA1\"", "600000", salt, key),
        text("1", algorithm, "1000", salt, key),
        text("1", algorithm, "6000001", salt, key),
        text("1", algorithm, "-600000", salt, key),
        text("1", algorithm, "600000.5", salt, key),
        text("1", algorithm, "\"600000\"", salt, key),
        text("1", algorithm, "600000", "\"AAECAwQFBgcICQoLDA0O\"", key),  // 15 bytes of salt
        text("1", algorithm, "600000", salt, "\"rVGuKKTjkB7FDde8rS5OAzbIwdf5h54rLgsPFkgiIE\""),
        text("1", algorithm, "600000", salt, "\"rVGuKKTjkB7FDde8rS5OAzbIwdf5h54rLgsPFkgiIE=\""),
        text("1", algorithm, "600000", "null", key),
        "",
        "[]",
    };
    for (const std::string& wrong : bad) {
        EXPECT_FALSE(core::parse_password_record(wrong)) << wrong;
    }
}

// From the fifth wrong try the wait is 30 seconds times two for each further one: the ninth gives
// 30 * 16 = 480, and the tenth would give 960 but is held at 900. The row for 1000 tries guards
// against a doubling that overflows before the limit is applied.
TEST(PasswordWaits, FiveFreeTriesThenWaitsThatDoubleUpToFifteenMinutes) {
    const struct {
        int wrong_tries;
        std::int64_t wait;
    } table[] = {{0, 0},   {1, 0},   {4, 0},    {5, 30},   {6, 60},    {7, 120},
                 {8, 240}, {9, 480}, {10, 900}, {11, 900}, {1000, 900}};
    for (const auto& row : table) {
        EXPECT_EQ(core::password_wait_seconds(row.wrong_tries), row.wait) << row.wrong_tries;
    }
}

TEST(PasswordWaits, EachAccountWaitsItsOwnAndARightPasswordStartsAfresh) {
    core::PasswordWaits waits;
    const LocalDateTime evening = LocalDateTime::from_parts(2026, 12, 14, 20, 0);
    std::int64_t now = 1000;
    // Tries as fast as the waits let them: the waits, and the burst they are counted in.
    const struct {
        std::int64_t wait;
        long long burst;
    } expected[] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {30, 5}, {60, 6}, {120, 7}};
    // Each round steps the clock by exactly the wait it was given, so the next try falls on the
    // first second that is free again. After waits of 30, 60 and 120 seconds the clock has gone
    // from 1000 to 1210.
    for (const auto& step : expected) {
        ASSERT_EQ(waits.seconds_left("1000", now), 0);
        // Two clocks go in: the seconds measure the wait and the quiet between tries, the local
        // time dates the burst and tells one day from the next.
        const core::PasswordWaits::Wrong wrong = waits.wrong("1000", now, evening);
        EXPECT_EQ(wrong.wait_seconds, step.wait);
        EXPECT_EQ(wrong.burst_tries, step.burst);
        EXPECT_EQ(wrong.burst_started, evening);
        if (step.wait > 0) {
            EXPECT_EQ(waits.seconds_left("1000", now + 1), step.wait - 1);
        }
        now += step.wait;
    }
    // The last wait began at 1090 and ends at 1210, so at 1209 one second is left.
    EXPECT_EQ(waits.seconds_left("1000", now - 1), 1);
    EXPECT_EQ(waits.seconds_left("1001", now - 1), 0) << "another account waits nothing";

    // A right password ends a running wait and also clears the count: the next wrong try is a
    // first one again and costs nothing, where an eighth would cost 240 seconds.
    waits.right("1000");
    EXPECT_EQ(waits.seconds_left("1000", now - 1), 0);
    EXPECT_EQ(waits.wrong("1000", now, evening).wait_seconds, 0);

    // A long quiet, or another day, starts a new burst; the count of tries towards the wait goes
    // on until a right password.
    core::PasswordWaits bursts;
    bursts.wrong("1000", 0, evening);
    // The quiet is measured from the last wrong try, not from the start of the burst. 3599 seconds
    // still belong to the same burst; the next try comes exactly 3600 seconds after this one and
    // starts another.
    EXPECT_EQ(bursts.wrong("1000", 3599, evening).burst_tries, 2);
    const core::PasswordWaits::Wrong later =
        bursts.wrong("1000", 3599 + 3600, evening.plus_minutes(120));
    EXPECT_EQ(later.burst_tries, 1);
    EXPECT_EQ(later.burst_started, evening.plus_minutes(120));
    // Only one second has passed since the try at 7199, so it is the change of date alone that
    // starts this burst.
    const core::PasswordWaits::Wrong next_day =
        bursts.wrong("1000", 7200, LocalDateTime::from_parts(2026, 12, 15, 0, 0, 30));
    EXPECT_EQ(next_day.burst_tries, 1);
    // The fifth wrong try sets a wait of 30 seconds, yet the sixth is counted one second later:
    // wrong() does not refuse a try during a wait. The caller has to ask seconds_left first.
    bursts.wrong("1000", 7201, evening);
    EXPECT_EQ(bursts.wrong("1000", 7202, evening).wait_seconds, 60) << "six wrong in a row";
}

TEST(UnlockTokens, ATokenActsForItsAccountOnItsConnectionWhileItLasts) {
    const std::string a(43, 'a');
    const std::string b(43, 'b');
    const struct {
        const char* what;
        std::string token;
        const char* account;
        std::uint64_t connection;
        bool used_at_500;  // seconds after it was given
        std::int64_t at;   // seconds after it was given
        core::TokenCheck expected;
    } cases[] = {
        {"right away", a, "1000", 1, false, 0, core::TokenCheck::Valid},
        {"unused just short of ten minutes", a, "1000", 1, false, 599, core::TokenCheck::Valid},
        {"unused ten minutes", a, "1000", 1, false, 600, core::TokenCheck::Expired},
        {"ten minutes after its last use", a, "1000", 1, true, 500 + 600,
         core::TokenCheck::Expired},
        {"used, within ten minutes of that", a, "1000", 1, true, 500 + 599,
         core::TokenCheck::Valid},
        {"for another account", a, "1001", 1, false, 10, core::TokenCheck::OtherAccount},
        {"on another connection", a, "1000", 2, false, 10, core::TokenCheck::OtherConnection},
        {"never given", b, "1000", 1, false, 10, core::TokenCheck::Unknown},
        {"a part of one", a.substr(0, 42), "1000", 1, false, 10, core::TokenCheck::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core::UnlockTokens tokens;
        // Given at 100 rather than 0, so that a check which took the time itself for the token's
        // age would fail. The times in the table are offsets from this moment.
        tokens.issue(a, "1000", 1, 100);
        // The use at 500 moves the idle limit from 600 to 1100 seconds after the token was given,
        // which is why 1099 passes and 1100 does not.
        if (c.used_at_500) {
            ASSERT_EQ(tokens.use(a, "1000", 1, 100 + 500), core::TokenCheck::Valid);
        }
        // Connection 1 holds its token for its hour, used or not.
        EXPECT_TRUE(tokens.holds(1, 100 + c.at));
        // Asked after holds(), because a use that finds the token expired also drops it. At 600
        // the two answers differ: the connection still holds the token, but its idle time is over.
        EXPECT_EQ(tokens.use(c.token, c.account, c.connection, 100 + c.at), c.expected);
    }

    // Used every few minutes, it still ends an hour after it was given.
    core::UnlockTokens tokens;
    tokens.issue(a, "1000", 1, 0);
    // The last use is at 3300, so the idle limit alone would last until 3900. What ends the token
    // at 3600 is the hour, which use does not extend.
    for (std::int64_t at = 300; at < 3600; at += 300) {
        ASSERT_EQ(tokens.use(a, "1000", 1, at), core::TokenCheck::Valid) << at;
    }
    EXPECT_TRUE(tokens.holds(1, 3599));
    // Asked before any use at 3600, so holds() must look at the time itself and not rely on use()
    // having dropped the token.
    EXPECT_FALSE(tokens.holds(1, 3600));
    EXPECT_EQ(tokens.use(a, "1000", 1, 3600), core::TokenCheck::Expired);
    EXPECT_EQ(tokens.use(a, "1000", 1, 3601), core::TokenCheck::Unknown) << "dropped once expired";
}

TEST(UnlockTokens, APasswordChangeAnUnprotectOrAClosedConnectionEndsThem) {
    const std::string a(43, 'a');
    const std::string b(43, 'b');
    const std::string c(43, 'c');
    core::UnlockTokens tokens;
    tokens.issue(a, "1000", 1, 0);
    tokens.issue(b, "1000", 2, 0);
    tokens.issue(c, "1001", 3, 0);
    // Revoking goes by account across connections: both tokens of 1000 end, though they belong to
    // connections 1 and 2, and that of 1001 stays.
    tokens.revoke_account("1000");
    EXPECT_EQ(tokens.use(a, "1000", 1, 1), core::TokenCheck::Unknown);
    EXPECT_EQ(tokens.use(b, "1000", 2, 1), core::TokenCheck::Unknown);
    EXPECT_EQ(tokens.use(c, "1001", 3, 1), core::TokenCheck::Valid);
    tokens.connection_closed(3);
    EXPECT_EQ(tokens.use(c, "1001", 3, 1), core::TokenCheck::Unknown);

    // A connection holds one token: a second unlock replaces the first.
    tokens.issue(a, "1000", 1, 0);
    tokens.issue(b, "1000", 1, 0);
    EXPECT_EQ(tokens.use(a, "1000", 1, 1), core::TokenCheck::Unknown);
    EXPECT_EQ(tokens.use(b, "1000", 1, 1), core::TokenCheck::Valid);
    // Revoked, closed and replaced tokens have left the store altogether, not just stopped being
    // accepted.
    EXPECT_EQ(tokens.size(), 1u);
}

TEST(ProtectedAccountFiles, TheZoneFileAndTheCopyHoldWhatTheyShould) {
    EXPECT_EQ(core::zone_file_text("Asia/Tokyo"),
              "{\r\n  \"version\": 1,\r\n  \"zone\": \"Asia/Tokyo\"\r\n}");
    // The zone name is kept as it was written, here one in the Windows style, and is not turned
    // into another naming.
    EXPECT_EQ(core::parse_zone_file(core::zone_file_text("Tokyo Standard Time")),
              "Tokyo Standard Time");
    // No text, a missing zone, another version and a zone that is not a string all give nothing,
    // not a default zone.
    for (const char* bad : {"", "{}", R"({"version":2,"zone":"UTC"})", R"({"version":1})",
                            R"({"version":1,"zone":9})"}) {
        EXPECT_FALSE(core::parse_zone_file(bad)) << bad;
    }

    core::AccountCopy copy;
    copy.is_protected = true;
    copy.settings = core::Settings();
    copy.settings->countdown_seconds = 45;
    copy.holidays = "2027/1/1,元日";
    copy.zone = "Asia/Tokyo";
    copy.today = LocalDateTime::from_parts(2026, 12, 14, 0, 0).date();
    copy.used_seconds_today = 1234;
    copy.permission = core::AdminOverride{LocalDateTime::from_parts(2026, 12, 14, 21, 30), "timed"};
    // Compared member by member after parsing, so the layout of the text is free to change while
    // names and values are not.
    const Json data = Json::parse(core::account_copy_text(copy));
    EXPECT_EQ(data["version"], 1);
    EXPECT_EQ(data["protected"], true);
    EXPECT_EQ(data["settings"], core::settings_file_data(*copy.settings));
    EXPECT_EQ(data["holidays"], "2027/1/1,元日");
    EXPECT_EQ(data["zone"], "Asia/Tokyo");
    EXPECT_EQ(data["usage"], Json::parse(R"({"date":"2026-12-14","used_seconds":1234})"));
    EXPECT_EQ(data["permission"], Json::parse(R"({"mode":"timed","until":"2026-12-14T21:30:00"})"));
    // Searched in the raw text, so the word may not turn up at any depth, as a name or as a value.
    EXPECT_EQ(core::account_copy_text(copy).find("password"), std::string::npos);

    // An unprotected account gets just these two members; the others are left out, not written as
    // null or zero.
    EXPECT_EQ(Json::parse(core::account_copy_text(core::AccountCopy{})),
              Json::parse(R"({"version":1,"protected":false})"));

    // Read back as the account's programs read it while the service is away.
    const std::optional<core::AccountCopy> read =
        core::parse_account_copy(core::account_copy_text(copy));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->is_protected);
    ASSERT_TRUE(read->settings);
    EXPECT_EQ(read->settings->countdown_seconds, 45);
    EXPECT_EQ(read->holidays, copy.holidays);
    EXPECT_EQ(read->zone, copy.zone);
    EXPECT_EQ(read->today, copy.today);
    EXPECT_EQ(read->used_seconds_today, 1234);
    ASSERT_TRUE(read->permission);
    EXPECT_EQ(read->permission->until, copy.permission->until);
}

// The version and the flag decide whether there is a copy at all. Once they are readable, damage
// elsewhere costs only the damaged part, and the account stays protected, with no settings if
// those cannot be read.
TEST(ProtectedAccountFiles, ADamagedCopyNeverMakesAProtectedAccountAnUnprotectedOne) {
    const struct {
        const char* text;
        std::optional<bool> is_protected;  // nothing: not a copy at all
        bool settings;
    } cases[] = {
        {R"({"version":1,"protected":false})", false, false},
        {R"({"version":1,"protected":true,"settings":"none"})", true, false},
        {R"({"version":1,"protected":true,"settings":[],"usage":{"date":"2026-13-01"}})", true,
         false},
        {R"({"version":1,"protected":true,"usage":{"date":"2026-12-14","used_seconds":1e300}})",
         true, false},
        {R"({"version":2,"protected":false})", std::nullopt, false},
        {R"({"version":1,"protected":"no"})", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<core::AccountCopy> copy = core::parse_account_copy(c.text);
        ASSERT_EQ(copy.has_value(), c.is_protected.has_value());
        if (copy) {
            EXPECT_EQ(copy->is_protected, *c.is_protected);
            EXPECT_EQ(copy->settings.has_value(), c.settings);
            // A month 13 or a count of 1e300, far beyond any integer type, leaves the used time at
            // zero and does not make the whole copy unreadable.
            EXPECT_EQ(copy->used_seconds_today, 0);
        }
    }
}

}  // namespace
