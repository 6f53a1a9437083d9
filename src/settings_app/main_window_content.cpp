/*
 * Stacks a tab widget over a bottom bar, putting the tabs into a scroll area when asked to. The
 * calls have an order: the constructor makes the frame, add_tab() runs once for each tab, and
 * finish() follows when the tabs have their content, because it measures them. The indicator can
 * be changed at any time after construction.
 */
#include "settings_app/main_window_content.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "settings_app/ui_kit.h"

namespace settings_app {
namespace {

constexpr std::string_view SAVE_BUTTON_TEXT = "保存して監視を開始";

}  // namespace

MainWindowContent::MainWindowContent(QWidget* parent, bool scrolled, std::function<void()> save)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 0);
    layout->setSpacing(0);

    page_ = this;
    if (scrolled) {
        scroller_ = new QScrollArea(this);
        scroller_->setFrameShape(QFrame::NoFrame);
        // The page grows with the visible area but not below its minimum size, which finish()
        // sets; below that size the scroll bars appear.
        scroller_->setWidgetResizable(true);
        scroller_->setFocusPolicy(Qt::NoFocus);
        scroller_->viewport()->setAutoFillBackground(false);
        // Created without a parent: setWidget() below hands it to the scroll area.
        page_ = new QWidget;
        page_->setAutoFillBackground(false);
        auto* page_layout = new QVBoxLayout(page_);
        page_layout->setContentsMargins(0, 0, 0, 0);
    }
    tabs_ = new QTabWidget(page_);
    tabs_->setAccessibleName(QStringLiteral("設定タブ"));
    if (scroller_ != nullptr) {
        page_->layout()->addWidget(tabs_);
        scroller_->setWidget(page_);
        layout->addWidget(scroller_, 1);
    } else {
        layout->addWidget(tabs_, 1);
    }

    // The bottom bar: the indicator on the left, the save button on the right.
    bar_ = new QFrame(this);
    auto* bar_layout = new QHBoxLayout(bar_);
    bar_layout->setContentsMargins(10, 8, 10, 8);
    indicator_ = make_small_label(QString(), bar_);
    bar_layout->addWidget(indicator_);
    bar_layout->addStretch(1);
    bar_layout->addWidget(make_button(SAVE_BUTTON_TEXT, bar_, std::move(save)));
    layout->addWidget(bar_);
}

QWidget* MainWindowContent::add_tab(const QString& title) {
    auto* tab = new QWidget;
    tabs_->addTab(tab, title);
    return tab;
}

void MainWindowContent::finish(int selected_tab, QSize smallest_window) {
    // An index outside the existing tabs is ignored and the current tab stays.
    if (selected_tab >= 0 && selected_tab < tabs_->count()) {
        tabs_->setCurrentIndex(selected_tab);
    }
    if (scroller_ != nullptr) {
        // The tabs keep the size they have in the smallest window that holds them, and scroll.
        const QMargins margins = layout()->contentsMargins();
        // For a smallest window of 800 by 600 and a bar 40 high, the page gets at least 800 - 10 -
        // 10 = 780 by 600 - 8 - 40 = 552, or more in either direction if the tabs need it.
        page_->setMinimumSize(tabs_->minimumSizeHint().expandedTo(
            QSize(smallest_window.width() - margins.left() - margins.right(),
                  smallest_window.height() - margins.top() - bar_->sizeHint().height())));
    }
}

void MainWindowContent::show_indicator(const QString& text, const QString& color) {
    indicator_->setText(text);
    set_text_color(indicator_, color);
}

}  // namespace settings_app
