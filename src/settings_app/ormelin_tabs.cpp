// The basic, holiday and about tabs. Every control is bound straight to a field of the settings
// model, so an edit lands in the model at once and marks the settings changed; the buttons hand
// over to the dialogs, the test countdown and the holiday operations.
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings_status.h"
#include "settings_app/bindings.h"
#include "settings_app/ormelin_app.h"
#include "settings_app/ui_kit.h"

namespace settings_app {
namespace {

// ---- Basic tab
constexpr std::string_view MONITOR_CARD_TITLE = "監視";
constexpr std::string_view MONITOR_CARD_NOTE = "保存後から反映されます。";
#ifdef _WIN32
constexpr std::string_view AUTO_START_TEXT = "Windowsログイン時に監視を開始";
#else
constexpr std::string_view AUTO_START_TEXT = "ログイン時に監視を開始";
#endif
constexpr std::string_view PASSWORD_HEADING = "パスワード";
constexpr std::string_view PASSWORD_NOTE = "設定変更や解除に使用するパスワードです。";
constexpr std::string_view HISTORY_BUTTON_TEXT = "利用履歴";
constexpr std::string_view HISTORY_BUTTON_NOTE = "7日間の利用時間と監視の記録を見ます。";
constexpr int HISTORY_ROW_GAP = 10;
constexpr std::string_view PASSWORD_BUTTON_TEXT = "設定・変更";

constexpr std::string_view LOCK_ACTION_CARD_TITLE = "制限時の動作";
constexpr std::string_view LOCK_ACTION_CARD_NOTE =
    "制限対象になったときの動作を選択してください。（カウントダウン秒数：5〜300）";
struct LockActionChoice {
    std::string_view text;
    std::string_view value;
};
constexpr std::array<LockActionChoice, 4> LOCK_ACTION_CHOICES = {{
    {"PCロック", "lock"},
    {"スリープ", "sleep"},
    {"シャットダウン", "shutdown"},
    {"指定動作", "custom"},
}};
constexpr std::string_view COUNTDOWN_LABEL = "カウントダウン終了まで（5〜300）";
constexpr std::string_view COUNTDOWN_ENTRY_NAME = "カウントダウン秒数";
constexpr std::string_view SECONDS_UNIT = "秒";
constexpr std::string_view CUSTOM_ACTION_BUTTON_TEXT = "指定動作の設定...";
constexpr std::string_view LOGIN_GRACE_QUESTION =
    "制限時間内にログインした場合に、カウントダウンの猶予期間を設けますか？";
constexpr std::string_view LOGIN_GRACE_ON_TEXT = "猶予期間を設ける";
constexpr std::string_view LOGIN_GRACE_OFF_TEXT = "通常通り";
constexpr std::string_view LOGIN_GRACE_LABEL = "猶予期間";
constexpr std::string_view LOGIN_GRACE_ENTRY_NAME = "猶予期間（秒）";
constexpr std::string_view LOGIN_GRACE_UNIT = "秒（1〜300）";

constexpr std::string_view TEST_CARD_TITLE = "動作確認";
constexpr std::string_view TEST_CARD_NOTE = "テスト用のカウントダウンを開始します。";
constexpr std::string_view TEST_BUTTON_TEXT = "テストカウントダウン開始";
constexpr std::string_view TEST_NOTE = "※テストの中止にパスワードは不要です";

constexpr std::string_view HOLIDAY_FILE_CARD_TITLE = "祝日ファイル";
constexpr std::string_view BASIC_HOLIDAY_CARD_NOTE =
    "祝日ファイルを更新して、最新の祝日に対応します。";
constexpr std::string_view HOLIDAY_UPDATE_BUTTON_TEXT = "祝日ファイル更新";

// ---- Holiday tab
constexpr std::string_view HOLIDAY_FILE_CARD_NOTE = "祝日判定に使用するCSVファイルを管理します。";
constexpr std::string_view CURRENT_FILE_LABEL = "現在のファイル";
constexpr std::string_view BROWSE_BUTTON_TEXT = "参照";
constexpr std::string_view OPEN_FOLDER_BUTTON_TEXT = "フォルダを開く";
constexpr std::string_view RESULTS_CARD_TITLE = "読み込み結果";
constexpr std::string_view CSV_CARD_TITLE = "CSV形式と手動追加";
constexpr std::string_view CSV_CARD_NOTE =
    "内閣府の祝日CSV形式で読み込みます。独自の祝日も同じ形式で追記できます。";
constexpr std::array<std::string_view, 2> CSV_EXAMPLES = {"例：2026/1/1,元日",
                                                          "例：2026/1/12,成人の日"};
constexpr std::array<std::string_view, 2> CSV_NOTES = {
    "独自に追加する場合は、1行に「日付,名称」を追加して保存してください。",
    "日付は 2026/5/7 または 2026-05-07 の形式に対応しています。"};

// ---- About tab
constexpr std::string_view ABOUT_CARD_TITLE = "Ormelin";
constexpr std::string_view VERSION_PREFIX = "Version ";
constexpr std::string_view ABOUT_DESCRIPTION =
    "指定した曜日・祝日・時間帯に、PCロック、スリープ、シャットダウン、指定動作を実行します。";
constexpr std::string_view SUPPORT_CARD_TITLE = "サポート";
constexpr std::string_view SURVEY_BUTTON_TEXT = "匿名アンケート";
constexpr std::string_view HISTORY_CARD_TITLE = "更新履歴";
// Newest first.
constexpr std::array<std::string_view, 7> UPDATE_HISTORY = {
    "2026/07/23 ver 1.6 "
    "利用可能時間、解除仕様、制限理由・使用時間表示、指定動作、祝日CSV保持を改善",
    "2026/07/11 ver 1.5 監視安定性、ログイン時猶予、6時間延長・当日解除、PCロック解除待ちを改善",
    "2026/05/12 ver 1.4 UI変更、表示の変更、軽微な動作改善",
    "2026/03/16 ver 1.3.0 アンケートフォームのリンク追加",
    "2026/02/11 ver 1.2.0 インストール機能の追加",
    "2026/01/14 ver 1.1.0 設定ファイルの保存先を変更",
    "2025/12/03 ver 1.0.0 初版リリース",
};

// ---- Sizes in pixels (entries in characters)
constexpr int CARD_GAP = 6;    // around every card; twice this between two columns
constexpr int NOTICE_GAP = 8;  // below the notice strip
constexpr int SEPARATOR_GAP_ABOVE = 22;
constexpr int SEPARATOR_GAP_BELOW = 10;
constexpr int LOCK_ACTION_COLUMN_GAP = 18;
constexpr int CUSTOM_ROW_GAP_ABOVE = 2;
constexpr int CUSTOM_ROW_GAP_BELOW = 8;
constexpr int CUSTOM_SUMMARY_WRAP = 260;
constexpr int LOGIN_GRACE_GAP = 10;
constexpr int CSV_NOTES_GAP = 8;
constexpr int SECONDS_ENTRY_CHARS = 6;
constexpr int VERSION_POINT_SIZE = 14;

QVBoxLayout* layout_of(QGroupBox* card) {
    return static_cast<QVBoxLayout*>(card->layout());
}

// A gap of exactly `pixels` between the previous item and the next one: the layout puts its own
// spacing between the two, and nothing around the spacer.
void add_gap(QBoxLayout* layout, int pixels) {
    const int extra = pixels - std::max(layout->spacing(), 0);
    if (extra > 0) {
        layout->addSpacing(extra);
    }
}

QHBoxLayout* new_row() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

QLabel* wrapped(QLabel* label) {
    label->setWordWrap(true);
    return label;
}

QPushButton* make_button(std::string_view text, QWidget* parent, std::function<void()> action) {
    auto* button = new QPushButton(qt_text(text), parent);
    QObject::connect(button, &QPushButton::clicked, button,
                     [action = std::move(action)] { action(); });
    return button;
}

// A button at its own width on the left, as the rest of the card's lines.
void add_button(QBoxLayout* layout, QPushButton* button) {
    layout->addWidget(button, 0, Qt::AlignLeft);
}

// Lays out a tab's content: the notice strip across the top, 8 px above the first row of cards,
// then rows of one card across both columns or two cards side by side, 6 px around each card.
void place_cards(QWidget* content, QFrame* notice,
                 const std::vector<std::pair<QWidget*, QWidget*>>& rows) {
    auto* grid = static_cast<QGridLayout*>(content->layout());
    grid->setHorizontalSpacing(2 * CARD_GAP);
    grid->setVerticalSpacing(0);
    int row = 0;
    grid->addWidget(notice, row++, 0, 1, 2);
    int gap = NOTICE_GAP + CARD_GAP;
    for (const auto& [left, right] : rows) {
        grid->addItem(new QSpacerItem(0, gap, QSizePolicy::Minimum, QSizePolicy::Fixed), row++, 0,
                      1, 2);
        if (right == nullptr) {
            grid->addWidget(left, row, 0, 1, 2);
        } else {
            grid->addWidget(left, row, 0);
            grid->addWidget(right, row, 1);
        }
        ++row;
        gap = 2 * CARD_GAP;
        // Two cards of a row are as tall as the taller one; the lines of the other stay at its
        // top instead of spreading out.
        for (QWidget* card : {left, right}) {
            if (card != nullptr) {
                static_cast<QBoxLayout*>(card->layout())->addStretch(1);
            }
        }
    }
    grid->addItem(new QSpacerItem(0, CARD_GAP, QSizePolicy::Minimum, QSizePolicy::Fixed), row++, 0,
                  1, 2);
    // The cards keep their natural height at the top; the rest of the tab stays empty.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 0, 1,
                  2);
    grid->setRowStretch(row, 1);
}

}  // namespace

