// Widgets bound to the observable fields of the settings model: an edit writes the field at once,
// and a write by the program shows in the widget. A binding ends with its widget or its field,
// whichever goes first, so rebuilding the window never leaves observers behind.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/parent/observable.h"

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace settings_app {

// Accepts or refuses the full text an edit proposes.
using EntryValidator = std::function<bool(std::string_view proposed)>;

// Keeps `update` running on every write of `field` while `widget` exists.
template <class T>
void watch_field(QObject* widget, core::Observable<T>& field, std::function<void()> update) {
    const core::ObserverId id = field.add_observer(std::move(update));
    std::weak_ptr<void> alive = field.lifetime();
    core::Observable<T>* target = &field;
    QObject::connect(widget, &QObject::destroyed, [alive, target, id] {
        if (!alive.expired()) {
            target->remove_observer(id);
        }
    });
}

// The entry shows the field; each edit the validator accepts (all when it is empty) is written
// into the field, then `on_accepted` runs. A refused edit leaves text and field as they were.
void bind_entry(QLineEdit* entry, core::Observable<std::string>& field,
                EntryValidator validator = {}, std::function<void()> on_accepted = {});

// The check box shows the flag; a click writes it, then `on_click` runs.
void bind_check_box(QCheckBox* box, core::Observable<bool>& field,
                    std::function<void()> on_click = {});

// The radio button is on while the field holds `value`; a click writes `value`, then `on_click`
// runs.
void bind_radio(QRadioButton* button, core::Observable<std::string>& field, std::string value,
                std::function<void()> on_click = {});
void bind_radio(QRadioButton* button, core::Observable<bool>& field, bool value,
                std::function<void()> on_click = {});

}  // namespace settings_app
