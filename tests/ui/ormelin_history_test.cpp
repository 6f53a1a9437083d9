// The history window and the sidebars' Kivo line, from real history files in the data folder:
// the week's chart values, the events in the parent's words, a damaged or missing file, a clock
// set back, and whether Kivo runs as its heartbeat ages.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/history.h"
#include "settings_app/history_window.h"
#include "settings_app/status_sidebar.h"
#include "support/ormelin_harness.h"
#include "support/whole_texts.h"

namespace {

using core::LocalDateTime;
using settings_app::HistoryWindow;

// The fixture's week ends on Wednesday 2026-12-16; its last heartbeat is at 19:59:10.
const LocalDateTime kEvening = LocalDateTime::from_parts(2026, 12, 16, 20, 0);

// The tests place a history file first and then call open_history(), which starts the application
// on its first call, so the file is already there at start. The application's clock stands at
// kEvening until a test moves clock_, and the status refresh is fired by hand through timers_
// instead of being waited for.
class OrmelinHistoryTest : public testing_support::StyledOrmelinHarness {
protected:
    OrmelinHistoryTest() : StyledOrmelinHarness(kEvening) {}

    std::filesystem::path history_file() const { return data_file(core::HISTORY_FILE); }
    // The parent folder is made first, so a file can be placed before the application has run in
    // this data folder. Calling it again replaces the file under a running application, as the
    // heartbeat test does.
    void place_history(const std::string& text) {
        std::filesystem::create_directories(history_file().parent_path());
        testing_support::write_bytes(history_file(), text);
    }
    void place_fixture() {
        place_history(testing_support::read_bytes(std::filesystem::path(ORMELIN_FIXTURES) /
                                                  "history-week.json"));
    }

    // Starts the application and presses "利用履歴" on the basic tab.
    HistoryWindow* open_history() {
        // Started at most once per application: a second call presses the button again in the
        // running one. A test that wants a fresh start has to reset app_ beforehand.
        if (!app_) {
            start();
            QCoreApplication::processEvents();
        }
        QWidget* basic = app_->main_view()->tabs()->widget(0);
        for (QPushButton* button : basic->findChildren<QPushButton*>()) {
            if (button->text() == "利用履歴") {
                button->click();
            }
        }
        QCoreApplication::processEvents();
        HistoryWindow* window = app_->history_window();
        // A missing window and a hidden one both come back as nullptr, so one ASSERT_NE in the
        // test covers the two.
        return window != nullptr && window->isVisible() ? window : nullptr;
    }

    static std::vector<std::string> shown_lines(HistoryWindow* window) {
        std::vector<std::string> lines;
        // Labels hidden inside the window and empty ones are skipped, and the rest keep the order
        // in which findChildren returns them. The heartbeat test relies on that order when it
        // takes front() as the headline.
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->isVisibleTo(window) && !label->text().isEmpty()) {
                lines.push_back(label->text().toStdString());
            }
        }
        return lines;
    }
    // The second value tells whether the row is drawn in exactly #c62828, the colour of a warning
    // such as a monitoring gap. Another shade would read as false.
    static std::vector<std::pair<std::string, bool>> events(HistoryWindow* window) {
        std::vector<std::pair<std::string, bool>> items;
        auto* list = window->findChild<QListWidget*>();
        for (int row = 0; row < list->count(); ++row) {
            items.emplace_back(list->item(row)->text().toStdString(),
                               list->item(row)->foreground().color() == QColor("#c62828"));
        }
        return items;
    }
    // One entry per sidebar, in the order of sidebars(). The tests compare against four equal
    // lines, so a single sidebar left behind fails them.
    std::vector<std::string> sidebar_lines() const {
        std::vector<std::string> lines;
        for (const settings_app::StatusSidebar* sidebar : app_->sidebars()) {
            lines.push_back(sidebar->monitor_label()->text().toStdString());
        }
        return lines;
    }
};

