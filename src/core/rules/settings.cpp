/*
 * Turns the text of a settings file into a Settings value and back, with two readings of the same
 * file chosen by SettingsReader. Reading goes through parse_settings_object and then small readers
 * for single sections, whose plain results read_settings copies onto the caller's Settings key by
 * key. A failure in the rules, which come last, therefore leaves the earlier keys applied.
 * Countdown and daily budgets are clamped on the way in, while a login grace under its own key is
 * kept as read and bounded where it is used. Writing builds a JSON tree in settings_file_data and
 * hands it to json_file_text.
 */
#include "core/rules/settings.h"

#include <algorithm>

#include "core/base/conversions.h"
#include "core/rules/day_keys.h"
#include "core/base/text.h"

namespace core {
namespace {

// Error texts end up in a message box: a value quoted in one is cut to a short excerpt.
constexpr size_t MAX_QUOTED_CHARACTERS = 40;
constexpr size_t MAX_PARSE_ERROR_CHARACTERS = 300;

// Counts characters, not bytes, and cuts in front of the first character too many, so a multi-byte
// character is never split. With a limit of 40, a text of 40 characters comes back whole and one
// of 41 becomes its first 40 plus "...".
std::string excerpt(std::string_view text, size_t max_characters) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // In UTF-8 the bytes 0x80 to 0xBF continue a character. "é" is C3 A9 and counts once, at
        // C3.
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
        // The prefix ends at the first "] ", and both of those characters go with it. A message
        // without that ending stays whole.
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
    // Checked on the raw text before parsing, so no tree deeper than the limit is ever built or
    // later walked by dump().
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
    // Valid JSON need not be an object. Lookups in [] would find no key, so without this check
    // such a file would be read successfully as one with its settings missing.
    if (!data.is_object()) {
        error = "the settings file does not hold a JSON object";
        return false;
    }
    return true;
}

// The result points into `object`, so it is valid while that object lives unchanged. Null means
// the key is absent; a stored JSON null still gives a pointer.
const Json* member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// "available_time" and "lock_action": absent counts as an empty object; present but not an
// object is ignored (nothing).
const Json* section(const Json& data, std::string_view key) {
    // Static because its address is returned and must outlive the call.
    static const Json empty = Json::object();
    const Json* value = member(data, key);
    if (value == nullptr) {
        return &empty;
    }
    return value->is_object() ? value : nullptr;
}

// The default is put in before clamping: a value that is no whole number gives 15, while 2 gives 5
// and 1000 gives 300.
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
    // Bounding before the multiplication keeps a huge stored number from overflowing at `* 60`. It
    // changes no result, since the limits lie far outside the final range: 2 gives 120, and 0
    // gives the minimum of 1.
    const long long bounded = std::clamp(*number, -1'000'000LL, 1'000'000LL);
    return clamp_number(bounded * 60, MIN_LOGIN_GRACE_SECONDS, MAX_LOGIN_GRACE_SECONDS);
}

// An empty field means that neither the current nor the legacy key was there, so read_settings
// leaves its own value alone. `seconds` is Json because the monitor keeps even a value that is no
// number.
struct GraceReading {
    std::optional<bool> enabled;
    std::optional<Json> seconds;  // as stored, or the legacy conversion
};

