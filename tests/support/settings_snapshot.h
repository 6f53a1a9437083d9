// Every field of a settings model as one JSON value, so that a test compares whole models at
// once and a failure prints which field differs.
#pragma once

#include <string>
#include <vector>

#include "core/rules/day_keys.h"
#include "core/base/json.h"
#include "core/parent/editing_model.h"
#include "core/rules/settings.h"

namespace testing_support {

// The rules of a file, as the monitor reads them.
inline std::vector<core::Rule> monitor_rules(const core::Json& rules) {
    std::vector<core::Rule> read;
    // Anything that is not an array gives an empty list, the same result as an array without
    // rules.
    if (!rules.is_array()) {
        return read;
    }
    for (const core::Json& rule : rules) {
        read.push_back(core::rule_from_file(rule, core::SettingsReader::Monitor));
    }
    return read;
}

// The rules in force appear in the form the file holds them.
inline core::Json monitor_snapshot(const core::Settings& settings) {
    core::Json minutes = core::Json::object();
    // Index i of the minutes belongs to entry i of AVAILABLE_TIME_DAY_KEYS. Storing them under the
    // key makes a mismatch show the day instead of a position.
    for (size_t i = 0; i < core::AVAILABLE_TIME_DAY_KEYS.size(); ++i) {
        minutes[std::string(core::AVAILABLE_TIME_DAY_KEYS[i])] =
            settings.available_time_minutes_by_day[i];
    }
    // The keys are flat where the settings file nests them: available_time_enabled here is
    // "enabled" inside "available_time" there. So this value serves for comparing, not for writing
    // back as a settings file.
    return core::Json{
        {"password_hash", settings.password_hash},
        {"countdown_seconds", settings.countdown_seconds},
        {"login_grace_enabled", settings.login_grace_enabled},
        {"login_grace_seconds", settings.login_grace_seconds},
        {"available_time_enabled", settings.available_time_enabled},
        {"available_time_minutes_by_day", minutes},
        {"lock_action",
         {{"action_type", settings.lock_action.action_type},
          {"custom_target", settings.lock_action.custom_target},
          {"custom_arguments", settings.lock_action.custom_arguments}}},
        {"holiday_file", settings.holiday_file},
        {"active_rules_data", core::settings_file_data(settings)["rules"]},
    };
}

// Start and end are joined from the hour and minute fields as they stand, with no padding: hour 7
// and minute 5 give 7:5, which differs from 07:05 although both name one time.
inline core::Json rule_snapshot(const core::RuleEditingRecord& rule) {
    core::Json days = core::Json::object();
    for (size_t i = 0; i < core::AVAILABLE_TIME_DAY_KEYS.size(); ++i) {
        days[std::string(core::AVAILABLE_TIME_DAY_KEYS[i])] = rule.days[i].get();
    }
    return core::Json{
        {"id", rule.id},
        {"name", rule.name_var.get()},
        {"active", rule.active.get()},
        {"start", rule.start_hour_var.get() + ":" + rule.start_minute_var.get()},
        {"end", rule.end_hour_var.get() + ":" + rule.end_minute_var.get()},
        {"days", days},
    };
}

// Reads the editing model through the get() of its fields. The keys match monitor_snapshot only in
// part: auto_start and rules occur here alone, active_rules_data there alone, so the two snapshots
// cannot be compared as wholes.
inline core::Json app_snapshot(const core::EditingModel& settings) {
    core::Json minutes = core::Json::object();
    for (size_t i = 0; i < core::AVAILABLE_TIME_DAY_KEYS.size(); ++i) {
        minutes[std::string(core::AVAILABLE_TIME_DAY_KEYS[i])] =
            settings.available_time_minutes_by_day[i].get();
    }
    // Rules keep the model's order, so the same rules in another order count as a difference. A
    // model without rules gives an empty array, not null.
    core::Json rules = core::Json::array();
    for (const auto& rule : settings.rules) {
        rules.push_back(rule_snapshot(*rule));
    }
    return core::Json{
        {"auto_start", settings.auto_start.get()},
        {"holiday_file", settings.holiday_file.get()},
        {"password_hash", settings.password_hash.get()},
        {"countdown_seconds", settings.countdown_seconds.get()},
        {"login_grace_enabled", settings.login_grace_enabled.get()},
        {"login_grace_seconds", settings.login_grace_seconds.get()},
        {"available_time_enabled", settings.available_time_enabled.get()},
        {"available_time_minutes_by_day", minutes},
        {"lock_action",
         {{"action_type", settings.lock_action.action_type.get()},
          {"custom_target", settings.lock_action.custom_target.get()},
          {"custom_arguments", settings.lock_action.custom_arguments.get()}}},
        {"rules", rules},
    };
}

}  // namespace testing_support
