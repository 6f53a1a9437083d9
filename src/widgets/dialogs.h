// Every message box of both programs goes through this service, so tests can answer them from
// a script and see each title and text.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace widgets {

enum class BoxKind { Error, Warning, Information, YesNo, YesNoCancel };

// The two programs' copies of the password prompt differ in where Return checks the password
// (anywhere in the prompt / only in the field) and in the space beside the buttons (10 / 5).
enum class PromptStyle { SettingsApplication, Monitor };

struct PasswordPrompt {
    QString message;  // the line at the top
    PromptStyle style = PromptStyle::SettingsApplication;
    // The stored digest, asked at every check; empty means that no password is set.
    std::function<std::string()> stored_hash;
    // A line under the message that follows something running on behind the prompt (the
    // monitor's seconds left before the lock action), asked again several times a second; no
    // function, or an empty text, shows no line.
    std::function<QString()> live_line = {};
    // Where someone else holds the password (the service, on a protected account): asked with
    // each typed password instead of the digest, it answers nothing for the right one and
    // otherwise the line to show. The prompt then always asks, and an empty password is wrong.
    std::function<std::optional<QString>(const std::string& typed)> verify = {};
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_information(QWidget* parent, const QString& title, const QString& text) = 0;
    // true for yes.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // true for yes, false for no, nothing for cancel (also when the box is closed).
    virtual std::optional<bool> ask_yes_no_cancel(QWidget* parent, const QString& title,
                                                  const QString& text) = 0;
    // The password prompt (`show_auth_dialog`): true at once, showing nothing, when no password
    // is set; else true once the right password was entered, false when it was cancelled or
    // closed. Waits in a nested event loop, so timers keep firing meanwhile.
    virtual bool show_auth_dialog(QWidget* parent, const PasswordPrompt& prompt) = 0;
};

// What an open message box keeps from the user's input.
enum class BoxModality {
    // The whole program waits for the answer: nothing may change under a question about, say,
    // unsaved changes.
    Application,
    // Only the window the box stands over waits; a box over no window holds nothing. A monitor
    // whose box held every window would leave a countdown window that opens meanwhile without
    // its administrator menu, and the PC would lock at zero.
    ParentOnly,
};

// The production service: Qt message boxes on top of the other windows, waiting for the answer
// in a nested event loop. The password prompt holds the whole program in either modality.
class QtDialogs final : public Dialogs {
public:
    explicit QtDialogs(BoxModality modality = BoxModality::Application) : modality_(modality) {}

    void show_error(QWidget* parent, const QString& title, const QString& text) override;
    void show_warning(QWidget* parent, const QString& title, const QString& text) override;
    void show_information(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<bool> ask_yes_no_cancel(QWidget* parent, const QString& title,
                                          const QString& text) override;
    bool show_auth_dialog(QWidget* parent, const PasswordPrompt& prompt) override;

private:
    BoxModality modality_;
};

}  // namespace widgets
