// The parent's look at the history the monitor keeps: the week's use as a bar chart, what
// happened in it, and whether the monitor is running now. It only reads; the monitor owns the file.
#pragma once

#include <QWidget>
#include <functional>
#include <string_view>
#include <vector>

#include "core/parent/history_report.h"

class QLabel;
class QListWidget;

namespace settings_app {

// What the window shows, read afresh each time it is asked.
struct HistoryPage {
    core::LocalDateTime now;
    core::MonitorStatus status;
    core::HistoryWeek week;
    // Why the history cannot be shown (the file is there but is no history, or the service that
    // holds it did not give it); empty when it is shown.
    std::string_view problem;
};

// The minutes used per day as bars, the day's budget as a line across its bar, holidays marked.
class HistoryChart : public QWidget {
public:
    explicit HistoryChart(QWidget* parent);
    void set_days(std::vector<core::HistoryChartDay> days, core::Date today);
    const std::vector<core::HistoryChartDay>& days() const { return days_; }
    // The top of the scale in minutes: whole hours above the longest bar and budget.
    long long scale_minutes() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<core::HistoryChartDay> days_;
    core::Date today_{};
};

class HistoryWindow : public QWidget {
public:
    // `read` gives the page to show; it is asked at once and on each refresh.
    HistoryWindow(QWidget* parent, std::function<HistoryPage()> read);
    void refresh();
    const HistoryChart* chart() const { return chart_; }

private:
    std::function<HistoryPage()> read_;
    QLabel* status_ = nullptr;
    QLabel* problem_ = nullptr;
    QLabel* clock_note_ = nullptr;
    HistoryChart* chart_ = nullptr;
    QLabel* legend_ = nullptr;
    QListWidget* events_ = nullptr;
};

}  // namespace settings_app
