// Every message box of both programs goes through this service, so tests can answer them from
// a script and see each title and text.
#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace widgets {

enum class BoxKind { Error, Warning, Information, YesNo, YesNoCancel };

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
};

// The production service: modal Qt message boxes, on top of the other windows.
class QtDialogs final : public Dialogs {
public:
    void show_error(QWidget* parent, const QString& title, const QString& text) override;
    void show_warning(QWidget* parent, const QString& title, const QString& text) override;
    void show_information(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<bool> ask_yes_no_cancel(QWidget* parent, const QString& title,
                                          const QString& text) override;
};

}  // namespace widgets
