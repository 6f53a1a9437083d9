/*
 * Turns the settings model, the holiday set and the clock values handed in into the short texts,
 * colours and yes/no answers of a settings screen. Nothing is kept between calls; the scan for the
 * next limit builds its own cache of days and drops it on return. The overall label and its colour
 * test the same cases in the same order, and the holiday text and its colour share one
 * classification, so wording and colour move together. Input is checked twice: loosely at each key
 * stroke, where an empty field passes, and strictly at a save, where unreadable text is refused.
 */
#include "core/settings_status.h"

#include <chrono>
#include <cstdint>

#include "core/conversions.h"
#include "core/day_keys.h"
#include "core/text.h"
#include "core/usage.h"

namespace core {

// The declared size must follow the list: with fewer texts the rest would silently be empty views,
// with more it does not compile. Limits quoted here, such as 5〜300 seconds, are plain text and
// have to be edited by hand when a limit changes.
const std::array<std::string_view, 16> HINT_MESSAGES = {
    "保存してから監視を開始します。",
    "制限ルールは上から順に確認されます。",
    "日またぎの時間帯にも対応しています。",
    "祝日ルールは祝日CSVをもとに判定します。",
    "祝日ファイルは内閣府CSV形式を読み込めます。",
    "90日先まで祝日が無い場合は更新をおすすめします。",
    "テストカウントダウンはパスワードなしで中止できます。",
    "カウントダウン中は管理者メニューから延長や設定変更ができます。",
    "管理者メニューでは10分、30分、1時間、6時間の延長を選べます。",
    "パスワードを設定すると、起動時および管理者メニュー表示時に認証します。",
    "空欄でパスワードを保存すると保護を解除できます。",
    "Windowsログイン時の監視開始は保存後に反映されます。",
    "制限動作はPCロック、スリープ、シャットダウンから選べます。",
    "カウントダウン秒数は5〜300秒で設定できます。",
    "利用可能時間を有効にすると、制限時間外で1日に使える合計時間を曜日・祝日別に設定できます。",
    "設定画面を開いていても、保存済みルールの監視は継続します。",
};

namespace {

constexpr std::string_view COLOR_DARK = "#111827";
constexpr std::string_view COLOR_RED = "#c62828";
constexpr std::string_view COLOR_AMBER = "#b36b00";
constexpr std::string_view COLOR_GREEN = "#2e7d32";
constexpr std::string_view COLOR_GREY = "#666666";
constexpr std::string_view COLOR_SMALL_TEXT = "#555555";

// How far ahead the next start of a rule is looked for: today and the 369 days after it.
constexpr int NEXT_LIMIT_SCAN_DAYS = 370;
constexpr size_t HOLIDAY_DAY_INDEX = 7;  // "hol" in AVAILABLE_TIME_DAY_KEYS
// Bit 7, value 128, is the top bit of the byte: seven weekdays and the holiday fill it, so a ninth
// day key would need a wider type here and in next_limit_text.
constexpr uint8_t HOLIDAY_BIT = 1U << HOLIDAY_DAY_INDEX;

constexpr long long MICROSECONDS_PER_MINUTE = 60LL * 1000 * 1000;

// Goes through a count of days, so month and year ends carry over: 31 January plus 1 day is 1
// February.
Date plus_days(Date date, int days) {
    return Date(std::chrono::sys_days(date) + std::chrono::days(days));
}

// Position in AVAILABLE_TIME_DAY_KEYS (sun first) of a weekday counted from Monday.
size_t weekday_day_index(int weekday_monday0) {
    // Monday 0 becomes 1, Saturday 5 becomes 6, and Sunday 6 wraps round to 0.
    return static_cast<size_t>((weekday_monday0 + 1) % 7);
}

// A holiday replaces the weekday instead of adding to it: a holiday that falls on a Monday gives
// 7, not 1.
size_t day_index_of(Date date, const HolidaySet& holidays) {
    return holidays.contains(date) ? HOLIDAY_DAY_INDEX : weekday_day_index(weekday_monday0(date));
}

// The day-key position of each day of the scan, worked out when a rule first asks about that
// day and then shared by all rules: the holiday lookup is the costly part of a step, and a long
// rule list asks about the same few dates over and over.
class ScanDays {
public:
    ScanDays(Date today, const HolidaySet& holidays)
        : today_(today), holidays_(holidays), today_weekday_(weekday_monday0(today)) {}