void OrmelinApp::create_basic_tab(QWidget* tab) {
    _build_tab_shell(tab, &OrmelinApp::_build_basic_content);
}

void OrmelinApp::create_holiday_tab(QWidget* tab) {
    _build_tab_shell(tab, &OrmelinApp::_build_holiday_content);
}

void OrmelinApp::create_about_tab(QWidget* tab) {
    _build_tab_shell(tab, &OrmelinApp::_build_about_content);
}

void OrmelinApp::_build_basic_content(QWidget* content) {
    QFrame* notice = _create_notice(content);

    QGroupBox* monitor =
        _create_card(content, qt_text(MONITOR_CARD_TITLE), qt_text(MONITOR_CARD_NOTE));
    QVBoxLayout* monitor_layout = layout_of(monitor);
    auto* auto_start = new QCheckBox(qt_text(AUTO_START_TEXT), monitor);
    bind_check_box(auto_start, settings.auto_start, [this] { set_changed(); });
    monitor_layout->addWidget(auto_start);
    add_gap(monitor_layout, SEPARATOR_GAP_ABOVE);
    auto* separator = new QFrame(monitor);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    monitor_layout->addWidget(separator);
    add_gap(monitor_layout, SEPARATOR_GAP_BELOW);
    monitor_layout->addWidget(new QLabel(qt_text(PASSWORD_HEADING), monitor));
    monitor_layout->addWidget(wrapped(make_small_label(qt_text(PASSWORD_NOTE), monitor)));
    add_button(monitor_layout, make_button(PASSWORD_BUTTON_TEXT, monitor,
                                           [this] { show_password_change_dialog(false); }));
    // The history shows what the monitor did: it belongs with the monitor's card.
    add_gap(monitor_layout, HISTORY_ROW_GAP);
    QHBoxLayout* history_row = new_row();
    history_row->addWidget(
        make_button(HISTORY_BUTTON_TEXT, monitor, [this] { show_history_window(); }));
    history_row->addWidget(make_small_label(qt_text(HISTORY_BUTTON_NOTE), monitor), 1);
    monitor_layout->addLayout(history_row);

    QGroupBox* lock_action =
        _create_card(content, qt_text(LOCK_ACTION_CARD_TITLE), qt_text(LOCK_ACTION_CARD_NOTE));
    _build_lock_action_card(lock_action);

    QGroupBox* test = _create_card(content, qt_text(TEST_CARD_TITLE), qt_text(TEST_CARD_NOTE));
    QVBoxLayout* test_layout = layout_of(test);
    add_button(test_layout,
               make_button(TEST_BUTTON_TEXT, test, [this] { start_test_countdown(); }));
    test_layout->addWidget(wrapped(make_small_label(qt_text(TEST_NOTE), test)));

    QGroupBox* holiday =
        _create_card(content, qt_text(HOLIDAY_FILE_CARD_TITLE), qt_text(BASIC_HOLIDAY_CARD_NOTE));
    QVBoxLayout* holiday_layout = layout_of(holiday);
    add_button(holiday_layout, make_button(HOLIDAY_UPDATE_BUTTON_TEXT, holiday, [this] {
                   update_holiday_file_from_cabinet_office(true);
               }));
    basic_today_holiday_label = wrapped(make_small_label(_get_today_holiday_text(), holiday));
    set_text_color(basic_today_holiday_label, _get_today_holiday_color());
    holiday_layout->addWidget(basic_today_holiday_label);
    basic_holiday_status_label = wrapped(make_small_label(_get_holiday_status_text(), holiday));
    set_text_color(basic_holiday_status_label, _get_holiday_status_color());
    holiday_layout->addWidget(basic_holiday_status_label);

    place_cards(content, notice, {{monitor, lock_action}, {test, holiday}});
}