TEST_F(OrmelinHistoryTest, TheWeekFromTheFileWithTheBudgetAndTheHolidays) {
    place_fixture();
    // Written before open_history(), which starts the application. The 200 minutes for "hol" occur
    // on no weekday, so a day wrongly taken for a holiday would stand out in the bars below.
    write_settings({{"available_time",
                     {{"enabled", true},
                      {"minutes_by_day",
                       {{"mon", 120},
                        {"tue", 120},
                        {"wed", 120},
                        {"thu", 120},
                        {"fri", 120},
                        {"sat", 180},
                        {"sun", 240},
                        {"hol", 200}}}}}});
    HistoryWindow* window = open_history();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(), "利用履歴");

    std::vector<std::pair<long long, long long>> bars;
    for (const core::HistoryChartDay& day : window->chart()->days()) {
        // A day without a budget becomes -1, which cannot be confused with a budget of 0 minutes.
        bars.emplace_back(day.used_minutes, day.budget_minutes.value_or(-1));
    }
    // Oldest day first, from Thursday 12/10 to Wednesday 12/16, so Saturday's 180 and Sunday's 240
    // come third and fourth. Monday's 121 of 120 shows that use beyond the budget is not cut off.
    const std::vector<std::pair<long long, long long>> expected = {
        {60, 120}, {0, 120}, {180, 180}, {0, 240}, {121, 120}, {60, 120}, {20, 120}};
    EXPECT_EQ(bars, expected);
    // The scale has to cover budgets as well as use: the longest use is 180 minutes, but Sunday's
    // budget is 240.
    EXPECT_EQ(window->chart()->scale_minutes(), 240);
    EXPECT_EQ(window->chart()->days().back().date, kEvening.date());

    const auto items = events(window);
    // Asserted because front() and back() need a filled list. The first row is dated 12/20 and the
    // last 12/14, so the newest stands on top, even when its date lies after today.
    ASSERT_EQ(items.size(), 13u);
    EXPECT_EQ(items.front().first, "12/20 10:00　利用可能時間を超え、カウントダウンを始めました");
    EXPECT_EQ(
        items.back(),
        std::make_pair(std::string("監視が停止していました：12/14 19:02〜19:40（38分）"), true));

    const auto lines = shown_lines(window);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Kivo（監視）は動作中です。"), lines.end());
    // Records dated after today: the clock was set back since they were written.
    EXPECT_NE(
        std::find(
            lines.begin(), lines.end(),
            "今日より後の日付（12/20まで）の記録があります。PCの時計が戻された可能性があります。"),
        lines.end());
    EXPECT_EQ(testing_support::cut_off_widgets(window), std::vector<std::string>{});
}

TEST_F(OrmelinHistoryTest, WhetherKivoRunsFollowsItsHeartbeat) {
    place_fixture();
    HistoryWindow* window = open_history();
    ASSERT_NE(window, nullptr);
    // At 20:00:00 the heartbeat of 19:59:10 is 50 seconds old, which still counts as running.
    EXPECT_EQ(sidebar_lines(), std::vector<std::string>(4, "Kivo：動作中"));

    // No heartbeat for three minutes: Kivo was ended.
    clock_.set(kEvening.plus_minutes(3));
    // The clock alone changes nothing on screen; the refresh has to run. The heartbeat is now 3
    // minutes 50 seconds old, and the open window must follow without being opened again.
    ASSERT_TRUE(timers_.fire(settings_app::MONITOR_STATUS_REFRESH_MS));
    EXPECT_EQ(sidebar_lines(), std::vector<std::string>(4, "Kivo：停止中"));
    const auto lines = shown_lines(window);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Kivo（監視）は動作していません（最後の動作：19:59）。"),
              lines.end());
    // The look goes on every half minute.
    EXPECT_EQ(timers_.pending_with_delay(settings_app::MONITOR_STATUS_REFRESH_MS), 1u);

    // Kivo is back: its new heartbeat is found, and a second press shows the one window.
    core::History history =
        core::read_history(testing_support::read_bytes(history_file()), std::chrono::hours(9))
            .history;
    // The other records stay as read and just the heartbeat moves, to 20:03 local time, which is
    // 11:03 UTC. The same nine hours must be used for reading and converting, or the heartbeat
    // would land at another age.
    history.heartbeat->at = core::utc_of(kEvening.plus_minutes(3), std::chrono::hours(9));
    place_history(core::history_text(history));
    ASSERT_EQ(open_history(), window);
    // Checked before the timer fires: the press itself brings the headline up to date, while the
    // sidebars are checked after the refresh.
    EXPECT_EQ(shown_lines(window).front(), "Kivo（監視）は動作中です。");
    ASSERT_TRUE(timers_.fire(settings_app::MONITOR_STATUS_REFRESH_MS));
    EXPECT_EQ(sidebar_lines(), std::vector<std::string>(4, "Kivo：動作中"));
}

