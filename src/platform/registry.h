// Values in the current user's registry: the stored password digest today, the autostart value
// under the Run key with the settings application. Windows keeps them under HKEY_CURRENT_USER;
// the Linux backend keeps the same keys, names, types and data in a private store file under
// <APPDATA>/Ormelin/, replaced in one step on every change.
//
// Keys are paths below HKEY_CURRENT_USER written with backslashes ("Software\KivoApp"). Key and
// value names compare without regard to ASCII case, as the Windows registry does.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

// The registry's value types, with the numbers Windows gives them.
enum class RegistryType : unsigned long {
    None = 0,          // REG_NONE
    String = 1,        // REG_SZ
    ExpandString = 2,  // REG_EXPAND_SZ
    Binary = 3,        // REG_BINARY
    DWord = 4,         // REG_DWORD
    MultiString = 7,   // REG_MULTI_SZ
    QWord = 11,        // REG_QWORD
};

// "REG_SZ" and so on; "REG_<number>" for a type without a name here.
std::string registry_type_name(RegistryType type);

struct RegistryValue {
    RegistryType type = RegistryType::String;
    // For REG_SZ and REG_EXPAND_SZ the text in UTF-8, without its terminating zero; for every
    // other type the bytes exactly as the registry holds them.
    std::string data;
};

enum class RegistryStatus {
    Ok,
    Missing,       // the key or the value does not exist
    AccessDenied,  // the system refused the rights asked for
    Failed,        // anything else; `error` says what
};

struct RegistryRead {
    RegistryStatus status = RegistryStatus::Failed;
    RegistryValue value;  // set when Ok
    std::string error;    // the system's text when AccessDenied or Failed
};

struct RegistryWrite {
    RegistryStatus status = RegistryStatus::Failed;  // Ok, AccessDenied or Failed
    std::string error;
    bool ok() const { return status == RegistryStatus::Ok; }
};

class Registry {
public:
    virtual ~Registry() = default;

    // Opens the key for reading, reads the value with its type and closes the key.
    virtual RegistryRead read_value(std::string_view key, std::string_view name) = 0;

    // Creates the key, with its missing parents, or opens it when it exists; then sets the value
    // to `text` as REG_SZ, replacing its data and type.
    virtual RegistryWrite set_string_value(std::string_view key, std::string_view name,
                                           std::string_view text) = 0;

    // Deletes the value; a value or key that does not exist is no error.
    virtual RegistryWrite delete_value(std::string_view key, std::string_view name) = 0;
};

// Where the Linux backend keeps its store: this file in the folder "Ormelin" under APPDATA.
inline constexpr std::string_view REGISTRY_STORE_FOLDER = "Ormelin";
inline constexpr std::string_view REGISTRY_STORE_FILE = "registry.json";

// The backend of the system the program was built for. The Linux backend finds its store
// through the platform's APPDATA folder, asked at every call, so the folder may change.
std::unique_ptr<Registry> make_system_registry(Platform& platform);

}  // namespace platform
