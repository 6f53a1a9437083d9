// What Ormelin shows of a protected account's use: the sidebars' usage and Kivo line and the
// history window come from the system service, whatever the files in the user's folder say; a
// service that does not answer is said so; and a holiday file the parent takes goes to the
// service with the save.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/history.h"
#include "core/files/holiday_file.h"
#include "core/files/usage.h"
#include "core/parent/history_report.h"
#include "settings_app/history_window.h"
#include "settings_app/status_sidebar.h"
#include "support/ormelin_harness.h"
#include "support/whole_texts.h"

namespace {

using core::LocalDateTime;
using settings_app::HistoryWindow;
using testing_support::FakeHttpsClient;
using testing_support::read_bytes;
using testing_support::write_bytes;

// The fixture's week ends on Wednesday 2026-12-16; its last heartbeat is at 19:59:10.
const LocalDateTime kEvening = LocalDateTime::from_parts(2026, 12, 16, 20, 0);
const std::string kWeek = std::string(ORMELIN_FIXTURES) + "/history-week.json";

core::Json budget_of_two_hours() {
    core::Json minutes = core::Json::object();
    for (const char* day : {"mon", "tue", "wed", "thu", "fri", "sat", "sun", "hol"}) {
        minutes[day] = 120;
    }
    return {{"enabled", true}, {"minutes_by_day", minutes}};
}

class OrmelinProtectedReadsTest : public testing_support::StyledOrmelinHarness {
protected:
    OrmelinProtectedReadsTest() : StyledOrmelinHarness(kEvening) {
        service_.running = true;
        service_.protected_account = true;
        service_.settings = {{"available_time", budget_of_two_hours()}};
        service_.usage_dates = {{"2026-12-15", 4000}, {"2026-12-16", 1500}};
        service_.history_file = read_bytes(kWeek);
        dialogs_.typed_passwords = {"ひみつ"};
        write_settings({{"available_time", budget_of_two_hours()}});
    }

    // What the child made of the user's own files: a Kivo that stopped an hour ago after a day
    // of no use, and no use counted today.
    void forge_user_files() {
        core::History forged;
        forged.heartbeat = core::Heartbeat{
            core::utc_of(kEvening.plus_minutes(-60), std::chrono::hours(9)), "b", "s", true};
        core::book_history_seconds(forged, kEvening.plus_minutes(-120), 0);
        write_bytes(data_file(core::HISTORY_FILE), core::history_text(forged));
        core::UsageState usage;
        usage.dates = {{"2026-12-16", 0}};
        write_bytes(data_file(core::AVAILABLE_TIME_USAGE_FILE), core::usage_state_text(usage));
    }
    void delete_user_files() {
        std::filesystem::remove(data_file(core::HISTORY_FILE));
        std::filesystem::remove(data_file(core::AVAILABLE_TIME_USAGE_FILE));
    }

    HistoryWindow* open_history() {
        for (QPushButton* button :
             app_->main_view()->tabs()->widget(0)->findChildren<QPushButton*>()) {
            if (button->text() == "利用履歴") {
                button->click();
            }
        }
        QCoreApplication::processEvents();
        HistoryWindow* window = app_->history_window();
        return window != nullptr && window->isVisible() ? window : nullptr;
    }
    static std::vector<std::string> shown_lines(HistoryWindow* window) {
        std::vector<std::string> lines;
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->isVisibleTo(window) && !label->text().isEmpty()) {
                lines.push_back(label->text().toStdString());
            }
        }
        return lines;
    }
    static bool shows(HistoryWindow* window, std::string_view text) {
        const auto lines = shown_lines(window);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    static std::vector<long long> bars(HistoryWindow* window) {
        std::vector<long long> minutes;
        for (const core::HistoryChartDay& day : window->chart()->days()) {
            minutes.push_back(day.used_minutes);
        }
        return minutes;
    }
    static int event_count(HistoryWindow* window) {
        return window->findChild<QListWidget*>()->count();
    }
    // The Kivo line and the usage line of every sidebar.
    std::vector<std::string> sidebar_lines() const {
        std::vector<std::string> lines;
        for (const settings_app::StatusSidebar* sidebar : app_->sidebars()) {
            lines.push_back(sidebar->monitor_label()->text().toStdString() + " / " +
                            sidebar->available_label()->text().toStdString());
        }
        return lines;
    }
    static std::vector<std::string> four(const std::string& line) {
        return std::vector<std::string>(4, line);
    }
};

