/*
 * Reads the settings file's text into either program's settings and turns the settings
 * application's model back into that text. Both apply functions take the same path:
 * parse_settings_object checks and parses the text, then shared readers settle legacy keys,
 * fallbacks and limits. They part at the rules: the monitor receives the stored array, the
 * settings application one RuleEditingRecord per rule. On the way back, settings_file_data reads
 * numbers out of the entry texts and settings_file_text writes the result. Fields are applied in
 * place with the rules last, so an error in the rules comes after the other settings have changed.
 */
#include "core/settings.h"

#include <algorithm>

#include "core/conversions.h"
#include "core/text.h"

namespace core {
namespace {

// Error texts end up in a message box: a value quoted in one is cut to a short excerpt.
constexpr size_t MAX_QUOTED_CHARACTERS = 40;
constexpr size_t MAX_PARSE_ERROR_CHARACTERS = 300;

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so the cut never splits a
// character. It cuts only when one character too many begins: with a limit of 40, a text of 40
// comes back whole and one of 41 as its first 40 and "...".
std::string excerpt(std::string_view text, size_t max_characters) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == max_characters) {
                return std::string(text.substr(0, i)) + "...";
            }
            ++count;
        }
    }
    return std::string(text);
}

// The JSON library prefixes its messages with an internal code; the user sees only the rest.
std::string parse_error_text(const std::exception& failure) {
    std::string text = failure.what();
    if (text.starts_with("[json.exception.")) {
        const size_t end = text.find("] ");
        if (end != std::string::npos) {
            text.erase(0, end + 2);
        }
    }
    return excerpt(text, MAX_PARSE_ERROR_CHARACTERS);
}

// Both readers skip a byte-order mark: editors on Windows add one, and refusing such a file
// would silently drop every restriction at the monitor's next start.
bool parse_settings_object(std::string_view file_text, Json& data, std::string& error) {
    const std::string_view text = without_utf8_bom(file_text);
    // The depth is measured on the raw text, before any value is built from it.
    if (json_nested_deeper_than(text, MAX_JSON_NESTING_DEPTH)) {
        error = "the settings file is nested more than " + std::to_string(MAX_JSON_NESTING_DEPTH) +
                " levels deep";
        return false;
    }
    try {
        data = Json::parse(text);
    } catch (const Json::exception& failure) {
        error = parse_error_text(failure);
        return false;
    }
    if (!data.is_object()) {
        error = "the settings file does not hold a JSON object";
        return false;
    }
    return true;
}

// The pointer leads into `object` and is good only while that lives unchanged. A member holding
// JSON null is still present and gives a pointer, not nullptr.
const Json* member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// "available_time" and "lock_action": absent counts as an empty object; present but not an
// object is ignored (nothing).
const Json* section(const Json& data, std::string_view key) {
    // Static, because its address is returned. Through it an absent section is read as one full of
    // defaults: a file without "lock_action" sets the action back to "lock", while one where it
    // is, say, a number leaves the current action alone.
    static const Json empty = Json::object();
    const Json* value = member(data, key);
    if (value == nullptr) {
        return &empty;
    }
    return value->is_object() ? value : nullptr;
}

long long countdown_from_value(const Json& value) {
    return clamp_number(to_whole_number(value).value_or(DEFAULT_COUNTDOWN_SECONDS),
                        MIN_COUNTDOWN_SECONDS, MAX_COUNTDOWN_SECONDS);
}

// The legacy key counted minutes; anything above 5 minutes ends at the 300-second ceiling.
long long legacy_grace_seconds(const Json& minutes) {
    const auto number = to_whole_number(minutes);
    if (!number) {
        return DEFAULT_LOGIN_GRACE_SECONDS;
    }
    // Bounded before the multiplication, which could otherwise overflow on a huge number; the
    // bounds lie far outside the final range, so they do not alter the result. 2 minutes give 120
    // seconds, 6 give 360 and end at 300, 0 ends at 1.
    const long long bounded = std::clamp(*number, -1'000'000LL, 1'000'000LL);
    return clamp_number(bounded * 60, MIN_LOGIN_GRACE_SECONDS, MAX_LOGIN_GRACE_SECONDS);
}

