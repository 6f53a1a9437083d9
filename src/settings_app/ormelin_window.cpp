// The main window: four tabs above the bottom bar with the dirty indicator and the save button,
// the scaffolding every tab shares (shell, status sidebar, card, notice strip) and the status
// texts, which are computed when the window is built and refreshed only after a save.
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "core/base/file_io.h"
#include "core/files/data_folder.h"
#include "core/files/usage.h"
#include "core/parent/settings_status.h"
#include "settings_app/basic_tabs.h"
#include "settings_app/main_window_content.h"
#include "settings_app/ormelin_app.h"
#include "settings_app/status_sidebar.h"
#include "settings_app/test_countdown_window.h"
#include "settings_app/ui_kit.h"

namespace settings_app {
namespace {

constexpr std::array<std::string_view, 4> TAB_TITLES = {"基本設定", "制限ルール設定", "祝日設定",
                                                        "バージョン情報"};
// Everything the window shows lives in one frame, so a rebuild can take the old one out whole.
// The old frame is deleted later, not at once: the rebuild after a save runs inside the save
// button's own click.
constexpr const char* CONTENT_NAME = "main_window_content";

}  // namespace

void OrmelinApp::create_main_gui(int selected_tab_index) {
    if (!root_) {
        return;
    }
    root_->setUpdatesEnabled(false);
    auto* root_layout = qobject_cast<QVBoxLayout*>(root_->layout());
    if (root_layout == nullptr) {
        root_layout = new QVBoxLayout(root_);
        root_layout->setContentsMargins(0, 0, 0, 0);
        root_layout->setSpacing(0);
    }
    if (auto* old = root_->findChild<QWidget*>(CONTENT_NAME, Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->setObjectName(QString());
        root_layout->removeWidget(old);
        old->deleteLater();
    }

    gui_built = true;
    notice_status_labels_.clear();
    sidebars_.clear();
    // Read once for the four sidebars; kept fresh while the window is open.
    monitor_status = _get_monitor_status();
    _watch_monitor_status();

    // On a screen too small for the window the tabs scroll inside it; elsewhere they sit in the
    // window as they always have.
    const QSize room = _main_window_room();
    const bool scrolled =
        room.width() < MAIN_WINDOW_MIN_WIDTH || room.height() < MAIN_WINDOW_MIN_HEIGHT;
    auto* content =
        new MainWindowContent(root_, scrolled, [this] { save_settings_and_clear_flag(false); });
    content->setObjectName(CONTENT_NAME);
    main_view_ = content;
    using Builder = void (OrmelinApp::*)(QWidget*);
    constexpr std::array<Builder, 4> builders = {
        &OrmelinApp::create_basic_tab, &OrmelinApp::create_rules_tab_with_scroll,
        &OrmelinApp::create_holiday_tab, &OrmelinApp::create_about_tab};
    for (size_t i = 0; i < TAB_TITLES.size(); ++i) {
        QWidget* tab = content->add_tab(qt_text(TAB_TITLES[i]));
        (this->*builders[i])(tab);
        if (tab->layout() != nullptr) {
            tab->layout()->setContentsMargins(8, 8, 8, 8);
        }
    }
    content->finish(selected_tab_index, {MAIN_WINDOW_MIN_WIDTH, MAIN_WINDOW_MIN_HEIGHT});
    const auto [indicator_text, indicator_color] = _dirty_indicator_state();
    content->show_indicator(indicator_text, indicator_color);

    root_layout->addWidget(content);
    _fit_main_window();
    root_->setUpdatesEnabled(true);

    setup_trace_for_changes();
}

void OrmelinApp::bring_to_front() {
    QWidget* target = QApplication::activeModalWidget();
    if (target == nullptr && is_countdown_active && lock_window_) {
        target = lock_window_;
    }
    if (target == nullptr && root_ && root_->isVisible()) {
        target = root_;
    }
    if (target == nullptr) {
        return;
    }
    if (target->isMinimized()) {
        target->showNormal();
    }
    target->raise();
    target->activateWindow();
}

QSize OrmelinApp::_main_window_room() const {
    const QScreen* screen =
        root_->screen() != nullptr ? root_->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return {MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT};
    }
    QSize room = screen->availableGeometry().size();
    if (root_->isVisible()) {
        room -= root_->frameGeometry().size() - root_->size();
    }
    return room;
}

void OrmelinApp::_fit_main_window() {
    // 1020 x 720 and no smaller than 960 x 650, wherever that fits. An 800 x 600 screen, or a
    // 1366 x 768 laptop at 125 % (about 1093 x 614 free), gets the area it has instead, so the
    // save button and the right-hand column are never off the screen.
    const QSize room = _main_window_room();
    const QSize preferred(MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT);
    root_->setMinimumSize(QSize(MAIN_WINDOW_MIN_WIDTH, MAIN_WINDOW_MIN_HEIGHT).boundedTo(room));
    root_->resize(preferred.boundedTo(room));
    if (preferred.width() > room.width() || preferred.height() > room.height()) {
        if (const QScreen* screen = root_->screen()) {
            root_->move(screen->availableGeometry().topLeft());
        }
    }
}

void OrmelinApp::_build_tab_shell(QWidget* tab, QWidget* content) {
    auto* grid = new QGridLayout(tab);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(0);
    grid->addWidget(_create_status_sidebar(tab), 0, 0, Qt::AlignLeft);
    grid->addWidget(content, 0, 1);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(1, 1);
}

StatusSidebar* OrmelinApp::_create_status_sidebar(QWidget* parent) {
    if (current_hint_message.empty()) {
        _draw_hint();
    }
    auto* sidebar =
        new StatusSidebar(parent, _status_lines(), QString::fromStdString(current_hint_message));
    sidebars_.push_back(sidebar);
    return sidebar;
}

SidebarLines OrmelinApp::_status_lines() {
    SidebarLines lines;
    lines.status = _get_status_label();
    lines.status_color = _get_status_color();
    lines.monitor = qt_text(core::monitor_status_line(monitor_status));
    lines.monitor_color = qt_text(core::monitor_status_color(monitor_status));
    lines.rules = qt_text(core::enabled_rules_line(_count_enabled_rules()));
    lines.next = qt_text(core::next_limit_line(_get_next_limit_text().toStdString()));
    lines.available =
        qt_text(core::available_time_line(_get_available_time_status_text().toStdString()));
    lines.today = _get_today_holiday_text();
    return lines;
}

QGroupBox* OrmelinApp::_create_card(QWidget* parent, const QString& title,
                                    const QString& description) {
    return create_card(parent, title, description);
}

QFrame* OrmelinApp::_create_notice(QWidget* parent) {
    auto* notice = new QFrame(parent);
    auto* layout = new QVBoxLayout(notice);
    layout->setContentsMargins(10, 6, 10, 6);
    if (settings_changed) {
        const auto [text, color] = _dirty_indicator_state();
        QLabel* label = make_small_label(text, notice);
        set_text_color(label, color);
        layout->addWidget(label);
        notice_status_labels_.emplace_back(label);
    } else {
        // An empty strip takes no room.
        layout->setContentsMargins(0, 0, 0, 0);
    }
    return notice;
}

QString OrmelinApp::_get_status_label() const {
    return qt_text(
        core::status_label({emergency_mode, is_countdown_active, settings_changed,
                            _count_enabled_rules(), settings.available_time_enabled.get()}));
}

QString OrmelinApp::_get_status_color() const {
    return qt_text(
        core::status_color({emergency_mode, is_countdown_active, settings_changed,
                            _count_enabled_rules(), settings.available_time_enabled.get()}));
}

size_t OrmelinApp::_count_enabled_rules() const {
    return core::count_enabled_rules(settings);
}

QString OrmelinApp::_get_next_limit_text(std::optional<core::LocalDateTime> now) const {
    return QString::fromStdString(
        core::next_limit_text(settings, holidays, now.value_or(clock_.now())));
}

std::string_view OrmelinApp::_get_available_time_day_key(std::optional<core::Date> date) const {
    return core::available_time_day_key(date.value_or(clock_.now().date()), holidays);
}

long long OrmelinApp::_get_available_time_minutes(std::optional<std::string_view> day_key,
                                                  std::optional<core::Date> date) const {
    return core::available_time_minutes(settings,
                                        day_key ? *day_key : _get_available_time_day_key(date));
}

long long OrmelinApp::_get_today_available_time_used_minutes(
    std::optional<core::LocalDateTime> now) {
    const core::Date today = now.value_or(clock_.now()).date();
    if (protected_account_) {
        return _service_used_minutes_today(today);
    }
    const std::optional<platform::Path> file = get_config_path(core::AVAILABLE_TIME_USAGE_FILE);
    std::string text;
    std::string error;
    if (!file || core::read_whole_file(*file, text, error) != core::ReadStatus::Ok) {
        return core::used_minutes_today(std::nullopt, today);
    }
    return core::used_minutes_today(text, today);
}

QString OrmelinApp::_get_available_time_status_text(std::optional<core::LocalDateTime> now) {
    const core::LocalDateTime moment = now.value_or(clock_.now());
    const bool enabled = settings.available_time_enabled.get();
    const long long used = enabled ? _get_today_available_time_used_minutes(moment) : 0;
    const long long limit = _get_available_time_minutes(std::nullopt, moment.date());
    return QString::fromStdString(core::available_time_status_text(enabled, used, limit));
}

long long OrmelinApp::_get_countdown_seconds() const {
    return core::countdown_seconds_from_text(settings.countdown_seconds.get());
}

namespace {

bool names_existing_file(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    std::error_code ignored;
    return std::filesystem::is_regular_file(platform::path_from_utf8(path), ignored);
}

}  // namespace

QString OrmelinApp::_get_holiday_count_text() const {
    return QString::fromStdString(core::holiday_count_text(holidays));
}

QString OrmelinApp::_get_holiday_year_text() const {
    return QString::fromStdString(core::holiday_year_text(holidays));
}

QString OrmelinApp::_get_holiday_status_text() const {
    return qt_text(core::holiday_status_text(names_existing_file(settings.holiday_file.get()),
                                             holidays, clock_.now().date()));
}

QString OrmelinApp::_get_holiday_status_color() const {
    return qt_text(core::holiday_status_color(names_existing_file(settings.holiday_file.get()),
                                              holidays, clock_.now().date()));
}

bool OrmelinApp::_is_today_holiday() const {
    return core::is_today_holiday(holidays, clock_.now().date());
}

QString OrmelinApp::_get_today_holiday_text() const {
    return qt_text(core::today_holiday_text(holidays, clock_.now().date()));
}

QString OrmelinApp::_get_today_holiday_color() const {
    return qt_text(core::today_holiday_color(holidays, clock_.now().date()));
}

void OrmelinApp::_refresh_status_summary_labels() {
    const SidebarLines lines = _status_lines();
    for (StatusSidebar* sidebar : sidebars_) {
        // A sidebar that is gone (an older window) is skipped.
        if (sidebar != nullptr) {
            sidebar->show_lines(lines);
        }
    }
}

void OrmelinApp::_refresh_status_word() {
    // Only the status: the other lines stay the snapshot of the last save, as the sidebar says.
    const QString status = _get_status_label();
    const QString color = _get_status_color();
    for (StatusSidebar* sidebar : sidebars_) {
        if (sidebar != nullptr) {
            sidebar->show_status_word(status, color);
        }
    }
}

void OrmelinApp::_refresh_holiday_summary_labels() {
    const HolidayLines lines = _holiday_lines();
    if (basic_tab_) {
        basic_tab_->show_holidays(lines);
    }
    if (holiday_tab_) {
        holiday_tab_->show_holidays(lines);
    }
}

void OrmelinApp::_schedule_status_refresh_after_save() {
    auto refresh = [this] {
        _refresh_status_summary_labels();
        _refresh_holiday_summary_labels();
    };
    refresh();
    // The last refresh comes after the monitor's next check, so it shows what that check
    // counted. The timers are never cancelled: a later rebuild's labels are the ones refreshed.
    for (const int delay : STATUS_REFRESH_DELAYS_MS) {
        services_.timers.arm(delay, refresh);
    }
}

}  // namespace settings_app
