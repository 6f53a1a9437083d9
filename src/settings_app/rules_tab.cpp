// The rules tab: one row per rule, the buttons that add and move rules, and the available-time
// section below the rows.
//
// Rows are never updated in place. Every change of the rule list or of the selection throws all
// rows away and builds them again from the model; the values typed into them live in the model's
// fields, so nothing is lost. A tab with a few hundred rules must still redraw at once, which is
// why a row is built from plain widgets without style sheets of their own (the selected row's
// grey comes from the application's style sheet through a property), and why old rows are
// deleted at once rather than left to the event loop.
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "core/rules/day_keys.h"
#include "core/parent/settings_status.h"
#include "settings_app/bindings.h"
#include "settings_app/rules_tab.h"
#include "settings_app/ui_kit.h"

namespace settings_app {
namespace {

constexpr std::string_view RULES_CARD_TITLE = "制限ルール";
constexpr std::string_view RULES_CARD_NOTE =
    "選択した曜日・時間帯はPCを利用できません。日をまたぐ時間帯にも対応します。";
// Only the end takes 24: a window from 00:00 to 24:00 is the whole day.
constexpr std::string_view WHOLE_DAY_NOTE =
    "1日中制限するには、開始00:00、終了24:00にします（24時は終了のみ）。";
constexpr std::string_view MOVE_UP_TEXT = "上へ";
constexpr std::string_view MOVE_DOWN_TEXT = "下へ";
constexpr std::string_view ADD_RULE_TEXT = "+ ルールを追加";
constexpr std::string_view DELETE_RULE_TEXT = "削除";
constexpr std::string_view TIME_SEPARATOR = ":";
constexpr std::string_view RANGE_SEPARATOR = "〜";

constexpr std::string_view AVAILABLE_TIME_TITLE = "利用可能時間（制限時間外）";
constexpr std::string_view AVAILABLE_TIME_NOTE =
    "上の制限ルールに該当しない時間に、PCを使える合計時間を1日単位で設定します。\n"
    "利用時間は毎日0時にリセットされ、上限に達すると翌日まで制限されます。";
constexpr std::string_view AVAILABLE_TIME_CHECK = "制限時間外の利用可能時間に上限を設ける";
constexpr std::string_view AVAILABLE_TIME_GRID_LABEL = "曜日・祝日ごとの1日上限";
constexpr std::string_view MINUTES_UNIT = "分";
constexpr std::string_view AVAILABLE_TIME_FOOTNOTE =
    "※祝日は曜日ではなく「祝」の値を使います。各1〜1439分。24時間使う場合は、"
    "この設定を無効にしてください。";

struct HeaderColumn {
    std::string_view text;
    int width_chars;
    int gap;  // on each side
};
constexpr std::array<HeaderColumn, 4> HEADER_COLUMNS = {{
    {"選択", 3, 2},
    {"有効", 3, 3},
    {"曜日設定", 33, 5},
    {"制限する時間帯（※日またぎ対応）", 30, 3},
}};

constexpr int TIME_ENTRY_CHARS = 2;
constexpr int DELETE_BUTTON_CHARS = 4;
constexpr int AVAILABLE_TIME_ENTRY_CHARS = 5;

// The header is recognised by its name, the rows by this property; whatever else the inner
// frame holds is neither.
constexpr const char* HEADER_NAME = "rule_header";
constexpr const char* RULE_ROW_PROPERTY = "rule_row";
// Matched by the application's style sheet: the selected row's grey background.
constexpr const char* SELECTED_PROPERTY = "selected";

// After a redraw the rows under the pointer are other rules: the next row's "削除" lies where the
// last one was. The second press of a double click, or any press within the system's double-click
// time, must not act on them, so the rows let presses through to the background until then.
void hold_presses_after_redraw(QWidget* frame) {
    constexpr const char* GUARD_NAME = "press_guard";
    auto* guard = frame->findChild<QTimer*>(GUARD_NAME, Qt::FindDirectChildrenOnly);
    if (guard == nullptr) {
        guard = new QTimer(frame);
        guard->setObjectName(GUARD_NAME);
        guard->setSingleShot(true);
        QObject::connect(guard, &QTimer::timeout, frame,
                         [frame] { frame->setAttribute(Qt::WA_TransparentForMouseEvents, false); });
    }
    frame->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    guard->start(QApplication::doubleClickInterval());
}

// The row whose own handler is running: the redraw it starts cannot delete it at once.
QWidget* row_in_handler = nullptr;

class RowHandlerScope {
public:
    explicit RowHandlerScope(QWidget* row) : previous_(row_in_handler) { row_in_handler = row; }
    ~RowHandlerScope() { row_in_handler = previous_; }
    RowHandlerScope(const RowHandlerScope&) = delete;
    RowHandlerScope& operator=(const RowHandlerScope&) = delete;

private:
    QWidget* previous_;
};

// A rule row: a click on the row's own background, not on one of its controls, selects it.
class RuleRow final : public QFrame {
public:
    RuleRow(QWidget* parent, std::function<void()> on_background_click)
        : QFrame(parent), on_background_click_(std::move(on_background_click)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && childAt(event->position().toPoint()) == nullptr) {
            event->accept();
            const RowHandlerScope scope(this);
            on_background_click_();
            return;
        }
        QFrame::mousePressEvent(event);
    }

private:
    std::function<void()> on_background_click_;
};

int zero_width(const QFont& font) {
    return QFontMetrics(font).horizontalAdvance(QLatin1Char('0'));
}

// The width of a button whose text area is `chars` digits wide (or its own text, if longer).
int button_width_for_chars(QPushButton* button, int chars) {
    button->ensurePolished();
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QFontMetrics metrics(button->font());
    const int content = std::max(metrics.horizontalAdvance(QLatin1Char('0')) * chars,
                                 metrics.horizontalAdvance(button->text()));
    return button->style()
        ->sizeFromContents(QStyle::CT_PushButton, &option, QSize(content, metrics.height()), button)
        .width();
}

QString rule_label(size_t position) {
    return QStringLiteral("ルール %1").arg(position + 1);
}

QString accessible_in_row(const QWidget* row, std::string_view field) {
    return row->accessibleName() + QLatin1Char(' ') + qt_text(field);
}

QString accessible_in_row_name(size_t position, std::string_view field) {
    return rule_label(position) + QLatin1Char(' ') + qt_text(field);
}

}  // namespace