TEST_F(OrmelinHistoryTest, NoFileOrADamagedOneIsSaidAndLeftAsItIs) {
    struct Case {
        const char* what;
        std::optional<std::string> file;
        bool problem_shown;
    };
    // The last text is well-formed JSON, since trailing spaces are allowed there. With
    // HISTORY_MAX_FILE_BYTES spaces added to the object it is longer than the limit whatever that
    // limit is.
    const std::vector<Case> cases = {
        {"no history yet", std::nullopt, false},
        {"not JSON", std::string("{\"version\": 1, \"days\": {"), true},
        {"a later version", std::string(R"({"version": 9, "days": {}})"), true},
        {"larger than any history",
         R"({"version": 2, "days": {}})" + std::string(core::HISTORY_MAX_FILE_BYTES, ' '), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The application goes before its window, and deferred deletions are run so nothing of the
        // previous case lingers. With app_ empty, open_history() starts a new application that
        // meets this case's file.
        app_.reset();
        delete root_;
        run_deferred_deletions();
        std::filesystem::remove(history_file());
        if (c.file) {
            place_history(*c.file);
        }
        HistoryWindow* window = open_history();
        ASSERT_NE(window, nullptr);
        const auto lines = shown_lines(window);
        // Compares whole label texts, so a sentence that is merely part of a longer label does not
        // count.
        const auto has = [&](std::string_view text) {
            return std::find(lines.begin(), lines.end(), text) != lines.end();
        };
        // What the headline says is true: nothing is known of a file that cannot be read.
        EXPECT_TRUE(
            has(c.problem_shown
                    ? "Kivo（監視）が動作しているかどうか分かりません（利用履歴を読み込めません）。"
                    : "Kivo（監視）の動作記録はまだありません。"));
        EXPECT_EQ(has(core::HISTORY_UNREADABLE_TEXT), c.problem_shown);
        EXPECT_EQ(events(window), (std::vector<std::pair<std::string, bool>>{
                                      {"この7日間の出来事はありません。", false}}));
        for (const core::HistoryChartDay& day : window->chart()->days()) {
            EXPECT_EQ(day.used_minutes, 0);
            EXPECT_FALSE(day.budget_minutes);
        }
        // An unreadable file and an absent one must stay distinguishable: the first gives "不明",
        // the second "記録なし".
        EXPECT_EQ(sidebar_lines(),
                  std::vector<std::string>(4, c.problem_shown ? "Kivo：不明" : "Kivo：記録なし"));
        // Ormelin only reads: the damaged file stays, byte for byte, for Kivo to move aside.
        if (c.file) {
            EXPECT_EQ(testing_support::read_bytes(history_file()), *c.file);
        } else {
            // Looking at the history must not create the file either.
            EXPECT_FALSE(std::filesystem::exists(history_file()));
        }
        EXPECT_EQ(testing_support::cut_off_widgets(window), std::vector<std::string>{});
    }
}

}  // namespace
