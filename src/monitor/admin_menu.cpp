/*
 * Builds the administrator menu as a frame of buttons and, for use on its own, a small fixed-size
 * window around that frame. A press goes from the button to the matching function in the handlers,
 * and nothing is decided here. The order in which buttons are added is kept in a list whose last
 * entry takes the keyboard focus when the window is presented. The window deletes itself, whether
 * the user closes it or the program dismisses it.
 */
#include "monitor/admin_menu.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "monitor/countdown_window.h"
#include "widgets/pinned_window.h"

namespace monitor {

AdminMenu::AdminMenu(QWidget* parent, AdminMenuHandlers handlers)
    : QFrame(parent), handlers_(std::move(handlers)) {
    setProperty("countdown", true);
    auto* menu_layout = new QVBoxLayout(this);
    menu_layout->setContentsMargins(0, 0, 0, 0);
    menu_layout->setSpacing(0);
    menu_layout->addWidget(make_label(QString::fromUtf8(ADMIN_MENU_TITLE), 10, true, this));
    menu_layout->addSpacing(6);
    menu_layout->addWidget(make_label(QStringLiteral("延長"), 10, false, this));
    menu_layout->addSpacing(4);

    auto* first_row = new QHBoxLayout();
    first_row->setSpacing(8);
    first_row->setContentsMargins(4, 0, 4, 0);
    for (const Extension& extension : ADMIN_MENU_EXTENSIONS) {
        QPushButton* button = add_button(QString::fromUtf8(extension.button), 10);
        // Captured by value, as the press comes long after this loop has ended.
        const int minutes = extension.minutes;
        const QString label = QString::fromUtf8(extension.label);
        connect(button, &QPushButton::clicked, this, [this, minutes, label] {
            // Calling an empty std::function throws, so a handler left unset makes the button do
            // nothing instead.
            if (handlers_.extend) {
                handlers_.extend(minutes, label);
            }
        });
        first_row->addWidget(button);
    }
    menu_layout->addLayout(first_row);
    menu_layout->addSpacing(4 + 4);  // 4 below the first row, 4 above the second

    auto* second_row = new QHBoxLayout();
    second_row->setSpacing(8);
    second_row->setContentsMargins(4, 0, 4, 0);
    second_row->addStretch(1);
    QPushButton* midnight = add_button(QString::fromUtf8(UNTIL_MIDNIGHT_BUTTON_TEXT), 20);
    connect(midnight, &QPushButton::clicked, this, [this] {
        if (handlers_.until_midnight) {
            handlers_.until_midnight();
        }
    });
    second_row->addWidget(midnight);
    // Must stay the last button added: present() and the countdown window focus buttons().back().
    QPushButton* settings = add_button(QString::fromUtf8(OPEN_SETTINGS_BUTTON_TEXT), 14);
    connect(settings, &QPushButton::clicked, this, [this] {
        if (handlers_.open_settings) {
            handlers_.open_settings();
        }
    });
    second_row->addWidget(settings);
    second_row->addStretch(1);
    menu_layout->addLayout(second_row);
}

QPushButton* AdminMenu::add_button(const QString& text, int characters) {
    auto* button = new QPushButton(text, this);
    const QFontMetrics metrics(button->font());
    // The width is measured in digits of the button's own font plus 10 pixels: with a "0" 7 pixels
    // wide, 10 characters give at least 80. A longer text can still widen the button.
    button->setMinimumWidth(metrics.horizontalAdvance(QLatin1Char('0')) * characters + 10);
    buttons_.push_back(button);
    return button;
}

AdminMenuWindow::AdminMenuWindow(QWidget* owner, AdminMenuHandlers handlers)
    // A title and a close button, nothing to minimise or resize.
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QString::fromUtf8(ADMIN_MENU_TITLE));
    setObjectName(QStringLiteral("admin_menu_window"));
    // Closed by the user, it is gone: the monitor opens a new one, behind the password again.
    setAttribute(Qt::WA_DeleteOnClose);
    QPalette filled = palette();
    filled.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    setPalette(filled);
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QFrame* frame = countdown_frame(this);
    // The countdown's grey also where no program style is set.
    frame->setStyleSheet(QStringLiteral("QFrame { background: #F0F0F0; }"));
    outer->addWidget(frame);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(20, 16, 20, 20);
    menu_ = new AdminMenu(frame, std::move(handlers));
    inner->addWidget(menu_);
    // Comes after the menu is in the layout, since the size hint is computed from the contents;
    // present() then centres by this size.
    setFixedSize(sizeHint());
}

void AdminMenuWindow::present() {
    // With no primary screen the window is still shown, just not centred.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(widgets::centred_on_screen(screen->geometry(), size()));
    }
    show();
    raise();
    // Taken from a full-screen program, which then no longer stands above the other windows.
    activateWindow();
    menu_->buttons().back()->setFocus(Qt::OtherFocusReason);
}

void AdminMenuWindow::dismiss() {
    // Hiding alone does not trigger WA_DeleteOnClose, so the deletion is asked for. It waits for
    // the event loop, which lets a button's own handler call this; the pointer must not be used
    // after that.
    hide();
    deleteLater();
}

void AdminMenuWindow::keyPressEvent(QKeyEvent* event) {
    // Escape closes it, as it closes a dialog.
    if (event->key() == Qt::Key_Escape) {
        // Closing also deletes the window, through WA_DeleteOnClose. The return keeps the key from
        // the base class.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace monitor
