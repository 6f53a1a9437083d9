/*
 * Turns edited settings, holiday data, usage text and a few flags into short Japanese texts,
 * colours and yes/no or position answers. For the sidebar, the edited fields go through
 * settings_of into a temporary Schedule, whose answers are then formatted into lines. Number
 * entries are checked in two stages: a lenient one at each key stroke, which lets empty text
 * through, and a stricter one for a save, which finds what typing left incomplete. Paired text and
 * colour functions test the same conditions in the same order, so a new state has to be added to
 * both. Nothing is remembered between calls, and "now" or "today" comes in as a parameter.
 */
#include "core/parent/settings_status.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/base/conversions.h"
#include "core/rules/day_keys.h"
#include "core/rules/rule_window.h"
#include "core/rules/schedule.h"
#include "core/base/text.h"
#include "core/files/usage.h"

namespace core {

// The #ifdef picks one of two texts for the same slot, so the count stays 16 on every platform. A
// missing entry would still compile and leave an empty hint at the end.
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
#ifdef _WIN32
    "Windowsログイン時の監視開始は保存後に反映されます。",
#else
    "ログイン時の監視開始は保存後に反映されます。",
#endif
    "制限動作はPCロック、スリープ、シャットダウンから選べます。",
    "カウントダウン秒数は5〜300秒で設定できます。",
    "利用可能時間を有効にすると、制限時間外で1日に使える合計時間を曜日・祝日別に設定できます。",
    "設定画面を開いていても、保存済みルールの監視は継続します。",
};

namespace {

// Key-stroke check shared by every number entry: the empty text is always taken, a text longer
// than the limit never, and anything else when it reads as a whole number within the range.
bool entry_text_accepted(std::string_view proposed, long long low, long long high,
                         std::optional<size_t> max_characters) {
    if (proposed.empty()) {
        return true;
    }
    // The length is counted in characters, not bytes, and before the number is read: with a limit
    // of 2, "07" passes as 7 while "007" is refused although its value would fit. Without a limit,
    // the range alone decides.
    if (max_characters && character_count(proposed) > *max_characters) {
        return false;
    }
    const auto number = text_to_whole_number(proposed);
    return number && *number >= low && *number <= high;
}

// The first `count` characters (code points) of a UTF-8 text.
std::string_view first_characters(std::string_view text, size_t count) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the cut falls in
        // front of a whole character. For "あb" and a count of 1, byte 0 raises seen to 1, bytes 1
        // and 2 are passed over, and byte 3 ends the text after three bytes. The answer is a view
        // into `text` and must not outlive it.
        if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) {
                return text.substr(0, i);
            }
            ++seen;
        }
    }
    return text;
}

}  // namespace

// ---- Overall status ----------------------------------------------------------------------

std::string_view status_label(const StatusInputs& inputs) {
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
        // A budget without rules still shows green here, while status_label says the same "未設定" in
        // both cases.
        return inputs.available_time_enabled ? COLOR_GREEN : COLOR_GREY;
    }
    return COLOR_GREEN;
}

// Counts on a Schedule built from the fields being edited, as next_limit_text does, and lets
// can_ever_match decide for each rule.
size_t count_enabled_rules(const EditingModel& settings) {
    const Schedule schedule(settings_of(settings));
    return static_cast<size_t>(
        std::count_if(schedule.rules().begin(), schedule.rules().end(), can_ever_match));
}

bool rule_selects_date(const RuleEditingRecord& rule, Date date, const HolidaySet& holidays) {
    // The flags in `days` are stored in day_key_index order. value() throws if the key has no
    // index, so day_key and day_key_index must know the same keys. The rule's enabled flag and
    // times play no part here.
    return rule.days[day_key_index(day_key(date, holidays)).value()].get();
}

std::string next_limit_text(const EditingModel& settings, const HolidaySet& holidays,
                            LocalDateTime now) {
    // The sidebar shows the next rule start as the monitor will see it from the saved file.
    Schedule schedule(settings_of(settings));
    const std::optional<LocalDateTime> next = schedule.next_rule_start(now, holidays);
    return next ? schedule_time_text(*next, now) : "--:--";
}

// ---- Available time ----------------------------------------------------------------------

std::string_view available_time_day_key(Date date, const HolidaySet& holidays) {
    return day_key(date, holidays);
}

