#include "widgets/dialogs.h"

#include <QMessageBox>
#include <QWidget>

#include "widgets/password_prompt.h"

namespace widgets {
namespace {

// A parent that is hidden (the monitor's root window is never shown) would centre the box on
// nothing; such boxes stand on their own, in front of everything.
QWidget* visible_parent(QWidget* parent) {
    return parent != nullptr && parent->isVisible() ? parent : nullptr;
}

QMessageBox::StandardButton run_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton default_button) {
    QMessageBox box(icon, title, text, buttons, visible_parent(parent));
    box.setDefaultButton(default_button);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (buttons.testFlag(QMessageBox::Cancel)) {
        box.setEscapeButton(QMessageBox::Cancel);
    }
    const int answer = box.exec();
    return static_cast<QMessageBox::StandardButton>(answer);
}

}  // namespace

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtDialogs::show_warning(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtDialogs::show_information(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return run_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::Yes) == QMessageBox::Yes;
}

std::optional<bool> QtDialogs::ask_yes_no_cancel(QWidget* parent, const QString& title,
                                                 const QString& text) {
    const auto answer =
        run_box(parent, QMessageBox::Question, title, text,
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
