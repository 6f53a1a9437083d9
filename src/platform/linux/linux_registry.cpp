// The registry of the current user on Linux: one private store file under <APPDATA>/Ormelin/.
// Every change reads the store, changes it and puts a whole new file in place in one step, so a
// reader never sees half a store. A store that cannot be understood reads as empty and is set
// aside under another name at the next change, so nothing in it is lost.
//
// The Run key is the one key the desktop reads itself; when the autostart value joins, it is
// routed to the XDG autostart entry here, by its key path, and every other key stays in the store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/registry.h"
#include "platform/registry_store.h"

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

// Writes "<store>.tmp" readable and writable by the user alone, flushes it and moves it over the
// store. The mode is set on the open file, so even a ".tmp" left behind by an earlier crash with
// other rights cannot carry them over.
bool replace_file(const Path& target, std::string_view bytes, int& error_number) {
    Path temporary = target;
    temporary += ".tmp";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_number = errno;
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0;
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

class LinuxRegistry final : public Registry {
public:
    explicit LinuxRegistry(Platform& platform) : platform_(platform) {}

    RegistryRead read_value(std::string_view key, std::string_view name) override {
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
        return change([&](RegistryStore& store) {
            store.set(key, name, RegistryValue{RegistryType::String, std::string(text)});
            return true;
        });
    }

    RegistryWrite delete_value(std::string_view key, std::string_view name) override {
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
        if (!replace_file(*path, store.text(), error_number)) {
            result.status = status_of(error_number);
            result.error = errno_text(*path, error_number);
            return result;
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
