#include "widgets/password_prompt.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <string_view>

#include "core/files/password.h"

namespace widgets {
namespace {

// Halves that round down also for negative sizes (a parent narrower than the prompt).
int floor_half(int value) {
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

}  // namespace

QPoint auth_dialog_position(std::optional<QRect> parent, QRect screen, QSize size) {
    int left = 0;
    int top = 0;
    if (parent && parent->width() > 1 && parent->height() > 1) {
        left = parent->x() + floor_half(parent->width() - size.width());
        top = parent->y() + floor_half(parent->height() - size.height());
    } else {
        left = screen.x() + floor_half(screen.width() - size.width());
        top = screen.y() + floor_half(screen.height() - size.height());
    }
    return QPoint(std::max(0, left), std::max(0, top));
}

PasswordPromptDialog::PasswordPromptDialog(QWidget* parent, PasswordPrompt prompt)
    : QDialog(parent), prompt_(std::move(prompt)) {
    setObjectName(QStringLiteral("password_prompt"));
    setWindowTitle(QString::fromUtf8(AUTH_DIALOG_TITLE));
    resize(AUTH_DIALOG_WIDTH, AUTH_DIALOG_HEIGHT);
    setMinimumSize(AUTH_DIALOG_WIDTH, AUTH_DIALOG_HEIGHT);
    // Takes every input of the program until it is closed.
    setWindowModality(Qt::ApplicationModal);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* message = new QLabel(prompt_.message, this);
    message->setObjectName(QStringLiteral("message"));
    QFont message_font(QStringLiteral("Meiryo UI"), 10);
    message_font.setStyleHint(QFont::SansSerif);
    message->setFont(message_font);
    message->setAlignment(Qt::AlignCenter);
    // A long message wraps instead of being cut off at the prompt's edges.
    message->setWordWrap(true);
    layout->addSpacing(10);
    layout->addWidget(message);
    layout->addSpacing(10);

    // The monitor's countdown goes on under the prompt and the prompt stands over its number:
    // the seconds left are shown here, or the parent would type against a clock it cannot see.
    if (prompt_.live_line) {
        live_ = new QLabel(this);
        live_->setObjectName(QStringLiteral("live_line"));
        QFont live_font(QStringLiteral("Meiryo UI"), 12);
        live_font.setStyleHint(QFont::SansSerif);
        live_font.setBold(true);
        live_->setFont(live_font);
        live_->setAlignment(Qt::AlignCenter);
        live_->setStyleSheet(QStringLiteral("color: red;"));
        layout->addWidget(live_);
        layout->addSpacing(6);
        auto* refresh = new QTimer(this);
        connect(refresh, &QTimer::timeout, this, [this] { refresh_live_line(); });
        refresh->start(AUTH_DIALOG_LIVE_LINE_MS);
        refresh_live_line();
    }

    auto* row = new QHBoxLayout();
    row->setContentsMargins(20, 2, 20, 2);
    auto* label = new QLabel(QStringLiteral("パスワード:"), this);
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("password_field"));
    field_->setEchoMode(QLineEdit::Password);
    field_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // "*"
    row->addWidget(label);
    row->addWidget(field_, 1);
    layout->addLayout(row);

    layout->addSpacing(4);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("error_line"));
    error_->setAlignment(Qt::AlignCenter);
    error_->setStyleSheet(QStringLiteral("color: red;"));
    layout->addWidget(error_);