TEST_F(OrmelinProtectedReadsTest, TheServicesRecordsShowWhateverTheUsersFilesSay) {
    struct Case {
        const char* what;
        bool forged;  // else deleted
    };
    const Case cases[] = {{"forged user files", true}, {"deleted user files", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app_.reset();
        delete root_;
        run_deferred_deletions();
        dialogs_.typed_passwords = {"ひみつ"};
        if (c.forged) {
            forge_user_files();
        } else {
            delete_user_files();
        }
        start();
        ASSERT_TRUE(app_->protected_account());
        ASSERT_TRUE(app_->gui_built);

        EXPECT_EQ(sidebar_lines(), four("Kivo：動作中 / 制限時間外（今日）：25分／120分"));
        HistoryWindow* window = open_history();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(bars(window), (std::vector<long long>{60, 0, 180, 0, 121, 60, 20}));
        EXPECT_EQ(event_count(window), 13) << "the week's events and the later day's";
        EXPECT_TRUE(shows(window, "Kivo（監視）は動作中です。"));
        EXPECT_TRUE(shows(window,
                          "今日より後の日付（12/20まで）の記録があります。PCの時計が戻された"
                          "可能性があります。"));

        // Kivo goes on beating into the service's history; the user's file stays as it was.
        core::History history =
            core::read_history(*service_.history_file, std::chrono::hours(9)).history;
        clock_.set(kEvening.plus_minutes(10));
        history.heartbeat->at = core::utc_of(kEvening.plus_minutes(10), std::chrono::hours(9));
        service_.history_file = core::history_text(history);
        ASSERT_TRUE(timers_.fire(settings_app::MONITOR_STATUS_REFRESH_MS));
        EXPECT_EQ(sidebar_lines(), four("Kivo：動作中 / 制限時間外（今日）：25分／120分"));
        EXPECT_TRUE(shows(window, "Kivo（監視）は動作中です。"));
        service_.history_file = read_bytes(kWeek);
        clock_.set(kEvening);
    }
}

TEST_F(OrmelinProtectedReadsTest, TodayIsTheDayOfTheZoneTheRulesWereSetIn) {
    // Thursday 08:00 in Japan, the system's zone here, is still Wednesday 23:00 in London, where
    // the parent protected the account: today's use is Wednesday's.
    service_.zone = "Europe/London";
    clock_.set(LocalDateTime::from_parts(2026, 12, 17, 8, 0));
    start();
    ASSERT_TRUE(app_->protected_account());
    for (const std::string& line : sidebar_lines()) {
        EXPECT_TRUE(line.ends_with("制限時間外（今日）：25分／120分")) << line;
    }
}

TEST_F(OrmelinProtectedReadsTest,
       AServiceThatCannotGiveTheRecordsIsSaidAndTheUsersFilesStayUnread) {
    struct Case {
        const char* what;
        bool running;
        std::optional<std::string> store_history;
        const char* kivo_line;
        std::string_view sentence;
        std::string_view problem;
    };
    const Case cases[] = {
        {"no service answers", false, read_bytes(kWeek), "サービス未接続",
         "Kivo（監視）が動作しているかどうか分かりません（Ormelinサービスに接続できません）。",
         core::HISTORY_UNREACHABLE_TEXT},
        {"the store's history is damaged", true, std::string("{\"version\": 2, \"days\": {"),
         "Kivo：不明",
         "Kivo（監視）が動作しているかどうか分かりません（利用履歴を読み込めません）。",
         core::HISTORY_SERVICE_REFUSED_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app_.reset();
        delete root_;
        run_deferred_deletions();
        service_.running = true;
        service_.history_file = read_bytes(kWeek);
        dialogs_.typed_passwords = {"ひみつ"};
        // A whole, readable week in the user's folder, and use counted there today.
        write_bytes(data_file(core::HISTORY_FILE), read_bytes(kWeek));
        core::UsageState usage;
        usage.dates = {{"2026-12-16", 3000}};
        write_bytes(data_file(core::AVAILABLE_TIME_USAGE_FILE), core::usage_state_text(usage));
        start();
        HistoryWindow* window = open_history();
        ASSERT_NE(window, nullptr);

        service_.running = c.running;
        service_.history_file = c.store_history;
        ASSERT_TRUE(timers_.fire(settings_app::MONITOR_STATUS_REFRESH_MS));
        app_->_refresh_status_summary_labels();
        // The usage stands as the service (or its copy) counted it, never as the user's 50 min.
        const std::string usage_line =
            c.running ? "制限時間外（今日）：25分／120分" : "制限時間外（今日）：0分／120分";
        EXPECT_EQ(sidebar_lines(), four(std::string(c.kivo_line) + " / " + usage_line));
        EXPECT_TRUE(shows(window, c.sentence));
        EXPECT_TRUE(shows(window, c.problem));
        EXPECT_EQ(bars(window), std::vector<long long>(7, 0));
        EXPECT_EQ(event_count(window), 1) << "only the line that there are none";
        EXPECT_EQ(testing_support::cut_off_widgets(window), std::vector<std::string>{});
        EXPECT_EQ(testing_support::cut_off_widgets(root_), std::vector<std::string>{});
        EXPECT_EQ(read_bytes(data_file(core::HISTORY_FILE)), read_bytes(kWeek));
    }
}

TEST_F(OrmelinProtectedReadsTest, AnUnprotectedAccountReadsItsOwnFilesAndAsksTheServiceNothing) {
    service_.protected_account = false;
    write_bytes(data_file(core::HISTORY_FILE), read_bytes(kWeek));
    core::UsageState usage;
    usage.dates = {{"2026-12-16", 3000}};
    write_bytes(data_file(core::AVAILABLE_TIME_USAGE_FILE), core::usage_state_text(usage));
    start();
    ASSERT_FALSE(app_->protected_account());
    EXPECT_EQ(sidebar_lines(), four("Kivo：動作中 / 制限時間外（今日）：50分／120分"));
    HistoryWindow* window = open_history();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(bars(window), (std::vector<long long>{60, 0, 180, 0, 121, 60, 20}));
    EXPECT_TRUE(service_.asked("read").empty());
}

TEST_F(OrmelinProtectedReadsTest, AHolidayFileTheParentTakesGoesToTheServiceWithTheSave) {
    const std::string chosen = platform::path_to_utf8(folder_.path() / "chosen.csv");
    const std::string cp932 = read_bytes(std::string(ORMELIN_FIXTURES) + "/syukujitsu-cp932.csv");
    write_bytes(chosen, cp932);
    std::string decoded;
    std::string error;
    ASSERT_TRUE(core::decode_holiday_csv_bytes(cp932, decoded, error));
    place_monitor_program();  // each save starts Kivo
    start();

    desktop_.chosen_files = {QString::fromStdString(chosen)};
    app_->select_holiday_file();
    ASSERT_EQ(app_->holidays.size(), 1067u);
    ASSERT_TRUE(app_->save_settings_and_clear_flag());
    ASSERT_TRUE(service_.holidays);
    EXPECT_EQ(*service_.holidays, decoded) << "the text, in UTF-8 as every request";

    // A save with no new file sends none: the store keeps the one it has.
    service_.holidays.reset();
    app_->settings.countdown_seconds.set("60");
    ASSERT_TRUE(app_->save_settings_and_clear_flag());
    EXPECT_FALSE(service_.holidays);

    // A download into the file already named is unsaved until the service has it, and a save
    // the service cannot take keeps it for the next one.
    const std::string day =
        "国民の祝日・休日月日,国民の祝日・休日名称\r\n2027-02-11,建国記念の日\r\n";
    https_.answers[std::string(core::HOLIDAY_CSV_URLS()[0])] = FakeHttpsClient::body(day);
    app_->settings.holiday_file.set(platform::path_to_utf8(data_file("syukujitsu.csv")));
    ASSERT_TRUE(app_->save_settings_and_clear_flag());
    app_->update_holiday_file_from_cabinet_office(false);
    EXPECT_EQ(read_bytes(data_file("syukujitsu.csv")), "\xEF\xBB\xBF" + day);
    EXPECT_TRUE(app_->settings_changed);
    service_.running = false;
    EXPECT_FALSE(app_->save_settings_and_clear_flag());
    service_.running = true;
    dialogs_.typed_passwords = {"ひみつ"};
    ASSERT_TRUE(app_->save_settings_and_clear_flag());
    EXPECT_EQ(service_.holidays, std::optional<std::string>(day));
}

}  // namespace

namespace {

TEST_F(OrmelinProtectedReadsTest, TheCalendarIsTheServicesWhateverHolidayFileTheUserHas) {
    // The child's own file names every day of the year as a holiday.
    std::string every_day = "国民の祝日・休日月日,国民の祝日・休日名称\r\n";
    for (int day = 1; day <= 28; ++day) {
        every_day += "2027/2/" + std::to_string(day) + ",休み\r\n";
    }
    write_bytes(data_file("syukujitsu.csv"), every_day);
    service_.holidays = "国民の祝日・休日月日,国民の祝日・休日名称\r\n2027/2/11,建国記念の日\r\n";
    place_monitor_program();
    start();
    EXPECT_EQ(app_->holidays.size(), 1u) << "the service's calendar, not the user's file";

    app_->settings.countdown_seconds.set("60");
    dialogs_.typed_passwords = {"ひみつ"};
    ASSERT_TRUE(app_->save_settings_and_clear_flag());
    EXPECT_EQ(app_->holidays.size(), 1u) << "and after a save, which sent no file";

    // Without any calendar in the service, none: as Kivo enforces it.
    service_.holidays.reset();
    start();
    EXPECT_TRUE(app_->holidays.empty());
}

}  // namespace
