// Ormelin, the settings application: one controller that owns the settings model and the
// operations on it, all on the UI thread. The main window's tabs, the sidebars, the dialogs, the
// test countdown and the history window are views of their own, built with the model and with
// what their buttons do; the controller keeps them to show what changes.
#pragma once

#include <QPointer>
#include <QSize>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/datetime.h"
#include "core/base/timers.h"
#include "core/base/unix_clock.h"
#include "core/parent/editing_model.h"
#include "core/parent/history_report.h"
#include "core/parent/observable.h"
#include "core/parent/service_history.h"
#include "core/rules/countdown.h"
#include "core/rules/holidays.h"
#include "core/service/service_session.h"
#include "platform/elevation.h"
#include "platform/https.h"
#include "platform/launcher.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/session.h"
#include "settings_app/basic_tabs.h"
#include "settings_app/history_window.h"
#include "settings_app/main_window_content.h"
#include "settings_app/rules_tab.h"
#include "settings_app/settings_document.h"
#include "settings_app/test_countdown_window.h"
#include "widgets/desktop.h"
#include "widgets/dialogs.h"
#include "widgets/password_prompt.h"

class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTabWidget;
class QWidget;

namespace settings_app {

class StatusSidebar;
struct SidebarLines;
struct HistoryPage;

inline constexpr std::string_view MUTEX_NAME = "Global\\OrmelinAppMutex";
inline constexpr int FIRST_LAUNCH_PROMPT_DELAY_MS = 300;
inline constexpr int HOLIDAY_CHECK_DELAY_MS = 800;
inline constexpr int HOLIDAY_CHECK_AFTER_LOAD_MS = 100;
// The monitor's check interval; the last refresh after a save waits one check longer.
inline constexpr int RULE_CHECK_INTERVAL_MS = 5000;
inline constexpr int STATUS_REFRESH_DELAYS_MS[] = {500, RULE_CHECK_INTERVAL_MS + 500};
inline constexpr int MAIN_WINDOW_WIDTH = 1020;
inline constexpr int MAIN_WINDOW_HEIGHT = 720;
inline constexpr int MAIN_WINDOW_MIN_WIDTH = 960;
inline constexpr int MAIN_WINDOW_MIN_HEIGHT = 650;
// How often the sidebars and the history window look again whether Kivo runs.
inline constexpr int MONITOR_STATUS_REFRESH_MS = 30000;
inline constexpr std::string_view FIRST_LAUNCH_PROMPT_FILE = "first_launch_prompt.flag";

// What the settings application needs from outside; tests pass fakes.
struct OrmelinServices {
    platform::Platform& platform;
    const core::Clock& clock;
    const core::UnixClock& unix_clock;
    core::Timers& timers;
    widgets::Dialogs& dialogs;
    widgets::Desktop& desktop;
    std::ostream& diagnostics;
    platform::SessionServices& session;
    platform::HttpsClient& https;
    platform::Registry& registry;
    platform::Launcher& launcher;
    // The survey form's address (a setting of the build; empty: the button does nothing).
    std::string survey_url;
    // The channel to the system service, which holds a protected account's settings.
    core::ServiceSession::Connect service_channel = platform::connect_to_service;
    // Starts the administrator's helper that protects or unprotects the account.
    std::function<platform::ElevatedRun(const platform::Path&, const std::vector<std::string>&)>
        run_as_administrator = platform::run_as_administrator;
};

class OrmelinApp {
public:
    // `root` becomes the main window. `arguments` are the command-line arguments after the
    // program name. Shows nothing but the emergency warning and a settings read error.
    OrmelinApp(QWidget* root, OrmelinServices services, std::vector<std::string> arguments);
    ~OrmelinApp();
    OrmelinApp(const OrmelinApp&) = delete;
    OrmelinApp& operator=(const OrmelinApp&) = delete;

