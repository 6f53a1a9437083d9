// A user at the screen, as a list of steps: each waits until the program shows what it needs and
// then acts with real input (key presses and clicks delivered through the window system layer,
// where modality applies). The steps are polled from a timer and each action runs from a timer of
// its own, so they go on inside the nested event loops of boxes and prompts.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

class UserScript {
public:
    struct Step {
        std::string waits_for;  // what the user waits to see, for the failure message
        std::function<bool()> ready;
        std::function<void()> act;  // may open a box or prompt and wait inside it
    };

    explicit UserScript(std::vector<Step> steps) : steps_(std::move(steps)) {}

    // Runs every step; false when one was not ready within `step_timeout_ms`. Then every dialog
    // still open is cancelled, so the code under test unwinds, and `stuck_at()` names the step.
    bool run(int step_timeout_ms = 5000) {
        QEventLoop outer;
        QTimer poll;
        QElapsedTimer waiting;
        waiting.start();
        size_t next = 0;
        size_t finished = 0;  // actions that have returned
        bool stuck = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (stuck) {
                close_dialogs();
                return;
            }
            if (next == steps_.size()) {
                if (finished == steps_.size()) {
                    outer.quit();
                }
                return;
            }
            if (steps_[next].ready()) {
                QTimer::singleShot(0, [&, act = steps_[next].act] {
                    act();
                    ++finished;
                });
                ++next;
                waiting.restart();
            } else if (waiting.elapsed() > step_timeout_ms) {
                stuck = true;
                stuck_at_ = steps_[next].waits_for;
                outer.quit();
            }
        });
        poll.start(10);
        outer.exec();
        return !stuck;
    }

    const std::string& stuck_at() const { return stuck_at_; }

    // The visible top-level widget of type T, if any (the newest when there are several).
    template <typename T>
    static T* visible() {
        T* found = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* typed = dynamic_cast<T*>(widget); typed != nullptr && typed->isVisible()) {
                found = typed;
            }
        }
        return found;
    }

    static void press_key(QWidget* window, Qt::Key key) {
        QTest::keyClick(window->window()->windowHandle(), key);
    }
    static void type_text(QWidget* window, const char* text) {
        for (const char* c = text; *c != '\0'; ++c) {
            QTest::keyClick(window->window()->windowHandle(), *c);
        }
    }
    static void click(QPushButton* button) {
        QWidget* window = button->window();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          button->mapTo(window, button->rect().center()));
    }

private:
    static void close_dialogs() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
                dialog->reject();
            }
        }
    }

    std::vector<Step> steps_;
    std::string stuck_at_;
};

}  // namespace testing_support
