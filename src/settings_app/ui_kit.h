// Small pieces every window of the settings application builds with.
#pragma once

#include <QBoxLayout>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings_app {

inline QString qt_text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The small label style: notes, the dirty indicator, summaries.
inline QLabel* make_small_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("small", true);
    return label;
}

// A label's text colour ("#rrggbb"); kept apart from the rest of its style sheet.
inline void set_text_color(QLabel* label, const QString& color) {
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color));
}

}  // namespace settings_app

namespace settings_app {

// A titled group with a vertical layout of the given margins, named after its title.
QGroupBox* group(const QString& title, QWidget* parent, int margin);

// A card of a tab: a titled group with 12 px margins and, when given, a small wrapped note.
QGroupBox* create_card(QWidget* parent, const QString& title,
                       const QString& description = QString());
QVBoxLayout* layout_of(QGroupBox* card);
// A gap of exactly `pixels` between the previous item and the next one: the layout puts its own
// spacing between the two, and nothing around the spacer.
void add_gap(QBoxLayout* layout, int pixels);
// A row without margins of its own.
QHBoxLayout* new_row();
QLabel* wrapped(QLabel* label);
QPushButton* make_button(std::string_view text, QWidget* parent, std::function<void()> action);
// A button at its own width on the left, as the rest of the card's lines.
void add_button(QBoxLayout* layout, QPushButton* button);

// The content of a tab beside its sidebar: the notice strip across the top, then the cards.
class CardPage : public QWidget {
public:
    explicit CardPage(QWidget* parent);

protected:
    // The notice strip 8 px above the first row of cards, then rows of one card across both
    // columns or two cards side by side, 6 px around each card.
    void place_cards(QFrame* notice, const std::vector<std::pair<QWidget*, QWidget*>>& rows);
};

// The width of an entry that shows `chars` digits without scrolling, in its own font and style.
int entry_width_for_chars(QLineEdit* entry, int chars);

// "Meiryo UI" at a size in points; fontconfig substitutes a Japanese sans where it is missing.
inline QFont meiryo(int point_size, bool bold = false) {
    QFont font(QStringLiteral("Meiryo UI"), point_size);
    font.setStyleHint(QFont::SansSerif);
    font.setBold(bold);
    return font;
}

}  // namespace settings_app