    // ---- start-up, authentication and closing
    void start_app_sequence();
    // A second copy was started: the window in front of the user (the password prompt, the test
    // countdown or the main window) comes forward and takes the focus.
    void bring_to_front();
    void on_closing();
    void set_changed();
    void add_log(std::string_view category, std::string_view message);
    // Whether the application has ended: the root window is hidden and on its way out.
    bool ended() const { return ended_; }

    // ---- settings file
    std::optional<platform::Path> get_config_path(std::string_view file_name);
    bool load_settings();
    bool save_settings();
    core::Json convert_tk_vars_to_data() const;

    // ---- editing model and save
    void _on_setting_or_filter_change();
    std::pair<QString, QString> _dirty_indicator_state() const;
    void _refresh_dirty_indicators();
    void setup_trace_for_changes();
    bool _has_enabled_rule() const;
    bool _validate_all_rule_times();
    bool _validate_countdown_seconds();
    bool _validate_login_grace_seconds();
    bool _validate_custom_action();
    bool _validate_available_time();
    // Shows the problem, if there is one, and answers whether there was.
    bool _refuse(const std::optional<SaveProblem>& problem);
    bool save_settings_and_clear_flag(bool should_auth = false);
    bool _save_logic();
    void apply_autostart_setting(bool enabled);
    bool _check_autostart_registry();

    // ---- holiday calendar
    bool load_holiday_file(bool silent);
    void update_holiday_file_from_cabinet_office(bool ask_confirmation);
    void check_holiday_file_update_needed();
    void select_holiday_file();
    void open_holiday_folder();
    bool _has_holiday_within_days(int days) const;

    // ---- password, lock action, handoff
    bool show_auth_dialog(
        QWidget* parent, const QString& message = QString::fromUtf8(widgets::DEFAULT_AUTH_MESSAGE));
    bool _save_password_hash_to_registry(const std::string& hash_value);
    void execute_lock_action();
    bool _consume_kivo_unlock_token(const std::optional<std::string>& token);
    bool launch_kivo_monitor();
    bool request_kivo_resume_now();
    void _schedule_kivo_unlock_restore_timer();
    void _cancel_kivo_unlock_restore_timer();
    void _restore_kivo_after_unlock_grace();
    void _restart_kivo_after_blocked_start();

    // ---- main window and status panels
    void create_main_gui(int selected_tab_index = 0);
    // Lays out a tab: its status sidebar, 8 px, its content.
    void _build_tab_shell(QWidget* tab, QWidget* content);
    StatusSidebar* _create_status_sidebar(QWidget* parent);
    // The sidebar's lines as they stand now (the hint aside).
    SidebarLines _status_lines();
    QGroupBox* _create_card(QWidget* parent, const QString& title,
                            const QString& description = QString());
    QFrame* _create_notice(QWidget* parent);
    QString _get_status_label() const;
    QString _get_status_color() const;
    size_t _count_enabled_rules() const;
    QString _get_next_limit_text(std::optional<core::LocalDateTime> now = std::nullopt) const;
    std::string_view _get_available_time_day_key(
        std::optional<core::Date> date = std::nullopt) const;
    long long _get_available_time_minutes(std::optional<std::string_view> day_key = std::nullopt,
                                          std::optional<core::Date> date = std::nullopt) const;
    long long _get_today_available_time_used_minutes(
        std::optional<core::LocalDateTime> now = std::nullopt);
    QString _get_available_time_status_text(std::optional<core::LocalDateTime> now = std::nullopt);
    long long _get_countdown_seconds() const;
    QString _get_holiday_count_text() const;
    QString _get_holiday_year_text() const;
    QString _get_holiday_status_text() const;
    QString _get_holiday_status_color() const;
    bool _is_today_holiday() const;
    QString _get_today_holiday_text() const;
    QString _get_today_holiday_color() const;
    void _refresh_status_summary_labels();
    // The status word alone, when a test countdown has ended or was cancelled.
    void _refresh_status_word();
    void _refresh_holiday_summary_labels();
    HolidayLines _holiday_lines() const;
    // Whether Kivo runs, from its heartbeat in the history, read now.
    core::MonitorStatus _get_monitor_status();
    // The sidebars' Kivo line and the open history window, read afresh.
    void _refresh_monitor_status();
    void _schedule_status_refresh_after_save();

