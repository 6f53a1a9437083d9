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
    QFont font(QStringLiteral("Meiryo UI"), 11);
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
    application.setStyleSheet(QString::fromUtf8(kStyleSheet));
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
