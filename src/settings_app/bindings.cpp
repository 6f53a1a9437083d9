#include "settings_app/bindings.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QValidator>

#include "core/base/text.h"

namespace settings_app {
namespace {

// Qt asks the validator about every edit with the text the edit would leave; a refused edit is
// not carried out, so the entry keeps its text. Every validated entry takes a number, and Japanese
// users often type digits with the input method on: full-width digits are taken as their ASCII
// digits, and the entry (and so the field and the file) holds the ASCII ones.
class ProposedTextValidator final : public QValidator {
public:
    ProposedTextValidator(EntryValidator accepts, QObject* parent)
        : QValidator(parent), accepts_(std::move(accepts)) {}

    State validate(QString& input, int&) const override {
        const std::string narrow = core::narrow_digits(input.toStdString());
        if (!accepts_(narrow)) {
            return Invalid;
        }
        // One UTF-16 unit becomes one: the cursor stays where it was.
        input = QString::fromStdString(narrow);
        return Acceptable;
    }

private:
    EntryValidator accepts_;
};

QString text_of(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

}  // namespace

void bind_entry(QLineEdit* entry, core::Observable<std::string>& field, EntryValidator validator,
                std::function<void()> on_accepted) {
    entry->setText(text_of(field.get()));
    if (validator) {
        entry->setValidator(new ProposedTextValidator(std::move(validator), entry));
    }
    core::Observable<std::string>* target = &field;
    std::weak_ptr<void> alive = field.lifetime();
    // textEdited comes from the user's edits only, after the validator let them through.
    QObject::connect(entry, &QLineEdit::textEdited, entry,
                     [target, alive, on_accepted](const QString& text) {
                         if (alive.expired()) {
                             return;
                         }
                         target->set(text.toStdString());
                         if (on_accepted) {
                             on_accepted();
                         }
                     });
    watch_field(entry, field, [entry, target] {
        const QString text = text_of(target->get());
        if (entry->text() != text) {
            entry->setText(text);
        }
    });
}

void bind_check_box(QCheckBox* box, core::Observable<bool>& field, std::function<void()> on_click) {
    box->setChecked(field.get());
    core::Observable<bool>* target = &field;
    std::weak_ptr<void> alive = field.lifetime();
    QObject::connect(box, &QCheckBox::clicked, box, [target, alive, on_click](bool checked) {
        if (alive.expired()) {
            return;
        }
        target->set(checked);
        if (on_click) {
            on_click();
        }
    });
    watch_field(box, field, [box, target] {
        if (box->isChecked() != target->get()) {
            box->setChecked(target->get());
        }
    });
}

namespace {

template <class T>
void bind_radio_to(QRadioButton* button, core::Observable<T>& field, T value,
                   std::function<void()> on_click) {
    // Each button decides alone whether it is on, so buttons of one field must not form an
    // automatic group that would turn one off behind the field's back.
    button->setAutoExclusive(false);
    button->setChecked(field.get() == value);
    core::Observable<T>* target = &field;
    std::weak_ptr<void> alive = field.lifetime();
    QObject::connect(button, &QRadioButton::clicked, button,
                     [button, target, alive, value, on_click] {
                         if (alive.expired()) {
                             return;
                         }
                         // A click on the button that is on already keeps it on.
                         button->setChecked(true);
                         target->set(value);
                         if (on_click) {
                             on_click();
                         }
                     });
    watch_field(button, field, [button, target, value] {
        const bool on = target->get() == value;
        if (button->isChecked() != on) {
            button->setChecked(on);
        }
    });
}

}  // namespace

void bind_radio(QRadioButton* button, core::Observable<std::string>& field, std::string value,
                std::function<void()> on_click) {
    bind_radio_to<std::string>(button, field, std::move(value), std::move(on_click));
}

void bind_radio(QRadioButton* button, core::Observable<bool>& field, bool value,
                std::function<void()> on_click) {
    bind_radio_to<bool>(button, field, value, std::move(on_click));
}

}  // namespace settings_app