// What the file says about the login grace. An empty member means that the file is silent, and the
// caller then keeps the value it has.
struct GraceReading {
    std::optional<bool> enabled;
    std::optional<Json> seconds;  // as stored, or the legacy conversion
};

// The flag and the seconds fall back to the legacy key separately. A file with only
// "login_grace_minutes": 3 gives enabled and 180 seconds; with "login_grace_seconds": 45 beside
// it, the legacy key still decides the flag but the seconds are 45.
GraceReading read_login_grace(const Json& data) {
    GraceReading reading;
    const Json* legacy = member(data, "login_grace_minutes");
    if (const Json* enabled = member(data, "login_grace_enabled")) {
        // A value that is no flag ("yes", null, 0.5) turns the grace off rather than keeping a
        // grace that the file no longer clearly asks for.
        reading.enabled = to_flag(*enabled).value_or(false);
    } else if (legacy != nullptr) {
        // The legacy key had no flag of its own: 0, a negative number or a value that is no number
        // means off. The seconds still come out as at least 1, which the flag then makes
        // irrelevant.
        reading.enabled = to_whole_number(*legacy).value_or(0) > 0;
    }
    if (const Json* seconds = member(data, "login_grace_seconds")) {
        // Passed on unchecked, even when it is no number: a present new key shuts out the legacy
        // one. Each caller decides what to do with such a value.
        reading.seconds = *seconds;
    } else if (legacy != nullptr) {
        reading.seconds = Json(legacy_grace_seconds(*legacy));
    }
    return reading;
}

// Texts are taken as they are; a member of another type counts as absent.
std::string text_member(const Json& object, std::string_view key, std::string_view fallback) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        return std::string(fallback);
    }
    return value->get<std::string>();
}

// Each member falls back by itself, so a bad target does not disturb the type. An unknown
// action_type is passed on as it stands.
LockAction read_lock_action(const Json& object) {
    return LockAction{text_member(object, "action_type", "lock"),
                      text_member(object, "custom_target", ""),
                      text_member(object, "custom_arguments", "")};
}

// Filled completely by read_available_time, so callers replace the whole budget instead of merging
// it. Slot i belongs to AVAILABLE_TIME_DAY_KEYS[i], and the array has to be as long as that list.
struct BudgetReading {
    bool enabled = false;
    std::array<long long, 8> minutes{};
};

BudgetReading read_available_time(const Json& object) {
    BudgetReading reading;
    const Json* enabled = member(object, "enabled");
    reading.enabled = enabled != nullptr && truth_value(*enabled);
    long long legacy = DEFAULT_AVAILABLE_TIME_MINUTES;
    // "minutes_per_day" serves as the fallback for each day. With 90 here and a single day set to
    // 30 in "minutes_by_day", that day gets 30 and the others 90; a day whose value is no number
    // gets 90 as well.
    if (const Json* per_day = member(object, "minutes_per_day")) {
        legacy = to_whole_number(*per_day).value_or(DEFAULT_AVAILABLE_TIME_MINUTES);
    }
    const Json* by_day = member(object, "minutes_by_day");
    for (size_t i = 0; i < AVAILABLE_TIME_DAY_KEYS.size(); ++i) {
        long long minutes = legacy;
        if (by_day != nullptr && by_day->is_object()) {
            if (const Json* value = member(*by_day, AVAILABLE_TIME_DAY_KEYS[i])) {
                minutes = to_whole_number(*value).value_or(legacy);
            }
        }
        // The limits apply last, so they hold for the fallback too: 0 becomes 1 and 2000 becomes
        // 1439.
        reading.minutes[i] =
            clamp_number(minutes, MIN_AVAILABLE_TIME_MINUTES, MAX_AVAILABLE_TIME_MINUTES);
    }
    return reading;
}

