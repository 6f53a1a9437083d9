#include "settings_app/ui_kit.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLineEdit>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>
#include <algorithm>

namespace settings_app {

QGroupBox* group(const QString& title, QWidget* parent, int margin) {
    auto* box = new QGroupBox(title, parent);
    // Named after its own title: unnamed, a group inside another is read out with the outer
    // group's title, and a screen reader would hear "現在の状態" for every group of the sidebar.
    box->setAccessibleName(title);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(3);
    return box;
}

namespace {

constexpr int CARD_GAP = 6;    // around every card; twice this between two columns
constexpr int NOTICE_GAP = 8;  // below the notice strip

}  // namespace

QGroupBox* create_card(QWidget* parent, const QString& title, const QString& description) {
    QGroupBox* card = group(title, parent, 12);
    card->layout()->setSpacing(4);
    if (!description.isEmpty()) {
        QLabel* label = make_small_label(description, card);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft);
        card->layout()->addWidget(label);
    }
    return card;
}

QVBoxLayout* layout_of(QGroupBox* card) {
    return static_cast<QVBoxLayout*>(card->layout());
}

void add_gap(QBoxLayout* layout, int pixels) {
    const int extra = pixels - std::max(layout->spacing(), 0);
    if (extra > 0) {
        layout->addSpacing(extra);
    }
}

QHBoxLayout* new_row() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

QLabel* wrapped(QLabel* label) {
    label->setWordWrap(true);
    return label;
}

QPushButton* make_button(std::string_view text, QWidget* parent, std::function<void()> action) {
    auto* button = new QPushButton(qt_text(text), parent);
    QObject::connect(button, &QPushButton::clicked, button,
                     [action = std::move(action)] { action(); });
    return button;
}

void add_button(QBoxLayout* layout, QPushButton* button) {
    layout->addWidget(button, 0, Qt::AlignLeft);
}

CardPage::CardPage(QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
}

void CardPage::place_cards(QFrame* notice, const std::vector<std::pair<QWidget*, QWidget*>>& rows) {
    auto* grid = static_cast<QGridLayout*>(layout());
    grid->setHorizontalSpacing(2 * CARD_GAP);
    grid->setVerticalSpacing(0);
    int row = 0;
    grid->addWidget(notice, row++, 0, 1, 2);
    int gap = NOTICE_GAP + CARD_GAP;
    for (const auto& [left, right] : rows) {
        grid->addItem(new QSpacerItem(0, gap, QSizePolicy::Minimum, QSizePolicy::Fixed), row++, 0,
                      1, 2);
        if (right == nullptr) {
            grid->addWidget(left, row, 0, 1, 2);
        } else {
            grid->addWidget(left, row, 0);
            grid->addWidget(right, row, 1);
        }
        ++row;
        gap = 2 * CARD_GAP;
        // Two cards of a row are as tall as the taller one; the lines of the other stay at its
        // top instead of spreading out.
        for (QWidget* card : {left, right}) {
            if (card != nullptr) {
                static_cast<QBoxLayout*>(card->layout())->addStretch(1);
            }
        }
    }
    grid->addItem(new QSpacerItem(0, CARD_GAP, QSizePolicy::Minimum, QSizePolicy::Fixed), row++, 0,
                  1, 2);
    // The cards keep their natural height at the top; the rest of the tab stays empty.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 0, 1,
                  2);
    grid->setRowStretch(row, 1);
}

int entry_width_for_chars(QLineEdit* entry, int chars) {
    entry->ensurePolished();
    QStyleOptionFrame option;
    option.initFrom(entry);
    option.lineWidth = entry->hasFrame() ? entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth,
                                                                       &option, entry)
                                         : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QMargins text_margins = entry->textMargins();
    const QMargins margins = entry->contentsMargins();
    const QFontMetrics metrics(entry->font());
    // The digits, the two pixels the entry keeps free on either side of its text, one for the
    // cursor, and the frame.
    const int content = metrics.horizontalAdvance(QLatin1Char('0')) * chars + 2 * 2 + 1 +
                        text_margins.left() + text_margins.right() + margins.left() +
                        margins.right();
    return entry->style()
        ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(content, metrics.height()), entry)
        .width();
}

}  // namespace settings_app
