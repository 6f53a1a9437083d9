// The settings file "Ormelin.json" and each program's in-memory settings. The settings
// application is the only writer; the monitor re-reads the file at every check. The two readers
// differ on purpose: the settings application keeps entry texts for its widgets, the monitor
// keeps numbers and the rule objects exactly as stored.
#pragma once

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/day_keys.h"
#include "core/json.h"
#include "core/observable.h"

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

struct LockAction {
    std::string action_type = "lock";
    std::string custom_target;
    std::string custom_arguments;
};

// The monitor's settings (`settings` of the monitor).
struct KivoSettings {
    std::string password_hash;
    long long countdown_seconds = DEFAULT_COUNTDOWN_SECONDS;
    bool login_grace_enabled = false;
    // Kept as read; the monitor clamps it where it uses it.
    Json login_grace_seconds = DEFAULT_LOGIN_GRACE_SECONDS;
    bool available_time_enabled = false;
    // In the order of AVAILABLE_TIME_DAY_KEYS.
    std::array<long long, 8> available_time_minutes_by_day{
        DEFAULT_AVAILABLE_TIME_MINUTES, DEFAULT_AVAILABLE_TIME_MINUTES,
        DEFAULT_AVAILABLE_TIME_MINUTES, DEFAULT_AVAILABLE_TIME_MINUTES,
        DEFAULT_AVAILABLE_TIME_MINUTES, DEFAULT_AVAILABLE_TIME_MINUTES,
        DEFAULT_AVAILABLE_TIME_MINUTES, DEFAULT_AVAILABLE_TIME_MINUTES};
    LockAction lock_action;
    std::string holiday_file;
};

// One rule as the rules editor edits it. Every field but the id reports its writes.
struct RuleEditingRecord {
    Json id = -1;
    Observable<std::string> name_var{"Unnamed Rule"};
    Observable<bool> active{true};
    Observable<std::string> start_hour_var{"00"};
    Observable<std::string> start_minute_var{"00"};
    Observable<std::string> end_hour_var{"00"};
    Observable<std::string> end_minute_var{"00"};
    std::array<Observable<bool>, 8> days;  // in the order of AVAILABLE_TIME_DAY_KEYS

    Observable<bool>& day(std::string_view key);
    const Observable<bool>& day(std::string_view key) const;
    void add_observer(const Observable<bool>::Observer& observer);
};

// The settings application's settings (`settings` of the settings application). Number fields
// hold the entry texts: while the user types they may be empty or hold anything.
struct OrmelinSettings {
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

    OrmelinSettings();
    // Observes every field of the model (not the rules, which come and go).
    void add_observer(const Observable<bool>::Observer& observer);
};

// Raised while the file's object is built when a field cannot be read as its type.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Applies the text of a settings file to the monitor's settings. true when the whole file was
// applied; on failure `error` says why and what was applied before it stays.
bool apply_monitor_settings(std::string_view file_text, KivoSettings& settings,
                            Json& active_rules_data, std::string& error);

// Applies the text of a settings file to the settings application's model, same contract.
bool apply_settings_app_settings(std::string_view file_text, OrmelinSettings& settings,
                                 std::string& error);

// Builds a rule editing record from one rule object of the file; throws SettingsError for a
// time without ":".
std::unique_ptr<RuleEditingRecord> rule_from_file(const Json& rule);

// A time field as the settings file holds it: padded with zeros to two characters.
std::string two_characters(const std::string& text);

// The countdown field as a number: 15 when it is not one, else clamped to 5..300.
long long countdown_seconds_from_text(std::string_view text);
// A day's budget field: trimmed, 60 when not a number, else clamped to 1..1439.
long long available_time_minutes_from_text(std::string_view text);

// The model in the form of the file, members in the file's order. Throws SettingsError when a
// field cannot be read as its type (an empty login-grace field, say).
Json settings_file_data(const OrmelinSettings& settings);

// The exact bytes of the file: 4-space indent, CR LF line ends, non-ASCII as is, no final
// line break.
std::string settings_file_text(const Json& data);

}  // namespace core