    // ---- history
    // Opens the history window, or brings the open one forward with what the file holds now.
    void show_history_window();
    HistoryPage _read_history_page();

    // ---- rules editor
    void create_rules_tab_with_scroll(QWidget* tab);
    void draw_rule_header();
    void draw_rules();
    void draw_day_settings(QWidget* row, core::RuleEditingRecord& rule);
    // The layout holding the hour entry, ":" and the minute entry (children of `parent`). The
    // end of a window also takes 24:00. Nothing before the rules tab is built.
    QHBoxLayout* draw_time_input(QWidget* parent, core::Observable<std::string>& hour,
                                 core::Observable<std::string>& minute, bool end_of_window = false);
    void select_rule_radio_action(int position);
    void _refresh_available_time_entry_state();
    bool _validate_single_rule_time(const core::RuleEditingRecord& rule) const;
    void add_new_rule_action();
    void delete_single_rule(const core::RuleEditingRecord* rule);
    void move_rule(int direction);

    // ---- password and custom-action dialogs
    void show_password_change_dialog(bool is_initial_setup = false);
    void show_initial_password_prompt();
    // Protects the account, or unprotects a protected one: what the administrator confirms.
    void change_protection();
    QString _custom_action_summary_text() const;
    void _refresh_custom_action_controls();
    bool show_custom_action_dialog();
    void _on_lock_action_selected();

    // ---- test countdown
    void start_test_countdown();
    void lock_countdown_window(const std::string& action_type);
    void start_countdown(long long seconds_remaining);
    void cancel_countdown(bool should_auth = false);
    void reset_countdown_state();
    void start_rule_check_timer();
    void stop_rule_check_timer();

    // ---- basic, holiday and about tabs
    void create_basic_tab(QWidget* tab);
    void create_holiday_tab(QWidget* tab);
    void create_about_tab(QWidget* tab);
    void _refresh_login_grace_entry_state();

    QWidget* root() const { return root_; }
    // The status sidebars of the window as built last, one per tab.
    const std::vector<QPointer<StatusSidebar>>& sidebars() const { return sidebars_; }
    // Whether the system service holds this account's settings and password.
    bool protected_account() const { return protected_account_; }
    // The basic and holiday tabs of the window as built last.
    const BasicTab* basic_tab() const { return basic_tab_; }
    const HolidayTab* holiday_tab() const { return holiday_tab_; }
    const RulesTab* rules_tab() const { return rules_tab_; }
    // The tabs and the bottom bar of the window as built last.
    const MainWindowContent* main_view() const { return main_view_; }
    // The test countdown's window while it counts, and the history window while it is open.
    TestCountdownWindow* test_countdown_window() const { return lock_window_; }
    HistoryWindow* history_window() const { return history_window_; }
    const OrmelinServices& services() const { return services_; }

    // The model's state. Fields are public so that tests can read and arrange them; only the
    // controller's own operations write them in the program.
    bool emergency_mode = false;
    platform::Path APP_BASE_PATH;
    bool launched_from_kivo_unlock = false;
    std::optional<std::string> unlock_token;
    bool trusted_kivo_unlock = false;
    platform::Path first_launch_prompt_path;
    platform::Path DEFAULT_CSV_PATH;
    bool gui_built = false;
    std::string current_hint_message;
    // The settings being edited with their dirty flag; `settings` and `settings_changed` are
    // its fields under the names the rest of the application knows them by.
    SettingsDocument document;
    core::EditingModel& settings = document.settings;
    bool& settings_changed = document.settings_changed;
    core::HolidaySet holidays;
    bool holiday_update_warning_shown = false;
    std::optional<core::TimerId> kivo_unlock_restore_timer_id;

