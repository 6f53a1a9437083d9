#include "widgets/pinned_window.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace widgets {

QPoint centred_on_screen(QRect screen, QSize size) {
    return QPoint(screen.x() + screen.width() / 2 - size.width() / 2,
                  screen.y() + screen.height() / 2 - size.height() / 2);
}

PinnedWindow::PinnedWindow(QWidget* owner, const QColor& background)
    // No minimise or maximise button: only the title and the close button, which does nothing.
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
    QPalette filled = palette();
    filled.setColor(QPalette::Window, background);
    setPalette(filled);
    setAutoFillBackground(true);
}

void PinnedWindow::fix_size_centred(int width, int height) {
    // The size was chosen for Meiryo UI; the font that stands in for it (or a larger one) may
    // need more room, and then the window grows just enough instead of cutting texts off.
    if (QLayout* content = layout()) {
        ensurePolished();  // the style sheet's paddings count
        content->activate();
        const QSize needed = content->totalMinimumSize();
        width = std::max(width, needed.width());
        height = std::max(height, needed.height());
    }
    setFixedSize(width, height);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    move(centred_on_screen(screen->geometry(), QSize(width, height)));
}

void PinnedWindow::dismiss() {
    for (QDialog* dialog : findChildren<QDialog*>()) {
        if (dialog->isVisible()) {
            dialog->reject();
        }
    }
    hide();
    deleteLater();
}

void PinnedWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
}

void PinnedWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized)) {
        return;
    }
    // Undone after the window manager has finished its own change, or it would win.
    QTimer::singleShot(0, this, [this] {
        if (isVisible() || (windowState() & Qt::WindowMinimized)) {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            showNormal();
            raise();
            activateWindow();
        }
    });
}

}  // namespace widgets