RulesTab::RulesTab(QWidget* parent, QFrame* notice, core::EditingModel& settings,
                   Actions actions)
    : QWidget(parent), settings_(settings), actions_(std::move(actions)) {
    QWidget* content = this;
    auto* column = new QGridLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setHorizontalSpacing(0);
    column->setVerticalSpacing(8);
    column->setRowStretch(2, 1);
    column->setRowStretch(3, 1);

    column->addWidget(notice, 0, 0);

    auto* card = new QGroupBox(qt_text(RULES_CARD_TITLE), content);
    card->setAccessibleName(card->title());
    auto* card_layout = new QHBoxLayout(card);
    card_layout->setContentsMargins(10, 10, 10, 10);
    card_layout->setSpacing(6);
    auto* notes = new QVBoxLayout;
    notes->setContentsMargins(0, 0, 0, 0);
    notes->setSpacing(0);
    for (const std::string_view text : {RULES_CARD_NOTE, WHOLE_DAY_NOTE}) {
        QLabel* note = make_small_label(qt_text(text), card);
        // Wrapped rather than cut where the window is narrow.
        note->setWordWrap(true);
        notes->addWidget(note);
    }
    card_layout->addLayout(notes, 1);
    auto* up = new QPushButton(qt_text(MOVE_UP_TEXT), card);
    auto* down = new QPushButton(qt_text(MOVE_DOWN_TEXT), card);
    auto* add = new QPushButton(qt_text(ADD_RULE_TEXT), card);
    QObject::connect(up, &QPushButton::clicked, up, [this] { actions_.move(-1); });
    QObject::connect(down, &QPushButton::clicked, down, [this] { actions_.move(+1); });
    QObject::connect(add, &QPushButton::clicked, add, [this] { actions_.add(); });
    card_layout->addWidget(up);
    card_layout->addWidget(down);
    card_layout->addWidget(add);
    column->addWidget(card, 1, 0);

    auto* area = new QScrollArea(content);
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Resizable: the inner frame always takes the area's width (and at least its height).
    area->setWidgetResizable(true);
    area->setAccessibleName(qt_text(RULES_CARD_TITLE));
    auto* inner = new QFrame;
    inner->setObjectName(QStringLiteral("internal_frame"));
    auto* inner_layout = new QVBoxLayout(inner);
    inner_layout->setContentsMargins(0, 0, 0, 1);
    inner_layout->setSpacing(2);
    // Rows go above this: they keep their height and stack from the top.
    inner_layout->addStretch(1);
    area->setWidget(inner);
    // The rows lie on the tab's own background, so the grey of a selected row stands out.
    inner->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    column->addWidget(area, 2, 0);
    area_ = area;
    rows_ = inner;
    draw_header();

    auto* available = new QGroupBox(qt_text(AVAILABLE_TIME_TITLE), content);
    available->setAccessibleName(available->title());
    auto* available_layout = new QVBoxLayout(available);
    available_layout->setContentsMargins(12, 12, 12, 12);
    available_layout->setSpacing(0);
    QLabel* note = make_small_label(qt_text(AVAILABLE_TIME_NOTE), available);
    note->setAlignment(Qt::AlignLeft);
    available_layout->addWidget(note);
    available_layout->addSpacing(10);

    auto* enabled = new QCheckBox(qt_text(AVAILABLE_TIME_CHECK), available);
    bind_check_box(enabled, settings.available_time_enabled, actions_.budget_switched);
    // As wide as its text: a click beside it does nothing.
    available_layout->addWidget(enabled, 0, Qt::AlignLeft);
    available_layout->addSpacing(10);

    auto* minutes_grid = new QGridLayout;
    minutes_grid->setContentsMargins(0, 0, 0, 0);
    minutes_grid->setHorizontalSpacing(3);
    minutes_grid->setVerticalSpacing(0);
    auto* grid_label = new QLabel(qt_text(AVAILABLE_TIME_GRID_LABEL), available);
    // 10 px before the first day column, counting the grid's own 3.
    grid_label->setContentsMargins(0, 0, 7, 0);
    minutes_grid->addWidget(grid_label, 0, 0, 2, 1);
    const QFont day_font = meiryo(9, true);
    int entry_width = 0;
    for (size_t i = 0; i < core::AVAILABLE_TIME_DAY_KEYS.size(); ++i) {
        const int grid_column = static_cast<int>(i) + 1;
        const QString day_label = qt_text(core::AVAILABLE_TIME_DAY_LABELS[i]);
        auto* label = new QLabel(day_label, available);
        label->setFont(day_font);
        label->setAlignment(Qt::AlignCenter);
        minutes_grid->addWidget(label, 0, grid_column);

        auto* entry = new QLineEdit(available);
        entry->setAlignment(Qt::AlignRight);
        entry->setAccessibleName(QStringLiteral("利用可能時間 %1").arg(day_label));
        if (entry_width == 0) {
            entry_width = entry_width_for_chars(entry, AVAILABLE_TIME_ENTRY_CHARS);
        }
        entry->setFixedWidth(entry_width);
        bind_entry(entry, settings.available_time_minutes_by_day[i],
                   core::validate_available_time_input, actions_.changed);
        minutes_grid->addWidget(entry, 1, grid_column);
        budget_entries_[std::string(core::AVAILABLE_TIME_DAY_KEYS[i])] = entry;
    }
    minutes_grid->addWidget(new QLabel(qt_text(MINUTES_UNIT), available), 1, 9);
    minutes_grid->setColumnStretch(10, 1);
    available_layout->addLayout(minutes_grid);
    available_layout->addSpacing(8);
    QLabel* footnote = make_small_label(qt_text(AVAILABLE_TIME_FOOTNOTE), available);
    footnote->setAlignment(Qt::AlignLeft);
    available_layout->addWidget(footnote);
    available_layout->addStretch(1);
    column->addWidget(available, 3, 0);
    enable_budget_entries(settings.available_time_enabled.get());
}

