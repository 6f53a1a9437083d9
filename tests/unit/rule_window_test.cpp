// What a rule is once read: whether it can ever restrict, and the same answer from the stored
// rule the monitor reads and from the editing record the settings application writes it from.
#include "core/rules/rule_window.h"

#include <gtest/gtest.h>

#include <string>

#include "core/rules/settings.h"
#include "core/parent/settings_status.h"

using core::Json;
using core::RuleWindow;

namespace {

// Passing a null Json as active leaves the field out, which is a different case from false: a
// missing flag counts as on.
Json stored(const char* start, const char* end, const Json& days, const Json& active = true) {
    Json rule = {{"start_time", start}, {"end_time", end}, {"days", days}};
    if (!active.is_null()) {
        rule["active"] = active;
    }
    return rule;
}

// Separates two questions: whether the times can be read at all, which decides if there is a
// window, and whether that window can ever apply.
TEST(RuleWindow, WhichRulesCanEverRestrict) {
    const Json friday = {{"fri", true}};
    // Times beyond the day are readable but may be out of reach. 25:00 to 26:00 never comes,
    // whereas 25:00 to 03:00 ends before it starts, so it runs over midnight and the hours up to
    // 03:00 on the next day can still match.
    const struct {
        const char* what;
        Json rule;
        bool readable;
        bool can_match;
    } cases[] = {
        {"ordinary", stored("22:00", "05:00", friday), true, true},
        {"same day", stored("07:00", "08:00", friday), true, true},
        {"start equals end", stored("00:00", "00:00", friday), true, false},
        {"10:00 to 10:00", stored("10:00", "10:00", friday), true, false},
        {"the whole day", stored("00:00", "24:00", friday), true, true},
        {"no day selected", stored("07:00", "08:00", Json::object()), true, false},
        {"days not an object", stored("07:00", "08:00", Json::array({"fri"})), true, false},
        {"switched off", stored("07:00", "08:00", friday, false), true, false},
        {"no active flag", stored("07:00", "08:00", friday, Json()), true, true},
        {"holidays only", stored("07:00", "08:00", {{"hol", true}}), true, true},
        {"starts after the day", stored("25:00", "26:00", friday), true, false},
        {"ends before the day", stored("-5:00", "-1:00", friday), true, false},
        {"over midnight from beyond the day", stored("25:00", "03:00", friday), true, true},
        {"unreadable start", stored("7", "08:00", friday), false, false},
        {"unreadable end", stored("07:00", "8:xx", friday), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto window = core::rule_from_file(c.rule, core::SettingsReader::Monitor).window();
        // Stops the case if readability differs. For unreadable rules there is no window to ask,
        // so their can_match entry is not checked.
        ASSERT_EQ(window.has_value(), c.readable);
        if (window) {
            EXPECT_EQ(core::can_ever_match(*window), c.can_match);
        }
    }
    EXPECT_FALSE(
        core::rule_from_file(Json::array(), core::SettingsReader::Monitor).window().has_value());
}

TEST(RuleWindow, TheEditorReadsWhatTheMonitorWillRead) {
    // Each record is written to the settings file and read back as the monitor reads it.
    const struct {
        std::string sh, sm, eh, em;
    } times[] = {
        {"22", "00", "05", "00"}, {"7", "5", "8", "0"},    {"0", "0", "24", "0"},
        {"5", "0", "05", "00"},   {"+7", " 5", "07", "6"}, {"", "00", "05", "00"},
        {"x", "00", "05", "00"},
    };
    // The fields hold text as typed, so padded, unpadded, signed, blank and non-numeric input goes
    // through both paths.
    for (const auto& t : times) {
        SCOPED_TRACE(t.sh + ":" + t.sm + "-" + t.eh + ":" + t.em);
        core::EditingModel settings;
        // The model takes ownership when the record is moved in, so after that it is reached
        // through settings.rules[0] and no longer through this pointer.
        auto record = std::make_unique<core::RuleEditingRecord>();
        record->start_hour_var.set(t.sh);
        record->start_minute_var.set(t.sm);
        record->end_hour_var.set(t.eh);
        record->end_minute_var.set(t.em);
        // One weekday and the holiday flag are set, so the comparison of days covers both kinds.
        record->day("sat").set(true);
        record->day("hol").set(true);
        settings.rules.push_back(std::move(record));
        const auto from_record = settings.rules[0]->rule().window();
        // Takes the long way: the model is turned into what would be saved, then into file data,
        // and its first rule is read as the monitor does.
        const auto from_file =
            core::rule_from_file(
                core::settings_file_data(core::settings_to_save(settings))["rules"][0],
                core::SettingsReader::Monitor)
                .window();
        // A field the save refuses (empty, no number) is no time, whatever padding would make
        // of it.
        const bool refused_at_save = !core::rule_times_readable(*settings.rules[0]);
        // The editor must have a window exactly when the save would accept the times. For a
        // refused record the file side is not compared, since such times are not meant to reach
        // the file.
        ASSERT_EQ(from_record.has_value(), !refused_at_save);
        if (from_record) {
            // Checked before the fields are compared, because reading through an empty optional is
            // undefined.
            ASSERT_TRUE(from_file.has_value());
            EXPECT_EQ(from_record->start, from_file->start);
            EXPECT_EQ(from_record->end, from_file->end);
            EXPECT_EQ(from_record->days, from_file->days);
            EXPECT_EQ(from_record->active, from_file->active);
        }
    }
}

}  // namespace
