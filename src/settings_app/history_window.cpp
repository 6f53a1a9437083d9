/*
 * Draws a week of computer use as a bar chart and sets it in a window with the monitor's status,
 * notes and a list of events. The window holds no history of its own: each refresh calls the
 * supplied reader once and spreads that one page over the labels, the chart and the list. The
 * chart keeps a copy of the days, rebuilds its spoken description from them and repaints later
 * from the same copy. Bars, budget lines and grid share one minutes-to-pixels scale, so they can
 * be compared by eye.
 */
#include "settings_app/history_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/parent/settings_status.h"
#include "settings_app/ui_kit.h"

namespace settings_app {
namespace {

constexpr std::string_view WINDOW_TITLE = "利用履歴";
constexpr std::string_view CHART_TITLE = "直近7日間の利用時間";
constexpr std::string_view EVENTS_TITLE = "直近7日間の出来事";
constexpr std::string_view NO_EVENTS_TEXT = "この7日間の出来事はありません。";
constexpr std::string_view LEGEND_USE =
    "棒：Kivoの動作中にPCが使われていた時間（画面ロック中とスリープ中を除く）";
constexpr std::string_view LEGEND_BUDGET = "赤の破線：1日の利用可能時間（今の設定）";
constexpr std::string_view CLOSE_TEXT = "閉じる";
constexpr std::string_view HOLIDAY_MARK = "祝";

constexpr QColor BAR_COLOR{0x4a, 0x90, 0xc2};
constexpr QColor TODAY_BAR_COLOR{0x1f, 0x6f, 0xb2};
constexpr QColor GRID_COLOR{0xd0, 0xd7, 0xde};
constexpr QColor AXIS_TEXT_COLOR{0x55, 0x55, 0x55};

// Room around the plot for the scale on the left, the values above the bars and the dates below.
constexpr int PLOT_LEFT = 58;
constexpr int PLOT_RIGHT = 12;
constexpr int PLOT_TOP = 26;
constexpr int PLOT_BOTTOM = 44;

QColor color_of(std::string_view hex) {
    return QColor(qt_text(hex));
}

QString day_label(core::Date date) {
    return qt_text(core::month_day_text(date) + "(" + core::weekday_mark(date) + ")");
}

// Zero gets its own text here and never reaches core::duration_text.
QString minutes_label(long long minutes) {
    return minutes == 0 ? QStringLiteral("0分") : qt_text(core::duration_text(minutes));
}

}  // namespace

HistoryChart::HistoryChart(QWidget* parent) : QWidget(parent) {
    setAccessibleName(qt_text(CHART_TITLE));
    setMinimumSize(560, 220);
    // The width follows the window while the height stays at the 240 of sizeHint(), so spare
    // height goes to the event list.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize HistoryChart::sizeHint() const {
    return {680, 240};
}

// Replaces the whole week at once. The description is rebuilt here because painting never touches
// it, and update() only queues a repaint, which reads days_ and today_ later.
void HistoryChart::set_days(std::vector<core::HistoryChartDay> days, core::Date today) {
    days_ = std::move(days);
    today_ = today;
    // A screen reader cannot see the bars: the description says what they show.
    QStringList parts;
    for (const core::HistoryChartDay& day : days_) {
        QString part = day_label(day.date);
        if (day.holiday) {
            part += qt_text(HOLIDAY_MARK);
        }
        part += QLatin1Char(' ') + minutes_label(day.used_minutes);
        // Tests for presence, not for size: a budget of zero minutes is still read out, and only a
        // day without one leaves it out.
        if (day.budget_minutes) {
            part += QStringLiteral("／") + minutes_label(*day.budget_minutes);
        }
        parts << part;
    }
    setAccessibleDescription(parts.join(QStringLiteral("、")));
    update();
}

// Starts from 60, so the result is never zero and paintEvent can divide by it even when nothing
// was used. Rounds up to whole hours: 135 minutes give (135 + 59) / 60 = 3 hours, so 180, while
// exactly 120 stays 120.
long long HistoryChart::scale_minutes() const {
    long long longest = 60;
    for (const core::HistoryChartDay& day : days_) {
        longest = std::max({longest, day.used_minutes, day.budget_minutes.value_or(0)});
    }
    return (longest + 59) / 60 * 60;
}

void HistoryChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect plot(PLOT_LEFT, PLOT_TOP, width() - PLOT_LEFT - PLOT_RIGHT,
                     height() - PLOT_TOP - PLOT_BOTTOM);
    // The day count divides the plot width further down, so an empty week has to leave here.
    if (plot.width() <= 0 || plot.height() <= 0 || days_.empty()) {
        return;
    }
    const long long scale = scale_minutes();
    // Multiplies before dividing, since the integer quotient minutes / scale would be 0 for nearly
    // every bar. With a plot 150 high and a scale of 180, 135 minutes rise 150 * 135 / 180 = 112
    // pixels above the bottom.
    const auto y_of = [&](long long minutes) {
        return plot.bottom() - static_cast<int>(plot.height() * minutes / scale);
    };

