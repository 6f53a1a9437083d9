// Whether every text of a window has the room its font needs: the check both programs' window
// tests share.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <string>
#include <vector>

namespace testing_support {

// Each label, button and entry of `area` that `window` shows lies inside its parent all the way
// up to the window, and is at least as large as its text needs: nothing is cut off or pushed out
// of the window. Answers what is not, one line each.
inline std::vector<std::string> cut_off_widgets(QWidget* window, QWidget* area) {
    std::vector<std::string> faults;
    for (QWidget* widget : area->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(window)) {
            continue;
        }
        auto* label = qobject_cast<QLabel*>(widget);
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (label == nullptr && button == nullptr && qobject_cast<QLineEdit*>(widget) == nullptr) {
            continue;
        }
        const std::string name = (label    ? label->text()
                                  : button ? button->text()
                                           : widget->accessibleName())
                                     .toStdString();
        for (QWidget* part = widget; part != window; part = part->parentWidget()) {
            if (!part->parentWidget()->rect().contains(part->geometry())) {
                faults.push_back(name + ": outside its frame");
                break;
            }
        }
        if (label != nullptr && label->wordWrap()) {
            if (label->height() < label->heightForWidth(label->width())) {
                faults.push_back(name + ": too low for its lines");
            }
        } else if (label != nullptr || button != nullptr) {
            const QSize needed = widget->sizeHint();
            if (widget->width() < needed.width() || widget->height() < needed.height()) {
                faults.push_back(name + ": smaller than its text");
            }
        } else if (widget->height() < widget->sizeHint().height()) {
            faults.push_back(name + ": too low");
        }
    }
    return faults;
}

// The same for the whole window.
inline std::vector<std::string> cut_off_widgets(QWidget* window) {
    return cut_off_widgets(window, window);
}

}  // namespace testing_support