    // `offset` must lie in 0..369, as the array is read and written without a bounds check. Days
    // are filled in order up to the one asked for, so asking for day 10 also works out those of
    // days 0 to 9 still open, and a later question about any of them is a plain array read.
    size_t day_index(int offset) {
        while (known_ <= offset) {
            // With no holidays at all, neither the date arithmetic nor the lookup is needed.
            const bool holiday =
                !holidays_.empty() && holidays_.contains(plus_days(today_, known_));
            // The weekday is counted on from today's instead of being taken from the date: if
            // today is Friday (4), day 3 is (4 + 3) % 7 = 0, Monday.
            indexes_[static_cast<size_t>(known_)] = static_cast<uint8_t>(
                holiday ? HOLIDAY_DAY_INDEX : weekday_day_index((today_weekday_ + known_) % 7));
            ++known_;
        }
        return indexes_[static_cast<size_t>(offset)];
    }

    // Whether any day of the scan is a holiday.
    bool holiday_in_scan() {
        // Asked at most once per scan, and only if a rule that selects nothing but holidays turns
        // up.
        if (!holiday_in_scan_known_) {
            // Today is day 0, so the last day of the scan is today + 369.
            holiday_in_scan_ =
                holidays_.contains_between(today_, plus_days(today_, NEXT_LIMIT_SCAN_DAYS - 1));
            holiday_in_scan_known_ = true;
        }
        return holiday_in_scan_;
    }

private:
    Date today_;
    // Held by reference: the set must outlive this object, which it does as a local of
    // next_limit_text.
    const HolidaySet& holidays_;
    int today_weekday_;
    // Number of days worked out so far; the entries of indexes_ below it are valid, the others are
    // still zero and must not be read.
    int known_ = 0;
    bool holiday_in_scan_known_ = false;
    bool holiday_in_scan_ = false;
    std::array<uint8_t, NEXT_LIMIT_SCAN_DAYS> indexes_{};
};

// 0..99 as two digits.
std::string two_digits(long long value) {
    // The braces build the string from a list of two characters: 7 gives "07". A value of 100 or
    // more would lose its hundreds.
    return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// Key-stroke check shared by every number entry: the empty text is always taken, a text longer
// than the limit never, and anything else when it reads as a whole number within the range.
bool entry_text_accepted(std::string_view proposed, long long low, long long high,
                         std::optional<size_t> max_characters) {
    // Without this a field could not be cleared to type a new number.
    if (proposed.empty()) {
        return true;
    }
    // Length is judged apart from the value: with a limit of 2, "0005" is refused whatever number
    // it reads as.
    if (max_characters && character_count(proposed) > *max_characters) {
        return false;
    }
    // Text that is no whole number gives no value and is refused like one out of range.
    const auto number = text_to_whole_number(proposed);
    return number && *number >= low && *number <= high;
}

// The first `count` characters (code points) of a UTF-8 text.
std::string_view first_characters(std::string_view text, size_t count) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // In UTF-8 the bytes after the first of a character have the form 10xxxxxx, so any other
        // byte begins a character. The cut falls just before the character after the last one
        // kept: for "あい" and a count of 1, the second character begins at byte 3 and the first 3
        // bytes are returned, never half a character.
        if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) {
                return text.substr(0, i);
            }
            ++seen;
        }
    }
    // A text with no more than `count` characters comes back whole. Either way the result is a
    // view into the caller's text and lives only as long as that.
    return text;
}

}  // namespace

// ---- Overall status ----------------------------------------------------------------------

std::string_view status_label(const StatusInputs& inputs) {
    // The first case that holds wins, so an emergency hides a running countdown, and a countdown
    // hides unsaved changes. status_color has to keep the same order.
    if (inputs.emergency_mode) {
        return "緊急回避中";
    }
    if (inputs.countdown_active) {
        return "カウントダウン中";
    }
    if (inputs.settings_changed) {
        return "未保存あり";
    }
    if (inputs.enabled_rules == 0) {
        return "未設定";
    }
    return "監視準備中";
}