    // Grid lines on whole hours, at most six of them.
    const QFont small = meiryo(9);
    painter.setFont(small);
    const long long hours = scale / 60;
    // Rounded up, so the step is at least 1 and the loop moves on. A scale of 7 hours gives (7 +
    // 5) / 6 = 2, with lines at 0, 2, 4 and 6.
    const long long step = (hours + 5) / 6;
    for (long long hour = 0; hour <= hours; hour += step) {
        const int y = y_of(hour * 60);
        painter.setPen(QPen(GRID_COLOR, 1));
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.setPen(AXIS_TEXT_COLOR);
        const QString label = hour == 0 ? QStringLiteral("0") : QStringLiteral("%1時間").arg(hour);
        painter.drawText(QRect(0, y - 10, PLOT_LEFT - 6, 20), Qt::AlignRight | Qt::AlignVCenter,
                         label);
    }

    // Equal whole-pixel slots; any remainder stays empty at the right. At the minimum width of 560
    // the plot is 490 wide, so seven days get 70 each, with bars 70 * 11 / 20 = 38 wide.
    const int slot = plot.width() / static_cast<int>(days_.size());
    const int bar_width = slot * 11 / 20;
    for (size_t index = 0; index < days_.size(); ++index) {
        const core::HistoryChartDay& day = days_[index];
        const int left = plot.left() + slot * static_cast<int>(index);
        const bool today = day.date == today_;
        const int top = y_of(day.used_minutes);
        const QRect bar(left + (slot - bar_width) / 2, top, bar_width, plot.bottom() - top);
        painter.fillRect(bar, today ? TODAY_BAR_COLOR : BAR_COLOR);

        // Drawn after the bar so that it stays visible across it. It is inset by a tenth of the
        // slot at each end, which leaves it wider than the bar but apart from its neighbours.
        if (day.budget_minutes) {
            painter.setPen(QPen(color_of(core::COLOR_RED), 2, Qt::DashLine));
            const int y = y_of(*day.budget_minutes);
            painter.drawLine(left + slot / 10, y, left + slot - slot / 10, y);
        }
        // The value stands on its bar; where the budget line would cross it, it stands above the
        // line instead, so that both stay readable.
        painter.setFont(small);
        const QString value = minutes_label(day.used_minutes);
        // Only the size of this rectangle counts, as its position is set next. The 3 pixels on
        // each side keep the background fill clear of the digits.
        QRect value_box = painter.fontMetrics().boundingRect(value).adjusted(-3, 0, 3, 0);
        value_box.moveCenter(QPoint(left + slot / 2, top - 2 - value_box.height() / 2));
        if (day.budget_minutes) {
            const int line = y_of(*day.budget_minutes);
            // The margin of 2 also catches a line that merely touches the text. For a box from 46
            // to 61 and a line at 50, the box moves up until its bottom is at 47.
            if (value_box.top() - 2 <= line && line <= value_box.bottom() + 2) {
                value_box.moveBottom(line - 3);
            }
        }
        // Blanks the grid behind the text, so it has to come after the grid and before drawText.
        painter.fillRect(value_box, palette().color(QPalette::Window));
        painter.setPen(color_of(core::COLOR_DARK));
        painter.drawText(value_box, Qt::AlignCenter, value);

        QFont date_font = meiryo(9, today);
        painter.setFont(date_font);
        painter.setPen(color_of(core::COLOR_DARK));
        painter.drawText(QRect(left, plot.bottom() + 4, slot, 18), Qt::AlignHCenter | Qt::AlignTop,
                         day_label(day.date));
        // The mark's row starts at 22, where the date's row (4 + 18) ends, and itself ends at 40,
        // inside the 44 pixels of PLOT_BOTTOM.
        if (day.holiday) {
            painter.setPen(color_of(core::COLOR_RED));
            painter.setFont(meiryo(9, true));
            painter.drawText(QRect(left, plot.bottom() + 22, slot, 18),
                             Qt::AlignHCenter | Qt::AlignTop, qt_text(HOLIDAY_MARK));
        }
    }
}