long long available_time_minutes(const EditingModel& settings, std::string_view key) {
    const auto index = day_key_index(key);
    if (!index) {
        return DEFAULT_AVAILABLE_TIME_MINUTES;
    }
    // This is the forgiving reading, for showing a value while the field may be half typed;
    // first_invalid_available_time_day makes the strict check.
    return available_time_minutes_from_text(settings.available_time_minutes_by_day[*index].get());
}

long long used_minutes_today(std::optional<std::string_view> usage_file_text, Date today) {
    if (!usage_file_text) {
        return 0;
    }
    // The same reading as the monitor's, so both programs agree on what the file says.
    const UsageState state = read_usage_state(*usage_file_text);
    // The division drops the started minute: 119 seconds count as 1 minute.
    return used_seconds(state, date_text(today)) / 60;
}

std::string available_time_status_text(bool enabled, long long used_minutes,
                                       long long limit_minutes) {
    if (!enabled) {
        return "上限なし（時間は計測しません）";
    }
    // The used time is not capped at the limit: 75 minutes against 60 reads "75分／60分".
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

// The state that both the holiday text and its colour are chosen from, so the two cannot disagree
// about the file.
enum class HolidayFileState { MISSING, UNREADABLE, CURRENT, STALE };

HolidayFileState holiday_file_state(bool file_exists, const HolidaySet& holidays, Date today) {
    // Existence is tested first because an empty set alone cannot tell a missing file from one
    // that gave no entries. An existing file without entries counts as UNREADABLE.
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
    switch (holiday_file_state(file_exists, holidays, today)) {
        case HolidayFileState::MISSING:
            return "祝日ファイルが見つかりません（更新または参照で選択してください）";
        case HolidayFileState::UNREADABLE:
            return "祝日データを読み込めません（CSV形式を確認してください）";
        case HolidayFileState::CURRENT:
            return "90日先まで祝日データあり";
        case HolidayFileState::STALE:
            // STALE leaves the switch and takes the return below it, which gives every path an
            // answer. There is no default, so a compiler that checks enum switches can point out a
            // state added later.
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
    // The holiday test comes before the weekday, so a holiday that falls on a Saturday reads
    // "祝日判定", not "土曜判定".
    if (is_today_holiday(holidays, today)) {
        return "祝日判定";
    }
    // Monday is 0, which makes 5 Saturday and 6 Sunday.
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
    // Both views in the answer refer to literals or constants, so the caller may keep them without
    // copying.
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

bool validate_end_hour_input(std::string_view proposed, std::string_view end_minute) {
    if (validate_time_input_hour(proposed)) {
        return true;
    }
    // The empty minute needs its own test: unreadable text gives no number, and no number does not
    // equal 0. So "24" is taken beside "" or "00" and refused beside "30" or "x".
    const bool minute_zero = end_minute.empty() || text_to_whole_number(end_minute) == 0;
    return minute_zero && entry_text_accepted(proposed, 24, 24, 2);
}

bool validate_end_minute_input(std::string_view proposed, std::string_view end_hour) {
    // Counterpart of validate_end_hour_input: with the hour at 24, "0" and "00" pass and "3" is
    // refused. Together they keep 24:30 from being typed, whichever entry is filled first.
    if (text_to_whole_number(end_hour) == 24) {
        return entry_text_accepted(proposed, 0, 0, 2);
    }
    return validate_time_input_minute(proposed);
}

bool validate_available_time_input(std::string_view proposed) {
    // A lower bound of 1 does not get in the way of typing, since the beginnings of "120", "1" and
    // "12", are within the range themselves. Leading zeros are refused at the first "0".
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
    // The 0 that stands for unreadable or empty text lies below the minimum, so such text fails
    // the range test without a branch of its own.
    const long long seconds = text_to_whole_number(countdown_text).value_or(0);
    return seconds >= MIN_COUNTDOWN_SECONDS && seconds <= MAX_COUNTDOWN_SECONDS;
}

bool login_grace_seconds_valid(bool enabled, std::string_view seconds_text) {
    // Text left in a switched-off field must not block a save. With the grace on, an empty field,
    // which the key-stroke check accepts, fails below.
    if (!enabled) {
        return true;
    }
    const auto seconds = text_to_whole_number(seconds_text);
    return seconds && *seconds >= MIN_LOGIN_GRACE_SECONDS && *seconds <= MAX_LOGIN_GRACE_SECONDS;
}

bool custom_action_valid(std::string_view action_type, std::string_view custom_target) {
    // Blanks alone do not count as a target. For other action types the target is ignored, so an
    // old or empty one does no harm.
    return action_type != "custom" || !strip_white_space(custom_target).empty();
}

std::optional<size_t> first_invalid_available_time_day(const EditingModel& settings) {
    if (!settings.available_time_enabled.get()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < settings.available_time_minutes_by_day.size(); ++i) {
        // Blanks around the number are forgiven. An empty or unreadable field becomes 0, falls
        // below the minimum and is reported like a number out of range.
        const long long minutes =
            text_to_whole_number(strip_white_space(settings.available_time_minutes_by_day[i].get()))
                .value_or(0);
        if (minutes < MIN_AVAILABLE_TIME_MINUTES || minutes > MAX_AVAILABLE_TIME_MINUTES) {
            return i;
        }
    }
    return std::nullopt;
}

std::string available_time_error_text(size_t day_index) {
    // An index past the labels gives a message without a day name instead of reading beyond the
    // array.
    const std::string_view label =
        day_index < AVAILABLE_TIME_DAY_LABELS.size() ? AVAILABLE_TIME_DAY_LABELS[day_index] : "";
    return std::string(label) +
           "の利用可能時間は1〜1439分で入力してください。\n"
           "24時間使える設定にする場合は、この設定を無効にしてください。";
}

bool rule_times_readable(const RuleEditingRecord& rule) {
    // The list holds the fields' addresses, so the loop reads them in place without copying them.
    for (const auto* field :
         {&rule.start_hour_var, &rule.start_minute_var, &rule.end_hour_var, &rule.end_minute_var}) {
        const std::string& text = field->get();
        if (text.empty() || !text_to_whole_number(text)) {
            return false;
        }
    }
    return true;
}

std::optional<size_t> first_rule_with_unreadable_time(const EditingModel& settings) {
    for (size_t i = 0; i < settings.rules.size(); ++i) {
        // Empty slots are skipped but still counted, so the answer is a position in settings.rules
        // itself. Disabled rules are checked too.
        if (settings.rules[i] && !rule_times_readable(*settings.rules[i])) {
            return i;
        }
    }
    return std::nullopt;
}

std::string rule_time_error_text(std::string_view rule_name) {
    return "ルール設定に不正な時刻入力があります: " + std::string(rule_name);
}

std::optional<size_t> first_rule_with_empty_window(const EditingModel& settings) {
    for (size_t i = 0; i < settings.rules.size(); ++i) {
        if (!settings.rules[i]) {
            continue;
        }
        const std::optional<RuleWindow> window = settings.rules[i]->rule().window();
        // A rule from 22:00 to 22:00 is reported; one for which window() gives nothing is passed
        // over. No answer from here therefore does not show that the times can be read, which
        // first_rule_with_unreadable_time checks.
        if (window && window->start == window->end) {
            return i;
        }
    }
    return std::nullopt;
}

std::string empty_window_error_text(std::string_view rule_name) {
    return "開始時刻と終了時刻が同じルールは制限されません: " + std::string(rule_name) +
           "\n1日中制限する場合は、開始を00:00、終了を24:00にしてください。";
}

// ---- Summaries and labels ----------------------------------------------------------------

std::string custom_action_summary_text(std::string_view target, std::string_view arguments) {
    constexpr size_t LONGEST_SUMMARY = 58;
    // 55 characters plus the three dots make 58 again, so a shortened summary is never longer than
    // the longest uncut one. Changing one number means changing the other.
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
    // The two separating blanks count toward the limit; the "設定：" put in front afterwards does
    // not. A summary of 58 characters stays whole, one of 59 is cut to 55 and the dots.
    if (character_count(summary) > LONGEST_SUMMARY) {
        // first_characters answers a view into `summary`, so the kept part is copied into a new
        // string before `summary` is overwritten.
        summary = std::string(first_characters(summary, KEPT_WHEN_CUT)) + "...";
    }
    return "設定：" + summary;
}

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
    // An action type that matches none of the names, compared exactly, gets a general word instead
    // of an empty label.
    return "アクション";
}

}  // namespace core
