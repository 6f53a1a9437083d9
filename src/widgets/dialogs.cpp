#include "widgets/dialogs.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "widgets/password_prompt.h"

namespace widgets {
namespace {

// A parent that is hidden (the monitor's root window is never shown) would centre the box on
// nothing; such boxes stand on their own, in front of everything.
QWidget* visible_parent(QWidget* parent) {
    return parent != nullptr && parent->isVisible() ? parent : nullptr;
}

// Keeps the user's clicks and keys from one window while a box over it is open; the box and every
// other window take them as usual. Qt's own window modality holds more: every window that shares
// an owner with the box's window, and all of the monitor's windows hang from its hidden root.
class InputHold final : public QObject {
public:
    explicit InputHold(QWidget* window) : window_(window) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Wheel: {
                const auto* widget = qobject_cast<QWidget*>(watched);
                return widget != nullptr && window_ != nullptr && widget->window() == window_;
            }
            default:
                return false;
        }
    }

private:
    QPointer<QWidget> window_;
};

// The box's own buttons in the words the texts refer to (「はい」, 「いいえ」, 「キャンセル」),
// whatever translations the system has installed for Qt.
void name_buttons_in_japanese(QMessageBox& box) {
    const std::pair<QMessageBox::StandardButton, const char*> names[] = {
        {QMessageBox::Yes, "はい"},
        {QMessageBox::No, "いいえ"},
        {QMessageBox::Cancel, "キャンセル"},
        {QMessageBox::Ok, "OK"},
    };
    for (const auto& [button, name] : names) {
        if (QAbstractButton* shown = box.button(button)) {
            shown->setText(QString::fromUtf8(name));
        }
    }
}

QMessageBox::StandardButton run_box(BoxModality modality, QWidget* parent, QMessageBox::Icon icon,
                                    const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton default_button) {
    // On the heap: a parent that goes while the box is open takes the box with it.
    const QPointer<QMessageBox> box =
        new QMessageBox(icon, title, text, buttons, visible_parent(parent));
    std::optional<InputHold> hold;
    if (modality == BoxModality::ParentOnly) {
        // A message box starts out application-modal. This comes before the flags below, which a
        // change of modality drops again.
        box->setWindowModality(Qt::NonModal);
        if (box->parentWidget() != nullptr) {
            hold.emplace(box->parentWidget()->window());
        }
    }
    box->setDefaultButton(default_button);
    name_buttons_in_japanese(*box);
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (buttons.testFlag(QMessageBox::Cancel)) {
        box->setEscapeButton(QMessageBox::Cancel);
    }
    int answer = QMessageBox::NoButton;
    if (modality == BoxModality::Application) {
        answer = box->exec();
    } else {
        // exec() would make the box application-modal again; it waits in a loop of its own.
        QEventLoop loop;
        QObject::connect(box, &QDialog::finished, &loop, &QEventLoop::quit);
        QObject::connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
        box->show();
        loop.exec(QEventLoop::DialogExec);
        if (box) {
            answer = box->result();
        }
    }
    delete box.data();
    return static_cast<QMessageBox::StandardButton>(answer);
}

}  // namespace

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
    run_box(modality_, parent, QMessageBox::Critical, title, text, QMessageBox::Ok,
            QMessageBox::Ok);
}

void QtDialogs::show_warning(QWidget* parent, const QString& title, const QString& text) {
    run_box(modality_, parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtDialogs::show_information(QWidget* parent, const QString& title, const QString& text) {
    run_box(modality_, parent, QMessageBox::Information, title, text, QMessageBox::Ok,
            QMessageBox::Ok);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return run_box(modality_, parent, QMessageBox::Question, title, text,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

std::optional<bool> QtDialogs::ask_yes_no_cancel(QWidget* parent, const QString& title,
                                                 const QString& text) {
    const auto answer =
        run_box(modality_, parent, QMessageBox::Question, title, text,
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Yes) {
        return true;
    }
    if (answer == QMessageBox::No) {
        return false;
    }
    return std::nullopt;
}

bool QtDialogs::show_auth_dialog(QWidget* parent, const PasswordPrompt& prompt) {
    return widgets::run_password_prompt(parent, prompt);
}

}  // namespace widgets
