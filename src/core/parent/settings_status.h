// Every text, colour and check of the settings application that depends on nothing but its
// inputs: the status sidebar, the holiday lines, the dirty indicator, the key-stroke checks of
// the entries, the checks a save must pass and the one-line summaries. OrmelinApp reads the
// clock, the files and its own flags and shows what these functions answer; all their Japanese
// texts live here and in the .cpp beside it, nowhere else.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/datetime.h"
#include "core/rules/holidays.h"
#include "core/parent/editing_model.h"
#include "core/version.h"

namespace core {

// The 16 hints of the status sidebars, in their order; one is drawn at random.
extern const std::array<std::string_view, 16> HINT_MESSAGES;

inline constexpr std::string_view APP_VERSION = ORMELIN_VERSION_TEXT;

// The colours of the texts: what is well, what needs a look, what is wrong.
inline constexpr std::string_view COLOR_DARK = "#111827";
inline constexpr std::string_view COLOR_RED = "#c62828";
inline constexpr std::string_view COLOR_AMBER = "#b36b00";
inline constexpr std::string_view COLOR_GREEN = "#2e7d32";
inline constexpr std::string_view COLOR_GREY = "#666666";
inline constexpr std::string_view COLOR_SMALL_TEXT = "#555555";

// ---- Overall status ----------------------------------------------------------------------

struct StatusInputs {
    bool emergency_mode = false;
    bool countdown_active = false;
    bool settings_changed = false;
    size_t enabled_rules = 0;
    bool available_time_enabled = false;
};

// The first condition that holds decides: emergency mode, a running countdown, unsaved changes,
// no enabled rule, otherwise ready.
std::string_view status_label(const StatusInputs& inputs);
// Same order; "no enabled rule" is grey with the budget off and green with it on.
std::string_view status_color(const StatusInputs& inputs);

// Rules whose enabled flag is set, whatever their days and times.
size_t count_enabled_rules(const EditingModel& settings);

// Whether the rule's day flags select the date: on a holiday only the holiday flag counts.
bool rule_selects_date(const RuleEditingRecord& rule, Date date, const HolidaySet& holidays);

// The earliest start of an enabled rule strictly after `now`, within 370 days from today:
// "HH:MM" today, "M/D HH:MM" on a later day, "--:--" when there is none.
std::string next_limit_text(const EditingModel& settings, const HolidaySet& holidays,
                            LocalDateTime now);

// ---- Available time ----------------------------------------------------------------------

// "hol" for a holiday, else the weekday's key.
std::string_view available_time_day_key(Date date, const HolidaySet& holidays);
// The day key's field trimmed and read as a whole number, clamped to 1..1439; 60 when it is no
// number or the key is unknown.
long long available_time_minutes(const EditingModel& settings, std::string_view day_key);
// Whole minutes used today according to the usage file's text (nullopt: missing or unreadable).
// Any failure, and a negative count, gives 0.
long long used_minutes_today(std::optional<std::string_view> usage_file_text, Date today);
// "上限なし（時間は計測しません）" with the budget off, else "{used}分／{limit}分".
std::string available_time_status_text(bool enabled, long long used_minutes,
                                       long long limit_minutes);

// ---- Sidebar lines -----------------------------------------------------------------------

inline constexpr std::string_view STATUS_SIDEBAR_TITLE = "現在の状態";
inline constexpr std::string_view STATUS_SIDEBAR_GLYPH = "🛡";
inline constexpr std::string_view STATUS_SIDEBAR_RESTRICTION_TITLE = "制限状況";
inline constexpr std::string_view STATUS_SIDEBAR_TODAY_TITLE = "今日の判定";
inline constexpr std::string_view STATUS_SIDEBAR_HINT_TITLE = "ヒント";
inline constexpr std::string_view STATUS_SIDEBAR_REFRESH_NOTE =
    "※保存時に更新します（表示中の自動更新なし）";
// The sidebar's today line is always green, whatever today_holiday_color says.
inline constexpr std::string_view STATUS_SIDEBAR_TODAY_COLOR = "#2e7d32";

std::string enabled_rules_line(size_t count);                   // "有効ルール：{count}件"
std::string next_limit_line(std::string_view next_limit);       // "次の制限：{next}"
std::string available_time_line(std::string_view status_text);  // "制限時間外（今日）：{text}"

// ---- Holiday lines -----------------------------------------------------------------------

std::string_view holiday_status_text(bool file_exists, const HolidaySet& holidays, Date today);
std::string_view holiday_status_color(bool file_exists, const HolidaySet& holidays, Date today);
bool is_today_holiday(const HolidaySet& holidays, Date today);
std::string_view today_holiday_text(const HolidaySet& holidays, Date today);
std::string_view today_holiday_color(const HolidaySet& holidays, Date today);
std::string holiday_count_text(const HolidaySet& holidays);  // "登録件数：{n}日分"
// "対象年：{min}年 - {max}年", or "対象年：祝日データなし" when no entry reads as a date.
std::string holiday_year_text(const HolidaySet& holidays);

// ---- Dirty indicator ---------------------------------------------------------------------

struct DirtyIndicator {
    std::string_view text;
    std::string_view color;
};
DirtyIndicator dirty_indicator_state(bool settings_changed);

// ---- Key-stroke checks: the proposed full text of the entry -> accept ----------------------
// A number is a base-10 whole number with optional blanks around it and an optional leading
// sign (text_to_whole_number); the blanks and the sign count toward a length limit, which is
// counted in characters.

bool validate_time_input_hour(std::string_view proposed);    // "" or 0..23, 2 chars
bool validate_time_input_minute(std::string_view proposed);  // "" or 0..59, 2 chars
// The end of a window may also be 24:00, midnight: its hour takes 24 while its minute is empty
// or 0, and its minute then takes nothing but 0.
bool validate_end_hour_input(std::string_view proposed, std::string_view end_minute);
bool validate_end_minute_input(std::string_view proposed, std::string_view end_hour);
bool validate_available_time_input(std::string_view proposed);       // "" or 1..1439
bool validate_countdown_input(std::string_view proposed);            // "" or 0..300, 3 chars
bool validate_login_grace_seconds_input(std::string_view proposed);  // "" or 1..300

// ---- Checks of a save (the controller shows the error boxes) -----------------------------

inline constexpr std::string_view VALIDATION_ERROR_TITLE = "エラー";
inline constexpr std::string_view COUNTDOWN_SECONDS_ERROR_TEXT =
    "カウントダウン終了までの秒数は5〜300秒で入力してください。";
inline constexpr std::string_view CUSTOM_ACTION_ERROR_TEXT =
    "指定動作で実行するファイルまたはコマンドを設定してください。";

// A whole number 5..300; text that is no number counts as 0.
bool countdown_seconds_valid(std::string_view countdown_text);
inline constexpr std::string_view LOGIN_GRACE_SECONDS_ERROR_TEXT =
    "猶予期間は1〜300秒で入力してください。";
// With the grace on, a whole number 1..300; with it off the field is not used and always passes.
bool login_grace_seconds_valid(bool enabled, std::string_view seconds_text);
// Passes unless the type is "custom" and the target, trimmed, is empty.
bool custom_action_valid(std::string_view action_type, std::string_view custom_target);
// Position (in AVAILABLE_TIME_DAY_KEYS) of the first day whose trimmed field is not a whole
// number 1..1439; nothing when all pass or when the budget is off.
std::optional<size_t> first_invalid_available_time_day(const EditingModel& settings);
std::string available_time_error_text(size_t day_index);
// All four time texts non-empty and whole numbers; ranges are not looked at.
bool rule_times_readable(const RuleEditingRecord& rule);
std::optional<size_t> first_rule_with_unreadable_time(const EditingModel& settings);
std::string rule_time_error_text(std::string_view rule_name);
// The first rule whose start and end are the same time: an empty window that never restricts
// (a parent who means the whole day writes 00:00 to 24:00).
std::optional<size_t> first_rule_with_empty_window(const EditingModel& settings);
std::string empty_window_error_text(std::string_view rule_name);

// ---- Summaries and labels ----------------------------------------------------------------

// "設定：{target}" or "設定：{target}  {arguments}", cut to 55 characters plus "..." when
// longer than 58 characters; a message when there is no target.
std::string custom_action_summary_text(std::string_view target, std::string_view arguments);
// What the test countdown says it is counting down to.
std::string_view test_countdown_action_label(std::string_view action_type);

}  // namespace core
