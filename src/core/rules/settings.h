// The settings file "Ormelin.json" as one typed model that every program reads and writes the
// same way. Ormelin is the file's only writer; Kivo re-reads it at every check. The two programs
// read a few things differently on purpose (see SettingsReader); that difference lives here and
// nowhere else.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules/day_keys.h"
#include "core/base/json.h"

namespace core {

inline constexpr std::string_view SETTINGS_FILE_NAME = "Ormelin.json";

inline constexpr long long DEFAULT_COUNTDOWN_SECONDS = 15;
inline constexpr long long MIN_COUNTDOWN_SECONDS = 5;
inline constexpr long long MAX_COUNTDOWN_SECONDS = 300;
inline constexpr long long DEFAULT_LOGIN_GRACE_SECONDS = 60;
inline constexpr long long MIN_LOGIN_GRACE_SECONDS = 1;
inline constexpr long long MAX_LOGIN_GRACE_SECONDS = 300;
inline constexpr long long DEFAULT_AVAILABLE_TIME_MINUTES = 60;
inline constexpr long long MIN_AVAILABLE_TIME_MINUTES = 1;
inline constexpr long long MAX_AVAILABLE_TIME_MINUTES = 1439;

inline constexpr std::string_view UNNAMED_RULE_NAME = "Unnamed Rule";

struct LockAction {
    std::string action_type = "lock";
    std::string custom_target;
    std::string custom_arguments;
    bool operator==(const LockAction&) const = default;
};

// When a rule restricts, reduced to what decides it: whether it is switched on, its window in
// minutes of the day and the day keys it selects.
struct RuleWindow {
    bool active = false;
    // Minutes since midnight, as written; no range is imposed (24:00 is 1440, the end of the day).
    long long start = 0;
    long long end = 0;
    std::array<bool, 8> days{};  // in the order of AVAILABLE_TIME_DAY_KEYS
};

// A rule's start or end as the parent typed it: the hour text and the minute text. The file
// holds them joined by ":", each padded to two characters; the rules editor shows and edits the
// two texts themselves.
struct ClockTime {
    std::string hour = "00";
    std::string minute = "00";

    // Minutes since midnight; nothing unless both texts are whole numbers.
    std::optional<long long> minute_of_day() const;
    // "HH:MM" as the file holds it: 7 and 5 give "07:05", a longer text stays as it is.
    std::string file_text() const;
    bool operator==(const ClockTime&) const = default;
};

struct Rule {
    Json id = -1;
    std::string name = std::string(UNNAMED_RULE_NAME);
    // Files written before the flag existed meant every rule to apply.
    bool active = true;
    ClockTime start;
    ClockTime end;
    std::array<bool, 8> days{};  // in the order of AVAILABLE_TIME_DAY_KEYS

    // The window the rule restricts in; nothing while either time cannot be read, so such a
    // rule never restricts.
    std::optional<RuleWindow> window() const;
    bool operator==(const Rule&) const = default;
};

struct Settings {
    bool auto_start = true;
    std::string holiday_file;
    // Never in the file: it comes from the password store.
    std::string password_hash;
    long long countdown_seconds = DEFAULT_COUNTDOWN_SECONDS;  // clamped when read
    bool login_grace_enabled = false;
    // As read, not clamped: Kivo clamps it where it uses it (login_grace_seconds_in_use).
    Json login_grace_seconds = DEFAULT_LOGIN_GRACE_SECONDS;
    bool available_time_enabled = false;
    // In the order of AVAILABLE_TIME_DAY_KEYS, clamped when read.
    std::array<long long, 8> available_time_minutes_by_day{
        DEFAULT_AVAILABLE_TIME_MINUTES, DEFAULT_AVAILABLE_TIME_MINUTES,
        DEFAULT_AVAILABLE_TIME_MINUTES, DEFAULT_AVAILABLE_TIME_MINUTES,
        DEFAULT_AVAILABLE_TIME_MINUTES, DEFAULT_AVAILABLE_TIME_MINUTES,
        DEFAULT_AVAILABLE_TIME_MINUTES, DEFAULT_AVAILABLE_TIME_MINUTES};
    LockAction lock_action;
    std::vector<Rule> rules;

    // The login grace as Kivo waits it: 1..300 s, 60 when the value is no whole number.
    long long login_grace_seconds_in_use() const;
    bool operator==(const Settings&) const = default;
};

// Who reads. Both apply the file's keys onto the settings they hold; a key missing from the file
// leaves its value as it is. Where they differ:
// - "auto_start": Ormelin reads it; Kivo does not.
// - "login_grace_seconds": Ormelin takes a whole number and otherwise keeps its value; Kivo keeps
//   the value as stored and falls back only where it uses it.
// - "rules": Ormelin starts from no rules, and a rule that is no object or a time that is no text
//   or has no ":" stops its whole read (the rules before it stay). Kivo keeps its previous rules
//   when the key is missing, and reads such a rule as one that never restricts, as it does a
//   rule without a time. Ormelin takes a time's minute from between the first and the second
//   ":", so "7:5:" shows as 7 and 5; Kivo takes everything after the first, so "07:05:00" is no
//   time it enforces.
enum class SettingsReader { SettingsApp, Monitor };

// Raised while a settings object is built when a field cannot be read as its type.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Applies the text of a settings file to `settings`. true when the whole file was applied; on
// failure `error` says why and what was applied before it stays.
bool read_settings(std::string_view file_text, Settings& settings, SettingsReader reader,
                   std::string& error);

// One rule object of the file as `reader` reads it. Ormelin's reading throws SettingsError for a
// rule it cannot take; Kivo's never throws.
Rule rule_from_file(const Json& rule, SettingsReader reader = SettingsReader::SettingsApp);

// A time field as the settings file holds it: padded with zeros to two characters.
std::string two_characters(const std::string& text);

// The countdown field as a number: 15 when it is not one, else clamped to 5..300.
long long countdown_seconds_from_text(std::string_view text);
// A day's budget field: trimmed, 60 when not a number, else clamped to 1..1439.
long long available_time_minutes_from_text(std::string_view text);

// The settings in the form of the file, members in the file's order.
Json settings_file_data(const Settings& settings);

// The exact bytes of the file: 4-space indent, CR LF line ends, non-ASCII as is, no final
// line break.
std::string settings_file_text(const Json& data);
std::string settings_file_text(const Settings& settings);

}  // namespace core