std::string_view status_color(const StatusInputs& inputs) {
    if (inputs.emergency_mode) {
        return COLOR_DARK;
    }
    if (inputs.countdown_active) {
        return COLOR_RED;
    }
    if (inputs.settings_changed) {
        return COLOR_AMBER;
    }
    if (inputs.enabled_rules == 0) {
        // Without an enabled rule, the available-time limit alone is enough for green; grey is
        // left for when that is off too.
        return inputs.available_time_enabled ? COLOR_GREEN : COLOR_GREY;
    }
    return COLOR_GREEN;
}

size_t count_enabled_rules(const OrmelinSettings& settings) {
    size_t count = 0;
    for (const auto& rule : settings.rules) {
        // The list may hold null entries; they count as no rule.
        if (rule && rule->active.get()) {
            ++count;
        }
    }
    return count;
}

// On a holiday only the rule's holiday flag counts: a rule set for Mondays but not for holidays
// does not select a holiday Monday.
bool rule_selects_date(const RuleEditingRecord& rule, Date date, const HolidaySet& holidays) {
    return rule.days[day_index_of(date, holidays)].get();
}

// Finds the earliest coming start among the active rules. Candidates are minutes from today's
// midnight, so starts on different days compare as plain numbers. Example: on a Wednesday at
// 22:00, a rule for Thursdays at 21:30 has start_minute 1290; that is past for today, so the scan
// begins at day 1, finds Thursday selected and stores 1440 + 1290 = 2730. Divided by 1440 this
// gives day 1 and minute 1290 again, shown as the date and "21:30".
std::string next_limit_text(const OrmelinSettings& settings, const HolidaySet& holidays,
                            LocalDateTime now) {
    const auto since_midnight =
        now.time_point() - std::chrono::floor<std::chrono::days>(now.time_point());
    // The count is compared with MICROSECONDS_PER_MINUTE multiples below, so time_point() has to
    // tick in microseconds.
    const long long now_microseconds = since_midnight.count();
    const Date today = now.date();
    ScanDays days(today, holidays);

    // The earliest candidate as minutes from today's midnight.
    std::optional<long long> best;
    for (const auto& rule : settings.rules) {
        if (!rule || !rule->active.get()) {
            continue;
        }
        const auto hour = text_to_whole_number(rule->start_hour_var.get());
        const auto minute = text_to_whole_number(rule->start_minute_var.get());
        // A rule whose start is unreadable or out of range, such as hour 24, is passed over; the
        // other rules still count.
        if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) {
            continue;
        }
        const long long start_minute = *hour * 60 + *minute;
        // Today's start counts only when it is strictly later than now (at second 0, so a rule
        // starting this very minute has already started); every later day's start is later.
        int offset = start_minute * MICROSECONDS_PER_MINUTE > now_microseconds ? 0 : 1;
        if (best && offset * 1440LL + start_minute >= *best) {
            continue;  // cannot beat the candidate already found
        }
        uint8_t selected = 0;  // bit i: the day key at position i of AVAILABLE_TIME_DAY_KEYS
        // Gathers the flags into one byte so that each step of the scan is a shift and a mask. It
        // holds eight flags at most.
        for (size_t i = 0; i < rule->days.size(); ++i) {
            selected |= static_cast<uint8_t>(rule->days[i].get() ? 1U << i : 0U);
        }
        // A rule that selects no day, or only holidays when none falls within the scan, would
        // walk all 370 days for nothing.
        if (selected == 0 || (selected == HOLIDAY_BIT && !days.holiday_in_scan())) {
            continue;
        }
        for (; offset < NEXT_LIMIT_SCAN_DAYS; ++offset) {
            if (best && offset * 1440LL + start_minute >= *best) {
                break;  // this rule cannot beat the candidate already found
            }
            // day_index gives 7 for a holiday, so on a holiday Monday bit 7 is tested and bit 1 is
            // not.
            if ((selected >> days.day_index(offset)) & 1U) {
                // The check at the top of the loop has just shown this to be earlier, so `best`
                // only ever goes down. Later days of the same rule cannot be earlier, hence the
                // break.
                best = offset * 1440LL + start_minute;
                break;
            }
        }
    }
    // No active rule with a readable start selects a day within the scan.
    if (!best) {
        return "--:--";
    }
    const long long offset = *best / 1440;
    const long long minute_of_day = *best % 1440;
    std::string time = two_digits(minute_of_day / 60) + ":" + two_digits(minute_of_day % 60);
    if (offset == 0) {
        return time;
    }
    // A start on a later day carries its date, with month and day unpadded but the time padded:
    // "3/5 07:00".
    const Date date = plus_days(today, static_cast<int>(offset));
    return std::to_string(static_cast<unsigned>(date.month())) + "/" +
           std::to_string(static_cast<unsigned>(date.day())) + " " + time;
}