void RulesTab::draw_header() {
    QWidget* inner_frame = rows_;
    auto* inner_layout = qobject_cast<QBoxLayout*>(inner_frame->layout());
    if (auto* old = inner_frame->findChild<QWidget*>(HEADER_NAME, Qt::FindDirectChildrenOnly)) {
        if (inner_layout != nullptr) {
            inner_layout->removeWidget(old);
        }
        old->hide();
        old->setObjectName(QString());
        old->deleteLater();
    }

    auto* header = new QFrame(inner_frame);
    header->setObjectName(HEADER_NAME);
    auto* layout = new QHBoxLayout(header);
    // 5 px to the first row, which keeps 1 px above itself; the inner frame adds 2 between rows.
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(0);
    const QFont font = meiryo(10, true);
    const int digit = zero_width(font);
    for (const HeaderColumn& column : HEADER_COLUMNS) {
        auto* label = new QLabel(qt_text(column.text), header);
        label->setFont(font);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        const int padding =
            label->sizeHint().width() - QFontMetrics(font).horizontalAdvance(label->text());
        label->setFixedWidth(
            std::max(column.width_chars * digit + std::max(padding, 0), label->sizeHint().width()));
        layout->addSpacing(column.gap);
        layout->addWidget(label);
        layout->addSpacing(column.gap);
    }
    layout->addStretch(1);
    if (inner_layout != nullptr) {
        inner_layout->insertWidget(0, header);
    }
    if (inner_frame->isVisible()) {
        header->show();
    }
}

