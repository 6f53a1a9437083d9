// Feeds arbitrary bytes to both readers of the settings file. Beyond "no crash" it checks what
// must hold for any input: numbers inside their ranges, both readers agreeing on every value
// they share, and a model the settings application read can always be saved and read back to
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/conversions.h"
#include "core/base/datetime.h"
#include "core/rules/holidays.h"
#include "core/rules/restriction.h"
#include "core/parent/editing_model.h"
#include "core/rules/settings.h"
#include "fuzz_require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    core::Settings monitor;
    std::string monitor_error;
    const bool monitor_ok =
        core::read_settings(text, monitor, core::SettingsReader::Monitor, monitor_error);
    const std::vector<core::Rule>& rules = monitor.rules;
    require(monitor_ok == monitor_error.empty(), "the monitor's answer and error disagree");
    require(monitor.countdown_seconds >= core::MIN_COUNTDOWN_SECONDS &&
                monitor.countdown_seconds <= core::MAX_COUNTDOWN_SECONDS,
            "the monitor's countdown is out of range");
    for (const long long minutes : monitor.available_time_minutes_by_day) {
        require(minutes >= core::MIN_AVAILABLE_TIME_MINUTES &&
                    minutes <= core::MAX_AVAILABLE_TIME_MINUTES,
                "the monitor's budget is out of range");
    }

    // The monitor evaluates whatever rules it kept: around midnight, on a holiday and after it.
    core::HolidaySet holidays;
    holidays.add("2027-01-11");
    for (const auto now : {core::LocalDateTime::from_parts(2027, 1, 11, 23, 59, 59),
                           core::LocalDateTime::from_parts(2027, 1, 12, 0, 0, 0),
                           core::LocalDateTime::from_parts(2027, 1, 12, 12, 30, 0)}) {
        bool asked = false;
        const auto matches = core::get_matching_rule_contexts(rules, now, holidays);
        const std::string_view reason =
            core::get_restriction_reason(rules, now, holidays, [&asked] {
                asked = true;
                return true;
            });
        require(matches.empty() == (reason == core::RESTRICTION_REASON_AVAILABLE_TIME),
                "the reason does not follow the matching rules");
        require(!matches.empty() != asked, "the budget was asked while a rule matched");
        for (const auto& match : matches) {
            require(match.rule_index < rules.size() && match.rule == &rules[match.rule_index],
                    "a match points outside the rules");
            require(core::has_monitoring_conditions(false, rules),
                    "a rule matched without monitoring conditions");
        }
    }

    core::EditingModel app;
    std::string app_error;
    const bool app_ok = core::read_settings(text, app, app_error);
    require(app_ok == app_error.empty(), "the settings application's answer and error disagree");
    require(!app_ok || monitor_ok, "the settings application read a file the monitor refused");

    // Both readers apply the shared keys before "rules", so they agree whatever stops them.
    require(app.countdown_seconds.get() == std::to_string(monitor.countdown_seconds),
            "the readers disagree on the countdown");
    require(app.login_grace_enabled.get() == monitor.login_grace_enabled,
            "the readers disagree on the login grace");
    const auto seconds = core::to_whole_number(monitor.login_grace_seconds);
    require(
        app.login_grace_seconds.get() == (seconds ? std::to_string(*seconds) : std::string("60")),
        "the readers disagree on the login grace seconds");
    require(app.available_time_enabled.get() == monitor.available_time_enabled,
            "the readers disagree on the budget");
    for (size_t i = 0; i < monitor.available_time_minutes_by_day.size(); ++i) {
        require(app.available_time_minutes_by_day[i].get() ==
                    std::to_string(monitor.available_time_minutes_by_day[i]),
                "the readers disagree on a day's budget");
    }
    require(app.lock_action.action_type.get() == monitor.lock_action.action_type &&
                app.lock_action.custom_target.get() == monitor.lock_action.custom_target &&
                app.lock_action.custom_arguments.get() == monitor.lock_action.custom_arguments,
            "the readers disagree on the lock action");
    require(app.holiday_file.get() == monitor.holiday_file,
            "the readers disagree on the holiday file");

    if (!app_ok) {
        return 0;
    }
    // A model that was read can always be saved (a SettingsError here escapes and is reported),
    // and saving what was read back gives the same bytes.
    const std::string bytes = core::settings_file_text(core::settings_to_save(app));
    core::EditingModel again;
    std::string again_error;
    require(core::read_settings(bytes, again, again_error), "the written file cannot be read back");
    require(core::settings_file_text(core::settings_to_save(again)) == bytes,
            "the written file does not survive a second round");
    return 0;
}
