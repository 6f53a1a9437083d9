#include "settings_app/status_sidebar.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "core/parent/settings_status.h"
#include "settings_app/ui_kit.h"

namespace settings_app {
namespace {

constexpr int SIDEBAR_WIDTH = 176;
constexpr int SIDEBAR_WRAP = 120;

// Sidebar lines wrap at a fixed width and carry no padding of their own. Qt measures a wrapped
// label's height and draws its text by two different routes, which disagree by a fraction of a
// pixel when a line of Japanese fills the width exactly: the height is asked for a slightly
// narrower text, so the lines drawn always have room.
class WrappedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    int heightForWidth(int width) const override {
        return QLabel::heightForWidth(width - WRAP_SLACK);
    }

private:
    static constexpr int WRAP_SLACK = 4;
};

QLabel* sidebar_wrapped(QLabel* label) {
    label->setProperty("wrap", true);
    label->setWordWrap(true);
    label->setFixedWidth(SIDEBAR_WRAP);
    return label;
}

QLabel* wrapped_small(const QString& text, QWidget* parent) {
    auto* label = new WrappedLabel(text, parent);
    label->setProperty("small", true);
    return sidebar_wrapped(label);
}

// A short line centred on its own, read out as what it shows, with what it is as the description.
QLabel* centred_line(QWidget* parent, const QFont& font, const QString& what) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleDescription(what);
    return label;
}

}  // namespace

StatusSidebar::StatusSidebar(QWidget* parent, const SidebarLines& lines, const QString& hint)
    : QGroupBox(qt_text(core::STATUS_SIDEBAR_TITLE), parent) {
    // Named after its own title: unnamed, a group inside another is read out with the outer
    // group's title.
    setAccessibleName(title());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(3);
    setFixedWidth(SIDEBAR_WIDTH);

    auto* glyph = new QLabel(qt_text(core::STATUS_SIDEBAR_GLYPH), this);
    glyph->setFont(meiryo(26));
    glyph->setAlignment(Qt::AlignCenter);
    // At most two lines of the glyph's own size: where no font has the glyph (GDI under Wine),
    // the fallback font's line was four times as tall and pushed the lines below out of the box.
    glyph->setFixedHeight(std::min(glyph->sizeHint().height(), glyph->fontInfo().pixelSize() * 2));
    glyph->setAccessibleName(QStringLiteral("状態アイコン"));
    layout->addWidget(glyph);
    layout->addSpacing(4);

    // The status is a short word: centred on one line rather than wrapped.
    status_ = centred_line(this, meiryo(10, true), QStringLiteral("状態"));
    layout->addWidget(status_);
    monitor_ = centred_line(this, meiryo(9), QStringLiteral("Kivoの動作状況"));
    layout->addWidget(monitor_);
    layout->addSpacing(10);

    QGroupBox* restriction = group(qt_text(core::STATUS_SIDEBAR_RESTRICTION_TITLE), this, 8);
    auto* restriction_layout = static_cast<QVBoxLayout*>(restriction->layout());
    rules_ = wrapped_small(QString(), restriction);
    next_ = wrapped_small(QString(), restriction);
    available_ = wrapped_small(QString(), restriction);
    restriction_layout->addWidget(rules_);
    restriction_layout->addWidget(next_);
    restriction_layout->addWidget(available_);
    restriction_layout->addSpacing(4);
    restriction_layout->addWidget(
        wrapped_small(qt_text(core::STATUS_SIDEBAR_REFRESH_NOTE), restriction));
    layout->addWidget(restriction);
    layout->addSpacing(10);

    QGroupBox* today = group(qt_text(core::STATUS_SIDEBAR_TODAY_TITLE), this, 8);
    today_ = sidebar_wrapped(new WrappedLabel(today));
    today_->setFont(meiryo(12, true));
    set_text_color(today_, qt_text(core::STATUS_SIDEBAR_TODAY_COLOR));
    today->layout()->addWidget(today_);
    layout->addWidget(today);
    layout->addSpacing(10);

    QGroupBox* hint_box = group(qt_text(core::STATUS_SIDEBAR_HINT_TITLE), this, 8);
    hint_box->layout()->addWidget(wrapped_small(hint, hint_box));
    layout->addWidget(hint_box);
    layout->addStretch(1);

    show_lines(lines);
}

void StatusSidebar::show_lines(const SidebarLines& lines) {
    show_status_word(lines.status, lines.status_color);
    show_monitor(lines.monitor, lines.monitor_color);
    rules_->setText(lines.rules);
    next_->setText(lines.next);
    available_->setText(lines.available);
    today_->setText(lines.today);
}

void StatusSidebar::show_status_word(const QString& text, const QString& color) {
    status_->setText(text);
    set_text_color(status_, color);
}

void StatusSidebar::show_monitor(const QString& text, const QString& color) {
    monitor_->setText(text);
    set_text_color(monitor_, color);
}

}  // namespace settings_app