// The two fields are settled separately, and the current key wins over the legacy one in both. A
// file with login_grace_enabled true and login_grace_minutes 2 but no login_grace_seconds gives
// true and 120.
GraceReading read_login_grace(const Json& data) {
    GraceReading reading;
    const Json* legacy = member(data, "login_grace_minutes");
    if (const Json* enabled = member(data, "login_grace_enabled")) {
        // A value that is no flag ("yes", null, 0.5) turns the grace off rather than keeping a
        // grace that the file no longer clearly asks for.
        reading.enabled = to_flag(*enabled).value_or(false);
    } else if (legacy != nullptr) {
        // The old key had no switch of its own: a positive number meant on, while zero, a negative
        // number or an unreadable value means off.
        reading.enabled = to_whole_number(*legacy).value_or(0) > 0;
    }
    if (const Json* seconds = member(data, "login_grace_seconds")) {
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

// No action type is refused here; an unknown text reaches the settings as written.
LockAction read_lock_action(const Json& object) {
    return LockAction{text_member(object, "action_type", "lock"),
                      text_member(object, "custom_target", ""),
                      text_member(object, "custom_arguments", "")};
}

// The zeros in `minutes` are placeholders below the allowed minimum; read_available_time
// overwrites them with clamped values.
struct BudgetReading {
    bool enabled = false;
    std::array<long long, 8> minutes{};
};

// A day's minutes come from its own entry in minutes_by_day, else from the older minutes_per_day,
// else from the default of 60. With minutes_per_day 90 and one day set to 2000, that day gets 1439
// and the others 90.
BudgetReading read_available_time(const Json& object) {
    BudgetReading reading;
    const Json* enabled = member(object, "enabled");
    reading.enabled = enabled != nullptr && truth_value(*enabled);
    long long legacy = DEFAULT_AVAILABLE_TIME_MINUTES;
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
        // Clamping comes after the fallback, so a number taken from minutes_per_day is bounded as
        // well.
        reading.minutes[i] =
            clamp_number(minutes, MIN_AVAILABLE_TIME_MINUTES, MAX_AVAILABLE_TIME_MINUTES);
    }
    return reading;
}

// A time of a rule as `reader` reads it (see SettingsReader).
ClockTime read_time(const Json& rule, std::string_view key, SettingsReader reader) {
    const bool monitor = reader == SettingsReader::Monitor;
    const Json* value = member(rule, key);
    if (value == nullptr) {
        // The two results differ in effect: empty texts are no whole numbers, so Rule::window()
        // gives nothing, while the default ClockTime is 00:00, a real time. A missing key does not
        // throw for either reader.
        return monitor ? ClockTime{"", ""} : ClockTime{};
    }
    if (!value->is_string()) {
        if (monitor) {
            return ClockTime{"", ""};
        }
        // The value may be a whole array or object, so its dump is cut before it is quoted.
        throw SettingsError(std::string(key) + " " + excerpt(value->dump(), MAX_QUOTED_CHARACTERS) +
                            " is not a text");
    }
    const std::string& text = value->get_ref<const std::string&>();
    const size_t first = text.find(':');
    if (first == std::string::npos) {
        if (monitor) {
            return ClockTime{"", ""};
        }
        throw SettingsError(std::string(key) + " \"" + excerpt(text, MAX_QUOTED_CHARACTERS) +
                            "\" has no \":\"");
    }
    // For the app, "7:5:" has colons at 1 and 3, so the minute starts at 2 and is 3 - 1 - 1 = 1
    // character long: "5". The monitor does not look for a second colon, so its minute text runs
    // to the end and "07:05:00" yields "05:00".
    const size_t second = monitor ? std::string::npos : text.find(':', first + 1);
    return ClockTime{
        text.substr(0, first),
        text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1)};
}

// Bounded so that absurd numbers cannot overflow; they never match a real minute anyway.
long long bounded(long long value) {
    // At the limits, an hour and a minute together give 100,000,000 * 60 + 100,000,000 =
    // 6,100,000,000, which fits easily in a long long.
    return std::clamp(value, -100'000'000LL, 100'000'000LL);
}

}  // namespace

// Neither part is checked against the clock: 7 and 5 give 425, and 7 and 75 give 495, the same as
// 8 and 15.
std::optional<long long> ClockTime::minute_of_day() const {
    const auto h = text_to_whole_number(hour);
    const auto m = text_to_whole_number(minute);
    if (!h || !m) {
        return std::nullopt;
    }
    return bounded(*h) * 60 + bounded(*m);
}

std::string ClockTime::file_text() const {
    return two_characters(hour) + ":" + two_characters(minute);
}

// A rule that is switched off still gets a window, with `active` false in it. The order of the
// times is not checked either: a start later than the end is passed on as it is, so callers have
// to deal with it.
std::optional<RuleWindow> Rule::window() const {
    const auto start_minute = start.minute_of_day();
    const auto end_minute = end.minute_of_day();
    if (!start_minute || !end_minute) {
        return std::nullopt;
    }
    return RuleWindow{active, *start_minute, *end_minute, days};
}

// Works on a copy of the stored value, which stays as it was read: 0 counts as 1 here and 900 as
// 300.
long long Settings::login_grace_seconds_in_use() const {
    return clamp_number(to_whole_number(login_grace_seconds).value_or(DEFAULT_LOGIN_GRACE_SECONDS),
                        MIN_LOGIN_GRACE_SECONDS, MAX_LOGIN_GRACE_SECONDS);
}

