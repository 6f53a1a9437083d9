// The registry of the current user on Linux: one private store file under <APPDATA>/Ormelin/.
// Every change reads the store, changes it and puts a whole new file in place in one step, so a
// reader never sees half a store. A store that cannot be understood reads as empty and is set
// aside under another name at the next change, so nothing in it is lost.
//
// The Run key is the one key the desktop reads itself, so its values are not kept in the store:
// each value is an XDG autostart entry, "<APPDATA>/autostart/<name>.desktop" (by default under
// ~/.config), whose Exec line starts the program that the value's data names. Every other key
// stays in the store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_store.h"
#include "platform/text_decoding.h"

namespace platform {
namespace {

RegistryStatus status_of(int error_number) {
    return error_number == EACCES || error_number == EPERM ? RegistryStatus::AccessDenied
                                                           : RegistryStatus::Failed;
}

std::string errno_text(const Path& path, int error_number) {
    return path_to_utf8(path) + ": " + std::strerror(error_number);
}

enum class FileRead { Ok, Missing, Failed };

FileRead read_file(const Path& path, std::string& content, int& error_number) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_number = errno;
        return error_number == ENOENT ? FileRead::Missing : FileRead::Failed;
    }
    content.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            error_number = errno;
            ::close(fd);
            return FileRead::Failed;
        }
        content.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return FileRead::Ok;
}

// Writes "<target>.tmp" with the given rights, flushes it and moves it over the target. The mode
// is set on the open file, so even a ".tmp" left behind by an earlier crash with other rights
// cannot carry them over.
bool replace_file(const Path& target, std::string_view bytes, mode_t mode, int& error_number) {
    Path temporary = target;
    temporary += ".tmp";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        error_number = errno;
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0;
    while (ok && !bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    ok = ok && ::fsync(fd) == 0;
    if (!ok) {
        error_number = errno;
    }
    ::close(fd);
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        error_number = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

// The key whose values the desktop starts at log-in, and where its entries live under APPDATA.
constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kAutostartFolder = "autostart";
constexpr std::string_view kEntrySuffix = ".desktop";
constexpr std::string_view kEntryGroup = "Desktop Entry";
// An entry is no secret, and desktop entries are commonly readable by all.
constexpr mode_t kEntryMode = 0644;

// Inside a double-quoted argument of an Exec line these four take a backslash before them.
constexpr std::string_view kQuotedEscapes = "\"`$\\";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A text as a string value of the file: a backslash doubled, line breaks and tabs written \n, \r
// and \t.
std::string escaped_value(std::string_view text) {
    std::string value;
    for (const char c : text) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\r':
                value += "\\r";
                break;
            case '\t':
                value += "\\t";
                break;
            default:
                value += c;
        }
    }
    return value;
}

// The Exec value, as the file holds it, that starts the program whose path the data holds in
// double quotes. Nothing, with `why` set, for data of any other form.
//
// The desktop must start exactly the file the data names, whatever characters its path holds.
// So the text between the outer quotes becomes one double-quoted argument in which a quote, a
// backtick, a dollar sign and a backslash carry a backslash, and a percent sign is doubled (it
// would start a field code). The file's general string escapes go on top of that: a backslash is
// doubled and line breaks and tabs are written \n, \r and \t. Nothing in the path can end the
// argument, add another one or be expanded. (GLib looks the program up before it undoes "%%", so
// it skips an entry whose path holds a percent sign: nothing starts, never another file.)
std::optional<std::string> exec_value_for(std::string_view data, std::string& why) {
    if (data.size() < 3 || data.front() != '"' || data.back() != '"') {
        why = "an autostart entry holds only a program path in double quotes, not: " +
              std::string(data);
        return std::nullopt;
    }
    std::string checked;
    if (data.find('\0') != std::string_view::npos ||
        !decode_to_utf8(data, Encoding::Utf8, checked, why)) {
        why = "an autostart entry holds only UTF-8 text without NUL characters";
        return std::nullopt;
    }
    const std::string_view path = data.substr(1, data.size() - 2);
    std::string argument = "\"";
    for (const char c : path) {
        if (kQuotedEscapes.find(c) != std::string_view::npos) {
            argument += '\\';
        } else if (c == '%') {
            argument += '%';
        }
        argument += c;
    }
    argument += '"';
    return escaped_value(argument);
}