void RulesTab::draw_rules(std::optional<size_t> selected, int checked) {
    QWidget* frame = rows_;
    time_entry_width_ = 0;
    delete_button_width_ = 0;
    auto* layout = qobject_cast<QBoxLayout*>(frame->layout());
    if (layout == nullptr) {
        return;
    }

    // The focused control goes with its row; its counterpart in the new row gets the focus.
    QString focused_name;
    if (QWidget* focused = frame->window()->focusWidget();
        focused != nullptr && frame->isAncestorOf(focused)) {
        focused_name = focused->accessibleName();
        focused->clearFocus();
    }

    frame->setUpdatesEnabled(false);
    std::vector<QWidget*> old_rows;
    for (QObject* child : frame->children()) {
        if (child->isWidgetType() && child->property(RULE_ROW_PROPERTY).toBool()) {
            old_rows.push_back(static_cast<QWidget*>(child));
        }
    }
    // Deleted now rather than by the event loop: the old rows would otherwise linger, hidden,
    // next to the new ones, and a redraw costs less without them.
    for (QWidget* old : old_rows) {
        layout->removeWidget(old);
        if (old == row_in_handler) {
            // Its handler is still running: it goes when the event loop gets to it.
            old->setProperty(RULE_ROW_PROPERTY, false);
            old->hide();
            old->deleteLater();
        } else {
            delete old;
        }
    }

    const bool shown = frame->isVisible();
    std::vector<QWidget*> rows;
    rows.reserve(settings_.rules.size());
    for (size_t i = 0; i < settings_.rules.size(); ++i) {
        QWidget* row =
            draw_rule_row(i, *settings_.rules[i], selected == i, checked == static_cast<int>(i));
        // Before the closing stretch.
        layout->insertWidget(layout->count() - 1, row);
        rows.push_back(row);
    }
    if (shown) {
        for (QWidget* row : rows) {
            row->show();
        }
    }
    frame->setUpdatesEnabled(true);

    // A window that is not shown yet lays itself out when it is; a shown one does it now, so
    // the scroll range is right at once (for the scroll to a new row at the bottom).
    if (shown) {
        layout->activate();
        // Re-applying the setting makes the area fit the inner frame and its range at once.
        area_->setWidgetResizable(true);
    }

    hold_presses_after_redraw(frame);

    if (!focused_name.isEmpty()) {
        for (QWidget* row : rows) {
            const auto candidates = row->findChildren<QWidget*>();
            const auto match = std::find_if(
                candidates.begin(), candidates.end(),
                [&](const QWidget* widget) { return widget->accessibleName() == focused_name; });
            if (match != candidates.end()) {
                (*match)->setFocus();
                break;
            }
        }
    }
}