// ---- Available time ----------------------------------------------------------------------

std::string_view available_time_day_key(Date date, const HolidaySet& holidays) {
    return day_key(date, holidays);
}

// An unknown key gives the default instead of failing; a known one is its position in the list of
// texts.
long long available_time_minutes(const OrmelinSettings& settings, std::string_view key) {
    const auto index = day_key_index(key);
    if (!index) {
        return DEFAULT_AVAILABLE_TIME_MINUTES;
    }
    return available_time_minutes_from_text(settings.available_time_minutes_by_day[*index].get());
}

long long used_minutes_today(std::optional<std::string_view> usage_file_text, Date today) {
    // No file text means nothing has been used yet, not an error.
    if (!usage_file_text) {
        return 0;
    }
    // The same reading as the monitor's, so both programs agree on what the file says.
    const UsageState state = read_usage_state(*usage_file_text);
    // Whole minutes, rounded down: 119 seconds show as 1 minute.
    return used_seconds(state, date_text(today)) / 60;
}

std::string available_time_status_text(bool enabled, long long used_minutes,
                                       long long limit_minutes) {
    // While the limit is off, both numbers are ignored.
    if (!enabled) {
        return "上限なし（時間は計測しません）";
    }
    return std::to_string(used_minutes) + "分／" + std::to_string(limit_minutes) + "分";
}

// ---- Sidebar lines -----------------------------------------------------------------------

std::string enabled_rules_line(size_t count) {
    return "有効ルール：" + std::to_string(count) + "件";
}

std::string next_limit_line(std::string_view next_limit) {
    return "次の制限：" + std::string(next_limit);
}

std::string available_time_line(std::string_view status_text) {
    return "制限時間外（今日）：" + std::string(status_text);
}

// ---- Holiday lines -----------------------------------------------------------------------

namespace {

enum class HolidayFileState { MISSING, UNREADABLE, CURRENT, STALE };

// The order matters: a missing file is reported as missing whatever the set holds, and only then
// does an empty set mean that the file gave no holidays. The look-ahead is asked last, when there
// is something to look through.
HolidayFileState holiday_file_state(bool file_exists, const HolidaySet& holidays, Date today) {
    if (!file_exists) {
        return HolidayFileState::MISSING;
    }
    if (holidays.empty()) {
        return HolidayFileState::UNREADABLE;
    }
    return has_holiday_within_days(holidays, today, HOLIDAY_UPDATE_LOOKAHEAD_DAYS)
               ? HolidayFileState::CURRENT
               : HolidayFileState::STALE;
}

}  // namespace

std::string_view holiday_status_text(bool file_exists, const HolidaySet& holidays, Date today) {
    // There is no default label, so a compiler can warn when a new state is not handled. STALE
    // leaves the switch and takes the return below it, which gives every path a result.
    switch (holiday_file_state(file_exists, holidays, today)) {
        case HolidayFileState::MISSING:
            return "祝日ファイルが見つかりません（更新または参照で選択してください）";
        case HolidayFileState::UNREADABLE:
            return "祝日データを読み込めません（CSV形式を確認してください）";
        case HolidayFileState::CURRENT:
            // The 90 is plain text while the test uses HOLIDAY_UPDATE_LOOKAHEAD_DAYS; change the
            // two together.
            return "90日先まで祝日データあり";
        case HolidayFileState::STALE:
            break;
    }
    return "祝日ファイルの更新をおすすめします";
}