    const int side = prompt_.style == PromptStyle::SettingsApplication ? 10 : 5;
    auto* buttons = new QHBoxLayout();
    buttons->setObjectName(QStringLiteral("button_row"));
    buttons->setContentsMargins(side, 10, side, 10);
    buttons->setSpacing(2 * side);
    check_button_ = new QPushButton(QStringLiteral("認証"), this);
    check_button_->setObjectName(QStringLiteral("check_button"));
    cancel_button_ = new QPushButton(QStringLiteral("キャンセル"), this);
    cancel_button_->setObjectName(QStringLiteral("cancel_button"));
    // Return is handled below, not by a default button of the dialog.
    for (QPushButton* button : {check_button_, cancel_button_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    buttons->addStretch(1);
    buttons->addWidget(check_button_);
    buttons->addWidget(cancel_button_);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);

    // The prompt's size is the specified one, grown where the font in use needs more room.
    ensurePolished();  // the style sheet's paddings count
    const QSize needed(std::max(AUTH_DIALOG_WIDTH, layout->totalMinimumSize().width()),
                       AUTH_DIALOG_HEIGHT);
    const int height = std::max(needed.height(), layout->hasHeightForWidth()
                                                     ? layout->totalHeightForWidth(needed.width())
                                                     : layout->totalSizeHint().height());
    resize(needed.width(), height);
    setMinimumSize(needed.width(), height);

    connect(check_button_, &QPushButton::clicked, this, [this] { check(); });
    connect(cancel_button_, &QPushButton::clicked, this, [this] { reject(); });
    if (prompt_.style == PromptStyle::Monitor) {
        // The monitor checks on Return only while the field has the keyboard focus.
        connect(field_, &QLineEdit::returnPressed, this, [this] { check(); });
    }
}

void PasswordPromptDialog::place_over(QWidget* parent) {
    std::optional<QRect> parent_area;
    if (parent != nullptr && parent->isVisible()) {
        parent_area = QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size());
    }
    QScreen* screen = parent != nullptr && parent->screen() != nullptr
                          ? parent->screen()
                          : QGuiApplication::primaryScreen();
    const QRect screen_area = screen != nullptr ? screen->geometry() : QRect();
    move(auth_dialog_position(parent_area, screen_area, size()));
}

void PasswordPromptDialog::refresh_live_line() {
    const QString line = prompt_.live_line ? prompt_.live_line() : QString();
    live_->setText(line);
    // An empty line keeps its room, so the prompt does not jump when the text comes and goes.
    live_->setMinimumHeight(live_->fontMetrics().height());
}

void PasswordPromptDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QDialog::keyPressEvent(event);  // Escape cancels, as in every dialog
        return;
    }
    // A focused button takes Return itself (the program-wide binding normally sees it first).
    if (auto* button = qobject_cast<QAbstractButton*>(focusWidget())) {
        button->click();
        return;
    }
    if (prompt_.style == PromptStyle::SettingsApplication) {
        check();
    }
    // In the monitor only the field's own Return checks; nothing else happens here.
}

void PasswordPromptDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (shown_once_) {
        return;
    }
    shown_once_ = true;
    // Once visible: to the front with the keyboard focus in the field, again a moment later
    // (a window that was in front may have taken it back), then an ordinary window again.
    QTimer::singleShot(0, this, [this] { bring_forward(); });
    QTimer::singleShot(AUTH_DIALOG_REFOCUS_MS, this, [this] { bring_forward(); });
    QTimer::singleShot(AUTH_DIALOG_TOPMOST_MS, this, [this] { end_always_on_top(); });
}

void PasswordPromptDialog::bring_forward() {
    raise();
    activateWindow();
    field_->setFocus(Qt::OtherFocusReason);
}

void PasswordPromptDialog::end_always_on_top() {
    // Through the native window, which changes the flag in place; changing the widget's flags
    // would hide and re-create the window.
    const Qt::WindowFlags flags = windowFlags() & ~Qt::WindowStaysOnTopHint;
    overrideWindowFlags(flags);
    if (QWindow* window = windowHandle()) {
        window->setFlags(flags);
    }
}

void PasswordPromptDialog::check() {
    const QByteArray typed = field_->text().toUtf8();
    QString refusal = QString::fromUtf8(WRONG_PASSWORD_TEXT);
    if (prompt_.verify) {
        if (!typed.isEmpty()) {
            const std::optional<QString> said = prompt_.verify(typed.toStdString());
            if (!said) {
                accept();
                return;
            }
            refusal = *said;
        }
    } else {
        const std::string stored = prompt_.stored_hash ? prompt_.stored_hash() : std::string();
        if (core::password_matches(std::string_view(typed.constData(), typed.size()), stored)) {
            accept();
            return;
        }
    }
    error_->setText(refusal);
    field_->clear();
    field_->setFocus(Qt::OtherFocusReason);
}

bool run_password_prompt(QWidget* parent, const PasswordPrompt& prompt) {
    if (!prompt.verify && (!prompt.stored_hash || prompt.stored_hash().empty())) {
        return true;
    }
    QPointer<PasswordPromptDialog> dialog = new PasswordPromptDialog(parent, prompt);
    dialog->place_over(parent);
    const int result = dialog->exec();
    if (dialog.isNull()) {
        return false;  // destroyed with its parent while it was open
    }
    const bool accepted = result == QDialog::Accepted;
    delete dialog.data();
    return accepted;
}

}  // namespace widgets
