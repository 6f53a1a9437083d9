/*
 * A temporary permission is followed here from its file to its judgement: its end and mode are
 * written as JSON and read back, described in a message, and finally weighed against the current
 * time and the recorded history. The reader checks only the form of the file. Whether an end that
 * reads well may be honoured is decided separately by the vetting, which needs the history for it.
 */
#include <gtest/gtest.h>

#include "core/files/admin_override.h"

using core::LocalDateTime;

TEST(AdminOverrideFile, WrittenBytesAreExactAndDropTheFraction) {
    // The last argument is a fraction of a second; it must not reach the file, which holds whole
    // seconds.
    const auto until = LocalDateTime::from_parts(2027, 1, 9, 10, 10, 0, 654321);
    EXPECT_EQ(core::admin_override_text(until, "timed"),
              "{\r\n  \"version\": 1,\r\n  \"mode\": \"timed\",\r\n"
              "  \"until\": \"2027-01-09T10:10:00\"\r\n}");
    // A round trip: the end comes back without its fraction, so it is not equal to the value that
    // was written.
    const auto read = core::read_admin_override(core::admin_override_text(until, "until_midnight"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->until, LocalDateTime::from_parts(2027, 1, 9, 10, 10, 0));
    EXPECT_EQ(read->mode, "until_midnight");
}

TEST(AdminOverrideFile, ReadingRefusesAnythingButALocalDateTime) {
    struct Case {
        const char* text;
        bool accepted;
        const char* mode;
    };
    // Only "until" is essential. A mode that is missing or not a string becomes "timed", and an
    // unknown version is ignored. A fraction of a second is accepted, but a zone or offset is
    // refused even where it would name the same moment. Broken JSON and a list at the top level
    // give no permission.
    const Case cases[] = {
        {R"({"until": "2027-01-09T10:10:00"})", true, "timed"},
        {R"({"version": 9, "mode": "until_midnight", "until": "2027-01-10T00:00:00"})", true,
         "until_midnight"},
        {R"({"mode": 5, "until": "2027-01-09T10:10:00"})", true, "timed"},
        {R"({"until": "2027-01-09T10:10:00.5"})", true, "timed"},
        {R"({"until": "2027-01-09T10:10:00+09:00"})", false, ""},
        {R"({"until": "2027-01-09T10:10:00Z"})", false, ""},
        {R"({"until": "tomorrow"})", false, ""},
        {R"({"until": 1700000000})", false, ""},
        {R"({"mode": "timed"})", false, ""},
        {R"(["2027-01-09T10:10:00"])", false, ""},
        {"", false, ""},
        {R"({"until": "2027-01-09T10:10:00")", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = core::read_admin_override(c.text);
        EXPECT_EQ(read.has_value(), c.accepted);
        if (read) {
            EXPECT_EQ(read->mode, c.mode);
        }
    }
}

TEST(AdminOverrideMessages, TextsAndTimeFormat) {
    // Single digits in every part show the padding: the end reads 01/09 07:05:03, without a year.
    const auto until = LocalDateTime::from_parts(2027, 1, 9, 7, 5, 3);
    const auto [title, text] = core::timed_override_message("10分間", until);
    EXPECT_EQ(title, "一時利用を許可しました");
    EXPECT_EQ(text,
              "10分間の利用を許可しました。\n\n許可終了：01/09 07:05:03\n"
              "許可中は、現在および後から始まるすべての制限ルールと、\n"
              "1日の利用可能時間の上限を適用しません。\n"
              "許可中の利用は、1日の利用可能時間に加算されません。\n\n"
              "終了時に、その時点の最新設定で制限を再判定します。");
    const auto [midnight_title, midnight_text] =
        core::midnight_override_message(LocalDateTime::from_parts(2027, 12, 1));
    EXPECT_EQ(midnight_title, "翌日0時まで解除しました");
    // The comparison stops before the paragraph that starts with 解除中, so its wording is not fixed
    // by this test.
    EXPECT_EQ(midnight_text.substr(0, midnight_text.find("\n解除中")),
              "翌日0時まで、PCの利用制限を解除しました。\n\n解除終了：12/01 00:00:00");
}

TEST(AdminOverrideVetting, OnlyWhatTheMenuCanGrantIsHonouredAndAnUnrecordedGrantIsTold) {
    using core::PermissionVerdict;
    // 21:30 on a Friday: the menu grants at most until 03:30 (6 hours), a minute more allowed.
    const auto now = LocalDateTime::from_parts(2027, 1, 8, 21, 30);
    core::History history;
    // This grant is filed under the day it was given, although it ends on the next one. Looking
    // only at today's events would miss it.
    history.days["2027-01-07"].events.push_back({LocalDateTime::from_parts(2027, 1, 7, 23, 0),
                                                 std::string(core::HISTORY_PERMISSION),
                                                 "timed",
                                                 {},
                                                 LocalDateTime::from_parts(2027, 1, 8, 22, 0)});
    history.days["2027-01-08"].events.push_back({LocalDateTime::from_parts(2027, 1, 8, 21, 29),
                                                 std::string(core::HISTORY_PERMISSION),
                                                 "until_midnight",
                                                 {},
                                                 LocalDateTime::from_parts(2027, 1, 9)});
    struct Case {
        LocalDateTime until;
        PermissionVerdict verdict;
    };
    // The first two ends match a recorded grant. The first is found although its mode here is
    // "timed" and the record says "until_midnight", so the end decides and not the mode. 22:30 is
    // within the limit but unrecorded. 03:31:00 is exactly the limit with its extra minute and
    // still passes as unrecorded; one second later is refused.
    const Case cases[] = {
        {LocalDateTime::from_parts(2027, 1, 9), PermissionVerdict::Granted},
        {LocalDateTime::from_parts(2027, 1, 8, 22, 0), PermissionVerdict::Granted},  // yesterday's
        {LocalDateTime::from_parts(2027, 1, 8, 22, 30), PermissionVerdict::Ungranted},
        {LocalDateTime::from_parts(2027, 1, 9, 3, 31), PermissionVerdict::Ungranted},
        {LocalDateTime::from_parts(2027, 1, 9, 3, 31, 1), PermissionVerdict::Refused},
        {LocalDateTime::from_parts(2099, 12, 31, 23, 59), PermissionVerdict::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.until.iso_seconds());
        EXPECT_EQ(core::vet_permission({c.until, "timed"}, now, history), c.verdict);
    }
    // At 17:00 six hours end before midnight: the next midnight bounds.
    const auto evening = LocalDateTime::from_parts(2027, 1, 8, 17, 0);
    // 17:00 plus six hours is 23:00, so the later bound, midnight, applies, and with the extra
    // minute the limit is 00:01:00. That moment is still within it but has no record.
    EXPECT_EQ(core::vet_permission({LocalDateTime::from_parts(2027, 1, 9, 0, 1), "timed"}, evening,
                                   history),
              PermissionVerdict::Ungranted);
    EXPECT_EQ(core::vet_permission({LocalDateTime::from_parts(2027, 1, 9, 0, 1, 1), "timed"},
                                   evening, history),
              PermissionVerdict::Refused);
}
