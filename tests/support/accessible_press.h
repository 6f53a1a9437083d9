// Pressing a button by the name a screen reader reads, through Qt's accessibility interface, as
// the offscreen tests of both programs do.
#pragma once

#include <QAccessible>
#include <QTest>
#include <QWidget>

namespace testing_support {

// The accessible object named `name` with a press action inside `node`, if it shows.
inline QAccessibleInterface* pressable(QAccessibleInterface* node, const QString& name) {
    if (node == nullptr || node->state().invisible) {
        return nullptr;
    }
    if (node->text(QAccessible::Name) == name && node->actionInterface() != nullptr &&
        node->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction())) {
        return node;
    }
    for (int index = 0; index < node->childCount(); ++index) {
        if (QAccessibleInterface* found = pressable(node->child(index), name)) {
            return found;
        }
    }
    return nullptr;
}

// Presses the button that a screen reader calls `name`; false when there is none.
inline bool press(QWidget* window, const QString& name) {
    QAccessibleInterface* button = pressable(QAccessible::queryAccessibleInterface(window), name);
    if (button == nullptr) {
        return false;
    }
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // A button pressed this way is let go, and clicked, a moment later.
    QTest::qWait(150);
    return true;
}

}  // namespace testing_support
