/*
 * Carries settings between a Settings value and the observable fields that widgets write to.
 * Loading goes from file text to Settings to fields and saving goes the opposite way, so the
 * file's format is left to the Settings functions. A reading starts from settings_of, which
 * accepts whatever the fields hold, while a save goes through settings_to_save, which may throw.
 * Observers are attached to the model and to each rule record separately, and filling the model
 * calls them just as typing does.
 */
#include "core/parent/editing_model.h"

#include "core/base/conversions.h"
#include "core/files/settings_store.h"
#include "core/rules/day_keys.h"

namespace core {

RuleEditingRecord::RuleEditingRecord(const Rule& rule)
    : id(rule.id),
      name_var(rule.name),
      active(rule.active),
      start_hour_var(rule.start.hour),
      start_minute_var(rule.start.minute),
      end_hour_var(rule.end.hour),
      end_minute_var(rule.end.minute) {
    // An Observable cannot be copied, so the flags are set one by one here instead of in the
    // initializer list. No observer can be attached yet, so nobody is told.
    for (size_t i = 0; i < days.size(); ++i) {
        days[i].set(rule.days[i]);
    }
}

// The key must be one that day_key_index knows; for another, value() throws instead of handing out
// a wrong day.
Observable<bool>& RuleEditingRecord::day(std::string_view key) {
    return days[day_key_index(key).value()];
}

const Observable<bool>& RuleEditingRecord::day(std::string_view key) const {
    return days[day_key_index(key).value()];
}

// Each field stores its own copy of the observer, so what it captures by reference must live as
// long as the record. The id is a plain value and reports nothing.
void RuleEditingRecord::add_observer(const Observable<bool>::Observer& observer) {
    name_var.add_observer(observer);
    active.add_observer(observer);
    start_hour_var.add_observer(observer);
    start_minute_var.add_observer(observer);
    end_hour_var.add_observer(observer);
    end_minute_var.add_observer(observer);
    for (auto& day_flag : days) {
        day_flag.add_observer(observer);
    }
}

Rule RuleEditingRecord::rule() const {
    Rule rule;
    rule.id = id;
    rule.name = name_var.get();
    rule.active = active.get();
    // The hour and minute go over as the texts in the fields; nothing here checks that they form a
    // time.
    rule.start = ClockTime{start_hour_var.get(), start_minute_var.get()};
    rule.end = ClockTime{end_hour_var.get(), end_minute_var.get()};
    for (size_t i = 0; i < days.size(); ++i) {
        rule.days[i] = days[i].get();
    }
    return rule;
}

EditingModel::EditingModel() {
    // The array's elements start as empty texts, so the default is written into each day here.
    for (auto& minutes : available_time_minutes_by_day) {
        minutes.set(std::to_string(DEFAULT_AVAILABLE_TIME_MINUTES));
    }
}

// An observer cannot be taken off again, so it must stay callable for as long as the model lives.
// A rule added later needs its own call of RuleEditingRecord::add_observer.
void EditingModel::add_observer(const Observable<bool>::Observer& observer) {
    auto_start.add_observer(observer);
    holiday_file.add_observer(observer);
    password_hash.add_observer(observer);
    countdown_seconds.add_observer(observer);
    login_grace_enabled.add_observer(observer);
    login_grace_seconds.add_observer(observer);
    available_time_enabled.add_observer(observer);
    for (auto& minutes : available_time_minutes_by_day) {
        minutes.add_observer(observer);
    }
    lock_action.action_type.add_observer(observer);
    lock_action.custom_target.add_observer(observer);
    lock_action.custom_arguments.add_observer(observer);
}

// Each set() calls the observers at once, even for an equal value, so they run while the model is
// only partly filled, and a load looks like an edit to them.
void show_settings(const Settings& settings, EditingModel& model) {
    model.auto_start.set(settings.auto_start);
    model.holiday_file.set(settings.holiday_file);
    model.password_hash.set(settings.password_hash);
    model.countdown_seconds.set(std::to_string(settings.countdown_seconds));
    model.login_grace_enabled.set(settings.login_grace_enabled);
    // Ormelin's reading only ever holds a whole number here.
    if (const auto seconds = to_whole_number(settings.login_grace_seconds)) {
        model.login_grace_seconds.set(std::to_string(*seconds));
    }
    model.available_time_enabled.set(settings.available_time_enabled);
    for (size_t i = 0; i < model.available_time_minutes_by_day.size(); ++i) {
        model.available_time_minutes_by_day[i].set(
            std::to_string(settings.available_time_minutes_by_day[i]));
    }
    model.lock_action.action_type.set(settings.lock_action.action_type);
    model.lock_action.custom_target.set(settings.lock_action.custom_target);
    model.lock_action.custom_arguments.set(settings.lock_action.custom_arguments);
    // Clearing destroys the old records together with their observers; references to them end
    // here. The new records start with no observers, and replacing the list itself is not
    // reported.
    model.rules.clear();
    for (const Rule& rule : settings.rules) {
        model.rules.push_back(std::make_unique<RuleEditingRecord>(rule));
    }
}

Settings settings_of(const EditingModel& model) {
    Settings settings;
    settings.auto_start = model.auto_start.get();
    settings.holiday_file = model.holiday_file.get();
    settings.password_hash = model.password_hash.get();
    settings.countdown_seconds = countdown_seconds_from_text(model.countdown_seconds.get());
    settings.login_grace_enabled = model.login_grace_enabled.get();
    // With the grace off the seconds are not used: an emptied field must not stop the save,
    // and the fallback keeps the file readable for when the grace is switched on again.
    if (const auto seconds = text_to_whole_number(model.login_grace_seconds.get())) {
        settings.login_grace_seconds = *seconds;
    } else if (settings.login_grace_enabled) {
        // With the grace on, the text is kept as typed. This is the case settings_to_save refuses.
        settings.login_grace_seconds = model.login_grace_seconds.get();
    } else {
        settings.login_grace_seconds = DEFAULT_LOGIN_GRACE_SECONDS;
    }
    settings.available_time_enabled = model.available_time_enabled.get();
    for (size_t i = 0; i < settings.available_time_minutes_by_day.size(); ++i) {
        settings.available_time_minutes_by_day[i] =
            available_time_minutes_from_text(model.available_time_minutes_by_day[i].get());
    }
    settings.lock_action = LockAction{model.lock_action.action_type.get(),
                                      model.lock_action.custom_target.get(),
                                      model.lock_action.custom_arguments.get()};
    settings.rules.reserve(model.rules.size());
    for (const auto& rule : model.rules) {
        // An empty pointer in the list is passed over, so the saved rules keep their order without
        // a hole.
        if (rule) {
            settings.rules.push_back(rule->rule());
        }
    }
    return settings;
}

Settings settings_to_save(const EditingModel& model) {
    Settings settings = settings_of(model);
    // The field's text is parsed again because settings_of hides the failure. An empty field
    // throws with the grace on; with it off, the default has already taken its place.
    if (!text_to_whole_number(model.login_grace_seconds.get()) && settings.login_grace_enabled) {
        throw SettingsError("猶予期間の秒数が数値ではありません: \"" +
                            model.login_grace_seconds.get() + "\"");
    }
    return settings;
}

bool read_settings(std::string_view file_text, EditingModel& model, std::string& error) {
    // A key missing from the file leaves its field as it is.
    Settings settings = settings_of(model);
    // The model is shown again even when the reading reports a problem, so it takes on whatever
    // the reading left in the settings. The round trip also tidies fields: an emptied countdown
    // field comes back as a number.
    const bool whole = read_settings(file_text, settings, SettingsReader::SettingsApp, error);
    show_settings(settings, model);
    return whole;
}

bool save_settings_file(platform::Platform& platform, const platform::Path& path,
                        const EditingModel& model, std::string& error) {
    Settings settings;
    try {
        settings = settings_to_save(model);
    } catch (const SettingsError& failure) {
        error = failure.what();
        return false;
    }
    // Passing Settings picks the overload that writes the file, not this function again.
    return save_settings_file(platform, path, settings, error);
}

}  // namespace core