// The custom-action row and the countdown row share the card's layout, the row directly above
// the countdown row. It is built hidden (a hidden widget takes no room in a layout, its 2 px
// above and 8 px below included, as they are its own margins); _refresh_custom_action_controls
// only shows or hides it and sets the summary, so it never has to move anything.
void OrmelinApp::_build_lock_action_card(QWidget* card) {
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    core::Observable<std::string>& action_type = settings.lock_action.action_type;
    if (action_type.get() != "custom") {
        last_non_custom_action_type = action_type.get();
    }

    auto* choices = new QGridLayout;
    choices->setContentsMargins(0, 0, 0, 0);
    choices->setHorizontalSpacing(LOCK_ACTION_COLUMN_GAP);
    choices->setVerticalSpacing(0);
    for (size_t position = 0; position < LOCK_ACTION_CHOICES.size(); ++position) {
        const LockActionChoice& choice = LOCK_ACTION_CHOICES[position];
        auto* button = new QRadioButton(qt_text(choice.text), card);
        bind_radio(button, action_type, std::string(choice.value),
                   [this] { _on_lock_action_selected(); });
        choices->addWidget(button, static_cast<int>(position / 2), static_cast<int>(position % 2));
    }
    choices->setColumnStretch(2, 1);
    layout->addLayout(choices);

    auto* controls = new QWidget(card);
    controls->setAccessibleName(qt_text(CUSTOM_ACTION_BUTTON_TEXT));
    QHBoxLayout* controls_row = new_row();
    controls->setLayout(controls_row);
    controls_row->setContentsMargins(0, CUSTOM_ROW_GAP_ABOVE, 0, CUSTOM_ROW_GAP_BELOW);
    controls_row->addWidget(
        make_button(CUSTOM_ACTION_BUTTON_TEXT, controls, [this] { show_custom_action_dialog(); }));
    auto* summary = wrapped(make_small_label(_custom_action_summary_text(), controls));
    // The limit holds the text itself; the label's padding comes on top.
    summary->setMaximumWidth(CUSTOM_SUMMARY_WRAP + summary->contentsMargins().left() +
                             summary->contentsMargins().right());
    controls_row->addWidget(summary, 1);
    controls->hide();
    layout->addWidget(controls);

    auto* countdown = new QWidget(card);
    QHBoxLayout* countdown_row = new_row();
    countdown->setLayout(countdown_row);
    countdown_row->addWidget(new QLabel(qt_text(COUNTDOWN_LABEL), countdown));
    // Both seconds entries: six digits wide, each accepted key stroke marks the settings changed.
    const auto seconds_entry = [this](QWidget* parent, std::string_view name,
                                      core::Observable<std::string>& field,
                                      bool (*validator)(std::string_view)) {
        auto* entry = new QLineEdit(parent);
        entry->setAccessibleName(qt_text(name));
        entry->setFixedWidth(entry_width_for_chars(entry, SECONDS_ENTRY_CHARS));
        bind_entry(entry, field, validator, [this] { set_changed(); });
        return entry;
    };
    countdown_row->addWidget(seconds_entry(countdown, COUNTDOWN_ENTRY_NAME,
                                           settings.countdown_seconds,
                                           core::validate_countdown_input));
    countdown_row->addWidget(new QLabel(qt_text(SECONDS_UNIT), countdown));
    countdown_row->addStretch(1);
    layout->addWidget(countdown);

    countdown_frame = countdown;
    custom_action_controls = controls;
    custom_action_summary_label = summary;
    _refresh_custom_action_controls();

    add_gap(layout, LOGIN_GRACE_GAP);
    layout->addWidget(wrapped(new QLabel(qt_text(LOGIN_GRACE_QUESTION), card)));
    QHBoxLayout* answers = new_row();
    const std::array<std::pair<std::string_view, bool>, 2> grace_choices = {
        {{LOGIN_GRACE_ON_TEXT, true}, {LOGIN_GRACE_OFF_TEXT, false}}};
    for (const auto& [text, value] : grace_choices) {
        auto* button = new QRadioButton(qt_text(text), card);
        bind_radio(button, settings.login_grace_enabled, value, [this] {
            set_changed();
            _refresh_login_grace_entry_state();
        });
        answers->addWidget(button);
    }
    answers->addStretch(1);
    layout->addLayout(answers);

    QHBoxLayout* grace_row = new_row();
    grace_row->addWidget(new QLabel(qt_text(LOGIN_GRACE_LABEL), card));
    QLineEdit* grace_entry =
        seconds_entry(card, LOGIN_GRACE_ENTRY_NAME, settings.login_grace_seconds,
                      core::validate_login_grace_seconds_input);
    grace_row->addWidget(grace_entry);
    grace_row->addWidget(new QLabel(qt_text(LOGIN_GRACE_UNIT), card));
    grace_row->addStretch(1);
    layout->addLayout(grace_row);
    login_grace_seconds_entry = grace_entry;

    _refresh_login_grace_entry_state();
}

