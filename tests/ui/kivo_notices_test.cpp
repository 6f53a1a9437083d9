// The monitor's advance notices and the time left, on a settable clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/admin_override.h"
#include "core/files/handoff.h"
#include "core/files/usage.h"
#include "support/kivo_harness.h"

using core::Json;
using core::LocalDateTime;
using testing_support::write_bytes;

namespace {

LocalDateTime friday(int hour, int minute, int second = 0) {
    return LocalDateTime::from_parts(2027, 1, 8, hour, minute, second);
}

class KivoNotices : public testing_support::KivoHarness {
protected:
    KivoNotices() : KivoHarness(friday(22, 45)) {}

    // The notices said since the last call, in order.
    std::vector<std::string> notices() {
        std::vector<std::string> said;
        std::istringstream lines(take_output());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Notice: ", 0) == 0) {
                said.push_back(line.substr(8));
            }
        }
        return said;
    }

    // Checks every five seconds until the clock reads `until`.
    void checks_until(LocalDateTime until) {
        while (clock_.now().plus_seconds(5) <= until) {
            next_check_after(5);
        }
    }
};

using Notices = std::vector<std::string>;

TEST_F(KivoNotices, TenFiveAndOneMinuteAheadEachOnce) {
    write_settings({{"rules", Json::array({testing_support::rule_from_eleven()})}});
    monitor::KivoApp& kivo = start();
    EXPECT_EQ(notices(), Notices{});
    checks_until(friday(22, 50, 5));
    EXPECT_EQ(notices(), Notices{"あと10分で利用制限の時間です（23:00から）"});
    const monitor::NoticeWindow* notice = kivo.notice_window();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->windowTitle(), "Kivo お知らせ");
    EXPECT_EQ(notice->accessibleName(), "あと10分で利用制限の時間です（23:00から）");
    EXPECT_TRUE(notice->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(notice->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(notice->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The keyboard staying with the child's window is seen on a real display (end-to-end tests):
    // the offscreen platform activates every window it shows.

    // A settings file that turns unreadable changes nothing: the rules last read still hold.
    write_settings_text("{ not json");
    checks_until(friday(22, 59, 55));
    EXPECT_EQ(notices(), (Notices{"あと5分で利用制限の時間です（23:00から）",
                                  "あと1分で利用制限の時間です（23:00から）"}));

    // The countdown takes over and the notice goes.
    next_check_after(5);
    EXPECT_TRUE(kivo.loop().state().is_countdown_active);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(notices(), Notices{});
}

TEST_F(KivoNotices, OnlyTheNearestAfterALockAJumpOrASave) {
    write_settings({{"rules", Json::array({testing_support::rule_from_eleven()})}});
    start();
    // Locked through the ten-minute mark: the notice waits for the desktop to be back.
    session_.desktop = platform::DesktopState::Locked;
    checks_until(friday(22, 51, 0));
    EXPECT_EQ(notices(), Notices{});
    session_.desktop = platform::DesktopState::Unlocked;
    next_check_after(5);
    EXPECT_EQ(notices(), Notices{"あと9分で利用制限の時間です（23:00から）"});

    // The clock set forward past the five-minute mark: one notice, the nearest.
    next_check_after(7 * 60 + 30);
    EXPECT_EQ(notices(), Notices{"あと2分で利用制限の時間です（23:00から）"});
    next_check_after(5);
    EXPECT_EQ(notices(), Notices{});

    // A save in the settings application starts the notices afresh.
    write_bytes(data_file(core::RESUME_MONITOR_FILE), "1799443800.5");
    next_check_after(5);
    EXPECT_EQ(notices(), Notices{"あと2分で利用制限の時間です（23:00から）"});
}

TEST_F(KivoNotices, TheBudgetAndTheEndOfATemporaryPermission) {
    Json by_day = Json::object();
    for (const std::string_view key : core::AVAILABLE_TIME_DAY_KEYS) {
        by_day[std::string(key)] = 60;
    }
    write_settings({{"available_time", {{"enabled", true}, {"minutes_by_day", by_day}}},
                    {"rules", Json::array({testing_support::rule_from_eleven()})}});
    write_bytes(data_file(core::AVAILABLE_TIME_USAGE_FILE),
                Json{{"version", 1}, {"dates", {{"2027-01-08", 49 * 60}}}}.dump());
    monitor::KivoApp& kivo = start();
    // 49 minutes used, each check counts its five seconds: ten minutes are left at 22:46.
    checks_until(friday(22, 46, 0));
    EXPECT_EQ(notices(), Notices{"今日の利用可能時間は残り10分です"});

    // A temporary permission counts nothing; it ends inside the window from 23:00, and that end
    // is what is coming now.
    ASSERT_TRUE(kivo.loop()._set_admin_override(friday(23, 5), core::ADMIN_OVERRIDE_MODE_TIMED));
    checks_until(friday(22, 55, 0));
    EXPECT_EQ(notices(), Notices{"一時的な利用許可は残り10分で終わります"});
}

}  // namespace