QWidget* RulesTab::draw_rule_row(size_t position, core::RuleEditingRecord& rule, bool selected,
                                 bool checked) {
    auto* row =
        new RuleRow(rows_, [this, position] { actions_.select(static_cast<int>(position)); });
    row->setProperty(RULE_ROW_PROPERTY, true);
    if (selected) {
        row->setProperty(SELECTED_PROPERTY, true);
    }
    row->setAccessibleName(rule_label(position));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);

    auto* radio = new QRadioButton(row);
    radio->setAccessibleName(accessible_in_row(row, "選択"));
    radio->setChecked(checked);
    QObject::connect(radio, &QRadioButton::clicked, radio, [this, row, position] {
        const RowHandlerScope scope(row);
        actions_.select(static_cast<int>(position));
    });
    layout->addSpacing(2);
    layout->addWidget(radio);
    layout->addSpacing(2);

    auto* active = new QCheckBox(row);
    active->setAccessibleName(accessible_in_row(row, "有効"));
    bind_check_box(active, rule.active, actions_.changed);
    layout->addSpacing(2);
    layout->addWidget(active);
    layout->addSpacing(2);

    draw_day_settings(row, rule);

    layout->addSpacing(3);
    QHBoxLayout* start = draw_time_input(row, rule.start_hour_var, rule.start_minute_var, false);
    layout->addLayout(start);
    layout->addSpacing(2);
    layout->addWidget(new QLabel(qt_text(RANGE_SEPARATOR), row));
    layout->addSpacing(2);
    QHBoxLayout* end = draw_time_input(row, rule.end_hour_var, rule.end_minute_var, true);
    layout->addLayout(end);
    layout->addSpacing(3);
    // Name the entries now that it is known which end of the window they hold.
    const std::array<std::pair<QHBoxLayout*, std::array<std::string_view, 2>>, 2> time_names = {{
        {start, {"開始時", "開始分"}},
        {end, {"終了時", "終了分"}},
    }};
    for (const auto& [input, names] : time_names) {
        // The hour entry first, then ":", then the minute entry.
        for (const auto& [index, name] : {std::pair{0, names[0]}, std::pair{2, names[1]}}) {
            if (QWidget* entry = input->itemAt(index)->widget()) {
                entry->setAccessibleName(accessible_in_row(row, name));
            }
        }
    }

    auto* remove = new QPushButton(qt_text(DELETE_RULE_TEXT), row);
    remove->setAccessibleName(accessible_in_row(row, DELETE_RULE_TEXT));
    if (delete_button_width_ == 0) {
        delete_button_width_ = button_width_for_chars(remove, DELETE_BUTTON_CHARS);
    }
    remove->setFixedWidth(delete_button_width_);
    const core::RuleEditingRecord* record = &rule;
    QObject::connect(remove, &QPushButton::clicked, remove, [this, row, record] {
        const RowHandlerScope scope(row);
        actions_.remove(record);
    });
    layout->addSpacing(3);
    layout->addWidget(remove);
    layout->addStretch(1);
    return row;
}

