/*
 * Builds the widgets of three settings pages and keeps pointers to the ones whose text, visibility
 * or enabled state changes later. Each constructor creates its cards, fills them top to bottom and
 * ends by handing them to place_cards. Edits travel through the bind_* helpers into observables of
 * the settings model, while button presses go out through callbacks supplied by the owner. The
 * owner pushes state back in through the show_* methods, which write to labels that must already
 * exist, so the constructors call them only after creating those labels.
 */
#include "settings_app/basic_tabs.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/parent/settings_status.h"
#include "settings_app/bindings.h"

namespace settings_app {
namespace {

// ---- Basic tab
constexpr std::string_view MONITOR_CARD_TITLE = "監視";
constexpr std::string_view MONITOR_CARD_NOTE = "保存後から反映されます。";
#ifdef _WIN32
// Only the wording differs by platform; the check box is bound to the same auto_start field either
// way.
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
constexpr std::string_view PROTECTED_TEXT = "このアカウントは保護されています";
constexpr std::string_view UNPROTECTED_TEXT = "このアカウントは保護されていません";
constexpr std::string_view PROTECT_BUTTON_TEXT = "保護する...";
constexpr std::string_view UNPROTECT_BUTTON_TEXT = "保護を解除する...";

constexpr std::string_view LOCK_ACTION_CARD_TITLE = "制限時の動作";
// The range 5 to 300 is only text here and again in COUNTDOWN_LABEL. The check itself is
// core::validate_countdown_input, so a change of limits has to reach both texts and that function.
constexpr std::string_view LOCK_ACTION_CARD_NOTE =
    "制限対象になったときの動作を選択してください。（カウントダウン秒数：5〜300）";
// Pairs the label of a radio button with the string stored in lock_action.action_type when it is
// chosen. Both views point at literals, so they stay valid for the whole run.
struct LockActionChoice {
    std::string_view text;
    std::string_view value;
};
// The order here is the order on screen, since the position in the array decides the grid cell.
// The second strings are stored settings values, not display text, so rewording a label is
// harmless while changing a value changes what the model holds.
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
// As with the countdown, this range is display text; core::validate_login_grace_seconds_input does
// the checking.
constexpr std::string_view LOGIN_GRACE_UNIT = "秒（1〜300）";

constexpr std::string_view TEST_CARD_TITLE = "動作確認";
constexpr std::string_view TEST_CARD_NOTE = "テスト用のカウントダウンを開始します。";
constexpr std::string_view TEST_BUTTON_TEXT = "テストカウントダウン開始";
constexpr std::string_view TEST_NOTE = "※テストの中止にパスワードは不要です";

constexpr std::string_view HOLIDAY_FILE_CARD_TITLE = "祝日ファイル";
// The basic tab's note for a card whose title it shares with the holiday tab;
// HOLIDAY_FILE_CARD_NOTE is the other tab's wording.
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
// The array size is written out, so it must follow the number of entries: a size left too large
// would add an empty view and with it a blank label.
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

// An empty colour means "leave the label's colour as it is", not "reset it". A label that was
// coloured once keeps that colour until a later call names another one.
void show_line(QLabel* label, const QString& text, const QString& color) {
    label->setText(text);
    if (!color.isEmpty()) {
        set_text_color(label, color);
    }
}

}  // namespace

// The parameter actions is moved from in the initializer list, so everything below must use
// actions_. The callbacks of the grace choices hold a reference into settings, so the model has to
// outlive this page's controls.
BasicTab::BasicTab(QWidget* parent, QFrame* notice, core::EditingModel& settings,
                   const HolidayLines& holidays, Actions actions)
    : CardPage(parent), actions_(std::move(actions)) {
    // Widgets get their card as parent, so Qt deletes them along with it; the member pointers of
    // this class own nothing.
    QGroupBox* monitor = create_card(this, qt_text(MONITOR_CARD_TITLE), qt_text(MONITOR_CARD_NOTE));
    QVBoxLayout* monitor_layout = layout_of(monitor);
    auto* auto_start = new QCheckBox(qt_text(AUTO_START_TEXT), monitor);
    bind_check_box(auto_start, settings.auto_start, actions_.changed);
    monitor_layout->addWidget(auto_start);
    add_gap(monitor_layout, SEPARATOR_GAP_ABOVE);
    auto* separator = new QFrame(monitor);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    monitor_layout->addWidget(separator);
    add_gap(monitor_layout, SEPARATOR_GAP_BELOW);
    monitor_layout->addWidget(new QLabel(qt_text(PASSWORD_HEADING), monitor));
    monitor_layout->addWidget(wrapped(make_small_label(qt_text(PASSWORD_NOTE), monitor)));
    add_button(monitor_layout,
               make_button(PASSWORD_BUTTON_TEXT, monitor, actions_.change_password));
    // The history shows what the monitor did: it belongs with the monitor's card.
    add_gap(monitor_layout, HISTORY_ROW_GAP);
    QHBoxLayout* history_row = new_row();
    history_row->addWidget(make_button(HISTORY_BUTTON_TEXT, monitor, actions_.show_history));
    // The stretch of 1 gives the note the width left over in the row, so the button does not grow
    // with the window.
    history_row->addWidget(make_small_label(qt_text(HISTORY_BUTTON_NOTE), monitor), 1);
    monitor_layout->addLayout(history_row);
    // Protection is the administrator's act, beside the password it replaces for the rules.
    add_gap(monitor_layout, HISTORY_ROW_GAP);
    QHBoxLayout* protection_row = new_row();
    protection_button_ = make_button(PROTECT_BUTTON_TEXT, monitor, actions_.change_protection);
    protection_row->addWidget(protection_button_);
    // Wrapped: "保護を解除する..." leaves the line two rows beside it at the smallest window.
    protection_label_ = wrapped(make_small_label(QString(), monitor));
    protection_row->addWidget(protection_label_, 1);
    monitor_layout->addLayout(protection_row);
    // Sets the label and the button together, which is why it comes after both are created. The
    // page starts out as unprotected until the owner reports the real state through
    // show_protection.
    show_protection(false);

    // Also sets custom_action_row_, custom_action_summary_, countdown_row_ and
    // login_grace_seconds_. They are null before this call, so show_custom_action and
    // enable_login_grace_seconds cannot be used earlier.
    QGroupBox* lock_action = lock_action_card(settings);

    QGroupBox* test = create_card(this, qt_text(TEST_CARD_TITLE), qt_text(TEST_CARD_NOTE));
    QVBoxLayout* test_layout = layout_of(test);
    add_button(test_layout, make_button(TEST_BUTTON_TEXT, test, actions_.start_test_countdown));
    test_layout->addWidget(wrapped(make_small_label(qt_text(TEST_NOTE), test)));

    QGroupBox* holiday =
        create_card(this, qt_text(HOLIDAY_FILE_CARD_TITLE), qt_text(BASIC_HOLIDAY_CARD_NOTE));
    QVBoxLayout* holiday_layout = layout_of(holiday);
    add_button(holiday_layout,
               make_button(HOLIDAY_UPDATE_BUTTON_TEXT, holiday, actions_.update_holidays));
    // Both labels start empty and get their text from show_holidays below, so the first display
    // and later refreshes take the same path.
    today_holiday_ = wrapped(make_small_label(QString(), holiday));
    holiday_layout->addWidget(today_holiday_);
    holiday_status_ = wrapped(make_small_label(QString(), holiday));
    holiday_layout->addWidget(holiday_status_);
    show_holidays(holidays);

    // Cards are handed over in pairs; the other tabs pass nullptr where a card has no partner.
    place_cards(notice, {{monitor, lock_action}, {test, holiday}});
}

// Swaps the texts only. The button runs the same change_protection callback in both states, so
// that callback has to work out for itself whether to protect or unprotect.
void BasicTab::show_protection(bool protected_account) {
    protection_label_->setText(qt_text(protected_account ? PROTECTED_TEXT : UNPROTECTED_TEXT));
    protection_button_->setText(
        qt_text(protected_account ? UNPROTECT_BUTTON_TEXT : PROTECT_BUTTON_TEXT));
}

// The custom-action row and the countdown row share the card's layout, the row directly above
// the countdown row. It is built hidden (a hidden widget takes no room in a layout, its 2 px
// above and 8 px below included, as they are its own margins); show_custom_action only shows or
// hides it and sets the summary, so it never has to move anything.
QGroupBox* BasicTab::lock_action_card(core::EditingModel& settings) {
    QGroupBox* card =
        create_card(this, qt_text(LOCK_ACTION_CARD_TITLE), qt_text(LOCK_ACTION_CARD_NOTE));
    QVBoxLayout* layout = layout_of(card);
    // Created without a parent; addLayout below passes its ownership to the card's layout.
    auto* choices = new QGridLayout;
    choices->setContentsMargins(0, 0, 0, 0);
    choices->setHorizontalSpacing(LOCK_ACTION_COLUMN_GAP);
    choices->setVerticalSpacing(0);
    for (size_t position = 0; position < LOCK_ACTION_CHOICES.size(); ++position) {
        const LockActionChoice& choice = LOCK_ACTION_CHOICES[position];
        auto* button = new QRadioButton(qt_text(choice.text), card);
        // Choosing an action runs lock_action_selected instead of changed. Nothing in this class
        // reacts by showing the custom action's row, so the owner's callback has to call
        // show_custom_action and do whatever else an edit requires.
        bind_radio(button, settings.lock_action.action_type, std::string(choice.value),
                   actions_.lock_action_selected);
        // Fills two columns row by row: positions 0 and 1 land in row 0, position 2 gives 2 / 2 =
        // 1 and 2 % 2 = 0, so row 1, column 0, and position 3 goes to row 1, column 1. A fifth
        // choice would open row 2.
        choices->addWidget(button, static_cast<int>(position / 2), static_cast<int>(position % 2));
    }
    // Column 2 holds no widget. It takes the spare width so that the two columns of choices stay
    // together at the left.
    choices->setColumnStretch(2, 1);
    layout->addLayout(choices);

    // A widget of its own, not just a layout, because only a widget can be hidden as a whole.
    custom_action_row_ = new QWidget(card);
    custom_action_row_->setAccessibleName(qt_text(CUSTOM_ACTION_BUTTON_TEXT));
    QHBoxLayout* controls_row = new_row();
    custom_action_row_->setLayout(controls_row);
    controls_row->setContentsMargins(0, CUSTOM_ROW_GAP_ABOVE, 0, CUSTOM_ROW_GAP_BELOW);
    controls_row->addWidget(
        make_button(CUSTOM_ACTION_BUTTON_TEXT, custom_action_row_, actions_.edit_custom_action));
    custom_action_summary_ = wrapped(make_small_label(QString(), custom_action_row_));
    // The limit holds the text itself; the label's padding comes on top.
    custom_action_summary_->setMaximumWidth(CUSTOM_SUMMARY_WRAP +
                                            custom_action_summary_->contentsMargins().left() +
                                            custom_action_summary_->contentsMargins().right());
    controls_row->addWidget(custom_action_summary_, 1);
    // Qt does not show an explicitly hidden child when its parent is shown, so the row stays out
    // of sight until show_custom_action(true, ...).
    custom_action_row_->hide();
    layout->addWidget(custom_action_row_);

    countdown_row_ = new QWidget(card);
    QHBoxLayout* countdown_layout = new_row();
    countdown_row_->setLayout(countdown_layout);
    countdown_layout->addWidget(new QLabel(qt_text(COUNTDOWN_LABEL), countdown_row_));
    // Both seconds entries: six digits wide, each accepted key stroke marks the settings changed.
    const auto seconds_entry = [this](QWidget* parent, std::string_view name,
                                      core::Observable<std::string>& field,
                                      bool (*validator)(std::string_view)) {
        auto* entry = new QLineEdit(parent);
        entry->setAccessibleName(qt_text(name));
        entry->setFixedWidth(entry_width_for_chars(entry, SECONDS_ENTRY_CHARS));
        // The field and its validator come in as a pair, so one lambda serves two entries with
        // different ranges. Both report edits through changed.
        bind_entry(entry, field, validator, actions_.changed);
        return entry;
    };
    // This pointer is not kept, since nothing here alters the countdown entry later; the grace
    // entry below is kept because it gets enabled and disabled.
    countdown_layout->addWidget(seconds_entry(countdown_row_, COUNTDOWN_ENTRY_NAME,
                                              settings.countdown_seconds,
                                              core::validate_countdown_input));
    countdown_layout->addWidget(new QLabel(qt_text(SECONDS_UNIT), countdown_row_));
    countdown_layout->addStretch(1);
    layout->addWidget(countdown_row_);

    add_gap(layout, LOGIN_GRACE_GAP);
    layout->addWidget(wrapped(new QLabel(qt_text(LOGIN_GRACE_QUESTION), card)));
    QHBoxLayout* answers = new_row();
    const std::array<std::pair<std::string_view, bool>, 2> grace_choices = {
        {{LOGIN_GRACE_ON_TEXT, true}, {LOGIN_GRACE_OFF_TEXT, false}}};
    // Refers to the field inside the model, so capturing it by reference stays valid after this
    // method returns, for as long as settings exists.
    core::Observable<bool>& grace = settings.login_grace_enabled;
    for (const auto& [text, value] : grace_choices) {
        auto* button = new QRadioButton(qt_text(text), card);
        // Both buttons get the same callback, which reads the field and not its own button's
        // value. It therefore relies on bind_radio storing the choice before calling it. It also
        // uses login_grace_seconds_, which is still null during this loop, so it must not run
        // until the entry below exists.
        bind_radio(button, grace, value, [this, &grace] {
            actions_.changed();
            enable_login_grace_seconds(grace.get());
        });
        answers->addWidget(button);
    }
    answers->addStretch(1);
    layout->addLayout(answers);

    QHBoxLayout* grace_row = new_row();
    grace_row->addWidget(new QLabel(qt_text(LOGIN_GRACE_LABEL), card));
    login_grace_seconds_ = seconds_entry(card, LOGIN_GRACE_ENTRY_NAME, settings.login_grace_seconds,
                                         core::validate_login_grace_seconds_input);
    grace_row->addWidget(login_grace_seconds_);
    grace_row->addWidget(new QLabel(qt_text(LOGIN_GRACE_UNIT), card));
    grace_row->addStretch(1);
    layout->addLayout(grace_row);
    // Brings the entry in line with the loaded setting, as the callbacks above cover only later
    // choices.
    enable_login_grace_seconds(grace.get());
    return card;
}

// The summary is ignored when shown is false, and the label keeps its old text. When the row is to
// appear, the text is set first, so an outdated summary is not displayed.
void BasicTab::show_custom_action(bool shown, const QString& summary) {
    if (shown) {
        custom_action_summary_->setText(summary);
    }
    // A hidden widget takes no room in its layout: the row is out of the card.
    custom_action_row_->setVisible(shown);
}

// Uses only the today and status lines; count and years appear on the holiday tab alone.
void BasicTab::show_holidays(const HolidayLines& holidays) {
    show_line(today_holiday_, holidays.today, holidays.today_color);
    show_line(holiday_status_, holidays.status, holidays.status_color);
}

void BasicTab::enable_login_grace_seconds(bool enabled) {
    login_grace_seconds_->setEnabled(enabled);
}

// Unlike BasicTab, this page keeps no copy of actions: each callback is used by exactly one button
// and is moved into it. holiday_file is captured by reference for the watcher, so it has to
// outlive that subscription.
HolidayTab::HolidayTab(QWidget* parent, QFrame* notice, core::Observable<std::string>& holiday_file,
                       const HolidayLines& holidays, Actions actions)
    : CardPage(parent) {
    QGroupBox* file =
        create_card(this, qt_text(HOLIDAY_FILE_CARD_TITLE), qt_text(HOLIDAY_FILE_CARD_NOTE));
    QHBoxLayout* file_row = new_row();
    file_row->addWidget(new QLabel(qt_text(CURRENT_FILE_LABEL), file));
    file_entry_ = new QLineEdit(file);
    // The path changes only through holiday_file, so the entry is read-only and has no bind_entry.
    // Read-only, unlike disabled, still lets the user select and copy the path.
    file_entry_->setReadOnly(true);
    file_entry_->setAccessibleName(qt_text(CURRENT_FILE_LABEL));
    // Shows the current value at once; the watcher below is there for later changes.
    file_entry_->setText(QString::fromStdString(holiday_file.get()));
    // A chosen or downloaded file shows at once, without a rebuild.
    watch_field(file_entry_, holiday_file, [this, &holiday_file] {
        file_entry_->setText(QString::fromStdString(holiday_file.get()));
    });
    file_row->addWidget(file_entry_, 1);
    file_row->addWidget(make_button(BROWSE_BUTTON_TEXT, file, std::move(actions.browse)));
    file_row->addWidget(make_button(OPEN_FOLDER_BUTTON_TEXT, file, std::move(actions.open_folder)));
    file_row->addWidget(make_button(HOLIDAY_UPDATE_BUTTON_TEXT, file, std::move(actions.update)));
    layout_of(file)->addLayout(file_row);

    QGroupBox* results = create_card(this, qt_text(RESULTS_CARD_TITLE));
    QVBoxLayout* results_layout = layout_of(results);
    // Walks over the addresses of the member pointers, so the loop both creates the labels and
    // sets the members. The order in the list is the order on screen, and all four must be set
    // before show_holidays uses them.
    for (QLabel** label : {&count_, &years_, &status_, &today_}) {
        *label = wrapped(new QLabel(results));
        results_layout->addWidget(*label);
    }
    show_holidays(holidays);

    QGroupBox* csv = create_card(this, qt_text(CSV_CARD_TITLE), qt_text(CSV_CARD_NOTE));
    QVBoxLayout* csv_layout = layout_of(csv);
    for (const std::string_view example : CSV_EXAMPLES) {
        csv_layout->addWidget(wrapped(new QLabel(qt_text(example), csv)));
    }
    add_gap(csv_layout, CSV_NOTES_GAP);
    for (const std::string_view note : CSV_NOTES) {
        csv_layout->addWidget(wrapped(make_small_label(qt_text(note), csv)));
    }

    place_cards(notice, {{file, nullptr}, {results, csv}});
}

// Count and years pass an empty colour, so show_line leaves them in the colour they were created
// with; status and today bring their own.
void HolidayTab::show_holidays(const HolidayLines& holidays) {
    show_line(count_, holidays.count, {});
    show_line(years_, holidays.years, {});
    show_line(status_, holidays.status, holidays.status_color);
    show_line(today_, holidays.today, holidays.today_color);
}

// Nothing on this page changes after construction, so no widget pointers are kept, and open_survey
// is moved into its only button.
AboutTab::AboutTab(QWidget* parent, QFrame* notice, std::function<void()> open_survey)
    : CardPage(parent) {
    QGroupBox* about = create_card(this, qt_text(ABOUT_CARD_TITLE));
    QVBoxLayout* about_layout = layout_of(about);
    // The number comes from core::APP_VERSION, while the history card below shows the fixed texts
    // of UPDATE_HISTORY. Nothing ties the two together, so a release has to update both.
    auto* version =
        new QLabel(qt_text(std::string(VERSION_PREFIX) + std::string(core::APP_VERSION)), about);
    version->setFont(meiryo(VERSION_POINT_SIZE, true));
    about_layout->addWidget(version);
    about_layout->addWidget(wrapped(new QLabel(qt_text(ABOUT_DESCRIPTION), about)));

    QGroupBox* support = create_card(this, qt_text(SUPPORT_CARD_TITLE));
    add_button(layout_of(support),
               make_button(SURVEY_BUTTON_TEXT, support, std::move(open_survey)));

    QGroupBox* history = create_card(this, qt_text(HISTORY_CARD_TITLE));
    // One label per entry in array order, so a new entry has to go at the front of UPDATE_HISTORY
    // to appear on top.
    for (const std::string_view line : UPDATE_HISTORY) {
        layout_of(history)->addWidget(wrapped(new QLabel(qt_text(line), history)));
    }

    place_cards(notice, {{about, nullptr}, {support, nullptr}, {history, nullptr}});
}

}  // namespace settings_app
