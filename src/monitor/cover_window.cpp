/*
 * Builds one frameless full-screen window per screen and puts a panel with the texts and the menu
 * button on the front one. The constructor shows the windows and starts a repeating timer, whose
 * hold() raises them and grabs keyboard and pointer for the front window or for a modal dialog
 * over it. lift() undoes this in reverse: timer, open dialogs, grabs, windows. The destructor runs
 * lift() again before deleting the windows, so lifting twice must stay harmless.
 */
#include "monitor/cover_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "core/actions/lock_action.h"

namespace monitor {
namespace {

const QColor kCoverColour(0x1f, 0x29, 0x33);

}  // namespace

CoverWindow::CoverWindow(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QString::fromUtf8(COVER_WINDOW_TITLE));
    // Qt no longer erases the background before painting, so paintEvent has to fill the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Ignoring the event keeps the window open. hide() sends no close event, so lift() still works.
void CoverWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
}

void CoverWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        // The zero timer lets the state change finish before the window is restored. lift() may
        // hide the window in between, hence the visibility test; a destroyed window drops the
        // call.
        QTimer::singleShot(0, this, [this] {
            if (isVisible()) {
                showFullScreen();
                raise();
            }
        });
    }
}

void CoverWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kCoverColour);
}

LockCover::LockCover(AdminMenuHandlers handlers) : handlers_(std::move(handlers)) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* screen : screens) {
        auto* window = new CoverWindow(nullptr);
        window->setScreen(screen);
        window->setGeometry(screen->geometry());
        windows_.emplace_back(window);
        // The first screen is taken provisionally and the primary replaces it: with screens A and
        // B, B primary, front_ goes from A to B. It stays on A if no screen matches the primary.
        if (screen == primary || front_ == nullptr) {
            front_ = window;
        }
    }
    if (front_ == nullptr) {
        // No screen at all (the offscreen platform without one): the window still stands.
        auto* window = new CoverWindow(nullptr);
        windows_.emplace_back(window);
        front_ = window;
    }

    // A panel in the middle of the primary screen, in the countdown window's colours.
    auto* outer = new QVBoxLayout(front_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    QFrame* panel = countdown_frame(front_);
    panel->setStyleSheet(QStringLiteral("QFrame { background: #F0F0F0; }"));
    outer->addWidget(panel, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(40, 30, 40, 30);
    column->setSpacing(0);
    column->addWidget(make_label(QString::fromUtf8(COVER_HEADLINE), 20, true, panel));
    column->addSpacing(16);
    reason_ = make_label(QString(), 14, true, panel);
    column->addWidget(reason_);
    column->addSpacing(8);
    until_ = make_label(QString(), 14, true, panel);
    until_->setStyleSheet(QStringLiteral("color: red; background: #F0F0F0;"));
    column->addWidget(until_);
    column->addSpacing(16);
    column->addWidget(make_label(
        QString::fromUtf8(core::LOCK_UNAVAILABLE_TEXT.data(),
                          static_cast<qsizetype>(core::LOCK_UNAVAILABLE_TEXT.size())) +
            QStringLiteral("\nそのため、制限が終わるまでこの画面でPCの利用を止めています。"),
        11, false, panel));
    column->addSpacing(20);

    QFrame* admin_frame = countdown_frame(panel);
    admin_area_ = new QVBoxLayout(admin_frame);
    admin_area_->setContentsMargins(0, 0, 0, 0);
    admin_area_->setSpacing(0);
    admin_button_ = new QPushButton(QString::fromUtf8(ADMIN_MENU_BUTTON_TEXT), admin_frame);
    admin_area_->addWidget(admin_button_, 0, Qt::AlignHCenter);
    column->addWidget(admin_frame);
    // admin_menu may be unset; a press then does nothing.
    connect(admin_button_, &QPushButton::clicked, this, [this] {
        if (handlers_.admin_menu) {
            handlers_.admin_menu();
        }
    });

    for (const QPointer<CoverWindow>& window : windows_) {
        window->showFullScreen();
        window->raise();
    }
    // Activated after the loop, because showing the other windows can move the activation to them.
    front_->activateWindow();
    admin_button_->setFocus(Qt::OtherFocusReason);

    hold_timer_.setInterval(COVER_HOLD_MS);
    connect(&hold_timer_, &QTimer::timeout, this, [this] { hold(); });
    hold_timer_.start();
    // The first attempt need not wait for the timer. If the window is not exposed yet, this
    // returns without a grab and a later round takes it.
    hold();
}

// The cover windows have no parent, so they are deleted here, and the panel, labels and menu go
// with front_.
LockCover::~LockCover() {
    lift();
    for (const QPointer<CoverWindow>& window : windows_) {
        delete window.data();
    }
}

void LockCover::show_texts(const QString& reason, const QString& until) {
    reason_->setText(reason);
    until_->setText(until);
}

// The menu is built once; later calls return early. Focus moves to its last button because the
// button that had it is now hidden.
void LockCover::show_admin_menu() {
    if (menu_ != nullptr) {
        return;
    }
    admin_button_->hide();
    menu_ = new AdminMenu(admin_button_->parentWidget(), handlers_);
    menu_buttons_ = menu_->buttons();
    admin_area_->addWidget(menu_);
    menu_->show();
    menu_buttons_.back()->setFocus(Qt::OtherFocusReason);
}

void LockCover::hold() {
    if (front_ == nullptr || !front_->isVisible()) {
        return;
    }
    // A dialog over the cover (the password prompt) takes the input while it is open; the
    // cover takes it back when the dialog is gone.
    QWidget* holder = QApplication::activeModalWidget();
    // The cover is raised only when no dialog is up, or it would hide the dialog that needs the
    // input.
    if (holder == nullptr || !holder->isVisible()) {
        holder = front_;
        for (const QPointer<CoverWindow>& window : windows_) {
            if (window) {
                window->raise();
            }
        }
    }
    QWindow* handle = holder->windowHandle();
    if (handle == nullptr || !handle->isExposed()) {
        return;
    }
    // A grab ends by itself when its window is unmapped (a minimise undone, a dialog closed):
    // it is taken again whenever the holder changes, and every few rounds in any case.
    if (holder == holder_ && ++rounds_held_ < COVER_REGRAB_ROUNDS) {
        return;
    }
    rounds_held_ = 0;
    const bool keyboard = handle->setKeyboardGrabEnabled(true);
    const bool pointer = handle->setMouseGrabEnabled(true);
    // Unless both grabs succeed no holder is recorded, so the next round tries again instead of
    // waiting for the regrab count.
    holder_ = (keyboard && pointer) ? holder : nullptr;
}

void LockCover::lift() {
    // Stopped first, so that no later round takes the grabs back.
    hold_timer_.stop();
    if (front_) {
        for (QDialog* dialog : front_->findChildren<QDialog*>()) {
            if (dialog->isVisible()) {
                dialog->reject();
            }
        }
    }
    for (const QPointer<CoverWindow>& window : windows_) {
        if (!window) {
            continue;
        }
        if (QWindow* handle = window->windowHandle()) {
            handle->setKeyboardGrabEnabled(false);
            handle->setMouseGrabEnabled(false);
        }
        window->hide();
    }
    holder_ = nullptr;
}

}  // namespace monitor
