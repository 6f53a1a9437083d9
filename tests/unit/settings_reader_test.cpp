/*
 * Unit tests that feed JSON text to the two settings readers and compare what each leaves behind.
 * The monitor reader works on a plain settings object that lives across reads, so many cases read
 * twice to show what is kept, reset or replaced. The settings application reader fills an editing
 * model whose numbers are held as text and whose rules are built one by one. Most tests run the
 * same input through both wrappers below and compare either single fields or a whole JSON snapshot
 * with an expected value. The later tests cover damaged, huge, deeply nested and cut-off input,
 * where a refused read must leave the earlier state alone. A few tests go straight to the rule
 * builder and to the observers of the editing model.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/conversions.h"
#include "core/base/datetime.h"
#include "core/rules/holidays.h"
#include "core/rules/restriction.h"
#include "core/parent/editing_model.h"
#include "core/rules/settings.h"
#include "support/settings_snapshot.h"

using core::Json;
using testing_support::app_snapshot;
using testing_support::monitor_rules;
using testing_support::monitor_snapshot;
using testing_support::rule_snapshot;

namespace {

// The monitor's side: its settings and the rules in force survive from one read to the next.
struct Monitor {
    // Not reset between reads. Each read is applied on top of what the previous one left, which is
    // what the tests on missing keys depend on.
    core::Settings settings;
    std::string error;

    // Clearing the error first means that an empty text after the call belongs to this read and
    // not to an earlier one. The settings are deliberately left as they are, so a second call on
    // the same object acts as the monitor's next read.
    bool read(std::string_view text) {
        error.clear();
        return core::read_settings(text, settings, core::SettingsReader::Monitor, error);
    }
    // Refers to the list inside the settings, so a later read changes what the caller sees. Take a
    // copy to compare before and after.
    const std::vector<core::Rule>& rules() const { return settings.rules; }
    Json snapshot() const { return monitor_snapshot(settings); }
};


// The settings application's side: it reads once, into a fresh model.
struct SettingsApp {
    // Fields of this model are read through get() and written through set(), so tests compare
    // get() results where the monitor's plain members are compared directly.
    core::EditingModel settings;
    std::string error;

    // Uses the overload that takes an editing model and no reader kind. As with the monitor, the
    // error is cleared but the model is not, so a test that needs defaults must create a new
    // object.
    bool read(std::string_view text) {
        error.clear();
        return core::read_settings(text, settings, error);
    }
    Json snapshot() const { return app_snapshot(settings); }
};

// Each value here differs from its default, so a field that a reader fails to apply shows up in
// the snapshot. The minutes also differ from day to day, which exposes a mix-up of two days. A new
// key should keep to this, or the tests that use the file as their "previous read" will not notice
// when it is lost. There is no password_hash, so both snapshots expect it empty.
const char* const kFullFile = R"({
    "auto_start": false,
    "holiday_file": "D:\\祝日\\syukujitsu.csv",
    "countdown_seconds": 45,
    "login_grace_enabled": true,
    "login_grace_seconds": 120,
    "available_time": {
        "enabled": true,
        "minutes_by_day": {"sun": 120, "mon": 30, "tue": 31, "wed": 32, "thu": 33, "fri": 34,
                           "sat": 180, "hol": 240}
    },
    "lock_action": {"action_type": "custom", "custom_target": "notepad.exe",
                    "custom_arguments": "a.txt"},
    "rules": [
        {"id": 1, "name": "夜", "active": true, "start_time": "22:00", "end_time": "06:00",
         "days": {"sun": false, "mon": false, "tue": false, "wed": false, "thu": false,
                  "fri": true, "sat": true, "hol": false}}
    ]
})";

// What a new monitor holds after reading an empty object. Numbers are JSON numbers here, and the
// comparison tells 15 from "15", so this text cannot be shared with the settings application.
const char* const kDefaultMonitor = R"({
    "password_hash": "", "countdown_seconds": 15, "login_grace_enabled": false,
    "login_grace_seconds": 60, "available_time_enabled": false,
    "available_time_minutes_by_day": {"sun": 60, "mon": 60, "tue": 60, "wed": 60, "thu": 60,
                                      "fri": 60, "sat": 60, "hol": 60},
    "lock_action": {"action_type": "lock", "custom_target": "", "custom_arguments": ""},
    "holiday_file": "", "active_rules_data": []
})";

// The same defaults as the editing model holds them: seconds and minutes are texts, because they
// are stored the way an input field would show them. It also has auto_start, which the monitor's
// snapshot lacks.
const char* const kDefaultApp = R"({
    "auto_start": true, "holiday_file": "", "password_hash": "", "countdown_seconds": "15",
    "login_grace_enabled": false, "login_grace_seconds": "60", "available_time_enabled": false,
    "available_time_minutes_by_day": {"sun": "60", "mon": "60", "tue": "60", "wed": "60",
                                      "thu": "60", "fri": "60", "sat": "60", "hol": "60"},
    "lock_action": {"action_type": "lock", "custom_target": "", "custom_arguments": ""},
    "rules": []
})";

// Pins the defaults of both sides. Other tests reuse these two constants as the expected fallback,
// so a changed default has to be changed there.
TEST(SettingsReaders, EmptyObjectLeavesEveryDefault) {
    Monitor monitor;
    ASSERT_TRUE(monitor.read("{}")) << monitor.error;
    EXPECT_EQ(monitor.snapshot(), Json::parse(kDefaultMonitor));

    SettingsApp app;
    ASSERT_TRUE(app.read("{}")) << app.error;
    EXPECT_EQ(app.snapshot(), Json::parse(kDefaultApp));
}

// Checks that both readers take each key of the full file, and shows where their results differ:
// numbers against texts, and rules as stored against rules rebuilt for editing.
TEST(SettingsReaders, FullFileIsAppliedByBoth) {
    Monitor monitor;
    ASSERT_TRUE(monitor.read(kFullFile)) << monitor.error;
    // The null under active_rules_data is a placeholder that is replaced below with the list taken
    // from the input itself, so the rules are not written out twice.
    Json expected_monitor = Json::parse(R"({
        "password_hash": "", "countdown_seconds": 45, "login_grace_enabled": true,
        "login_grace_seconds": 120, "available_time_enabled": true,
        "available_time_minutes_by_day": {"sun": 120, "mon": 30, "tue": 31, "wed": 32,
                                          "thu": 33, "fri": 34, "sat": 180, "hol": 240},
        "lock_action": {"action_type": "custom", "custom_target": "notepad.exe",
                        "custom_arguments": "a.txt"},
        "holiday_file": "D:\\祝日\\syukujitsu.csv", "active_rules_data": null
    })");
    // The monitor keeps the rules as stored.
    expected_monitor["active_rules_data"] = Json::parse(kFullFile)["rules"];
    // Comparing whole snapshots also catches a field that was changed although the file does not
    // mention it.
    EXPECT_EQ(monitor.snapshot(), expected_monitor);

    SettingsApp app;
    ASSERT_TRUE(app.read(kFullFile)) << app.error;
    // Rules come back under "start" and "end" instead of "start_time" and "end_time", since the
    // application splits the times into hour and minute and the snapshot joins them again.
    EXPECT_EQ(app.snapshot(), Json::parse(R"({
        "auto_start": false, "holiday_file": "D:\\祝日\\syukujitsu.csv", "password_hash": "",
        "countdown_seconds": "45", "login_grace_enabled": true, "login_grace_seconds": "120",
        "available_time_enabled": true,
        "available_time_minutes_by_day": {"sun": "120", "mon": "30", "tue": "31", "wed": "32",
                                          "thu": "33", "fri": "34", "sat": "180", "hol": "240"},
        "lock_action": {"action_type": "custom", "custom_target": "notepad.exe",
                        "custom_arguments": "a.txt"},
        "rules": [{"id": 1, "name": "夜", "active": true, "start": "22:00", "end": "06:00",
                   "days": {"sun": false, "mon": false, "tue": false, "wed": false,
                            "thu": false, "fri": true, "sat": true, "hol": false}}]
    })"));
}

// The older key counts minutes and the newer one seconds. Minutes are cut to a whole number,
// multiplied by 60 and held within 1 to 300: 2.9 gives 2 and then 120, 10 gives 600 and then 300,
// 0 gives 0 and then 1. The older key also sets the flag, on for a positive number and off for
// zero or less. A value that is no number, such as "abc" or null, leaves both defaults in place.
TEST(SettingsReaders, LoginGraceWithLegacyMinutes) {
    const struct {
        const char* file;
        bool enabled;
        const char* monitor_seconds;  // JSON: the monitor keeps the value as stored
        // The application stores whole numbers as text, so 12.7 becomes "12" and "abc" falls back
        // to "60", while the monitor still holds 12.7 and "abc" for the same files.
        const char* app_seconds;
    } cases[] = {
        {R"({"login_grace_minutes": 3})", true, "180", "180"},
        {R"({"login_grace_minutes": 10})", true, "300", "300"},
        {R"({"login_grace_minutes": 0})", false, "1", "1"},
        {R"({"login_grace_minutes": -4})", false, "1", "1"},
        {R"({"login_grace_minutes": 2.9})", true, "120", "120"},
        {R"({"login_grace_minutes": " 2 "})", true, "120", "120"},
        {R"({"login_grace_minutes": "abc"})", false, "60", "60"},
        {R"({"login_grace_minutes": null})", false, "60", "60"},
        {R"({"login_grace_minutes": 1e300})", true, "300", "300"},
        {R"({"login_grace_minutes": -1e300})", false, "1", "1"},
        // The legacy key fills only what the newer keys leave open.
        {R"({"login_grace_minutes": 3, "login_grace_enabled": false})", false, "180", "180"},
        {R"({"login_grace_minutes": 3, "login_grace_seconds": 45})", true, "45", "45"},
        {R"({"login_grace_minutes": 0, "login_grace_enabled": true, "login_grace_seconds": 45})",
         true, "45", "45"},
        // Seconds are taken without a clamp; the monitor clamps where it uses them.
        {R"({"login_grace_seconds": 1000})", false, "1000", "1000"},
        {R"({"login_grace_seconds": 0})", false, "0", "0"},
        {R"({"login_grace_seconds": 12.7})", false, "12.7", "12"},
        {R"({"login_grace_seconds": "abc"})", false, R"("abc")", "60"},
        {R"({"login_grace_enabled": 1})", true, "60", "60"},
        {R"({"login_grace_enabled": "yes"})", false, "60", "60"},
    };
    // New objects for each case, because the monitor would otherwise carry the grace values of one
    // case into the next.
    for (const auto& c : cases) {
        Monitor monitor;
        ASSERT_TRUE(monitor.read(c.file)) << c.file << ": " << monitor.error;
        EXPECT_EQ(monitor.settings.login_grace_enabled, c.enabled) << c.file;
        // The expected text is parsed rather than compared as a string, so the type counts as
        // well: R"("abc")" stands for a JSON string and 12.7 for a JSON number.
        EXPECT_EQ(monitor.settings.login_grace_seconds, Json::parse(c.monitor_seconds)) << c.file;

        SettingsApp app;
        ASSERT_TRUE(app.read(c.file)) << c.file << ": " << app.error;
        EXPECT_EQ(app.settings.login_grace_enabled.get(), c.enabled) << c.file;
        EXPECT_EQ(app.settings.login_grace_seconds.get(), c.app_seconds) << c.file;
    }
}

// Separates three inputs that are easy to confuse: a usable flag sets the value, an unusable one
// switches it off, and an absent key changes nothing. Treating the last two alike would either
// leave the grace on after a bad edit or drop it when the key is removed.
TEST(SettingsReaders, MonitorTurnsTheGraceOffForAValueThatIsNoFlag) {
    // The monitor reads every five seconds: a value that is no flag must not keep the grace of
    // an earlier read, while a missing key does keep it.
    const struct {
        // The text of the second read; the first one is the same for each case and turns the grace
        // on.
        const char* file;
        bool enabled;
    } cases[] = {
        {R"({"login_grace_enabled": "yes"})", false}, {R"({"login_grace_enabled": null})", false},
        {R"({"login_grace_enabled": 0.5})", false},   {R"({"login_grace_enabled": [true]})", false},
        {R"({"countdown_seconds": 30})", true},       {R"({"login_grace_enabled": 2})", true},
    };
    // Numbers go through the whole-number rule before they count as a flag: 2 is on, while 0.5 is
    // cut to 0 and is off. The file with only countdown_seconds has no flag at all, so the true of
    // the first read must survive.
    for (const auto& c : cases) {
        Monitor monitor;
        // Without this first read the flag would be false anyway, and the cases expecting false
        // would pass without proving that an earlier value is overridden.
        ASSERT_TRUE(monitor.read(R"({"login_grace_enabled": true})"));
        ASSERT_TRUE(monitor.read(c.file)) << c.file << ": " << monitor.error;
        EXPECT_EQ(monitor.settings.login_grace_enabled, c.enabled) << c.file;
    }
}

// Values that can be read as a number are cut to a whole one and held within 5 to 300; those that
// cannot become 15. So 30.9 gives 30, " -7 " is trimmed to -7 and raised to 5, and true counts as
// 1 and is also raised to 5. Null, lists and objects give 15.
TEST(SettingsReaders, CountdownIsClampedWithFallback) {
    const struct {
        const char* value;
        // The last row is the largest unsigned 64-bit number, which does not fit a signed one. It
        // must end at 300 and not wrap round to a negative number, which would give 5. The same
        // goes for 1e300, far beyond any integer type.
        long long expected;
    } cases[] = {
        {"2", 5},         {"1000", 300},   {R"("x")", 15},
        {"5", 5},         {"300", 300},    {"30.9", 30},
        {R"(" -7 ")", 5}, {R"("42")", 42}, {"true", 5},
        {"null", 15},     {"[]", 15},      {"{}", 15},
        {"1e300", 300},   {"-1e300", 5},   {"18446744073709551615", 300},
    };
    for (const auto& c : cases) {
        // The value is pasted in as raw JSON, so a case that means a text has to bring its own
        // quotes, as R"("42")" does.
        const std::string file = std::string(R"({"countdown_seconds": )") + c.value + "}";
        Monitor monitor;
        ASSERT_TRUE(monitor.read(file)) << file;
        EXPECT_EQ(monitor.settings.countdown_seconds, c.expected) << file;

        SettingsApp app;
        ASSERT_TRUE(app.read(file)) << file;
        // Both sides must agree on the number, although one stores it as an integer and the other
        // as text.
        EXPECT_EQ(app.settings.countdown_seconds.get(), std::to_string(c.expected)) << file;
    }
}

// Each day is settled on its own. Its entry in minutes_by_day is used if it can be read as a
// number, otherwise minutes_per_day, otherwise 60, and the result is held within 1 to 1439. In the
// second case Sunday's "abc" falls back to 90 while Saturday's 2000 is lowered to 1439. Unknown
// day names such as "xyz" are ignored, and a minutes_by_day that is no object counts as having no
// entries.
TEST(SettingsReaders, AvailableTimeWithLegacyMinutesClampsAndFallbacks) {
    using Minutes = std::array<long long, 8>;  // sun mon tue wed thu fri sat hol
    const struct {
        const char* section;
        // This flag follows a looser rule than login_grace_enabled: a text or list that is not
        // empty turns it on, whatever it contains. So "yes", "0" and [0] are on, while 0, [] and
        // null are off. Merging the two flag rules would break one of these tests.
        bool enabled;
        Minutes minutes;
    } cases[] = {
        {R"({"minutes_per_day": 90})", false, {90, 90, 90, 90, 90, 90, 90, 90}},
        {R"({"enabled": true, "minutes_per_day": 90,
             "minutes_by_day": {"sat": 2000, "sun": "abc"}})",
         true,
         {90, 90, 90, 90, 90, 90, 1439, 90}},
        {R"({"minutes_by_day": {"sun": "abc", "mon": " 45 ", "tue": 0, "wed": -5, "thu": 1439,
                                "fri": 1440, "sat": 2.5, "hol": true}})",
         false,
         {60, 45, 1, 1, 1439, 1439, 2, 1}},
        {R"({"minutes_per_day": "x", "minutes_by_day": {}})",
         false,
         {60, 60, 60, 60, 60, 60, 60, 60}},
        {R"({"minutes_per_day": 5000})", false, {1439, 1439, 1439, 1439, 1439, 1439, 1439, 1439}},
        {R"({"minutes_per_day": 0})", false, {1, 1, 1, 1, 1, 1, 1, 1}},
        {R"({"minutes_per_day": 30, "minutes_by_day": "garbage"})",
         false,
         {30, 30, 30, 30, 30, 30, 30, 30}},
        {R"({"minutes_per_day": 30, "minutes_by_day": {"sun": null, "xyz": 5, "hol": [1]}})",
         false,
         {30, 30, 30, 30, 30, 30, 30, 30}},
        {R"({"enabled": "yes"})", true, {60, 60, 60, 60, 60, 60, 60, 60}},
        {R"({"enabled": "0"})", true, {60, 60, 60, 60, 60, 60, 60, 60}},
        {R"({"enabled": 0})", false, {60, 60, 60, 60, 60, 60, 60, 60}},
        {R"({"enabled": []})", false, {60, 60, 60, 60, 60, 60, 60, 60}},
        {R"({"enabled": [0]})", true, {60, 60, 60, 60, 60, 60, 60, 60}},
        {R"({"enabled": null})", false, {60, 60, 60, 60, 60, 60, 60, 60}},
    };
    // The section is wrapped into a complete file here, so the table holds just the part that
    // varies.
    for (const auto& c : cases) {
        const std::string file = std::string(R"({"available_time": )") + c.section + "}";
        Monitor monitor;
        ASSERT_TRUE(monitor.read(file)) << file;
        EXPECT_EQ(monitor.settings.available_time_enabled, c.enabled) << file;
        EXPECT_EQ(monitor.settings.available_time_minutes_by_day, c.minutes) << file;

        SettingsApp app;
        ASSERT_TRUE(app.read(file)) << file;
        EXPECT_EQ(app.settings.available_time_enabled.get(), c.enabled) << file;
        // Position i means the same day in the expected minutes, in the model and in
        // AVAILABLE_TIME_DAY_KEYS. Changing the order in one of them breaks the match, and the key
        // in the message then names the wrong day.
        for (size_t i = 0; i < c.minutes.size(); ++i) {
            EXPECT_EQ(app.settings.available_time_minutes_by_day[i].get(),
                      std::to_string(c.minutes[i]))
                << file << " day " << core::AVAILABLE_TIME_DAY_KEYS[i];
        }
    }
}

// One monitor goes through four reads, and each expectation builds on the one before, so the order
// of the steps matters.
TEST(MonitorReader, MissingKeysKeepThePreviousReadButMissingSectionsMeanDefaults) {
    Monitor monitor;
    ASSERT_TRUE(monitor.read(kFullFile));
    // A snapshot is a copy, so the later reads do not change it.
    const Json full = monitor.snapshot();

    // Deleting a key while the monitor runs leaves the last value read in force.
    Json without_countdown = Json::parse(kFullFile);
    // Both sections are still in this file, so the countdown is the one thing that could change.
    // If the reader fell back to the default, the snapshot would show 15 in place of 45.
    without_countdown.erase("countdown_seconds");
    ASSERT_TRUE(monitor.read(without_countdown.dump()));
    EXPECT_EQ(monitor.snapshot(), full);

    // Present but not an object: ignored, the previous values stay.
    ASSERT_TRUE(monitor.read(R"({"lock_action": "sleep", "available_time": [1]})"));
    // A section of the wrong type is treated differently from an absent one: this read changes
    // nothing, while the next one resets both sections.
    EXPECT_EQ(monitor.snapshot(), full);

    // Absent sections count as empty objects, so their fields fall back to the defaults; every
    // other field, the rules included, keeps the previous read.
    ASSERT_TRUE(monitor.read("{}"));
    // Starting from the full snapshot and replacing just the two sections states the rest of the
    // rule as well: the countdown of 45, the grace of 120 seconds, the holiday file and the rules
    // must all still be there.
    Json expected = full;
    expected["available_time_enabled"] = false;
    expected["available_time_minutes_by_day"] =
        Json::parse(kDefaultMonitor)["available_time_minutes_by_day"];
    expected["lock_action"] = Json::parse(kDefaultMonitor)["lock_action"];
    EXPECT_EQ(monitor.snapshot(), expected);
}

// The three members are judged separately. One that is missing or not a text takes its default,
// which is "lock" for the type and empty for the other two. A text is stored without trimming or
// checking against known types.
TEST(SettingsReaders, LockActionMembers) {
    const struct {
        const char* file;
        const char* action_type;
        const char* custom_target;
        const char* custom_arguments;
    } cases[] = {
        {R"({"lock_action": {}})", "lock", "", ""},
        {R"({"lock_action": "sleep"})", "lock", "", ""},
        {R"({"lock_action": {"action_type": "sleep"}})", "sleep", "", ""},
        // An unknown type is kept; the action runner notices it. Texts are taken as they are.
        {R"({"lock_action": {"action_type": "hibernate", "custom_target": " C:\\a b\\c.exe ",
                              "custom_arguments": "\u3000-x\u3000"}})",
         "hibernate", " C:\\a b\\c.exe ", "\u3000-x\u3000"},
        {R"({"lock_action": {"action_type": 5, "custom_target": ["x"], "custom_arguments": null}})",
         "lock", "", ""},
    };
    // Monitor and application must agree here, unlike with the grace seconds, because all three
    // members are plain texts on both sides.
    for (const auto& c : cases) {
        Monitor monitor;
        ASSERT_TRUE(monitor.read(c.file)) << c.file;
        EXPECT_EQ(monitor.settings.lock_action.action_type, c.action_type) << c.file;
        EXPECT_EQ(monitor.settings.lock_action.custom_target, c.custom_target) << c.file;
        EXPECT_EQ(monitor.settings.lock_action.custom_arguments, c.custom_arguments) << c.file;

        SettingsApp app;
        ASSERT_TRUE(app.read(c.file)) << c.file;
        EXPECT_EQ(app.settings.lock_action.action_type.get(), c.action_type) << c.file;
        EXPECT_EQ(app.settings.lock_action.custom_target.get(), c.custom_target) << c.file;
        EXPECT_EQ(app.settings.lock_action.custom_arguments.get(), c.custom_arguments) << c.file;
    }
}

// Reads three times into one model, since that is the way to tell "left as it was" from "set to
// the default": auto_start defaults to true, so the false after the second read can only come from
// the first.
TEST(SettingsAppReader, AutoStartAndHolidayFile) {
    SettingsApp app;
    ASSERT_TRUE(app.read(R"({"auto_start": false, "holiday_file": "C:\\Users\\太郎\\祝日.csv"})"));
    EXPECT_FALSE(app.settings.auto_start.get());
    EXPECT_EQ(app.settings.holiday_file.get(), "C:\\Users\\太郎\\祝日.csv");

    // Values of another type leave the field as it was.
    ASSERT_TRUE(app.read(R"({"auto_start": "no", "holiday_file": 5})"));
    EXPECT_FALSE(app.settings.auto_start.get());
    EXPECT_EQ(app.settings.holiday_file.get(), "C:\\Users\\太郎\\祝日.csv");
    // The number 1 counts as true. An empty holiday_file is a text like any other and replaces the
    // path, whereas the 5 before it was ignored.
    ASSERT_TRUE(app.read(R"({"auto_start": 1, "holiday_file": ""})"));
    EXPECT_TRUE(app.settings.auto_start.get());
    EXPECT_EQ(app.settings.holiday_file.get(), "");
}

// The rule list goes through all its transitions in one monitor: filled, kept when the key is
// absent, kept when the key is unusable, and emptied by an empty list.
TEST(MonitorReader, RulesAreKeptAsReadAndStayWhenTheKeyIsMissing) {
    Monitor monitor;
    // Rules the monitor cannot evaluate are still kept; evaluation skips them.
    const char* const odd_rules = R"({"rules": [
        {"id": 1, "active": true, "start_time": "0700", "end_time": "08:00", "days": {"mon": true}},
        42, "x", null,
        {"id": 2, "active": true, "start_time": "09:00", "end_time": "10:00", "days": {"mon": true}}
    ]})";
    ASSERT_TRUE(monitor.read(odd_rules)) << monitor.error;
    // The number, the text and the null count as entries too. Dropping them at this point would
    // shift the positions that evaluation reports.
    ASSERT_EQ(monitor.rules().size(), 5u);
    EXPECT_EQ(monitor.rules(), monitor_rules(Json::parse(odd_rules)["rules"]));
    const core::HolidaySet no_holidays;
    // The moment asked about lies inside 09:00 to 10:00 on a day for which that rule is switched
    // on, so exactly one entry can match.
    const auto matches = core::get_matching_rule_contexts(
        monitor.rules(), core::LocalDateTime::from_parts(2027, 1, 4, 9, 30), no_holidays);
    ASSERT_EQ(matches.size(), 1u);
    // The index is the position in the stored list, counting the entries that were skipped: the
    // matching rule is the fifth, hence 4.
    EXPECT_EQ(matches[0].rule_index, 4u);

    // A file without a rules key leaves the list in force, odd entries included. Compare the
    // application, which empties its list in the same situation.
    ASSERT_TRUE(monitor.read(R"({"countdown_seconds": 30})"));
    EXPECT_EQ(monitor.rules(), monitor_rules(Json::parse(odd_rules)["rules"]));

    // A "rules" that is not a list stops the read: what came before it is applied, the rules in
    // force stay.
    EXPECT_FALSE(monitor.read(R"({"countdown_seconds": 20, "rules": {"id": 1}})"));
    EXPECT_FALSE(monitor.error.empty());
    // The countdown goes from 30 to 20 although the read reports failure. A false result therefore
    // does not mean that nothing was changed; that holds for text that cannot be parsed, as tested
    // further down.
    EXPECT_EQ(monitor.settings.countdown_seconds, 20);
    EXPECT_EQ(monitor.rules(), monitor_rules(Json::parse(odd_rules)["rules"]));

    // An empty list is a valid value and removes the rules, in contrast to a missing key.
    ASSERT_TRUE(monitor.read(R"({"rules": []})"));
    EXPECT_TRUE(monitor.rules().empty());
}

// The application drops the rules of its model before it looks at the new ones, so neither a
// missing nor an unusable rules key brings the old list back. The monitor does the opposite in the
// test above.
TEST(SettingsAppReader, RulesAreClearedFirst) {
    SettingsApp app;
    ASSERT_TRUE(app.read(kFullFile));
    ASSERT_EQ(app.settings.rules.size(), 1u);
    ASSERT_TRUE(app.read(R"({"countdown_seconds": 30})"));
    EXPECT_TRUE(app.settings.rules.empty());

    // The full file is read again so that there is a rule to lose; otherwise the empty list after
    // the failed read would prove nothing.
    ASSERT_TRUE(app.read(kFullFile));
    EXPECT_FALSE(app.read(R"({"rules": {"id": 1}})"));
    EXPECT_FALSE(app.error.empty());
    EXPECT_TRUE(app.settings.rules.empty());
}

// The application builds rules in file order and stops at the first one it cannot build. Rules
// before it stay in the model, those after it are not reached, and the other sections have been
// applied by then.
TEST(SettingsAppReader, TimeWithoutColonStopsTheReadKeepingWhatCameBefore) {
    const char* const file = R"({
        "countdown_seconds": 30,
        "lock_action": {"action_type": "sleep"},
        "available_time": {"enabled": true, "minutes_per_day": 90},
        "rules": [
            {"id": 1, "name": "A", "active": true, "start_time": "21:00", "end_time": "23:00",
             "days": {"mon": true}},
            {"id": 2, "name": "B", "active": true, "start_time": "0700", "end_time": "08:00",
             "days": {"mon": true}},
            {"id": 3, "name": "C", "active": true, "start_time": "09:00", "end_time": "10:00",
             "days": {"mon": true}}
        ]
    })";
    SettingsApp app;
    EXPECT_FALSE(app.read(file));
    // The message must name both the key and the offending value, so that the user can find the
    // entry in the file.
    EXPECT_NE(app.error.find("start_time"), std::string::npos) << app.error;
    EXPECT_NE(app.error.find("0700"), std::string::npos) << app.error;
    // Rule 1 was finished before rule 2 failed. Rule 3 is valid, but the read has ended by then.
    ASSERT_EQ(app.settings.rules.size(), 1u);
    EXPECT_EQ(app.settings.rules[0]->name_var.get(), "A");
    EXPECT_EQ(app.settings.countdown_seconds.get(), "30");
    EXPECT_EQ(app.settings.lock_action.action_type.get(), "sleep");
    EXPECT_EQ(app.settings.available_time_minutes_by_day[0].get(), "90");

    // The same holds for the end time.
    SettingsApp end_app;
    // The first rule has no end_time, which is allowed and gives 00:00. The second has one without
    // a colon, and that ends the read, so just "A" remains.
    EXPECT_FALSE(end_app.read(R"({"rules": [{"name": "A", "start_time": "01:00"},
                                            {"name": "B", "start_time": "01:00", "end_time": "8"}]})"));
    EXPECT_NE(end_app.error.find("end_time"), std::string::npos) << end_app.error;
    EXPECT_EQ(end_app.settings.rules.size(), 1u);

    // The monitor takes the whole list and skips only the unreadable rule when it evaluates
    // (2027-01-04 is a Monday).
    Monitor monitor;
    ASSERT_TRUE(monitor.read(file)) << monitor.error;
    ASSERT_EQ(monitor.rules().size(), 3u);
    const core::HolidaySet no_holidays;
    // At 07:30 the second rule would match if "0700" were taken as 07:00. The empty result shows
    // that it is skipped and not guessed at.
    EXPECT_TRUE(core::get_matching_rule_contexts(
                    monitor.rules(), core::LocalDateTime::from_parts(2027, 1, 4, 7, 30), no_holidays)
                    .empty());
    const auto matches = core::get_matching_rule_contexts(
        monitor.rules(), core::LocalDateTime::from_parts(2027, 1, 4, 9, 30), no_holidays);
    ASSERT_EQ(matches.size(), 1u);
    // Rule 3 keeps its place as index 2, although the rule before it was passed over.
    EXPECT_EQ(matches[0].rule_index, 2u);
}

// Splitting does not judge the parts: hour is the text before the first colon and minute the text
// up to the next colon or the end. So "07:05:00" loses its seconds, ":" gives two empty texts, and
// " 7 : 5 ", "24:00" and "a:b" are kept unchanged. Checking the values is not this function's
// task.
TEST(RuleFromFile, SplitsTimesAtTheColons) {
    const struct {
        const char* time;
        const char* hour;
        const char* minute;
    } cases[] = {
        {R"("7:5")", "7", "5"},     {R"("07:05")", "07", "05"}, {R"("07:05:00")", "07", "05"},
        {R"(":")", "", ""},         {R"("12:")", "12", ""},     {R"(":30")", "", "30"},
        {R"("7:5:")", "7", "5"},    {R"("a:b")", "a", "b"},     {R"(" 7 : 5 ")", " 7 ", " 5 "},
        {R"("24:00")", "24", "00"}, {R"("夜:半")", "夜", "半"},
    };
    for (const auto& c : cases) {
        // Only the start is given, so the end must show its default of "00" and "00". This also
        // proves that the two times are not mixed up.
        const auto start =
            core::rule_from_file(Json::parse(std::string(R"({"start_time": )") + c.time + "}"));
        EXPECT_EQ(start.start.hour, c.hour) << c.time;
        EXPECT_EQ(start.start.minute, c.minute) << c.time;
        EXPECT_EQ(start.end.hour, "00") << c.time;
        EXPECT_EQ(start.end.minute, "00") << c.time;

        const auto end =
            core::rule_from_file(Json::parse(std::string(R"({"end_time": )") + c.time + "}"));
        EXPECT_EQ(end.end.hour, c.hour) << c.time;
        EXPECT_EQ(end.end.minute, c.minute) << c.time;
    }
    // A value is refused if it is no text or has no colon. That includes null: a key that is
    // present with null fails, while an absent key gives 00:00.
    for (const char* bad : {R"("0700")", R"("")", "700", "null", "[]", R"({"h": 7})"}) {
        for (const char* key : {"start_time", "end_time"}) {
            const Json rule = Json::parse(std::string("{\"") + key + "\": " + bad + "}");
            EXPECT_THROW(core::rule_from_file(rule), core::SettingsError) << rule.dump();
        }
    }
    // The rule itself has to be an object; an empty list is not accepted as an empty rule.
    EXPECT_THROW(core::rule_from_file(Json::parse("42")), core::SettingsError);
    EXPECT_THROW(core::rule_from_file(Json::parse("[]")), core::SettingsError);
}

// Covers the fallbacks of the remaining fields. A missing active means true, but an unusable one
// such as "yes" means false. A day is on for true or 1 and off for "yes", 0 or a missing key.
// Unknown day names are dropped, and a days value that is no object leaves all eight off.
TEST(RuleFromFile, OtherFields) {
    const struct {
        const char* rule;
        const char* expected;
    } cases[] = {
        {"{}",
         R"({"id": -1, "name": "Unnamed Rule", "active": true, "start": "00:00", "end": "00:00",
             "days": {"sun": false, "mon": false, "tue": false, "wed": false, "thu": false,
                      "fri": false, "sat": false, "hol": false}})"},
        {R"({"id": 7, "name": "平日の夜", "active": false,
             "days": {"mon": true, "tue": 1, "wed": "yes", "thu": 0, "hol": true, "xyz": true}})",
         R"({"id": 7, "name": "平日の夜", "active": false, "start": "00:00", "end": "00:00",
             "days": {"sun": false, "mon": true, "tue": true, "wed": false, "thu": false,
                      "fri": false, "sat": false, "hol": true}})"},
        // The id is kept as stored; a name that is no text is shown as its JSON.
        {R"({"id": "abc", "name": 5, "active": 0, "days": [true]})",
         R"({"id": "abc", "name": "5", "active": false, "start": "00:00", "end": "00:00",
             "days": {"sun": false, "mon": false, "tue": false, "wed": false, "thu": false,
                      "fri": false, "sat": false, "hol": false}})"},
        {R"({"id": 2.5, "active": "yes"})",
         R"({"id": 2.5, "name": "Unnamed Rule", "active": false, "start": "00:00", "end": "00:00",
             "days": {"sun": false, "mon": false, "tue": false, "wed": false, "thu": false,
                      "fri": false, "sat": false, "hol": false}})"},
        {R"({"active": 1, "name": ""})",
         R"({"id": -1, "name": "", "active": true, "start": "00:00", "end": "00:00",
             "days": {"sun": false, "mon": false, "tue": false, "wed": false, "thu": false,
                      "fri": false, "sat": false, "hol": false}})"},
    };
    for (const auto& c : cases) {
        // The built rule is wrapped in an editing record before the comparison, so the case also
        // proves that an id such as "abc" or 2.5 gets through that step with its type unchanged.
        EXPECT_EQ(rule_snapshot(core::RuleEditingRecord(core::rule_from_file(Json::parse(c.rule)))),
                  Json::parse(c.expected))
            << c.rule;
    }
}

// Observers added to a record or model are told about writes to each of its fields, nested ones
// included. The counts below are exact, so a field that is not connected, or one that notifies
// twice, fails the test. A new field needs a write here and a higher count.
TEST(SettingsModel, EveryFieldReportsEveryWrite) {
    core::RuleEditingRecord rule;
    int rule_writes = 0;
    rule.add_observer([&] { ++rule_writes; });
    rule.name_var.set("Unnamed Rule");  // the same value still counts
    rule.active.set(false);
    rule.start_hour_var.set("7");
    rule.start_minute_var.set("5");
    rule.end_hour_var.set("8");
    rule.end_minute_var.set("0");
    for (auto& day : rule.days) {
        day.set(true);
    }
    // Six single fields, namely name, active and the four time parts, plus eight days make 14.
    EXPECT_EQ(rule_writes, 14);
    // The lookup by key must hand out the stored field itself and not a copy: the write is
    // counted, and it is visible at index 7, the last of the eight days.
    rule.day("hol").set(false);
    EXPECT_EQ(rule_writes, 15);
    EXPECT_FALSE(rule.days[7].get());
    EXPECT_TRUE(rule.day("sun").get());

    core::EditingModel settings;
    int writes = 0;
    settings.add_observer([&] { ++writes; });
    settings.auto_start.set(true);
    settings.holiday_file.set("x");
    settings.password_hash.set("");
    settings.countdown_seconds.set("15");
    settings.login_grace_enabled.set(true);
    settings.login_grace_seconds.set("");
    settings.available_time_enabled.set(true);
    for (auto& minutes : settings.available_time_minutes_by_day) {
        minutes.set("60");
    }
    settings.lock_action.action_type.set("sleep");
    settings.lock_action.custom_target.set("t");
    settings.lock_action.custom_arguments.set("a");
    // Seven single fields, eight day entries and three members of the lock action make 18. Several
    // of these writes repeat the default and must still be reported.
    EXPECT_EQ(writes, 18);
}

// The three bytes EF BB BF are the UTF-8 byte order mark, which some editors put in front of a
// file. JSON itself has no place for it, so the readers have to step over it.
TEST(SettingsReaders, ByteOrderMarkAtTheStartIsSkipped) {
    const std::string bom = "\xEF\xBB\xBF";
    Monitor plain_monitor;
    ASSERT_TRUE(plain_monitor.read(kFullFile));
    SettingsApp plain_app;
    ASSERT_TRUE(plain_app.read(kFullFile));

    Monitor monitor;
    ASSERT_TRUE(monitor.read(bom + kFullFile)) << monitor.error;
    // Compared with a read of the same text without the mark, so the test does not depend on what
    // the file contains.
    EXPECT_EQ(monitor.snapshot(), plain_monitor.snapshot());
    SettingsApp app;
    ASSERT_TRUE(app.read(bom + kFullFile)) << app.error;
    EXPECT_EQ(app.snapshot(), plain_app.snapshot());

    // Only at the start: a mark after anything else is garbage.
    EXPECT_FALSE(monitor.read(" " + bom + "{}"));
    EXPECT_FALSE(app.read("{}" + bom));
}

// Unreadable files: both readers answer false with a short, readable reason, and nothing
// changes: the monitor keeps its previous read, the settings application its defaults.
TEST(SettingsReaders, UnreadableFilesChangeNothing) {
    // Ranges from empty text and wrong top-level types to broken syntax and broken encoding. The
    // two entries with zero bytes give their length explicitly, because a string built from a
    // plain literal would end at the first zero. The number 1e400 is valid JSON syntax but too
    // large for a double. The entry with a million letters has no closing quote and checks that
    // the message does not repeat the whole text.
    const std::vector<std::string> cases = {
        "",
        "   \r\n",
        "not json",
        "[1, 2]",
        "[]",
        R"("text")",
        "42",
        "null",
        "true",
        "{",
        R"({"countdown_seconds": 30)",
        R"({"countdown_seconds": 30,})",
        R"({} {})",
        R"({'countdown_seconds': 30})",
        R"({"countdown_seconds": NaN})",
        R"({"countdown_seconds": 1e400})",
        R"({"countdown_seconds": 30} // comment)",
        std::string("\xFF\xFE{\0}\0", 6),  // UTF-16 with its mark
        std::string("{\0}", 3),
        "{\"holiday_file\": \"\xFF\"}",      // not UTF-8
        "{\"holiday_file\": \"\xE3\x81\"}",  // a cut multi-byte character
        R"({"holiday_file": "\ud800"})",     // a lone surrogate
        "{\"holiday_file\": \"" + std::string(1'000'000, 'x'),
        "{\"holiday_file\": \"a\tb\"}",  // raw control character inside a text
    };
    for (const std::string& text : cases) {
        // The monitor starts from a full read, so a reset to defaults would be noticed just as
        // much as a partly applied file.
        Monitor monitor;
        ASSERT_TRUE(monitor.read(kFullFile));
        const Json before = monitor.snapshot();
        // Failure messages show at most 60 bytes of the input, since one case is a million
        // characters long.
        EXPECT_FALSE(monitor.read(text)) << text.substr(0, 60);
        EXPECT_EQ(monitor.snapshot(), before) << text.substr(0, 60);

        SettingsApp app;
        EXPECT_FALSE(app.read(text)) << text.substr(0, 60);
        // The application starts from a new model, so for it "nothing changed" means the plain
        // defaults.
        EXPECT_EQ(app.snapshot(), Json::parse(kDefaultApp)) << text.substr(0, 60);

        for (const std::string* error : {&monitor.error, &app.error}) {
            EXPECT_FALSE(error->empty()) << text.substr(0, 60);
            // This is how the messages of the JSON library's own exceptions begin; the readers
            // must put their own wording in place of it.
            EXPECT_FALSE(error->starts_with("[json.exception")) << *error;
            // The text ends up in a message box: it must stay readable for any input.
            EXPECT_LT(error->size(), 400u) << text.substr(0, 60);
        }
    }
}

// Every key, and every member of the nested objects, given values of the wrong type: no
// failure but the expected ones, every number within its range, and a model the writer can
// always save again.
TEST(SettingsReaders, WrongTypesInEveryKey) {
    // One value of each JSON kind, with extremes and nesting. None of them is a text with a colon,
    // which is why the templates for start_time and end_time expect the application to fail for
    // the whole list. A new value such as "7:5" would break that.
    const char* const values[] = {
        "null", R"("abc")", R"("")", "-1", "1e300",        "-1e300",
        "2.5",  "true",     "[]",    "{}", R"([[["x"]]])", R"({"a": {"b": [null, {}]}})",
    };
    // The monitor fails only on a "rules" that is no list; the settings application also on a
    // rule it cannot build.
    enum class Outcome { Ok, AppFailsUnlessObject, AppFailsUnlessEmptyArray, AppFails };
    // A template may hold the mark several times, and all of them get the same value, so several
    // members are wrong at once.
    const struct {
        const char* file;  // "@" stands for the value
        Outcome outcome;
    } templates[] = {
        {R"({"auto_start": @})", Outcome::Ok},
        {R"({"holiday_file": @})", Outcome::Ok},
        {R"({"countdown_seconds": @})", Outcome::Ok},
        {R"({"login_grace_enabled": @, "login_grace_seconds": @})", Outcome::Ok},
        {R"({"login_grace_minutes": @})", Outcome::Ok},
        {R"({"available_time": @})", Outcome::Ok},
        {R"({"available_time": {"enabled": @, "minutes_per_day": @, "minutes_by_day": @}})",
         Outcome::Ok},
        {R"({"available_time": {"minutes_by_day": {"sun": @, "hol": @}}})", Outcome::Ok},
        {R"({"lock_action": @})", Outcome::Ok},
        {R"({"lock_action": {"action_type": @, "custom_target": @, "custom_arguments": @}})",
         Outcome::Ok},
        {R"({"rules": [{"id": @, "name": @, "active": @, "days": @}]})", Outcome::Ok},
        {R"({"rules": [{"days": {"mon": @, "hol": @}}]})", Outcome::Ok},
        {R"({"rules": [@]})", Outcome::AppFailsUnlessObject},
        {R"({"rules": @})", Outcome::AppFailsUnlessEmptyArray},
        {R"({"rules": [{"start_time": @, "end_time": "01:00"}]})", Outcome::AppFails},
        {R"({"rules": [{"start_time": "01:00", "end_time": @}]})", Outcome::AppFails},
    };
    // The application keeps its numbers as text, so the range check first has to turn them back
    // into a number. Text that is no whole number counts as out of range.
    const auto in_range = [](const std::string& text, long long low, long long high) {
        const auto number = core::text_to_whole_number(text);
        return number && *number >= low && *number <= high;
    };
    for (const auto& t : templates) {
        for (const char* value : values) {
            std::string file = t.file;
            // The search goes on behind the value just inserted, so inserted text is not scanned
            // again and the loop ends even if a value should contain the mark.
            for (size_t at = file.find('@'); at != std::string::npos; at = file.find('@', at)) {
                file.replace(at, 1, value);
                at += std::string_view(value).size();
            }
            const Json parsed_value = Json::parse(value);
            const bool is_rules_key = t.outcome == Outcome::AppFailsUnlessEmptyArray;

            Monitor monitor;
            const bool monitor_ok = monitor.read(file);
            // The monitor stores rules without building them, so the kind of the rules value alone
            // decides: any list will do, even [[["x"]]].
            EXPECT_EQ(monitor_ok, !is_rules_key || parsed_value.is_array()) << file;
            // Result and error text must agree: a message on failure and none on success.
            EXPECT_EQ(monitor_ok, monitor.error.empty()) << file;
            EXPECT_GE(monitor.settings.countdown_seconds, core::MIN_COUNTDOWN_SECONDS) << file;
            EXPECT_LE(monitor.settings.countdown_seconds, core::MAX_COUNTDOWN_SECONDS) << file;
            for (const long long minutes : monitor.settings.available_time_minutes_by_day) {
                EXPECT_GE(minutes, core::MIN_AVAILABLE_TIME_MINUTES) << file;
                EXPECT_LE(minutes, core::MAX_AVAILABLE_TIME_MINUTES) << file;
            }
            // The monitor evaluates whatever it kept without failing.
            (void)core::get_matching_rule_contexts(
                monitor.rules(), core::LocalDateTime::from_parts(2027, 1, 4, 0, 30),
                core::HolidaySet{});
            (void)core::has_monitoring_conditions(false, monitor.rules());

            SettingsApp app;
            const bool app_ok = app.read(file);
            bool expected_app_ok = true;
            switch (t.outcome) {
                case Outcome::AppFailsUnlessObject:
                    // An object with no usable rule keys still becomes a rule, because each
                    // missing key has a default. Other kinds cannot be built.
                    expected_app_ok = parsed_value.is_object();
                    break;
                case Outcome::AppFailsUnlessEmptyArray:
                    // Here an empty list is the one value that works. The other list among the
                    // values, [[["x"]]], holds an entry that is not an object.
                    expected_app_ok = parsed_value == Json::array();
                    break;
                case Outcome::AppFails:
                    expected_app_ok = false;
                    break;
                default:
                    break;
            }
            EXPECT_EQ(app_ok, expected_app_ok) << file << ": " << app.error;
            EXPECT_EQ(app_ok, app.error.empty()) << file;
            // Checked after failed reads too, since the fields applied before the failure stay in
            // the model and must be within range as well.
            EXPECT_TRUE(in_range(app.settings.countdown_seconds.get(), 5, 300)) << file;
            for (const auto& minutes : app.settings.available_time_minutes_by_day) {
                EXPECT_TRUE(in_range(minutes.get(), 1, 1439)) << file;
            }
            // Saving is tried after successful reads, to prove that whatever the reader lets in
            // can also be turned into file text.
            if (app_ok) {
                EXPECT_NO_THROW(core::settings_file_text(core::settings_to_save(app.settings)))
                    << file;
            }
        }
    }
}

// The keys that matter stand behind about ten million bytes of padding, so a reader that stopped
// early or cut the text would miss them.
TEST(SettingsReaders, TenMegabyteFileIsReadWhole) {
    std::string file = R"({"padding": [)";
    while (file.size() < 10'000'000) {
        file += "1234567890, \"text\", {\"k\": [true, null]}, ";
    }
    // Each piece of padding ends with a comma, so the 0 supplies the last element that makes the
    // list valid JSON.
    file += R"(0], "countdown_seconds": 30, "rules": [{"id": 1, "active": true,
        "start_time": "01:00", "end_time": "02:00", "days": {"mon": true}}]})";

    Monitor monitor;
    ASSERT_TRUE(monitor.read(file)) << monitor.error;
    EXPECT_EQ(monitor.settings.countdown_seconds, 30);
    EXPECT_EQ(monitor.rules().size(), 1u);
    SettingsApp app;
    ASSERT_TRUE(app.read(file)) << app.error;
    EXPECT_EQ(app.settings.countdown_seconds.get(), "30");
    EXPECT_EQ(app.settings.rules.size(), 1u);
}

// Brackets nested far deeper than any settings file: the readers must refuse the file rather
// than overflow the stack while copying or printing it.
TEST(SettingsReaders, DeepNestingIsRefused) {
    // The nesting sits in turn under the rules key, inside a rule's name, in a key the readers do
    // not use with lists and objects mixed, and in ten million opening brackets that are not
    // closed. The third case shows that the limit applies to the whole file and not just to the
    // keys that are used.
    const std::vector<std::string> cases = {
        R"({"rules": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
        R"({"rules": [{"name": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}]}",
        R"({"x": )" + std::string(50'000, '[') + R"({"a": )" + std::string(50'000, '[') + "1" +
            std::string(50'000, ']') + "}" + std::string(50'000, ']') + "}",
        std::string(10'000'000, '['),
    };
    for (const std::string& text : cases) {
        Monitor monitor;
        ASSERT_TRUE(monitor.read(kFullFile));
        const Json before = monitor.snapshot();
        EXPECT_FALSE(monitor.read(text));
        EXPECT_FALSE(monitor.error.empty());
        EXPECT_LT(monitor.error.size(), 400u);
        // The refusal has to come before anything is applied. The first two cases reach into the
        // rules, so a late refusal could already have replaced the list of the previous read.
        EXPECT_EQ(monitor.snapshot(), before);

        SettingsApp app;
        EXPECT_FALSE(app.read(text));
        EXPECT_FALSE(app.error.empty());
        EXPECT_LT(app.error.size(), 400u);
    }

    // Moderate nesting in a key nobody reads is still fine.
    const std::string moderate =
        R"({"countdown_seconds": 30, "x": )" + std::string(50, '[') + std::string(50, ']') + "}";
    Monitor monitor;
    // Guards the other side of the limit: fifty levels must pass, so the limit cannot be set so
    // low that it rejects harmless unknown keys.
    EXPECT_TRUE(monitor.read(moderate)) << monitor.error;
    EXPECT_EQ(monitor.settings.countdown_seconds, 30);
    SettingsApp app;
    EXPECT_TRUE(app.read(moderate)) << app.error;
}

// This input is valid JSON and fails only when a rule is built, so it takes another path to the
// message than the unreadable files. Each of the three values is about a million characters long,
// and the message must stay below 400.
TEST(SettingsReaders, RuleErrorsQuoteOnlyAnExcerptOfHugeValues) {
    const std::string huge(1'000'000, '7');
    // Builds the inside of a list, "7,7,7", so the third case has a large value made of many small
    // elements and not of one long text.
    std::string many_numbers = "7";
    while (many_numbers.size() < 1'000'000) {
        many_numbers += ",7";
    }
    // The three cases fail at different points: the rule is a text and not an object, start_time
    // is a text without a colon, and end_time is a list. The last has no start_time, which takes
    // its default, so the read gets as far as the end time.
    for (const std::string& file : {
             R"({"rules": [")" + huge + R"("]})",
             R"({"rules": [{"start_time": ")" + huge + R"("}]})",
             R"({"rules": [{"end_time": [)" + many_numbers + R"(]}]})",
         }) {
        SettingsApp app;
        EXPECT_FALSE(app.read(file));
        EXPECT_FALSE(app.error.empty());
        EXPECT_LT(app.error.size(), 400u) << app.error.substr(0, 100);
    }
}

// A file caught in the middle of a rewrite: every cut-off prefix is refused and the monitor
// keeps what it read before.
TEST(SettingsReaders, HalfWrittenFileIsRefused) {
    Monitor reference;
    ASSERT_TRUE(reference.read(kFullFile));
    // Goes through the program's own writer, so the cuts fall into text laid out the way it is
    // saved. Each shorter prefix must be refused, which also means the text has to end with its
    // closing brace: with a line break after it, the longest prefix would be a complete file.
    const std::string file = core::settings_file_text(Json::parse(kFullFile));
    // Starts at length 0, an empty file, and stops one short of the full length, which is checked
    // after the loop.
    for (size_t length = 0; length < file.size(); ++length) {
        const std::string_view prefix = std::string_view(file).substr(0, length);
        // A new monitor for each length, so a prefix that was wrongly applied cannot affect the
        // lengths after it.
        Monitor monitor;
        ASSERT_TRUE(monitor.read(kFullFile));
        EXPECT_FALSE(monitor.read(prefix)) << length;
        EXPECT_FALSE(monitor.error.empty()) << length;
        EXPECT_EQ(monitor.snapshot(), reference.snapshot()) << length;

        SettingsApp app;
        EXPECT_FALSE(app.read(prefix)) << length;
        EXPECT_EQ(app.snapshot(), Json::parse(kDefaultApp)) << length;
    }
    // The counterpart of the loop: the complete text is accepted and gives the same settings as
    // the hand-written file, so the refusals come from the cut and not from the writer's format.
    Monitor monitor;
    EXPECT_TRUE(monitor.read(file));
    EXPECT_EQ(monitor.snapshot(), reference.snapshot());
}

}  // namespace