std::string two_characters(const std::string& text) {
    const size_t count = character_count(text);
    // The comparison must come first: `2 - count` is unsigned and would wrap to a huge length for
    // three characters. "7" becomes "07" and an empty text "00".
    return count >= 2 ? text : std::string(2 - count, '0') + text;
}

// Starts from the defaults of Rule and overwrites what the object holds. A rule without "id",
// "name" or "active" thus has id -1, the unnamed title, and is on.
Rule rule_from_file(const Json& rule, SettingsReader reader) {
    Rule record;
    if (!rule.is_object()) {
        if (reader == SettingsReader::Monitor) {
            // Nothing of it can be read: it counts as a rule that is off and never restricts.
            record.active = false;
            // The times are emptied too, because the default 00:00 is readable and window() would
            // return a value for it.
            record.start = record.end = ClockTime{"", ""};
            return record;
        }
        throw SettingsError("a rule is not an object: " +
                            excerpt(rule.dump(), MAX_QUOTED_CHARACTERS));
    }
    if (const Json* id = member(rule, "id")) {
        // Copied as whatever JSON type it has, so that an id that is a text or a number is written
        // back in the same form.
        record.id = *id;
    }
    if (const Json* name = member(rule, "name")) {
        // A name of another type is shown as its JSON text: 5 becomes "5" and null becomes "null".
        record.name = name->is_string() ? name->get<std::string>() : name->dump();
    }
    if (const Json* active = member(rule, "active")) {
        // A value that is no flag counts as off.
        record.active = to_flag(*active).value_or(false);
    }
    record.start = read_time(rule, "start_time", reader);
    record.end = read_time(rule, "end_time", reader);
    // Without a "days" object the flags keep their default, false, so the rule selects no day.
    if (const Json* days = member(rule, "days"); days && days->is_object()) {
        for (size_t i = 0; i < AVAILABLE_TIME_DAY_KEYS.size(); ++i) {
            const Json* flag = member(*days, AVAILABLE_TIME_DAY_KEYS[i]);
            record.days[i] = flag != nullptr && to_flag(*flag).value_or(false);
        }
    }
    return record;
}

// Keys are applied in a fixed order with the rules last, and nothing is rolled back. A caller that
// needs all or nothing must read into a separate Settings first.
bool read_settings(std::string_view file_text, Settings& settings, SettingsReader reader,
                   std::string& error) {
    const bool monitor = reader == SettingsReader::Monitor;
    Json data;
    if (!parse_settings_object(file_text, data, error)) {
        return false;
    }
    if (!monitor) {
        if (const Json* auto_start = member(data, "auto_start")) {
            // A value that is no flag keeps the setting held so far, unlike a rule's "active",
            // which such a value turns off.
            if (const auto flag = to_flag(*auto_start)) {
                settings.auto_start = *flag;
            }
        }
    }
    if (const Json* holiday_file = member(data, "holiday_file");
        holiday_file && holiday_file->is_string()) {
        settings.holiday_file = holiday_file->get<std::string>();
    }
    if (const Json* countdown = member(data, "countdown_seconds")) {
        settings.countdown_seconds = countdown_from_value(*countdown);
    }
    const GraceReading grace = read_login_grace(data);
    if (grace.enabled) {
        settings.login_grace_enabled = *grace.enabled;
    }
    if (grace.seconds) {
        if (monitor) {
            settings.login_grace_seconds = *grace.seconds;
        } else if (const auto seconds = to_whole_number(*grace.seconds)) {
            settings.login_grace_seconds = *seconds;
        }
    }
    // An absent section arrives as an empty object and so resets the action to "lock" with empty
    // texts. A section of another type gives null and leaves the held action unchanged.
    if (const Json* lock_action = section(data, "lock_action")) {
        settings.lock_action = read_lock_action(*lock_action);
    }
    // Treated like the lock action: if the section is absent, the budget is switched off and its
    // days go back to 60 minutes.
    if (const Json* available_time = section(data, "available_time")) {
        const BudgetReading budget = read_available_time(*available_time);
        settings.available_time_enabled = budget.enabled;
        settings.available_time_minutes_by_day = budget.minutes;
    }
    // Cleared before the key is looked up, so a file without "rules" leaves the app with none. If
    // the third rule fails, the list holds the first two from this file and nothing older.
    if (!monitor) {
        settings.rules.clear();
    }
    const Json* rules = member(data, "rules");
    if (rules == nullptr) {
        return true;
    }
    if (!rules->is_array()) {
        error = "\"rules\" is not a list";
        return false;
    }
    if (monitor) {
        // Filled aside and moved in once the whole list is read, so the previous rules stay in
        // place until then.
        std::vector<Rule> read;
        read.reserve(rules->size());
        for (const Json& rule : *rules) {
            read.push_back(rule_from_file(rule, reader));
        }
        settings.rules = std::move(read);
        return true;
    }
    try {
        for (const Json& rule : *rules) {
            settings.rules.push_back(rule_from_file(rule, reader));
        }
    } catch (const SettingsError& failure) {
        error = failure.what();
        return false;
    }
    return true;
}