void OrmelinApp::_refresh_login_grace_entry_state() {
    if (login_grace_seconds_entry) {
        // Only the entry changes; the seconds stay in the model for when the grace is on again.
        login_grace_seconds_entry->setEnabled(settings.login_grace_enabled.get());
    }
}

void OrmelinApp::_build_holiday_content(QWidget* content) {
    QFrame* notice = _create_notice(content);

    QGroupBox* file =
        _create_card(content, qt_text(HOLIDAY_FILE_CARD_TITLE), qt_text(HOLIDAY_FILE_CARD_NOTE));
    QHBoxLayout* file_row = new_row();
    file_row->addWidget(new QLabel(qt_text(CURRENT_FILE_LABEL), file));
    auto* entry = new QLineEdit(file);
    entry->setReadOnly(true);
    entry->setAccessibleName(qt_text(CURRENT_FILE_LABEL));
    entry->setText(QString::fromStdString(settings.holiday_file.get()));
    // A chosen or downloaded file shows at once, without a rebuild.
    watch_field(entry, settings.holiday_file, [this, entry] {
        entry->setText(QString::fromStdString(settings.holiday_file.get()));
    });
    file_row->addWidget(entry, 1);
    file_row->addWidget(make_button(BROWSE_BUTTON_TEXT, file, [this] { select_holiday_file(); }));
    file_row->addWidget(
        make_button(OPEN_FOLDER_BUTTON_TEXT, file, [this] { open_holiday_folder(); }));
    file_row->addWidget(make_button(HOLIDAY_UPDATE_BUTTON_TEXT, file,
                                    [this] { update_holiday_file_from_cabinet_office(true); }));
    layout_of(file)->addLayout(file_row);
    holiday_file_entry = entry;

    QGroupBox* results = _create_card(content, qt_text(RESULTS_CARD_TITLE));
    QVBoxLayout* results_layout = layout_of(results);
    holiday_count_label = wrapped(new QLabel(_get_holiday_count_text(), results));
    holiday_year_label = wrapped(new QLabel(_get_holiday_year_text(), results));
    holiday_status_label = wrapped(new QLabel(_get_holiday_status_text(), results));
    set_text_color(holiday_status_label, _get_holiday_status_color());
    today_holiday_label = wrapped(new QLabel(_get_today_holiday_text(), results));
    set_text_color(today_holiday_label, _get_today_holiday_color());
    for (QLabel* label :
         {holiday_count_label, holiday_year_label, holiday_status_label, today_holiday_label}) {
        results_layout->addWidget(label);
    }

    QGroupBox* csv = _create_card(content, qt_text(CSV_CARD_TITLE), qt_text(CSV_CARD_NOTE));
    QVBoxLayout* csv_layout = layout_of(csv);
    for (const std::string_view example : CSV_EXAMPLES) {
        csv_layout->addWidget(wrapped(new QLabel(qt_text(example), csv)));
    }
    add_gap(csv_layout, CSV_NOTES_GAP);
    for (const std::string_view note : CSV_NOTES) {
        csv_layout->addWidget(wrapped(make_small_label(qt_text(note), csv)));
    }

    place_cards(content, notice, {{file, nullptr}, {results, csv}});
}

