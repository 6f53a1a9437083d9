#include "settings_app/ui_kit.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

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
