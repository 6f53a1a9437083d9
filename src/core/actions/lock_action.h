// Carrying out the lock action when a countdown reaches zero. Both programs run the same steps;
// each decides for itself what follows (the monitor's wait for the next log-in, the settings
// application's test countdown), from the report this gives back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/rules/settings.h"
#include "platform/session.h"

namespace core {

inline constexpr std::string_view LOCK_ACTION_ERROR_TITLE = "エラー";
inline constexpr std::string_view SLEEP_FAILED_PREFIX = "スリープの実行に失敗しました: ";
inline constexpr std::string_view SHUTDOWN_FAILED_PREFIX = "シャットダウンの実行に失敗しました: ";
inline constexpr std::string_view CUSTOM_ACTION_FAILED_PREFIX = "指定動作の実行に失敗しました: ";
inline constexpr std::string_view LOCK_UNAVAILABLE_TEXT = "PCロック機能は利用できません。";

struct LockActionReport {
    // "lock": the system accepted the request to lock.
    bool lock_started = false;
    // "lock": this system cannot lock the session at all.
    bool lock_unavailable = false;
    // The text of the error box for a failed sleep, shutdown or custom action.
    std::optional<std::string> error_text;
};

struct LockActionHooks {
    // Writes one diagnostic line.
    std::function<void(const std::string&)> diagnostic;
    // Called just before a custom target is run, whether or not it then starts.
    std::function<void()> before_custom_action;
};

// Runs the action of the record: "lock", "sleep", "shutdown" or "custom"; any other type only
// writes its diagnostic line. Never throws: every failure ends up in the report.
LockActionReport carry_out_lock_action(const LockAction& action, platform::SessionServices& session,
                                       const LockActionHooks& hooks);

}  // namespace core