// The TryExec value for the same data: the bare path with the file's string escapes, and a blank
// at either end written \s so that the reader's trimming cannot take it. The desktop skips the
// entry quietly once that file is gone (the package was purged, the folder deleted) instead of
// trying to start it at every log-in and logging that it was not found.
std::string try_exec_value_for(std::string_view data) {
    std::string_view path = data.substr(1, data.size() - 2);
    std::string head;
    std::string tail;
    while (!path.empty() && path.front() == ' ') {
        head += "\\s";
        path.remove_prefix(1);
    }
    while (!path.empty() && path.back() == ' ') {
        tail += "\\s";
        path.remove_suffix(1);
    }
    return head + escaped_value(path) + tail;
}

std::string entry_text(std::string_view exec_value, std::string_view try_exec_value) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Kivo\n"
           "Comment=PCの利用制限を監視します\n"
           "Exec=" +
           std::string(exec_value) +
           "\n"
           "TryExec=" +
           std::string(try_exec_value) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// Undoes the general string escapes of a value. An unknown escape stays as it is written.
std::string unescape_value(std::string_view value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                text += ' ';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case '\\':
                text += '\\';
                break;
            default:
                text += '\\';
                text += value[i];
        }
    }
    return text;
}

// The first argument of an Exec command line, unquoted and with "%%" made "%" again, and the
// text after it. False when a quote is not closed.
bool split_command(std::string_view line, std::string& program, std::string_view& rest) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) {
        ++i;
    }
    std::string word;
    while (i < line.size() && !is_blank(line[i])) {
        if (line[i] != '"') {
            word += line[i++];
            continue;
        }
        for (++i;; ++i) {
            if (i == line.size()) {
                return false;
            }
            if (line[i] == '"') {
                ++i;
                break;
            }
            if (line[i] == '\\' && i + 1 < line.size() &&
                kQuotedEscapes.find(line[i + 1]) != std::string_view::npos) {
                ++i;
            }
            word += line[i];
        }
    }
    program.clear();
    for (size_t k = 0; k < word.size(); ++k) {
        program += word[k];
        if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == '%') {
            ++k;
        }
    }
    rest = line.substr(i);
    return true;
}

