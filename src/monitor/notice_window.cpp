#include "monitor/notice_window.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace monitor {

namespace {
constexpr int MARGIN = 16;  // from the edges of the screen's free area
}

// A window the window manager leaves alone (on X11 it bypasses it, as notification daemons'
// bubbles do): no manager stacks a full-screen game or video above it, and none gives it the
// focus. On Windows a topmost tool window that is never activated.
NoticeWindow::NoticeWindow(std::function<void()> ask_for_more_time)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint),
      label_(new QLabel(this)),
      ask_button_(new QPushButton(QString::fromUtf8(ASK_FOR_MORE_TIME_TEXT), this)) {
    // The child's typing goes on where it was: the notice is shown, never activated.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QString::fromUtf8(NOTICE_WINDOW_TITLE));
    setObjectName(QStringLiteral("kivo_notice"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 12);
    layout->setSpacing(10);
    label_->setWordWrap(false);
    QFont text_font = label_->font();
    text_font.setPointSizeF(text_font.pointSizeF() * 1.15);
    text_font.setBold(true);
    label_->setFont(text_font);
    label_->setStyleSheet(QStringLiteral("color: #1f2933;"));
    layout->addWidget(label_, 1);

    // A click takes no focus either: the keyboard stays with the child's program until the
    // password prompt that the button opens takes it, as a dialog the user opened does.
    ask_button_->setFocusPolicy(Qt::NoFocus);
    ask_button_->setAutoDefault(false);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(ask_button_);
    layout->addLayout(buttons);
    QObject::connect(ask_button_, &QPushButton::clicked, this,
                     [this, ask = std::move(ask_for_more_time)] {
                         close_timer_.stop();
                         hide();
                         if (ask) {
                             ask();
                         }
                     });

    close_timer_.setSingleShot(true);
    QObject::connect(&close_timer_, &QTimer::timeout, this, &QWidget::hide);
    // A full-screen program that raises itself after the notice came (a game changing its
    // mode, a video player going full screen) would cover it: the notice goes on top again.
    raise_timer_.setInterval(NOTICE_RAISE_MS);
    QObject::connect(&raise_timer_, &QTimer::timeout, this, [this] {
        if (isVisible()) {
            raise();
        }
    });
}

void NoticeWindow::show_notice(const QString& text) {
    label_->setText(text);
    // Screen readers read the window and the text by what it says.
    setAccessibleName(text);
    label_->setAccessibleName(text);
    adjustSize();
    place();
    show();
    raise();
    close_timer_.start(NOTICE_SHOWN_MS);
    raise_timer_.start();
}

void NoticeWindow::place() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect free = screen->availableGeometry();
    move(free.right() - width() - MARGIN + 1, free.bottom() - height() - MARGIN + 1);
}

void NoticeWindow::mousePressEvent(QMouseEvent* event) {
    event->accept();
    close_timer_.stop();
    hide();
}

void NoticeWindow::hideEvent(QHideEvent* event) {
    raise_timer_.stop();
    QWidget::hideEvent(event);
}

void NoticeWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x2e, 0x7d, 0x32), 2));
    painter.setBrush(QColor(0xfd, 0xfe, 0xf5));
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
}

}  // namespace monitor
