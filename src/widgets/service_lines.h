// What both programs tell of the system service's answers on a protected account: the line a
// password prompt shows for a refused password, in one place so that they say it alike.
#pragma once

#include <QString>
#include <string_view>

#include "core/service/service_session.h"

namespace widgets {

inline constexpr std::string_view SERVICE_UNREACHABLE_TEXT = "Ormelinサービスに接続できません";
// Short enough for the prompt's one line, however long the wait.
inline constexpr std::string_view SERVICE_WAIT_TEXT = "あと{n}秒待ってから入力してください。";
inline constexpr std::string_view SERVICE_UNCHECKED_TEXT =
    "Ormelinサービスがパスワードを確かめられませんでした";

// The prompt's line for an unlock the service refused (or never answered).
QString unlock_refusal_line(const core::ServiceAnswer& answer);

}  // namespace widgets