std::string_view holiday_status_color(bool file_exists, const HolidaySet& holidays, Date today) {
    switch (holiday_file_state(file_exists, holidays, today)) {
        case HolidayFileState::MISSING:
        case HolidayFileState::UNREADABLE:
            return COLOR_RED;
        case HolidayFileState::CURRENT:
            return COLOR_GREEN;
        case HolidayFileState::STALE:
            break;
    }
    return COLOR_AMBER;
}

bool is_today_holiday(const HolidaySet& holidays, Date today) {
    return holidays.contains(today);
}

std::string_view today_holiday_text(const HolidaySet& holidays, Date today) {
    // Tested before the weekday, so a holiday on a Saturday reads as a holiday, in line with
    // day_index_of.
    if (is_today_holiday(holidays, today)) {
        return "祝日判定";
    }
    switch (weekday_monday0(today)) {
        case 5:
            return "土曜判定";
        case 6:
            return "日曜判定";
        default:
            return "平日判定";
    }
}

std::string_view today_holiday_color(const HolidaySet& holidays, Date today) {
    // Only a holiday stands out; Saturdays and Sundays keep the plain text colour.
    return is_today_holiday(holidays, today) ? COLOR_AMBER : COLOR_SMALL_TEXT;
}

std::string holiday_count_text(const HolidaySet& holidays) {
    return "登録件数：" + std::to_string(holidays.size()) + "日分";
}

std::string holiday_year_text(const HolidaySet& holidays) {
    // Only entries that are dates have a year; year_range answers {0, 0} when there is none
    // (a date of year 0 is never taken as one).
    const auto [min_year, max_year] = holidays.year_range();
    if (min_year == 0 && max_year == 0) {
        return "対象年：祝日データなし";
    }
    return "対象年：" + std::to_string(min_year) + "年 - " + std::to_string(max_year) + "年";
}

// ---- Dirty indicator ---------------------------------------------------------------------

DirtyIndicator dirty_indicator_state(bool settings_changed) {
    if (settings_changed) {
        return {"⚠ 未保存の変更があります", COLOR_AMBER};
    }
    return {"✓ 設定は保存済みです", COLOR_GREEN};
}

// ---- Key-stroke checks -------------------------------------------------------------------

bool validate_time_input_hour(std::string_view proposed) {
    return entry_text_accepted(proposed, 0, 23, 2);
}

bool validate_time_input_minute(std::string_view proposed) {
    return entry_text_accepted(proposed, 0, 59, 2);
}

bool validate_available_time_input(std::string_view proposed) {
    // No limit on the length: the range alone decides what may be typed.
    return entry_text_accepted(proposed, MIN_AVAILABLE_TIME_MINUTES, MAX_AVAILABLE_TIME_MINUTES,
                               std::nullopt);
}

bool validate_countdown_input(std::string_view proposed) {
    // 0..300 while typing: "1" must be accepted on the way to "15"; the save asks for 5..300.
    return entry_text_accepted(proposed, 0, MAX_COUNTDOWN_SECONDS, 3);
}

bool validate_login_grace_seconds_input(std::string_view proposed) {
    return entry_text_accepted(proposed, MIN_LOGIN_GRACE_SECONDS, MAX_LOGIN_GRACE_SECONDS,
                               std::nullopt);
}

// ---- Checks of a save --------------------------------------------------------------------

bool countdown_seconds_valid(std::string_view countdown_text) {
    // Unreadable text becomes 0 and then fails the range check, which relies on the minimum being
    // above 0.
    const long long seconds = text_to_whole_number(countdown_text).value_or(0);
    return seconds >= MIN_COUNTDOWN_SECONDS && seconds <= MAX_COUNTDOWN_SECONDS;
}

