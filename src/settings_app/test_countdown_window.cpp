#include "settings_app/test_countdown_window.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "settings_app/ui_kit.h"

namespace settings_app {
namespace {

const QColor kBackground(0xF0, 0xF0, 0xF0);

QLabel* make_label(const QString& text, int points, bool bold, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(meiryo(points, bold));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

TestCountdownWindow::TestCountdownWindow(QWidget* owner, const QString& action_label,
                                         long long seconds, std::function<void()> on_cancel)
    : widgets::PinnedWindow(owner, kBackground) {
    setObjectName(QStringLiteral("test_countdown_window"));
    setWindowTitle(QString::fromUtf8(TEST_COUNTDOWN_WINDOW_TITLE));
    // The program's style sheet gives frames and labels no background; the window's grey has to
    // show through all of them.
    setStyleSheet(QStringLiteral("QFrame, QLabel { background: #F0F0F0; }"));

    // An outer frame with 20 px of padding fills the window; the column sits in its middle.
    auto* outer_layout = new QVBoxLayout(this);
    outer_layout->setContentsMargins(0, 0, 0, 0);
    auto* outer = new QFrame(this);
    outer_layout->addWidget(outer);
    auto* outer_inner = new QVBoxLayout(outer);
    outer_inner->setContentsMargins(20, 20, 20, 20);
    outer_inner->addStretch(1);
    auto* centre = new QFrame(outer);
    outer_inner->addWidget(centre, 0, Qt::AlignHCenter);
    outer_inner->addStretch(1);

    auto* column = new QVBoxLayout(centre);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    heading_ = make_label(action_label + QStringLiteral("まで残り:"), 14, true, centre);
    heading_->setObjectName(QStringLiteral("countdown_heading"));
    column->addWidget(heading_);
    column->addSpacing(10 + 10);  // 10 below the heading, 10 above the number
    number_ = make_label(QString::number(seconds), 48, true, centre);
    number_->setObjectName(QStringLiteral("countdown_label"));
    // Read out as the number it shows; what the number is comes as the description.
    number_->setAccessibleDescription(QStringLiteral("残り秒数"));
    column->addWidget(number_);
    column->addSpacing(10 + 10);  // 10 below the number, 10 above the cancel area

    auto* cancel_area = new QFrame(centre);
    auto* cancel_layout = new QVBoxLayout(cancel_area);
    cancel_layout->setContentsMargins(0, 0, 0, 0);
    cancel_layout->setSpacing(0);
    cancel_layout->addWidget(make_label(
        QStringLiteral("カウントダウンを中断し、猶予期間を開始します。"), 10, false, cancel_area));
    cancel_layout->addSpacing(5);
    QLabel* note =
        make_label(QStringLiteral("【テスト】カウントダウンを中止するためのパスワードは不要です"),
                   10, true, cancel_area);
    note->setStyleSheet(QStringLiteral("color: red;"));
    cancel_layout->addWidget(note);
    cancel_layout->addSpacing(5);
    auto* button_row = new QHBoxLayout();
    button_row->setContentsMargins(10, 0, 10, 0);
    cancel_button_ =
        new QPushButton(QString::fromUtf8(TEST_COUNTDOWN_CANCEL_BUTTON_TEXT), cancel_area);
    button_row->addWidget(cancel_button_, 0, Qt::AlignHCenter);
    cancel_layout->addLayout(button_row);
    column->addWidget(cancel_area);
    column->addSpacing(10);

    connect(cancel_button_, &QPushButton::clicked, this, [on_cancel = std::move(on_cancel)] {
        if (on_cancel) {
            on_cancel();
        }
    });

    fix_size_centred(TEST_COUNTDOWN_WINDOW_WIDTH, TEST_COUNTDOWN_WINDOW_HEIGHT);
}

void TestCountdownWindow::show_number(long long seconds) {
    number_->setText(QString::number(seconds));
}

}  // namespace settings_app