void RulesTab::draw_day_settings(QWidget* row, core::RuleEditingRecord& rule) {
    // The eight boxes sit in a layout of the row rather than in a frame of their own: a row has
    // hundreds of siblings, and every widget fewer makes a redraw of all rows cheaper.
    auto* days = new QHBoxLayout;
    days->setContentsMargins(0, 0, 0, 0);
    days->setSpacing(1);
    for (size_t i = 0; i < core::AVAILABLE_TIME_DAY_KEYS.size(); ++i) {
        auto* box = new QCheckBox(qt_text(core::AVAILABLE_TIME_DAY_LABELS[i]), row);
        box->setAccessibleName(accessible_in_row(row, core::AVAILABLE_TIME_DAY_LABELS[i]));
        bind_check_box(box, rule.days[i], actions_.changed);
        days->addWidget(box);
    }
    if (auto* row_layout = qobject_cast<QBoxLayout*>(row->layout())) {
        row_layout->addSpacing(4);
        row_layout->addLayout(days);
        row_layout->addSpacing(6);
    } else {
        delete days;
    }
}

QHBoxLayout* RulesTab::draw_time_input(QWidget* parent, core::Observable<std::string>& hour,
                                       core::Observable<std::string>& minute, bool end_of_window) {
    // A layout holding the two entries, not a frame: see draw_day_settings.
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const auto add_entry = [this, parent, layout](core::Observable<std::string>& field,
                                                  EntryValidator validator) {
        auto* entry = new QLineEdit(parent);
        entry->setAlignment(Qt::AlignCenter);
        if (time_entry_width_ == 0) {
            time_entry_width_ = entry_width_for_chars(entry, TIME_ENTRY_CHARS);
        }
        entry->setFixedWidth(time_entry_width_);
        bind_entry(entry, field, std::move(validator), actions_.changed);
        layout->addWidget(entry);
    };
    if (end_of_window) {
        // The end may be 24:00, so each of its entries looks at the other one's text.
        const auto other = [](core::Observable<std::string>& field,
                              bool (*check)(std::string_view, std::string_view)) {
            return [&field, alive = std::weak_ptr<void>(field.lifetime()),
                    check](std::string_view proposed) {
                return check(proposed, alive.expired() ? std::string_view() : field.get());
            };
        };
        add_entry(hour, other(minute, core::validate_end_hour_input));
        layout->addWidget(new QLabel(qt_text(TIME_SEPARATOR), parent));
        add_entry(minute, other(hour, core::validate_end_minute_input));
    } else {
        add_entry(hour, core::validate_time_input_hour);
        layout->addWidget(new QLabel(qt_text(TIME_SEPARATOR), parent));
        add_entry(minute, core::validate_time_input_minute);
    }
    return layout;
}

void RulesTab::enable_budget_entries(bool enabled) {
    for (auto& [key, entry] : budget_entries_) {
        entry->setEnabled(enabled);
    }
}

QLineEdit* RulesTab::budget_entry(std::string_view day_key) const {
    const auto found = budget_entries_.find(day_key);
    return found != budget_entries_.end() ? found->second : nullptr;
}

void RulesTab::scroll_to_last_row() {
    QScrollBar* bar = area_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

bool RulesTab::focus_in_rows() const {
    const QWidget* focused = rows_->window()->focusWidget();
    return focused != nullptr && rows_->isAncestorOf(focused);
}

void RulesTab::focus_selection_of(std::optional<size_t> position) {
    QWidget* target = area_;
    if (position) {
        const QString name = accessible_in_row_name(*position, "選択");
        for (auto* radio : rows_->findChildren<QRadioButton*>()) {
            // Among the current rows: the pressed row may still be on its way out.
            if (radio->accessibleName() == name &&
                radio->parentWidget()->property(RULE_ROW_PROPERTY).toBool()) {
                target = radio;
                break;
            }
        }
    }
    target->setFocus(Qt::OtherFocusReason);
}

}  // namespace settings_app
