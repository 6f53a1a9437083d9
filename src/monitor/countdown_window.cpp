/*
 * Builds the countdown window: a reason, an action, a large red number and, below them, a button
 * that gives way to the administrator menu. It holds no timer; the caller sends each new number
 * and decides when the menu opens, usually after the button has reported a press through the
 * handlers. The label and frame helpers are shared with the administrator menu, so both look
 * alike. Reason and action codes are turned into their sentences by plain functions that need no
 * window.
 */
#include "monitor/countdown_window.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace monitor {
QLabel* make_label(const QString& text, int points, bool bold, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font(QStringLiteral("Meiryo UI"), points);
    // If the named font is not installed, Qt is asked for a sans-serif one in its place.
    font.setStyleHint(QFont::SansSerif);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("countdown", true);
    return label;
}

QFrame* countdown_frame(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setProperty("countdown", true);
    return frame;
}

QString countdown_reason_message(std::string_view reason) {
    if (reason == "rule") {
        return QStringLiteral("制限時間となりました");
    }
    if (reason == "available_time") {
        return QStringLiteral("利用可能時間を超えました");
    }
    // Any other reason, the empty one included, gets this general wording.
    return QStringLiteral("利用制限の対象となりました");
}

QString countdown_action_message(std::string_view action_type) {
    // Stays in place for an unknown type, so the sentence is complete in every case: "lock" gives
    // "PCをロックします", anything unknown "アクションします".
    QString action = QStringLiteral("アクション");
    if (action_type == "lock") {
        action = QStringLiteral("PCをロック");
    } else if (action_type == "sleep") {
        action = QStringLiteral("スリープ");
    } else if (action_type == "shutdown") {
        action = QStringLiteral("シャットダウン");
    } else if (action_type == "custom") {
        action = QStringLiteral("指定動作を実行");
    }
    return action + QStringLiteral("します");
}

QString countdown_seconds_left_text(const QString& seconds) {
    // The number comes as text: "15" gives "残り15秒".
    return QStringLiteral("残り%1秒").arg(seconds);
}

CountdownWindow::CountdownWindow(QWidget* root, const QString& reason_text,
                                 const QString& action_text, long long seconds, Handlers handlers)
    : widgets::PinnedWindow(root, QColor(0xF0, 0xF0, 0xF0)), handlers_(std::move(handlers)) {
    setWindowTitle(QString::fromUtf8(LOCK_WINDOW_TITLE));

    // An outer frame with a margin of 20 fills the window; the centre frame sits in its middle.
    auto* outer_layout = new QVBoxLayout(this);
    outer_layout->setContentsMargins(0, 0, 0, 0);
    QFrame* outer = countdown_frame(this);
    // Frames and labels carry the window's grey also where no program style is set.
    outer->setStyleSheet(QStringLiteral("QFrame { background: #F0F0F0; }"));
    outer_layout->addWidget(outer);
    auto* outer_inner = new QVBoxLayout(outer);
    outer_inner->setContentsMargins(20, 20, 20, 20);
    // Equal stretches above and below keep the centre frame in the middle at either height of the
    // window.
    outer_inner->addStretch(1);
    QFrame* centre = countdown_frame(outer);
    outer_inner->addWidget(centre, 0, Qt::AlignHCenter);
    outer_inner->addStretch(1);

    auto* column = new QVBoxLayout(centre);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    reason_ = make_label(reason_text, 12, true, centre);
    column->addWidget(reason_);
    column->addSpacing(4);
    action_ = make_label(action_text, 14, true, centre);
    column->addWidget(action_);
    column->addSpacing(10 + 6);
    number_ = make_label(QString::number(seconds), 48, true, centre);
    number_->setStyleSheet(QStringLiteral("color: red; background: #F0F0F0;"));
    column->addWidget(number_);
    column->addWidget(make_label(QStringLiteral("秒"), 11, false, centre));
    column->addSpacing(8 + 4);

    // A frame of its own for the button, so that the menu can later take its place without moving
    // the rows above in the column.
    QFrame* admin_frame = countdown_frame(centre);
    admin_area_ = new QVBoxLayout(admin_frame);
    admin_area_->setContentsMargins(0, 0, 0, 0);
    admin_area_->setSpacing(0);
    admin_button_ = new QPushButton(QString::fromUtf8(ADMIN_MENU_BUTTON_TEXT), admin_frame);
    admin_area_->addWidget(admin_button_, 0, Qt::AlignHCenter);
    column->addWidget(admin_frame);
    connect(admin_button_, &QPushButton::clicked, this, [this] {
        // With no handler set a press does nothing; calling an empty std::function would throw.
        if (handlers_.admin_menu) {
            handlers_.admin_menu();
        }
    });

    resize_lock_window(LOCK_WINDOW_HEIGHT);
    // Return then opens the menu.
    admin_button_->setFocus(Qt::OtherFocusReason);
}

void CountdownWindow::show_number(long long seconds) {
    number_->setText(QString::number(seconds));
}

void CountdownWindow::resize_lock_window(int height) {
    fix_size_centred(LOCK_WINDOW_WIDTH, height);
}

void CountdownWindow::show_admin_menu() {
    // One menu per window: a second call keeps the open one and its focus.
    if (menu_ != nullptr) {
        return;
    }
    // Hidden, not deleted, so this may run from within the button's own click.
    admin_button_->hide();
    // Passed as a copy, not moved: the window's own button still refers to handlers_. The parent
    // is the admin frame, which then owns the menu.
    menu_ = new AdminMenu(admin_button_->parentWidget(), handlers_);
    menu_buttons_ = menu_->buttons();
    admin_area_->addWidget(menu_);
    menu_->show();
    // Grown and centred again with the menu in it, so that its room counts.
    resize_lock_window(LOCK_WINDOW_MENU_HEIGHT);
    // The last button is the one that opens the settings, so a stray Return does not grant time.
    menu_buttons_.back()->setFocus(Qt::OtherFocusReason);
}

}  // namespace monitor