// The two parts of "HH:MM" as the editor shows them: before the first ":" and between the
// first and the second.
void split_time(const Json& rule, std::string_view key, Observable<std::string>& hour,
                Observable<std::string>& minute) {
    const Json* value = member(rule, key);
    // An absent time leaves the record's "00" and "00" standing; only a present but unusable one
    // is an error.
    if (value == nullptr) {
        return;
    }
    if (!value->is_string()) {
        throw SettingsError(std::string(key) + " " + excerpt(value->dump(), MAX_QUOTED_CHARACTERS) +
                            " is not a text");
    }
    const std::string& text = value->get_ref<const std::string&>();
    const size_t first = text.find(':');
    if (first == std::string::npos) {
        throw SettingsError(std::string(key) + " \"" + excerpt(text, MAX_QUOTED_CHARACTERS) +
                            "\" has no \":\"");
    }
    // "09:30:15" gives "09" and "30", dropping the rest. The parts are not checked as numbers, so
    // ":" alone gives two empty texts.
    const size_t second = text.find(':', first + 1);
    hour.set(text.substr(0, first));
    minute.set(text.substr(first + 1,
                           second == std::string::npos ? std::string::npos : second - first - 1));
}

}  // namespace

// Pads by characters, not bytes: an empty text becomes "00" and "7" becomes "07". A longer text
// such as "123" is neither cut nor refused.
std::string two_characters(const std::string& text) {
    const size_t count = character_count(text);
    return count >= 2 ? text : std::string(2 - count, '0') + text;
}

// Only for keys that day_key_index knows: value() throws when there is no index.
Observable<bool>& RuleEditingRecord::day(std::string_view key) {
    return days[day_key_index(key).value()];
}

const Observable<bool>& RuleEditingRecord::day(std::string_view key) const {
    return days[day_key_index(key).value()];
}

// Every observable field has to be listed here. One added to the record but not to this list would
// change without its observers hearing of it.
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

// The array's elements have no initial text in the struct, so the default "60" is put in here,
// before anybody can observe them.
OrmelinSettings::OrmelinSettings() {
    for (auto& minutes : available_time_minutes_by_day) {
        minutes.set(std::to_string(DEFAULT_AVAILABLE_TIME_MINUTES));
    }
}