void OrmelinApp::_build_about_content(QWidget* content) {
    QFrame* notice = _create_notice(content);

    QGroupBox* about = _create_card(content, qt_text(ABOUT_CARD_TITLE));
    QVBoxLayout* about_layout = layout_of(about);
    auto* version =
        new QLabel(qt_text(std::string(VERSION_PREFIX) + std::string(core::APP_VERSION)), about);
    version->setFont(meiryo(VERSION_POINT_SIZE, true));
    about_layout->addWidget(version);
    about_layout->addWidget(wrapped(new QLabel(qt_text(ABOUT_DESCRIPTION), about)));

    QGroupBox* support = _create_card(content, qt_text(SUPPORT_CARD_TITLE));
    add_button(layout_of(support), make_button(SURVEY_BUTTON_TEXT, support, [this] {
                   // The address is a setting of the build; a build without one has a button
                   // that does nothing. Whether a browser opened is not reported either way.
                   if (!services().survey_url.empty()) {
                       services().desktop.open_url(QString::fromStdString(services().survey_url));
                   }
               }));

    QGroupBox* history = _create_card(content, qt_text(HISTORY_CARD_TITLE));
    for (const std::string_view line : UPDATE_HISTORY) {
        layout_of(history)->addWidget(wrapped(new QLabel(qt_text(line), history)));
    }

    place_cards(content, notice, {{about, nullptr}, {support, nullptr}, {history, nullptr}});
}

}  // namespace settings_app
