/*
 * Turns a configured target and argument text into a file, parameters and a starting folder, then
 * passes them to the session's shell. The target first loses its outer blanks and quotes, then has
 * a leading tilde replaced, then its variables, and the finished path decides the folder. Each
 * step relies on the form the one before it leaves, so their order matters. Nothing is kept
 * between calls: variable values come through the lookup passed in, and a PathConvention decides
 * which characters separate folders and whether drives exist.
 */
#include "core/actions/action_runner.h"

#include <filesystem>
#include <system_error>

#include "core/base/text.h"
#include "platform/platform.h"

namespace core::action_runner {
namespace {

// Plain ASCII ranges, independent of the locale. A byte of a non-ASCII character therefore ends a
// $NAME, while the %NAME% and ${NAME} forms accept it.
bool is_name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool is_separator(char c, const PathConvention& paths) {
    return c == '/' || (paths.backslash_separates && c == '\\');
}

// Where the last path component begins (after the drive, where there is one).
size_t last_component_start(std::string_view path, const PathConvention& paths) {
    size_t start = 0;
    if (paths.drive_letters && path.size() >= 2 && path[1] == ':') {
        start = 2;
    }
    // "C:\Users\ann" gives 9, the index of "ann". A path that ends in a separator gives its own
    // length, so its last component is empty.
    for (size_t i = path.size(); i > start; --i) {
        if (is_separator(path[i - 1], paths)) {
            return i;
        }
    }
    return start;
}

std::optional<std::string> home_folder(const VariableLookup& lookup, const PathConvention& paths) {
    if (const auto home = lookup(paths.home)) {
        return home;
    }
    if (paths.home_path.empty()) {
        return std::nullopt;
    }
    const auto home_path = lookup(paths.home_path);
    if (!home_path) {
        return std::nullopt;
    }
    // A missing drive is tolerated and leaves the home path alone, but a missing home path above
    // means no home folder at all.
    const auto drive = paths.home_drive.empty() ? std::nullopt : lookup(paths.home_drive);
    return drive.value_or("") + *home_path;
}

}  // namespace

std::string shell_execute_error_text(int code) {
    for (const auto& [number, text] : SHELL_EXECUTE_ERRORS) {
        if (number == code) {
            return std::string(text);
        }
    }
    // Codes outside the table, such as 0 or 32, keep their number. The text is never empty, which
    // CustomActionResult::ok() depends on to tell failure from success.
    return "ShellExecuteエラー: " + std::to_string(code);
}

std::string expand_environment_variables(std::string_view text, const VariableLookup& lookup) {
    const auto value_of = [&](std::string_view name) -> std::optional<std::string> {
        // "${}" and a "$" with no name after it arrive here with an empty name. Answering nothing
        // makes the caller copy them as written, and the lookup is never asked for an empty name.
        if (name.empty()) {
            return std::nullopt;
        }
        return lookup(name);
    };
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '\'') {
            // Quoted text is copied as it is, up to and with the closing quote (or to the end).
            const size_t close = text.find('\'', i + 1);
            const size_t end = close == std::string_view::npos ? n : close + 1;
            result.append(text.substr(i, end - i));
            i = end;
        } else if (c == '%') {
            if (i + 1 < n && text[i + 1] == '%') {
                result += '%';
                i += 2;
                continue;
            }
            const size_t close = text.find('%', i + 1);
            if (close == std::string_view::npos) {
                result.append(text.substr(i));
                break;
            }
            const std::string_view name = text.substr(i + 1, close - i - 1);
            if (const auto value = value_of(name)) {
                result += *value;
            } else {
                // The closing sign is used up even when the name is unknown, so it cannot open
                // another name. With A unset, "%A%B%" copies "%A%", then "B", and the last "%"
                // counts as an unclosed form.
                result.append(text.substr(i, close + 1 - i));
            }
            i = close + 1;
        } else if (c == '$') {
            if (i + 1 < n && text[i + 1] == '$') {
                result += '$';
                i += 2;
            } else if (i + 1 < n && text[i + 1] == '{') {
                const size_t close = text.find('}', i + 2);
                if (close == std::string_view::npos) {
                    result.append(text.substr(i));
                    break;
                }
                const std::string_view name = text.substr(i + 2, close - i - 2);
                if (const auto value = value_of(name)) {
                    result += *value;
                } else {
                    result.append(text.substr(i, close + 1 - i));
                }
                i = close + 1;
            } else {
                // The name runs as far as it can, and "-" belongs to it: "$USER-old" looks up
                // "USER-old", so "${USER}-old" is needed to end the name earlier. With no name
                // character after the sign, end is i + 1, which still moves the loop forward.
                size_t end = i + 1;
                while (end < n && is_name_character(text[end])) {
                    ++end;
                }
                const std::string_view name = text.substr(i + 1, end - i - 1);
                if (const auto value = value_of(name)) {
                    result += *value;
                } else {
                    result.append(text.substr(i, end - i));
                }
                i = end;
            }
        } else {
            result += c;
            ++i;
        }
    }
    return result;
}

