// The custom lock action: a program, document, folder, address or command that the
// administrator chose, opened the way the desktop shell opens it. Both programs run it through
// `run_custom_action`; it never shows anything itself and fails with a text its caller shows.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/session.h"

namespace core::action_runner {

// Texts for the shell's failure results.
inline constexpr std::array<std::pair<int, std::string_view>, 7> SHELL_EXECUTE_ERRORS{{
    {2, "指定したファイルが見つかりません。"},
    {3, "指定したパスが見つかりません。"},
    {5, "アクセスが拒否されました。"},
    {8, "メモリ不足のため実行できません。"},
    {26, "共有違反が発生しました。"},
    {27, "ファイルの関連付けが不完全です。"},
    {31, "ファイルの関連付けがありません。"},
}};

inline constexpr std::string_view NOTHING_TO_RUN_TEXT =
    "実行するファイルまたはコマンドが設定されていません。";

// The text for a shell result of 32 or less: the table's, else "ShellExecuteエラー: {code}".
std::string shell_execute_error_text(int code);

// Answers the value of an environment variable, or nothing when it is not set.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Expands %NAME%, ${NAME} and $NAME from left to right. Unknown names stay as written, "%%" and
// "$$" give one sign, text between single quotes is copied as it is (quotes included), and a
// form left open keeps the rest of the text unchanged. Values are not scanned again.
std::string expand_environment_variables(std::string_view text, const VariableLookup& lookup);

// How paths and the home folder are written on a system.
struct PathConvention {
    bool backslash_separates;     // "\" separates folders as well as "/"
    bool drive_letters;           // "C:" and "\\server\share" begin absolute paths
    char separator;               // used to join a folder and a name
    std::string_view home;        // variable holding the home folder
    std::string_view home_drive;  // with home_path: the home folder when `home` is unset
    std::string_view home_path;
    std::string_view user_name;  // variable holding the current user's name
};

inline constexpr PathConvention WINDOWS_PATHS{true,        true,       '\\',      "USERPROFILE",
                                              "HOMEDRIVE", "HOMEPATH", "USERNAME"};
inline constexpr PathConvention POSIX_PATHS{false, false, '/', "HOME", "", "", "USER"};
#ifdef _WIN32
inline constexpr const PathConvention& SYSTEM_PATHS = WINDOWS_PATHS;
#else
inline constexpr const PathConvention& SYSTEM_PATHS = POSIX_PATHS;
#endif

// Expands a leading "~" or "~name" up to the first folder separator; text that does not begin
// with a tilde, or whose home folder cannot be told, stays as it is.
std::string expand_home_reference(std::string_view text, const VariableLookup& lookup,
                                  const PathConvention& paths);

// White space at both ends, then every double quote at both ends.
std::string clean_target(std::string_view target);

// After an optional drive or network share (where the convention has them) the path begins
// with a folder separator.
bool is_absolute_target(std::string_view target, const PathConvention& paths);

// The folder the target stands in, when the target is absolute and that folder exists.
std::optional<std::string> working_folder_for(std::string_view target, const PathConvention& paths);

struct CustomActionResult {
    int shell_result = 0;  // greater than 32 when started
    std::string error;     // why it could not be started; empty when it was

    bool ok() const { return error.empty(); }
};

// Cleans and expands the target and the arguments and opens the target through the session's
// shell; returns at once without waiting for what was started.
CustomActionResult run_custom_action(std::string_view target, std::string_view arguments,
                                     platform::SessionServices& session,
                                     const PathConvention& paths = SYSTEM_PATHS);

}  // namespace core::action_runner
