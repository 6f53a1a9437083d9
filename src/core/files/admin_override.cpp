/*
 * Writes and reads the file that holds a temporary permission, words the messages shown for it,
 * and judges a permission against the history. Reading answers nothing for malformed input instead
 * of throwing. Judging first bounds the end by the current time, then looks for a recorded grant
 * with the same end.
 */
#include "core/files/admin_override.h"

#include <algorithm>
#include <cstdio>

#include "core/base/json.h"
#include "core/base/text.h"

namespace core {
namespace {

// {until} in the messages: month/day hour:minute:second, two digits each.
std::string message_time(LocalDateTime until) {
    const Date date = until.date();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02u/%02u %02d:%02d:%02d",
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  until.hour(), until.minute(), until.second());
    return buffer;
}

}  // namespace

std::string admin_override_text(LocalDateTime until, std::string_view mode) {
    Json data = Json::object();
    // Json keeps insertion order, so these three lines also set the member order in the file.
    data["version"] = 1;
    data["mode"] = std::string(mode);
    data["until"] = until.iso_seconds();
    return json_file_text(data, 2);
}

std::optional<AdminOverride> read_admin_override(std::string_view file_text) {
    if (json_nested_deeper_than(file_text, MAX_JSON_NESTING_DEPTH)) {
        return std::nullopt;
    }
    // With exceptions turned off, bad input yields a discarded value, which the next check
    // catches.
    const Json data = Json::parse(file_text, nullptr, false);
    if (data.is_discarded() || !data.is_object()) {
        return std::nullopt;
    }
    const auto until = data.find("until");
    // The type check must come before get_ref, which throws on a value that is no string.
    if (until == data.end() || !until->is_string()) {
        return std::nullopt;
    }
    const auto parsed = LocalDateTime::parse_iso(until->get_ref<const std::string&>());
    if (!parsed) {
        return std::nullopt;
    }
    // A missing or non-text mode leaves this default; any text is taken as it stands, known mode
    // or not.
    AdminOverride permission{*parsed, std::string(ADMIN_OVERRIDE_MODE_TIMED)};
    const auto mode = data.find("mode");
    if (mode != data.end() && mode->is_string()) {
        permission.mode = mode->get<std::string>();
    }
    return permission;
}

std::pair<std::string, std::string> timed_override_message(std::string_view label,
                                                           LocalDateTime until) {
    return {"一時利用を許可しました",
            std::string(label) + "の利用を許可しました。\n\n許可終了：" + message_time(until) +
                "\n許可中は、現在および後から始まるすべての制限ルールと、\n"
                "1日の利用可能時間の上限を適用しません。\n"
                "許可中の利用は、1日の利用可能時間に加算されません。\n\n"
                "終了時に、その時点の最新設定で制限を再判定します。"};
}

std::pair<std::string, std::string> midnight_override_message(LocalDateTime until) {
    return {"翌日0時まで解除しました",
            "翌日0時まで、PCの利用制限を解除しました。\n\n解除終了：" + message_time(until) +
                "\n解除中は、現在および後から始まるすべての制限ルールと、\n"
                "1日の利用可能時間の上限を適用しません。\n"
                "解除中の利用は、1日の利用可能時間に加算されません。\n\n"
                "翌日0時に解除を終了し、その時点の最新設定で制限を再判定します。"};
}

PermissionVerdict vet_permission(const AdminOverride& permission, LocalDateTime now,
                                 const History& history) {
    // At 10:00 the next midnight is later than 16:00, so the bound is 00:01 tomorrow; at 20:00 the
    // six hours win and it is 02:01. An end beyond it is refused even if the history has a match.
    const LocalDateTime bound =
        std::max(now.plus_minutes(PERMISSION_LONGEST_MINUTES), now.next_midnight())
            .plus_seconds(PERMISSION_SLACK_SECONDS);
    if (permission.until > bound) {
        return PermissionVerdict::Refused;
    }
    // The file keeps the end to the second, as the history does.
    const std::string end = permission.until.iso_seconds();
    // Yesterday counts too, since a permission granted late in the evening can run past midnight.
    for (const Date date : {now.date(), previous_day(now.date())}) {
        const auto day = history.days.find(core::date_text(date));
        if (day == history.days.end()) {
            continue;
        }
        for (const HistoryEvent& event : day->second.events) {
            // Both ends are compared as text to the second, so a fraction in the history's value
            // does not prevent a match.
            if (event.kind == HISTORY_PERMISSION && event.until &&
                event.until->iso_seconds() == end) {
                return PermissionVerdict::Granted;
            }
        }
    }
    return PermissionVerdict::Ungranted;
}

}  // namespace core