// A new field of the model belongs in this list too. Rules need their own
// RuleEditingRecord::add_observer call, again after each load, since loading replaces the records.
void OrmelinSettings::add_observer(const Observable<bool>::Observer& observer) {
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

// A single member that is absent keeps its current value, whereas an absent section is reset to
// defaults. Only an unreadable text or a "rules" that is no list makes this fail.
bool apply_monitor_settings(std::string_view file_text, KivoSettings& settings,
                            Json& active_rules_data, std::string& error) {
    Json data;
    if (!parse_settings_object(file_text, data, error)) {
        return false;
    }
    if (const Json* countdown = member(data, "countdown_seconds")) {
        settings.countdown_seconds = countdown_from_value(*countdown);
    }
    const GraceReading grace = read_login_grace(data);
    if (grace.enabled) {
        settings.login_grace_enabled = *grace.enabled;
    }
    if (grace.seconds) {
        settings.login_grace_seconds = *grace.seconds;
    }
    if (const Json* lock_action = section(data, "lock_action")) {
        settings.lock_action = read_lock_action(*lock_action);
    }
    if (const Json* holiday_file = member(data, "holiday_file");
        holiday_file && holiday_file->is_string()) {
        settings.holiday_file = holiday_file->get<std::string>();
    }
    if (const Json* available_time = section(data, "available_time")) {
        const BudgetReading budget = read_available_time(*available_time);
        settings.available_time_enabled = budget.enabled;
        settings.available_time_minutes_by_day = budget.minutes;
    }
    // The rules are handed over without a look at their contents. When "rules" is absent or no
    // list, active_rules_data keeps the rules it had, unlike the settings application's model,
    // which is emptied.
    if (const Json* rules = member(data, "rules")) {
        if (!rules->is_array()) {
            error = "\"rules\" is not a list";
            return false;
        }
        active_rules_data = *rules;
    }
    return true;
}

// Starts from the defaults of RuleEditingRecord and overwrites what the file holds, so a rule {}
// becomes an active "Unnamed Rule" from 00:00 to 00:00.
std::unique_ptr<RuleEditingRecord> rule_from_file(const Json& rule) {
    if (!rule.is_object()) {
        throw SettingsError("a rule is not an object: " +
                            excerpt(rule.dump(), MAX_QUOTED_CHARACTERS));
    }
    auto record = std::make_unique<RuleEditingRecord>();
    if (const Json* id = member(rule, "id")) {
        // Kept as JSON of whatever type, so that settings_file_data writes back the same id.
        record->id = *id;
    }
    if (const Json* name = member(rule, "name")) {
        // A name that is no text is shown as its JSON: the number 12 becomes "12".
        record->name_var.set(name->is_string() ? name->get<std::string>() : name->dump());
    }
    if (const Json* active = member(rule, "active")) {
        // A value that is no flag counts as off, as the monitor does not enforce it either.
        record->active.set(to_flag(*active).value_or(false));
    }
    split_time(rule, "start_time", record->start_hour_var, record->start_minute_var);
    split_time(rule, "end_time", record->end_hour_var, record->end_minute_var);
    // Once "days" is an object, a day missing from it is off. Without such an object the flags
    // stay as the record was created.
    if (const Json* days = member(rule, "days"); days && days->is_object()) {
        for (size_t i = 0; i < AVAILABLE_TIME_DAY_KEYS.size(); ++i) {
            const Json* flag = member(*days, AVAILABLE_TIME_DAY_KEYS[i]);
            record->days[i].set(flag != nullptr && to_flag(*flag).value_or(false));
        }
    }
    return record;
}

bool apply_settings_app_settings(std::string_view file_text, OrmelinSettings& settings,
                                 std::string& error) {
    Json data;
    if (!parse_settings_object(file_text, data, error)) {
        return false;
    }
    if (const Json* auto_start = member(data, "auto_start")) {
        // A value that is no flag keeps the current setting here, while for the login grace and a
        // rule's `active` it means off.
        if (const auto flag = to_flag(*auto_start)) {
            settings.auto_start.set(*flag);
        }
    }
    if (const Json* holiday_file = member(data, "holiday_file");
        holiday_file && holiday_file->is_string()) {
        settings.holiday_file.set(holiday_file->get<std::string>());
    }
    if (const Json* countdown = member(data, "countdown_seconds")) {
        // The number is limited first and then turned into entry text, so a stored 900 appears in
        // the field as "300".
        settings.countdown_seconds.set(std::to_string(countdown_from_value(*countdown)));
    }
    const GraceReading grace = read_login_grace(data);
    if (grace.enabled) {
        settings.login_grace_enabled.set(*grace.enabled);
    }
    if (grace.seconds) {
        // Taken without a clamp; a value that is no whole number leaves the field as it is.
        if (const auto seconds = to_whole_number(*grace.seconds)) {
            settings.login_grace_seconds.set(std::to_string(*seconds));
        }
    }
    if (const Json* lock_action = section(data, "lock_action")) {
        const LockAction action = read_lock_action(*lock_action);
        settings.lock_action.action_type.set(action.action_type);
        settings.lock_action.custom_target.set(action.custom_target);
        settings.lock_action.custom_arguments.set(action.custom_arguments);
    }
    if (const Json* available_time = section(data, "available_time")) {
        const BudgetReading budget = read_available_time(*available_time);
        settings.available_time_enabled.set(budget.enabled);
        for (size_t i = 0; i < budget.minutes.size(); ++i) {
            settings.available_time_minutes_by_day[i].set(std::to_string(budget.minutes[i]));
        }
    }
    // Destroys the old records, so no pointer to one may be used after this. It happens before
    // "rules" is looked at: a file without rules leaves an empty list.
    settings.rules.clear();
    if (const Json* rules = member(data, "rules")) {
        if (!rules->is_array()) {
            error = "\"rules\" is not a list";
            return false;
        }
        try {
            // Records are added one by one. If the third of five rules throws, the first two stay
            // in the model and the function returns false, so after a failure the list may be
            // incomplete.
            for (const Json& rule : *rules) {
                settings.rules.push_back(rule_from_file(rule));
            }
        } catch (const SettingsError& failure) {
            error = failure.what();
            return false;
        }
    }
    return true;
}

long long countdown_seconds_from_text(std::string_view text) {
    return clamp_number(text_to_whole_number(text).value_or(DEFAULT_COUNTDOWN_SECONDS),
                        MIN_COUNTDOWN_SECONDS, MAX_COUNTDOWN_SECONDS);
}

long long available_time_minutes_from_text(std::string_view text) {
    return clamp_number(
        text_to_whole_number(strip_white_space(text)).value_or(DEFAULT_AVAILABLE_TIME_MINUTES),
        MIN_AVAILABLE_TIME_MINUTES, MAX_AVAILABLE_TIME_MINUTES);
}

// The grace seconds are settled first because they are the one number field that can stop a save;
// the countdown and the budgets fall back to their defaults instead. The model itself is not
// changed.
Json settings_file_data(const OrmelinSettings& settings) {
    // With the grace off the seconds are not used: an emptied field must not stop the save,
    // and the fallback keeps the file readable for when the grace is switched on again.
    auto grace_seconds = text_to_whole_number(settings.login_grace_seconds.get());
    if (!grace_seconds && !settings.login_grace_enabled.get()) {
        grace_seconds = DEFAULT_LOGIN_GRACE_SECONDS;
    }
    if (!grace_seconds) {
        throw SettingsError("猶予期間の秒数が数値ではありません: \"" +
                            settings.login_grace_seconds.get() + "\"");
    }

    Json minutes_by_day = Json::object();
    for (size_t i = 0; i < AVAILABLE_TIME_DAY_KEYS.size(); ++i) {
        minutes_by_day[std::string(AVAILABLE_TIME_DAY_KEYS[i])] =
            available_time_minutes_from_text(settings.available_time_minutes_by_day[i].get());
    }

    Json rules = Json::array();
    for (const auto& rule : settings.rules) {
        Json days = Json::object();
        for (size_t i = 0; i < AVAILABLE_TIME_DAY_KEYS.size(); ++i) {
            days[std::string(AVAILABLE_TIME_DAY_KEYS[i])] = rule->days[i].get();
        }
        Json object = Json::object();
        object["id"] = rule->id;
        object["name"] = rule->name_var.get();
        object["active"] = rule->active.get();
        // Hour "7" and minute "5" become "07:05", the form that split_time takes apart again.
        // Neither part is checked against a clock's range.
        object["start_time"] = two_characters(rule->start_hour_var.get()) + ":" +
                               two_characters(rule->start_minute_var.get());
        object["end_time"] = two_characters(rule->end_hour_var.get()) + ":" +
                             two_characters(rule->end_minute_var.get());
        object["days"] = std::move(days);
        rules.push_back(std::move(object));
    }

    // Only the current keys are written. A file read through "login_grace_minutes" or
    // "minutes_per_day" therefore holds "login_grace_seconds" and "minutes_by_day" after its first
    // save.
    Json data = Json::object();
    data["auto_start"] = settings.auto_start.get();
    data["holiday_file"] = settings.holiday_file.get();
    data["countdown_seconds"] = countdown_seconds_from_text(settings.countdown_seconds.get());
    data["login_grace_enabled"] = settings.login_grace_enabled.get();
    data["login_grace_seconds"] = *grace_seconds;
    data["available_time"] = Json::object();
    data["available_time"]["enabled"] = settings.available_time_enabled.get();
    data["available_time"]["minutes_by_day"] = std::move(minutes_by_day);
    data["lock_action"] = Json::object();
    data["lock_action"]["action_type"] = settings.lock_action.action_type.get();
    // Trimmed only in the saved copy; the model keeps the text as it was typed.
    data["lock_action"]["custom_target"] =
        std::string(strip_white_space(settings.lock_action.custom_target.get()));
    data["lock_action"]["custom_arguments"] =
        std::string(strip_white_space(settings.lock_action.custom_arguments.get()));
    data["rules"] = std::move(rules);
    return data;
}

std::string settings_file_text(const Json& data) {
    return json_file_text(data, 4);
}

}  // namespace core