    // Rules editor. The selection outlives the widgets.
    std::optional<size_t> selected_rule_index;
    int rule_radio_var = -1;

    // Dialogs.
    std::string last_non_custom_action_type;

    // History: whether Kivo ran at the last look.
    core::MonitorStatus monitor_status;

    // Test countdown.
    bool is_countdown_active = false;
    std::optional<core::TimerId> countdown_job_id;
    core::LocalDateTime last_check_time;

private:
    void _perform_authentication_and_start_gui();
    // Asks the service (or, while it cannot be reached, the account's read-only copy) whether
    // this account is protected; if so, the settings are loaded from and saved through it.
    void _look_for_protection();
    // The password typed into the prompt, checked by the service: nothing when it unlocked,
    // else the line the prompt shows.
    std::optional<QString> _unlock_with_service(const std::string& typed);
    // A protected account's new password, given to the service; false when it was not taken.
    bool _set_password_with_service(QWidget* parent, const std::string& password);
    // The new password of an account to protect, typed twice; nothing when cancelled.
    std::optional<std::string> _ask_protection_password();
    void _protect_account();
    void _unprotect_account();
    // Proposes `act` to the service and has the administrator confirm it; false when either
    // refused, with the parent told why.
    bool _confirm_by_administrator(const core::Json& proposal);
    // The holiday file in use as UTF-8 text, for the service; nothing when it cannot be read.
    std::optional<std::string> _holiday_text_for_service(const platform::Path& file);
    // A protected account's holiday file that the parent chose, read for the next save.
    void _hold_chosen_holidays_for_service(const platform::Path& file);
    // A protected account's history from `first` on, as the service gives it.
    core::ServiceHistoryReading _read_service_history(core::Date first,
                                                      std::chrono::seconds zone_offset);
    // Today's minutes of use outside the rules as the service counts them; while it cannot be
    // reached, as the account's read-only copy holds them.
    long long _service_used_minutes_today(core::Date today);
    std::unique_ptr<core::ServiceSession> service_;
    bool protected_account_ = false;
    ServiceSettingsStore* service_store_ = nullptr;
    void _end_emergency_mode();
    // The room the screen has for the main window, and the window's size in it.
    QSize _main_window_room() const;
    void _fit_main_window();
    void _draw_hint();
    // Looks again every MONITOR_STATUS_REFRESH_MS while the application runs.
    void _watch_monitor_status();
    std::optional<core::TimerId> monitor_status_timer_;
    std::vector<QPointer<StatusSidebar>> sidebars_;
    QPointer<BasicTab> basic_tab_;
    QPointer<HolidayTab> holiday_tab_;
    QPointer<RulesTab> rules_tab_;
    QPointer<MainWindowContent> main_view_;
    // The dirty indicator of each tab's notice strip, when it shows one.
    std::vector<QPointer<QLabel>> notice_status_labels_;
    QPointer<TestCountdownWindow> lock_window_;
    QPointer<HistoryWindow> history_window_;
    // Closes the test countdown's window, if there is one, and forgets it.
    void _close_countdown_window();
    void _destroy_root();
    void diagnostic(const std::string& line);
    // Attaches the change observer to every field of a rule record (loaded or added).
    void _observe_rule(core::RuleEditingRecord& rule);
    QPointer<QWidget> root_;
    bool ended_ = false;
    OrmelinServices services_;
    // The clock the rules are read on: on a protected account, in the zone they were set in.
    std::string zone_;
    core::ZonedClock clock_{services_.clock,
                            [this] { return protected_account_ ? zone_ : std::string(); }};
    // Where the document is loaded from and saved to.
    std::unique_ptr<SettingsStore> store_;
    core::Countdown countdown_{services_.timers, countdown_job_id};
    std::vector<std::string> arguments_;
    // The change observer installed on each watched field by setup_trace_for_changes.
    std::map<const void*, core::ObserverId> trace_ids_;
};

}  // namespace settings_app