std::string expand_home_reference(std::string_view text, const VariableLookup& lookup,
                                  const PathConvention& paths) {
    if (text.empty() || text.front() != '~') {
        return std::string(text);
    }
    size_t end = 1;
    while (end < text.size() && !is_separator(text[end], paths)) {
        ++end;
    }
    auto home = home_folder(lookup, paths);
    if (!home) {
        return std::string(text);
    }
    // A bare "~" has end == 1 and goes straight to the join at the bottom, as does the current
    // user's own name. The name comparison is case-sensitive.
    if (end > 1) {
        const std::string_view wanted = text.substr(1, end - 1);
        const auto current = lookup(paths.user_name);
        if (!current || wanted != *current) {
            // Another user's folder is guessed beside our own, which only works when our own
            // folder carries our name the way profile folders usually do.
            const size_t name_start = last_component_start(*home, paths);
            if (!current || std::string_view(*home).substr(name_start) != *current) {
                return std::string(text);
            }
            // The parent folder without trailing separators, unless it is the root itself.
            const size_t drive =
                paths.drive_letters && home->size() >= 2 && (*home)[1] == ':' ? 2 : 0;
            // For "C:\Users\ann" and "~bob", head is "\Users\" and keep drops to 6, so parent
            // becomes "C:\Users" and the result "C:\Users\bob". For "/ann", keep reaches 0, the
            // whole head "/" is used, and the result is "/bob".
            const std::string_view head = std::string_view(*home).substr(drive, name_start - drive);
            size_t keep = head.size();
            while (keep > 0 && is_separator(head[keep - 1], paths)) {
                --keep;
            }
            std::string parent = home->substr(0, drive) +
                                 std::string(head.substr(0, keep == 0 ? head.size() : keep));
            // No separator is added after a drive alone or after an empty parent. It would turn a
            // path relative to the drive or the current folder into one that starts at the root.
            const bool bare_drive = drive == 2 && parent.size() == 2;
            if (!parent.empty() && !is_separator(parent.back(), paths) && !bare_drive) {
                parent += paths.separator;
            }
            // head points into the old home text, so parent has to be a finished copy before home
            // is overwritten here.
            home = parent + std::string(wanted);
        }
    }
    return *home + std::string(text.substr(end));
}

std::string clean_target(std::string_view target) {
    std::string_view cleaned = strip_white_space(target);
    // The quotes need not be paired, and those inside the text stay. Blanks just inside the outer
    // quotes stay too, because white space is stripped before the quotes go. A target of nothing
    // but quotes becomes empty.
    while (!cleaned.empty() && cleaned.front() == '"') {
        cleaned.remove_prefix(1);
    }
    while (!cleaned.empty() && cleaned.back() == '"') {
        cleaned.remove_suffix(1);
    }
    return std::string(cleaned);
}

// With drive letters, "C:\x" is absolute and "C:x" is not, while "\x" without a drive counts as
// absolute.
bool is_absolute_target(std::string_view target, const PathConvention& paths) {
    std::string_view rest = target;
    if (paths.drive_letters) {
        if (rest.size() >= 2 && rest[1] == ':') {
            rest.remove_prefix(2);
        } else if (rest.size() >= 3 && is_separator(rest[0], paths) &&
                   is_separator(rest[1], paths) && !is_separator(rest[2], paths)) {
            // \\server\share: the share belongs to the prefix. Without a share there is none.
            const auto next_separator = [&](size_t from) {
                while (from < rest.size() && !is_separator(rest[from], paths)) {
                    ++from;
                }
                return from;
            };
            const size_t server_end = next_separator(2);
            // For "\\a\b\c", server_end is 3 and the share ends at 5, leaving "\c", which is
            // absolute. A bare "\\a\b" leaves nothing and is not. Without a share nothing is
            // removed, so "\\a" passes on its own leading separator.
            if (server_end + 1 < rest.size()) {
                rest.remove_prefix(next_separator(server_end + 1));
            }
        }
    }
    return !rest.empty() && is_separator(rest.front(), paths);
}

std::optional<std::string> working_folder_for(std::string_view target,
                                              const PathConvention& paths) {
    if (!is_absolute_target(target, paths)) {
        return std::nullopt;
    }
    const platform::Path folder = platform::path_from_utf8(target).parent_path();
    std::error_code error;
    // The error_code overload reports a failed check as false instead of throwing, so an
    // unreachable folder is treated like a missing one. Only the folder is checked, not the target
    // itself.
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) {
        return std::nullopt;
    }
    return platform::path_to_utf8(folder);
}

CustomActionResult run_custom_action(std::string_view target, std::string_view arguments,
                                     platform::SessionServices& session,
                                     const PathConvention& paths) {
    const VariableLookup lookup = [&session](std::string_view name) {
        return session.environment_variable_any_case(name);
    };
    const std::string file = expand_environment_variables(
        expand_home_reference(clean_target(target), lookup, paths), lookup);
    // Arguments get neither quote removal nor tilde expansion, so quotes around a single argument
    // reach the shell.
    const std::string parameters =
        expand_environment_variables(strip_white_space(arguments), lookup);

    CustomActionResult result;
    // Tested after expansion because a variable with an empty value can also leave nothing to
    // open. shell_result then stays 0, and the shell is not called.
    if (file.empty()) {
        result.error = NOTHING_TO_RUN_TEXT;
        return result;
    }
    const std::string folder = working_folder_for(file, paths).value_or("");
    result.shell_result = session.shell_open(file, parameters, folder);
    if (result.shell_result <= 32) {
        result.error = shell_execute_error_text(result.shell_result);
    }
    return result;
}

}  // namespace core::action_runner