bool custom_action_valid(std::string_view action_type, std::string_view custom_target) {
    // Only the "custom" action needs a target, and one made of white space alone counts as none.
    return action_type != "custom" || !strip_white_space(custom_target).empty();
}

std::optional<size_t> first_invalid_available_time_day(const OrmelinSettings& settings) {
    // With the limit switched off, the minutes are not checked, so leftover bad texts do not block
    // a save.
    if (!settings.available_time_enabled.get()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < settings.available_time_minutes_by_day.size(); ++i) {
        // White space around the number is forgiven. Unreadable text becomes 0, which must stay
        // below the minimum to be refused.
        const long long minutes =
            text_to_whole_number(strip_white_space(settings.available_time_minutes_by_day[i].get()))
                .value_or(0);
        if (minutes < MIN_AVAILABLE_TIME_MINUTES || minutes > MAX_AVAILABLE_TIME_MINUTES) {
            // The position in the list is returned, for available_time_error_text to turn into the
            // day's label.
            return i;
        }
    }
    return std::nullopt;
}

std::string available_time_error_text(size_t day_index) {
    // An index past the labels gives a message without a day name instead of reading outside the
    // array.
    const std::string_view label =
        day_index < AVAILABLE_TIME_DAY_LABELS.size() ? AVAILABLE_TIME_DAY_LABELS[day_index] : "";
    return std::string(label) +
           "の利用可能時間は1〜1439分で入力してください。\n"
           "24時間使える設定にする場合は、この設定を無効にしてください。";
}

// Asks only whether all four texts read as whole numbers; their ranges are not part of the answer.
bool rule_times_readable(const RuleEditingRecord& rule) {
    for (const auto* field :
         {&rule.start_hour_var, &rule.start_minute_var, &rule.end_hour_var, &rule.end_minute_var}) {
        const std::string& text = field->get();
        if (text.empty() || !text_to_whole_number(text)) {
            return false;
        }
    }
    return true;
}

std::optional<size_t> first_rule_with_unreadable_time(const OrmelinSettings& settings) {
    for (size_t i = 0; i < settings.rules.size(); ++i) {
        // Null entries are skipped but still counted, so the result is a direct index into
        // settings.rules.
        if (settings.rules[i] && !rule_times_readable(*settings.rules[i])) {
            return i;
        }
    }
    return std::nullopt;
}

std::string rule_time_error_text(std::string_view rule_name) {
    return "ルール設定に不正な時刻入力があります: " + std::string(rule_name);
}

// ---- Summaries and labels ----------------------------------------------------------------

std::string custom_action_summary_text(std::string_view target, std::string_view arguments) {
    // 55 characters and the three dots make 58, so a cut summary is as long as the longest uncut
    // one: 58 characters stay whole, 59 become 55 plus "...".
    constexpr size_t LONGEST_SUMMARY = 58;
    constexpr size_t KEPT_WHEN_CUT = 55;
    const std::string_view trimmed_target = strip_white_space(target);
    if (trimmed_target.empty()) {
        return "実行するファイルまたはコマンドが未設定です";
    }
    const std::string_view trimmed_arguments = strip_white_space(arguments);
    std::string summary(trimmed_target);
    if (!trimmed_arguments.empty()) {
        summary += "  ";
        summary += trimmed_arguments;
    }
    // Both the count and the cut go by characters, not bytes, as Japanese text takes several bytes
    // each. The kept part is copied into a new string before `summary`, which it is a view of, is
    // replaced.
    if (character_count(summary) > LONGEST_SUMMARY) {
        summary = std::string(first_characters(summary, KEPT_WHEN_CUT)) + "...";
    }
    return "設定：" + summary;
}

// The same words as in countdown_action_message of the countdown window; keep the two in step. An
// unknown type gets the general word.
std::string_view test_countdown_action_label(std::string_view action_type) {
    if (action_type == "lock") {
        return "PCをロック";
    }
    if (action_type == "sleep") {
        return "スリープ";
    }
    if (action_type == "shutdown") {
        return "シャットダウン";
    }
    if (action_type == "custom") {
        return "指定動作を実行";
    }
    return "アクション";
}

}  // namespace core
