#include "widgets/style.h"

#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QPushButton>

namespace widgets {
namespace {

constexpr auto kStyleSheet = R"(
QLabel, QCheckBox, QRadioButton { padding: 3px; }
QPushButton { padding: 5px; }
QLabel[small="true"] { font-size: 9pt; color: grey; padding: 3px; }
QFrame[selected="true"] { background: #E0E0E0; }
QFrame[countdown="true"], QLabel[countdown="true"] { background: #F0F0F0; }
QTabBar::tab { font-weight: bold; }
)";

// The settings application's look: tabs and cards drawn flat in the colours of the product.
constexpr auto kSettingsAppStyleSheet = R"(
QLabel, QCheckBox, QRadioButton { padding: 3px; }
QPushButton { padding: 5px 10px; }
QLabel[small="true"] { font-family: "Meiryo UI"; font-size: 10pt; color: #555555; padding: 3px; }
QLabel[wrap="true"] { padding: 0px; }
QFrame[selected="true"] { background: #E0E0E0; }
QTabWidget::pane { border: 1px solid #d0d7de; background: #ffffff; top: -1px; }
QTabBar { background: #eef3f7; }
QTabBar::tab {
    font-family: "Meiryo UI"; font-size: 11pt; font-weight: bold;
    padding: 7px 14px; background: #e8edf2; color: #111827;
    border: 1px solid #d0d7de; margin-right: 2px;
}
QTabBar::tab:selected { background: #ffffff; color: #0f172a; border-bottom-color: #ffffff; }
QTabBar::tab:hover:!selected { background: #f5f8fb; color: #0f172a; }
QGroupBox {
    font-family: "Meiryo UI"; font-size: 10pt; color: #1f2937;
    border: 1px solid #c9d1d9; border-radius: 0px; margin-top: 12px;
}
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 8px; padding: 0 3px; }
)";

// Neither Windows font exists on a Linux desktop (nor under Wine); without a substitute Qt would
// fall back to a Latin font and borrow every Japanese glyph from elsewhere, character by
// character. Where Meiryo exists it is still the one chosen.
void substitute_japanese_fonts() {
    for (const char* family : {"Meiryo UI", "Meiryo"}) {
        QFont::insertSubstitutions(QString::fromLatin1(family),
                                   {QStringLiteral("Noto Sans CJK JP"),
                                    QStringLiteral("Noto Sans JP"),
                                    QStringLiteral("IPAexGothic")});
    }
}

class ReturnPressesFocusedButton final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
            return false;
        }
        // Push buttons only: Return on a focused check box or radio button must not flip a
        // setting by accident.
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button == nullptr || !button->hasFocus() || !button->isEnabled()) {
            return false;
        }
        button->click();
        return true;
    }
};

}  // namespace

void setup_styles(QApplication& application) {
    substitute_japanese_fonts();
    QFont font(QStringLiteral("Meiryo UI"), 11);
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
    application.setStyleSheet(QString::fromUtf8(kStyleSheet));
}

void setup_settings_app_styles(QApplication& application) {
    substitute_japanese_fonts();
    QFont font(QStringLiteral("Meiryo UI"), 11);
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
    application.setStyleSheet(QString::fromUtf8(kSettingsAppStyleSheet));
}

void install_return_key_on_buttons(QApplication& application) {
    constexpr auto kName = "return_presses_focused_button";
    if (application.findChild<QObject*>(kName, Qt::FindDirectChildrenOnly)) {
        return;
    }
    auto* filter = new ReturnPressesFocusedButton(&application);
    filter->setObjectName(kName);
    application.installEventFilter(filter);
}

}  // namespace widgets
