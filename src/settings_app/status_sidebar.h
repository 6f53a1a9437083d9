// The status sidebar beside each tab: the status word, whether Kivo runs, the restriction lines,
// today's holiday verdict and a hint. It shows what it is given; the settings application works
// the texts out.
#pragma once

#include <QGroupBox>
#include <QString>

class QLabel;

namespace settings_app {

struct SidebarLines {
    QString status;
    QString status_color;
    QString monitor;  // whether Kivo runs now
    QString monitor_color;
    QString rules;
    QString next;
    QString available;
    QString today;
};

class StatusSidebar final : public QGroupBox {
public:
    StatusSidebar(QWidget* parent, const SidebarLines& lines, const QString& hint);

    // Every line but the hint, which stays for the life of the window.
    void show_lines(const SidebarLines& lines);
    void show_status_word(const QString& text, const QString& color);
    void show_monitor(const QString& text, const QString& color);

    const QLabel* status_label() const { return status_; }
    const QLabel* monitor_label() const { return monitor_; }
    const QLabel* available_label() const { return available_; }

private:
    QLabel* status_ = nullptr;
    QLabel* monitor_ = nullptr;
    QLabel* rules_ = nullptr;
    QLabel* next_ = nullptr;
    QLabel* available_ = nullptr;
    QLabel* today_ = nullptr;
};

}  // namespace settings_app
