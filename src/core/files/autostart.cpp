/*
 * Registers the monitor program to start with the user's session and checks whether the stored
 * entry still points to it. Writing and checking both build the command with autostart_command, so
 * they agree on what is expected. The check brings both sides to one form before comparing, so
 * differences in quotes, ASCII case or redundant path parts do not count. Path cleaning works on
 * text alone and never asks the file system.
 */
#include "core/files/autostart.h"

#include <algorithm>
#include <vector>

#include "core/files/handoff.h"

namespace core {
namespace {

// Splits off what the parts of a path never touch: a drive ("C:") or a share
// ("\\server\share") in the Windows style, followed by the root separator when there is one.
// `rest` is the text after it. Forward slashes are already backslashes.
std::string_view windows_prefix(std::string_view path, std::string_view& rest) {
    size_t drive = 0;
    if (path.starts_with("\\\\") && !path.starts_with("\\\\\\")) {
        // A share needs both a server and a share name; otherwise the text has no drive.
        const size_t server_end = path.find('\\', 2);
        if (server_end != std::string_view::npos && server_end + 1 < path.size() &&
            path[server_end + 1] != '\\') {
            // For "\\server\share\x" the server ends at 8 and the share at 14, so the drive is
            // "\\server\share" and the root separator follows. Without a further backslash, min
            // turns npos into the whole length.
            drive = std::min(path.find('\\', server_end + 1), path.size());
        }
    } else if (path.size() >= 2 && path[1] == ':') {
        drive = 2;
    }
    // The root stays separate from the drive because "C:x" has a drive but no root, and is a
    // different path from "C:\x".
    size_t root = drive;
    if (root < path.size() && path[root] == '\\') {
        ++root;
    }
    rest = path.substr(root);
    return path.substr(0, root);
}

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        // Only ASCII letters change; the bytes of multi-byte UTF-8 characters all lie above this
        // range.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '"') {
        text.remove_suffix(1);
    }
    return text;
}

// The form in which a stored command and the expected one are compared.
std::string comparable(std::string_view command) {
    return lower_ascii(normalise_path_text(strip_quotes(command)));
}

}  // namespace

// Splits off the prefix, then keeps the remaining parts on a stack: "C:\a\.\b\..\c" pushes a and
// b, drops b at "..", pushes c and gives "C:\a\c". The views point into `text`, which must not be
// resized while they are in use.
std::string normalise_path_text(std::string_view path, PathStyle style) {
    const char separator = style == PathStyle::Windows ? '\\' : '/';
    std::string text(path);
    std::string_view rest = text;
    std::string prefix;
    if (style == PathStyle::Windows) {
        for (char& c : text) {
            if (c == '/') {
                c = '\\';
            }
        }
        // Paths with these prefixes are returned with dots and doubled separators kept; only the
        // slashes have been turned.
        if (text.starts_with("\\\\?\\") || text.starts_with("\\\\.\\")) {
            return text;
        }
        prefix = windows_prefix(text, rest);
    } else if (text.starts_with('/')) {
        prefix = "/";
    }
    const bool rooted = !prefix.empty() && prefix.back() == separator;

    std::vector<std::string_view> parts;
    while (!rest.empty()) {
        const size_t end = rest.find(separator);
        const std::string_view part = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // A ".." cancels a real part but not another "..", so a relative "..\..\x" keeps both.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (rooted) {
                continue;  // nothing lies above a root
            }
        }
        parts.push_back(part);
    }

    std::string normalised = prefix;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            normalised += separator;
        }
        normalised += parts[i];
    }
    // A path whose parts all cancel, such as "a\..", or an empty one, means the current folder.
    return normalised.empty() ? "." : normalised;
}

std::string normalise_path_text(std::string_view path) {
    return normalise_path_text(path, NATIVE_PATH_STYLE);
}

std::string autostart_command(const platform::Path& program_folder) {
    const platform::Path program = program_folder / platform::path_from_utf8(MONITOR_PROGRAM_FILE);
    // The quotes keep a folder name with spaces from splitting the command.
    return "\"" + normalise_path_text(platform::path_to_utf8(program)) + "\"";
}

platform::RegistryWrite apply_autostart_setting(platform::Registry& registry,
                                                const platform::Path& program_folder,
                                                bool enabled) {
    if (enabled) {
        return registry.set_string_value(RUN_REGISTRY_PATH, APP_NAME,
                                         autostart_command(program_folder));
    }
    return registry.delete_value(RUN_REGISTRY_PATH, APP_NAME);
}

bool check_autostart_registry(platform::Registry& registry, const platform::Path& program_folder) {
    const platform::RegistryRead read = registry.read_value(RUN_REGISTRY_PATH, APP_NAME);
    // Any other status or value type counts as not registered.
    if (read.status != platform::RegistryStatus::Ok ||
        read.value.type != platform::RegistryType::String) {
        return false;
    }
    return comparable(read.value.data) == comparable(autostart_command(program_folder));
}

std::string autostart_error_text(std::string_view error) {
    return "自動起動設定の適用に失敗しました: " + std::string(error);
}

}  // namespace core