// Qt::Window makes this a window of its own although it has a parent, which still owns it. `read`
// must hold a callable, because the constructor already calls it through refresh().
HistoryWindow::HistoryWindow(QWidget* parent, std::function<HistoryPage()> read)
    : QWidget(parent, Qt::Window), read_(std::move(read)) {
    setWindowTitle(qt_text(WINDOW_TITLE));
    setAccessibleName(qt_text(WINDOW_TITLE));
    // Closing destroys the object, so whoever keeps a pointer to it needs one that notices, such
    // as a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);

    status_ = new QLabel(this);
    status_->setFont(meiryo(11, true));
    status_->setAccessibleDescription(QStringLiteral("Kivoの動作状況"));
    layout->addWidget(status_);
    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    set_text_color(problem_, qt_text(core::COLOR_RED));
    layout->addWidget(problem_);
    clock_note_ = new QLabel(this);
    clock_note_->setWordWrap(true);
    set_text_color(clock_note_, qt_text(core::COLOR_AMBER));
    layout->addWidget(clock_note_);

    QGroupBox* chart_box = group(qt_text(CHART_TITLE), this, 10);
    chart_ = new HistoryChart(chart_box);
    chart_box->layout()->addWidget(chart_);
    legend_ = make_small_label(QString(), chart_box);
    legend_->setWordWrap(true);
    chart_box->layout()->addWidget(legend_);
    layout->addWidget(chart_box);

    QGroupBox* events_box = group(qt_text(EVENTS_TITLE), this, 10);
    events_ = new QListWidget(events_box);
    events_->setAccessibleName(qt_text(EVENTS_TITLE));
    events_->setFont(meiryo(10));
    events_->setMinimumHeight(150);
    events_->setSelectionMode(QAbstractItemView::NoSelection);
    // Lines cannot be selected, but the list still takes the focus so that it can be scrolled from
    // the keyboard.
    events_->setFocusPolicy(Qt::StrongFocus);
    events_box->layout()->addWidget(events_);
    // The only stretch in this column: the event list takes the height the other parts do not
    // need.
    layout->addWidget(events_box, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close_button = new QPushButton(qt_text(CLOSE_TEXT), this);
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    close_button->setDefault(true);
    buttons->addWidget(close_button);
    // The window opens on its button, not on the list's first line.
    setFocusProxy(close_button);
    layout->addLayout(buttons);

    resize(760, 690);
    // Has to stay after the widgets are made, since refresh() uses them without checking for null.
    refresh();
}

// Reads once and fills everything from that page, so the status, the notes, the chart and the
// events belong to the same moment. It can be repeated at will, as each part is replaced or hidden
// and nothing is added to what was there.
void HistoryWindow::refresh() {
    const HistoryPage page = read_();
    status_->setText(qt_text(core::monitor_status_sentence(page.status, page.now)));
    set_text_color(status_, qt_text(core::monitor_status_color(page.status)));
    problem_->setText(qt_text(page.problem));
    problem_->setVisible(!page.problem.empty());
    // Visibility is set on every pass, so a note from an earlier page disappears; its old text may
    // remain in the hidden label.
    clock_note_->setVisible(page.week.latest_day_ahead.has_value());
    if (page.week.latest_day_ahead) {
        clock_note_->setText(qt_text(core::clock_set_back_text(*page.week.latest_day_ahead)));
    }

    // Today comes from the page and not from a clock read here, so the highlighted bar agrees with
    // the status sentence.
    chart_->set_days(page.week.days, page.now.date());
    // One day with a budget is enough to explain the dashed line; without any, no such line is
    // drawn and the legend leaves it out.
    const bool budget = std::any_of(page.week.days.begin(), page.week.days.end(),
                                    [](const auto& day) { return day.budget_minutes.has_value(); });
    legend_->setText(budget ? qt_text(LEGEND_USE) + QLatin1Char('\n') + qt_text(LEGEND_BUDGET) +
                                  QLatin1Char('\n') + qt_text(core::HISTORY_BAR_AND_BUDGET_TEXT)
                            : qt_text(LEGEND_USE));

    // clear() deletes the old items. Each new one is given the list as its parent, which appends
    // it and hands over ownership.
    events_->clear();
    for (const core::HistoryLine& line : page.week.events) {
        auto* item = new QListWidgetItem(qt_text(line.text), events_);
        if (line.warning) {
            item->setForeground(color_of(core::COLOR_RED));
        }
    }
    if (page.week.events.empty()) {
        auto* item = new QListWidgetItem(qt_text(NO_EVENTS_TEXT), events_);
        item->setForeground(color_of(core::COLOR_GREY));
    }
    // Nothing is chosen in a list that is only read.
    events_->setCurrentRow(-1);
}

}  // namespace settings_app
