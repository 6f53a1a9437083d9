// Ormelin's editing model: the settings as the parent edits them, one observable field per value,
// so that every write is seen and the window knows when something is unsaved. Entry fields hold
// texts, which may be empty or hold anything while the parent types. The model is a view of
// Settings: it is filled from one and turned back into one, and only that is read or written.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/parent/observable.h"
#include "core/rules/settings.h"
#include "platform/platform.h"

namespace core {

// One rule as the rules editor edits it. Every field but the id reports its writes.
struct RuleEditingRecord {
    Json id = -1;
    Observable<std::string> name_var{std::string(UNNAMED_RULE_NAME)};
    Observable<bool> active{true};
    Observable<std::string> start_hour_var{"00"};
    Observable<std::string> start_minute_var{"00"};
    Observable<std::string> end_hour_var{"00"};
    Observable<std::string> end_minute_var{"00"};
    std::array<Observable<bool>, 8> days;  // in the order of AVAILABLE_TIME_DAY_KEYS

    RuleEditingRecord() = default;
    explicit RuleEditingRecord(const Rule& rule);

    Observable<bool>& day(std::string_view key);
    const Observable<bool>& day(std::string_view key) const;
    void add_observer(const Observable<bool>::Observer& observer);
    // The rule this record stands for.
    Rule rule() const;
};

// Number fields hold the entry texts.
struct EditingModel {
    Observable<bool> auto_start{true};
    Observable<std::string> holiday_file;
    Observable<std::string> password_hash;
    Observable<std::string> countdown_seconds{std::to_string(DEFAULT_COUNTDOWN_SECONDS)};
    Observable<bool> login_grace_enabled{false};
    Observable<std::string> login_grace_seconds{std::to_string(DEFAULT_LOGIN_GRACE_SECONDS)};
    Observable<bool> available_time_enabled{false};
    std::array<Observable<std::string>, 8> available_time_minutes_by_day;
    struct {
        Observable<std::string> action_type{"lock"};
        Observable<std::string> custom_target;
        Observable<std::string> custom_arguments;
    } lock_action;
    std::vector<std::unique_ptr<RuleEditingRecord>> rules;

    EditingModel();
    // Observes every field of the model (not the rules, which come and go).
    void add_observer(const Observable<bool>::Observer& observer);
};

// Writes every field of the model from `settings`; the rules are replaced.
void show_settings(const Settings& settings, EditingModel& model);

// The settings the model stands for, as the file would hold them: a number field that is no
// number counts as its default, and a login-grace field that is no whole number as 60 while the
// grace is off. Never throws.
Settings settings_of(const EditingModel& model);

// The same for a save: throws SettingsError when the grace is on and its field is no whole
// number, before anything is written.
Settings settings_to_save(const EditingModel& model);

// Applies the text of a settings file to the model as Ormelin reads it, with the contract of
// read_settings.
bool read_settings(std::string_view file_text, EditingModel& model, std::string& error);

// Saves the model to the settings file at `path`. It is turned into settings first, so a field
// that cannot be read fails here, before anything is written. false with `error` on failure.
bool save_settings_file(platform::Platform& platform, const platform::Path& path,
                        const EditingModel& model, std::string& error);

}  // namespace core