// Uses the same default and limits as countdown_from_value, so a typed number and one from the
// file end up alike: "2" gives 5.
long long countdown_seconds_from_text(std::string_view text) {
    return clamp_number(text_to_whole_number(text).value_or(DEFAULT_COUNTDOWN_SECONDS),
                        MIN_COUNTDOWN_SECONDS, MAX_COUNTDOWN_SECONDS);
}

long long available_time_minutes_from_text(std::string_view text) {
    // Trimmed first, so that blanks around a number do not turn it into the default. "0" gives 1
    // and "2000" gives 1439.
    return clamp_number(
        text_to_whole_number(strip_white_space(text)).value_or(DEFAULT_AVAILABLE_TIME_MINUTES),
        MIN_AVAILABLE_TIME_MINUTES, MAX_AVAILABLE_TIME_MINUTES);
}

// Writes the current keys only. Values read from login_grace_minutes or minutes_per_day come out
// under the newer names, so saving converts an old file. Times are padded as well: "7:5" is
// written as "07:05".
Json settings_file_data(const Settings& settings) {
    Json minutes_by_day = Json::object();
    for (size_t i = 0; i < AVAILABLE_TIME_DAY_KEYS.size(); ++i) {
        minutes_by_day[std::string(AVAILABLE_TIME_DAY_KEYS[i])] =
            settings.available_time_minutes_by_day[i];
    }

    Json rules = Json::array();
    for (const Rule& rule : settings.rules) {
        Json days = Json::object();
        for (size_t i = 0; i < AVAILABLE_TIME_DAY_KEYS.size(); ++i) {
            days[std::string(AVAILABLE_TIME_DAY_KEYS[i])] = rule.days[i];
        }
        Json object = Json::object();
        object["id"] = rule.id;
        object["name"] = rule.name;
        object["active"] = rule.active;
        object["start_time"] = rule.start.file_text();
        object["end_time"] = rule.end.file_text();
        object["days"] = std::move(days);
        rules.push_back(std::move(object));
    }

    Json data = Json::object();
    data["auto_start"] = settings.auto_start;
    data["holiday_file"] = settings.holiday_file;
    // Written as held, without clamping again; the limits are applied when the value is read.
    data["countdown_seconds"] = settings.countdown_seconds;
    data["login_grace_enabled"] = settings.login_grace_enabled;
    // Ormelin only ever holds a whole number here; a value read by Kivo's rules is written as
    // the number it stands for.
    data["login_grace_seconds"] =
        to_whole_number(settings.login_grace_seconds).value_or(DEFAULT_LOGIN_GRACE_SECONDS);
    data["available_time"] = Json::object();
    data["available_time"]["enabled"] = settings.available_time_enabled;
    data["available_time"]["minutes_by_day"] = std::move(minutes_by_day);
    data["lock_action"] = Json::object();
    data["lock_action"]["action_type"] = settings.lock_action.action_type;
    // White space at both ends is left out of the file here and for the arguments below; the
    // Settings passed in keep theirs.
    data["lock_action"]["custom_target"] =
        std::string(strip_white_space(settings.lock_action.custom_target));
    data["lock_action"]["custom_arguments"] =
        std::string(strip_white_space(settings.lock_action.custom_arguments));
    data["rules"] = std::move(rules);
    return data;
}

std::string settings_file_text(const Json& data) {
    return json_file_text(data, 4);
}

std::string settings_file_text(const Settings& settings) {
    return settings_file_text(settings_file_data(settings));
}

}  // namespace core
