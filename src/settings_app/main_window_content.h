// What the main window shows: the four tabs above the bottom bar with the dirty indicator and the
// save button. On a screen too small for the window the tabs scroll inside it and the bar stays
// below, always in view.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QFrame;
class QLabel;
class QScrollArea;
class QTabWidget;

namespace settings_app {

class MainWindowContent final : public QWidget {
public:
    // `scrolled`: the tabs keep the layout of the smallest window and scroll.
    MainWindowContent(QWidget* parent, bool scrolled, std::function<void()> save);
    // A new empty page under the tabs, for its tab's content.
    QWidget* add_tab(const QString& title);
    // After the last tab: selects one and fixes the size the tabs scroll at.
    void finish(int selected_tab, QSize smallest_window);
    void show_indicator(const QString& text, const QString& color);

    QTabWidget* tabs() const { return tabs_; }
    const QLabel* indicator() const { return indicator_; }

private:
    QWidget* page_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QFrame* bar_ = nullptr;
    QLabel* indicator_ = nullptr;
};

}  // namespace settings_app