// The Run value an entry stands for: the program of its Exec line in double quotes, followed by
// whatever arguments the line has after it (an entry written by hand may have some). An entry
// that the desktop skips at log-in (hidden, or switched off in GNOME's list of start-up
// programs) is no value, since it starts nothing.
RegistryRead value_of_entry(std::string_view document, const Path& file) {
    RegistryRead result;
    result.status = RegistryStatus::Failed;
    std::string text;
    std::string why;
    if (!decode_to_utf8(document, Encoding::Utf8, text, why)) {
        result.error = path_to_utf8(file) + ": " + why;
        return result;
    }
    std::string_view group;
    std::optional<std::string_view> exec;
    bool hidden = false;
    bool enabled = true;
    std::string_view rest_of_file = text;
    while (!rest_of_file.empty()) {
        const size_t end = rest_of_file.find('\n');
        std::string_view line = rest_of_file.substr(0, end);
        rest_of_file.remove_prefix(end == std::string_view::npos ? rest_of_file.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = trim(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            group = line.substr(1, line.find(']') - 1);
            continue;
        }
        const size_t equals = line.find('=');
        if (group != kEntryGroup || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = line.substr(equals + 1);
        if (key == "Exec") {
            exec = trim(value);
        } else if (key == "Hidden") {
            hidden = trim(value) == "true";
        } else if (key == "X-GNOME-Autostart-enabled") {
            enabled = trim(value) != "false";
        }
    }
    if (hidden || !enabled) {
        result.status = RegistryStatus::Missing;
        return result;
    }
    if (!exec) {
        result.error = path_to_utf8(file) + ": no Exec line in the [Desktop Entry] group";
        return result;
    }
    std::string program;
    std::string_view arguments;
    const std::string command = unescape_value(*exec);
    if (!split_command(command, program, arguments)) {
        result.error = path_to_utf8(file) + ": a quote of the Exec line is not closed";
        return result;
    }
    if (program.empty()) {
        result.error = path_to_utf8(file) + ": the Exec line names no program";
        return result;
    }
    result.status = RegistryStatus::Ok;
    result.value.type = RegistryType::String;
    result.value.data = "\"" + program + "\"";
    if (!trim(arguments).empty()) {
        result.value.data += arguments;
    }
    return result;
}

// The files that hold the value whose entry file name is `file_name`: that file and any whose
// name differs from it only in ASCII case, since value names do not depend on case. The exact
// spelling comes first. Nothing when the folder is missing or cannot be listed.
std::vector<Path> entry_files(const Path& folder, const std::string& file_name) {
    std::vector<Path> found;
    std::error_code code;
    for (std::filesystem::directory_iterator it(folder, code), end; !code && it != end;
         it.increment(code)) {
        if (registry_names_equal(it->path().filename().native(), file_name)) {
            found.push_back(it->path());
        }
    }
    std::stable_partition(found.begin(), found.end(),
                          [&](const Path& file) { return file.filename() == file_name; });
    return found;
}

class LinuxRegistry final : public Registry {
public:
    explicit LinuxRegistry(Platform& platform) : platform_(platform) {}

    RegistryRead read_value(std::string_view key, std::string_view name) override {
        if (registry_names_equal(key, kRunKey)) {
            return read_entry(name);
        }
        RegistryRead result;
        const auto path = store_path(result.error);
        if (!path) {
            result.status = RegistryStatus::Failed;
            return result;
        }
        std::string document;
        int error_number = 0;
        switch (read_file(*path, document, error_number)) {
            case FileRead::Missing:
                result.status = RegistryStatus::Missing;
                return result;
            case FileRead::Failed:
                result.status = status_of(error_number);
                result.error = errno_text(*path, error_number);
                return result;
            case FileRead::Ok:
                break;
        }
        std::string why;
        const auto store = RegistryStore::parse(document, &why);
        if (!store) {
            result.status = RegistryStatus::Failed;
            result.error = path_to_utf8(*path) + ": " + why;
            return result;
        }
        const RegistryValue* value = store->find(key, name);
        if (value == nullptr) {
            result.status = RegistryStatus::Missing;
            return result;
        }
        result.status = RegistryStatus::Ok;
        result.value = *value;
        return result;
    }

    RegistryWrite set_string_value(std::string_view key, std::string_view name,
                                   std::string_view text) override {
        if (registry_names_equal(key, kRunKey)) {
            return write_entry(name, text);
        }
        return change([&](RegistryStore& store) {
            store.set(key, name, RegistryValue{RegistryType::String, std::string(text)});
            return true;
        });
    }

    RegistryWrite delete_value(std::string_view key, std::string_view name) override {
        if (registry_names_equal(key, kRunKey)) {
            return delete_entry(name);
        }
        return change([&](RegistryStore& store) { return store.erase(key, name); });
    }

private:
    std::optional<Path> store_path(std::string& error) const {
        const auto app_data = platform_.app_data();
        if (!app_data) {
            error = "no folder for the registry store: APPDATA, XDG_CONFIG_HOME and HOME are unset";
            return std::nullopt;
        }
        return *app_data / std::string(REGISTRY_STORE_FOLDER) / std::string(REGISTRY_STORE_FILE);
    }

    // Reads the store, applies `edit` and writes the store back when `edit` changed it.
    template <typename Edit>
    RegistryWrite change(Edit edit) {
        RegistryWrite result;
        const auto path = store_path(result.error);
        if (!path) {
            return result;
        }
        std::string folder_error;
        if (!platform_.create_folder(path->parent_path(), &folder_error)) {
            result.error = folder_error;
            return result;
        }
        std::string document;
        int error_number = 0;
        RegistryStore store;
        switch (read_file(*path, document, error_number)) {
            case FileRead::Missing:
                break;
            case FileRead::Failed:
                result.status = status_of(error_number);
                result.error = errno_text(*path, error_number);
                return result;
            case FileRead::Ok: {
                auto parsed = RegistryStore::parse(document, nullptr);
                if (parsed) {
                    store = std::move(*parsed);
                } else if (!set_aside(*path, result)) {
                    return result;
                }
                break;
            }
        }
        if (!edit(store)) {
            result.status = RegistryStatus::Ok;  // nothing to change
            return result;
        }
        // The store is private to the user.
        if (!replace_file(*path, store.text(), 0600, error_number)) {
            result.status = status_of(error_number);
            result.error = errno_text(*path, error_number);
            return result;
        }
        result.status = RegistryStatus::Ok;
        return result;
    }

    // The autostart folder and the entry file name of the value `name`; false, with `error` set,
    // when there is no folder or the name cannot be a file name.
    bool entry_location(std::string_view name, Path& folder, std::string& file_name,
                        std::string& error) const {
        const auto app_data = platform_.app_data();
        if (!app_data) {
            error = "no folder for autostart entries: APPDATA, XDG_CONFIG_HOME and HOME are unset";
            return false;
        }
        if (name.empty() || name.find_first_of(std::string_view("/\0", 2)) != name.npos) {
            error = "not a name for an autostart entry: \"" + std::string(name) + "\"";
            return false;
        }
        folder = *app_data / std::string(kAutostartFolder);
        file_name = std::string(name) + std::string(kEntrySuffix);
        return true;
    }

    RegistryRead read_entry(std::string_view name) const {
        RegistryRead result;
        Path folder;
        std::string file_name;
        if (!entry_location(name, folder, file_name, result.error)) {
            result.status = RegistryStatus::Failed;
            return result;
        }
        const auto files = entry_files(folder, file_name);
        const Path file = files.empty() ? folder / file_name : files.front();
        std::string document;
        int error_number = 0;
        switch (read_file(file, document, error_number)) {
            case FileRead::Missing:
                result.status = RegistryStatus::Missing;
                return result;
            case FileRead::Failed:
                result.status = status_of(error_number);
                result.error = errno_text(file, error_number);
                return result;
            case FileRead::Ok:
                break;
        }
        return value_of_entry(document, file);
    }

    RegistryWrite write_entry(std::string_view name, std::string_view data) {
        RegistryWrite result;
        Path folder;
        std::string file_name;
        if (!entry_location(name, folder, file_name, result.error)) {
            return result;
        }
        const auto exec_value = exec_value_for(data, result.error);
        if (!exec_value) {
            return result;
        }
        if (!platform_.create_folder(folder, &result.error)) {
            return result;
        }
        const auto files = entry_files(folder, file_name);
        const Path file = files.empty() ? folder / file_name : files.front();
        int error_number = 0;
        if (!replace_file(file, entry_text(*exec_value, try_exec_value_for(data)), kEntryMode,
                          error_number)) {
            result.status = status_of(error_number);
            result.error = errno_text(file, error_number);
            return result;
        }
        result.status = RegistryStatus::Ok;
        return result;
    }

    RegistryWrite delete_entry(std::string_view name) {
        RegistryWrite result;
        Path folder;
        std::string file_name;
        if (!entry_location(name, folder, file_name, result.error)) {
            return result;
        }
        auto files = entry_files(folder, file_name);
        if (files.empty()) {
            // The folder may exist without being listable; the removal says what is wrong.
            files.push_back(folder / file_name);
        }
        for (const Path& file : files) {
            // A missing file, or a missing folder on the way, is no entry: nothing to delete.
            if (::unlink(file.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
                const int error_number = errno;
                result.status = status_of(error_number);
                result.error = errno_text(file, error_number);
                return result;
            }
        }
        result.status = RegistryStatus::Ok;
        return result;
    }

    // A store that cannot be read is kept beside the new one as "<store>.damaged", replacing an
    // older such copy, and the change starts from an empty store.
    static bool set_aside(const Path& path, RegistryWrite& result) {
        Path damaged = path;
        damaged += ".damaged";
        if (::rename(path.c_str(), damaged.c_str()) != 0) {
            const int error_number = errno;
            result.status = status_of(error_number);
            result.error = errno_text(path, error_number);
            return false;
        }
        return true;
    }

    Platform& platform_;
};

}  // namespace

std::unique_ptr<Registry> make_system_registry(Platform& platform) {
    return std::make_unique<LinuxRegistry>(platform);
}

}  // namespace platform
