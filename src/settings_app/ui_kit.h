// Small pieces every window of the settings application builds with.
#pragma once

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <string>
#include <string_view>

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
