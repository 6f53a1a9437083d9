/*
 * Pins down how the texts held in an editing model become the JSON of the settings file, and that
 * both readers accept the result. The helpers build a model, add rules to it and turn it into JSON
 * data or finished file text, which the tests compare with literal bytes, tables of single fields
 * or stored fixtures. Values pass through fallbacks, clamps, trimming and padding on the way to
 * the file, so the round-trip tests use entries that these steps leave alone, or state the changed
 * form they expect.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/parent/editing_model.h"
#include "core/rules/settings.h"
#include "support/settings_snapshot.h"
#include "support/temp_folder.h"

using core::Json;
using testing_support::app_snapshot;

namespace {

// What a save of the model writes.
Json file_data(const core::EditingModel& settings) {
    // Entry texts become settings first and JSON second, so a fallback, a clamp or a thrown
    // core::SettingsError shows up in this one call.
    return core::settings_file_data(core::settings_to_save(settings));
}

// Comparing this text also covers indentation, escaping and line ends, which a comparison of the
// JSON values from file_data cannot see.
std::string file_bytes(const core::EditingModel& settings) {
    return core::settings_file_text(file_data(settings));
}

// One rule as entered in the editor: times are raw texts, so they may be short, empty or no number
// at all. The id is Json because a file may carry a fraction, a text or an array there, and it
// must survive a save. The days list holds only the ticked days, as views, so the texts behind
// them must outlive the add_rule call; string literals do.
struct RuleTexts {
    Json id;
    std::string name;
    bool active;
    std::string start_hour, start_minute, end_hour, end_minute;
    std::vector<std::string_view> days;
};

// Appends a rule the model then owns. The record is filled completely before the move, because the
// local pointer is null afterwards. Days not listed keep the default of a new record, which the
// expected texts below show as false.
void add_rule(core::EditingModel& settings, const RuleTexts& texts) {
    auto rule = std::make_unique<core::RuleEditingRecord>();
    rule->id = texts.id;
    rule->name_var.set(texts.name);
    rule->active.set(texts.active);
    rule->start_hour_var.set(texts.start_hour);
    rule->start_minute_var.set(texts.start_minute);
    rule->end_hour_var.set(texts.end_hour);
    rule->end_minute_var.set(texts.end_minute);
    for (const std::string_view day : texts.days) {
        rule->day(day).set(true);
    }
    settings.rules.push_back(std::move(rule));
}

TEST(SettingsWriter, DefaultModelWithoutRules) {
    // A fresh model fixes the defaults and the exact layout: four spaces for each level, CRLF line
    // ends, none after the last brace, and an empty rule list on a single line.
    const core::EditingModel settings;
    EXPECT_EQ(file_bytes(settings),
              "{\r\n"
              "    \"auto_start\": true,\r\n"
              "    \"holiday_file\": \"\",\r\n"
              "    \"countdown_seconds\": 15,\r\n"
              "    \"login_grace_enabled\": false,\r\n"
              "    \"login_grace_seconds\": 60,\r\n"
              "    \"available_time\": {\r\n"
              "        \"enabled\": false,\r\n"
              "        \"minutes_by_day\": {\r\n"
              "            \"sun\": 60,\r\n"
              "            \"mon\": 60,\r\n"
              "            \"tue\": 60,\r\n"
              "            \"wed\": 60,\r\n"
              "            \"thu\": 60,\r\n"
              "            \"fri\": 60,\r\n"
              "            \"sat\": 60,\r\n"
              "            \"hol\": 60\r\n"
              "        }\r\n"
              "    },\r\n"
              "    \"lock_action\": {\r\n"
              "        \"action_type\": \"lock\",\r\n"
              "        \"custom_target\": \"\",\r\n"
              "        \"custom_arguments\": \"\"\r\n"
              "    },\r\n"
              "    \"rules\": []\r\n"
              "}");
}

TEST(SettingsWriter, JapaneseRulesPaddedTimesAndTrimmedAction) {
    core::EditingModel settings;
    settings.auto_start.set(false);
    settings.holiday_file.set("C:\\Users\\太郎\\AppData\\Local\\Ormelin\\syukujitsu.csv");
    // Not a number, so the fallback of 15 is written instead of failing the save.
    settings.countdown_seconds.set("abc");
    settings.login_grace_enabled.set(true);
    settings.login_grace_seconds.set("1000");  // written as held, no clamp
    settings.available_time_enabled.set(true);
    const char* const minutes[] = {"", " 2000 ", "0", "x", "\u300090\u3000", "1439", "-5", "45"};
    for (size_t i = 0; i < 8; ++i) {
        settings.available_time_minutes_by_day[i].set(minutes[i]);
    }
    settings.lock_action.action_type.set("custom");
    // Trimming takes blanks, tabs and ideographic spaces off both ends only; the space inside the
    // quoted "a b" of the arguments has to stay.
    settings.lock_action.custom_target.set("\u3000 C:\\ツール\\run.exe \t");
    settings.lock_action.custom_arguments.set(" --quiet \"a b\"\u3000");
    // Times are padded but not checked against the clock: "7" and "5" give 07:05, while "123" with
    // an empty minute gives 123:00.
    add_rule(settings,
             {1, "平日の夜", true, "7", "5", "123", "", {"mon", "tue", "wed", "thu", "fri"}});
    // The days are given as sat, sun, hol but come out in the fixed order from sun to hol. The
    // fractional id is written as 2.5, not rounded, and the quotes in the name are escaped.
    add_rule(settings,
             {Json(2.5), "週末 \"深夜\"", false, "", "0", "24", "00", {"sat", "sun", "hol"}});

    EXPECT_EQ(file_bytes(settings),
              "{\r\n"
              "    \"auto_start\": false,\r\n"
              "    \"holiday_file\": \"C:\\\\Users\\\\太郎\\\\AppData\\\\Local\\\\Ormelin\\\\"
              "syukujitsu.csv\",\r\n"
              "    \"countdown_seconds\": 15,\r\n"
              "    \"login_grace_enabled\": true,\r\n"
              "    \"login_grace_seconds\": 1000,\r\n"
              "    \"available_time\": {\r\n"
              "        \"enabled\": true,\r\n"
              "        \"minutes_by_day\": {\r\n"
              "            \"sun\": 60,\r\n"
              "            \"mon\": 1439,\r\n"
              "            \"tue\": 1,\r\n"
              "            \"wed\": 60,\r\n"
              "            \"thu\": 90,\r\n"
              "            \"fri\": 1439,\r\n"
              "            \"sat\": 1,\r\n"
              "            \"hol\": 45\r\n"
              "        }\r\n"
              "    },\r\n"
              "    \"lock_action\": {\r\n"
              "        \"action_type\": \"custom\",\r\n"
              "        \"custom_target\": \"C:\\\\ツール\\\\run.exe\",\r\n"
              "        \"custom_arguments\": \"--quiet \\\"a b\\\"\"\r\n"
              "    },\r\n"
              "    \"rules\": [\r\n"
              "        {\r\n"
              "            \"id\": 1,\r\n"
              "            \"name\": \"平日の夜\",\r\n"
              "            \"active\": true,\r\n"
              "            \"start_time\": \"07:05\",\r\n"
              "            \"end_time\": \"123:00\",\r\n"
              "            \"days\": {\r\n"
              "                \"sun\": false,\r\n"
              "                \"mon\": true,\r\n"
              "                \"tue\": true,\r\n"
              "                \"wed\": true,\r\n"
              "                \"thu\": true,\r\n"
              "                \"fri\": true,\r\n"
              "                \"sat\": false,\r\n"
              "                \"hol\": false\r\n"
              "            }\r\n"
              "        },\r\n"
              "        {\r\n"
              "            \"id\": 2.5,\r\n"
              "            \"name\": \"週末 \\\"深夜\\\"\",\r\n"
              "            \"active\": false,\r\n"
              "            \"start_time\": \"00:00\",\r\n"
              "            \"end_time\": \"24:00\",\r\n"
              "            \"days\": {\r\n"
              "                \"sun\": true,\r\n"
              "                \"mon\": false,\r\n"
              "                \"tue\": false,\r\n"
              "                \"wed\": false,\r\n"
              "                \"thu\": false,\r\n"
              "                \"fri\": false,\r\n"
              "                \"sat\": true,\r\n"
              "                \"hol\": true\r\n"
              "            }\r\n"
              "        }\r\n"
              "    ]\r\n"
              "}");
}

// The countdown is kept within 5 to 300, and a text that is no whole number, such as "2.5", gives
// 15. The twenty-digit entry does not fit a 64-bit integer, yet it must count as too large and
// give 300 rather than the fallback.
TEST(SettingsWriter, CountdownFieldIsClampedWithFallback) {
    const struct {
        const char* text;
        long long expected;
    } cases[] = {
        {"abc", 15}, {"", 15},     {"2", 5},     {"-5", 5},     {"5", 5},
        {"30", 30},  {" 42 ", 42}, {"300", 300}, {"1000", 300}, {"99999999999999999999", 300},
        {"2.5", 15},
    };
    for (const auto& c : cases) {
        core::EditingModel settings;
        settings.countdown_seconds.set(c.text);
        EXPECT_EQ(file_data(settings)["countdown_seconds"], c.expected) << c.text;
    }
}

// Hour and minute are filled with zeros on the left up to two characters, whatever the characters
// are, so "x" becomes "0x" and an empty text "00". The width counts characters, not bytes: "時"
// takes three bytes in UTF-8 and still gets one zero.
TEST(SettingsWriter, PaddingKeepsLongerTextsAsTheyAre) {
    const struct {
        const char* hour;
        const char* minute;
        const char* expected;
    } cases[] = {
        {"7", "5", "07:05"},         {"07", "05", "07:05"}, {"", "", "00:00"},
        {"123", "4567", "123:4567"}, {"x", "", "0x:00"},    {"時", "分", "0時:0分"},
    };
    for (const auto& c : cases) {
        core::EditingModel settings;
        // The same pair serves as start and end, so one expected text checks that both are padded
        // alike.
        add_rule(settings, {1, "r", true, c.hour, c.minute, c.hour, c.minute, {}});
        const Json data = file_data(settings);
        EXPECT_EQ(data["rules"][0]["start_time"], c.expected) << c.hour << ":" << c.minute;
        EXPECT_EQ(data["rules"][0]["end_time"], c.expected) << c.hour << ":" << c.minute;
    }
}

TEST(SettingsWriter, LoginGraceFieldThatIsNoNumberFailsTheSaveOnlyWhileTheGraceIsOn) {
    // Full-width digits do not count as a number here, nor does a fraction; blanks alone are the
    // same as an empty entry.
    for (const char* text : {"", "   ", "abc", "1.5", "６０"}) {
        core::EditingModel settings;
        settings.login_grace_seconds.set(text);
        // Switched off, the field is not used: the fallback is written.
        EXPECT_EQ(file_data(settings)["login_grace_seconds"], 60) << text;
        // Only the switch changes between the two checks, so the failure comes from the text and
        // the switch together.
        settings.login_grace_enabled.set(true);
        EXPECT_THROW(file_data(settings), core::SettingsError) << text;
    }
    // Anything that is a whole number is written without a clamp.
    const struct {
        const char* text;
        long long expected;
    } numbers[] = {{"0", 0}, {" 45 ", 45}, {"-3", -3}, {"+7", 7}, {"100000", 100000}};
    // The grace stays off in this loop, and the numbers are still written as entered: the fallback
    // of 60 replaces only texts that cannot be read. This keeps a chosen value while the switch is
    // off.
    for (const auto& c : numbers) {
        core::EditingModel settings;
        settings.login_grace_seconds.set(c.text);
        EXPECT_EQ(file_data(settings)["login_grace_seconds"], c.expected) << c.text;
    }
}

// What the settings application writes, it reads back as the same model.
TEST(SettingsWriter, RoundTripThroughTheSettingsAppReader) {
    core::EditingModel settings;
    settings.auto_start.set(false);
    settings.holiday_file.set("/home/太郎/.local/share/Ormelin/syukujitsu.csv");
    settings.countdown_seconds.set("45");
    settings.login_grace_enabled.set(true);
    settings.login_grace_seconds.set("1000");
    settings.available_time_enabled.set(true);
    // Gives 10, 110 and so on up to 710. They all lie within 1 to 1439, so no clamp alters them,
    // and they differ from one another, so a mix-up of days would show.
    for (size_t i = 0; i < 8; ++i) {
        settings.available_time_minutes_by_day[i].set(std::to_string(10 + i * 100));
    }
    settings.lock_action.action_type.set("custom");
    settings.lock_action.custom_target.set("C:\\ツール\\run.exe");
    settings.lock_action.custom_arguments.set("--quiet \"a b\"");
    // Times here already have two characters or more, because a shorter text would come back
    // padded and the snapshots would differ.
    add_rule(settings, {7, "平日の夜", true, "22", "00", "06", "30", {"mon", "fri", "hol"}});
    add_rule(settings, {Json("id-as-text"), "", false, "00", "00", "24", "00", {"sun"}});
    // Covers an id that is an array, a character outside the basic plane, a backslash, a quote and
    // a tab in the name, hours beyond 24 and a rule without days.
    add_rule(settings, {Json::array({1, 2}), "🌙 \\ \" \t", true, "123", "05", "99", "00", {}});

    const std::string bytes = file_bytes(settings);
    core::EditingModel read_back;
    std::string error;
    ASSERT_TRUE(core::read_settings(bytes, read_back, error)) << error;
    EXPECT_EQ(app_snapshot(read_back), app_snapshot(settings));
    // Saving the reread model must change nothing, so repeated opening and saving cannot make the
    // file drift.
    EXPECT_EQ(file_bytes(read_back), bytes);

    // Short texts come back padded: the file, not the entry, is the stored form.
    core::EditingModel unpadded;
    add_rule(unpadded, {1, "r", true, "7", "5", "8", "", {}});
    core::EditingModel padded;
    ASSERT_TRUE(core::read_settings(file_bytes(unpadded), padded, error)) << error;
    EXPECT_EQ(padded.rules[0]->start_hour_var.get(), "07");
    EXPECT_EQ(padded.rules[0]->start_minute_var.get(), "05");
    EXPECT_EQ(padded.rules[0]->end_hour_var.get(), "08");
    EXPECT_EQ(padded.rules[0]->end_minute_var.get(), "00");
}

// The monitor reads what the settings application writes as the same settings.
TEST(SettingsWriter, MonitorReadsTheWrittenFile) {
    core::EditingModel settings;
    settings.countdown_seconds.set("45");
    settings.login_grace_seconds.set("1000");
    settings.available_time_enabled.set(true);
    // Index 6 is sat. The writer lowers 2000 to 1439, so the monitor finds the limited value in
    // the file.
    settings.available_time_minutes_by_day[6].set("2000");
    add_rule(settings, {7, "夜", true, "22", "00", "06", "00", {"fri"}});

    core::Settings monitor;
    std::string error;
    ASSERT_TRUE(core::read_settings(file_bytes(settings), monitor, core::SettingsReader::Monitor,
                                    error))
        << error;
    EXPECT_EQ(monitor.countdown_seconds, 45);
    EXPECT_EQ(monitor.login_grace_seconds, 1000);
    EXPECT_TRUE(monitor.available_time_enabled);
    EXPECT_EQ(monitor.available_time_minutes_by_day[6], 1439);
    // Turning the monitor's settings back into JSON compares id, name, times and days of the rules
    // in one step.
    EXPECT_EQ(core::settings_file_data(monitor)["rules"], file_data(settings)["rules"]);
}

}  // namespace

namespace {

// Files as families have them (written by the settings application, hand-edited, legacy, with a
// byte-order mark, unreadable) and, beside each, the bytes the settings application saved after
// reading it before its two readers became one. A save after a read must still give exactly
// those bytes, whether the editor's model or the plain settings carry the values.
TEST(SettingsWriter, EveryFixtureSavesAsItAlwaysHas) {
    const std::filesystem::path folder = std::filesystem::path(ORMELIN_FIXTURES) / "settings";
    size_t fixtures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // The expected .golden files lie in the same folder and must not be read as settings.
        if (entry.path().extension() != ".json") {
            continue;
        }
        ++fixtures;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string text = testing_support::read_bytes(entry.path());
        // A copy, because replace_extension changes the path in place: written.json becomes
        // written.golden, while entry keeps its own path.
        auto golden_path = entry.path();
        const std::string golden = testing_support::read_bytes(golden_path.replace_extension(".golden"));

        core::EditingModel model;
        std::string error;
        // The result is deliberately not asserted, since some fixtures cannot be read. Whatever
        // the model holds after such a read must still save to the stored bytes.
        core::read_settings(text, model, error);
        EXPECT_EQ(file_bytes(model), golden);

        core::Settings settings;
        core::read_settings(text, settings, core::SettingsReader::SettingsApp, error);
        // These settings go straight to the text without settings_to_save, so the reader itself
        // must already have produced the values that the editor path ends up with.
        EXPECT_EQ(core::settings_file_text(settings), golden);
    }
    // Without this count, a folder holding no .json files would let the test pass with nothing
    // compared.
    EXPECT_GE(fixtures, 7u);

    // What the settings application wrote comes back byte for byte.
    const std::string written = testing_support::read_bytes(folder / "written.json");
    // The loop has already matched the golden file with a fresh save, so equality with the input
    // shows that reading and saving left this file unchanged.
    EXPECT_EQ(testing_support::read_bytes(folder / "written.golden"), written);
}

}  // namespace
