// The Linux registry store: the keys, value names, types and data of the current user's registry
// values as one JSON document. Reading and writing the document are plain functions, so the
// store's format is tested (and fuzzed) on every system.
//
//   {"keys": [{"key": "Software\\KivoApp",
//              "values": [{"name": "PasswordHash", "type": "REG_SZ", "data": "5e88…"}]}]}
//
// "data" holds the text of REG_SZ and REG_EXPAND_SZ values and, for every other type, the bytes
// as lowercase hexadecimal digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace platform {

// Key and value names are equal when they differ at most in ASCII case.
bool registry_names_equal(std::string_view a, std::string_view b);

class RegistryStore {
public:
    struct Value {
        std::string name;
        RegistryValue value;
    };
    struct Key {
        std::string path;
        std::vector<Value> values;
    };

    // Nothing when the document is not a store: not JSON, not valid UTF-8, another shape, an
    // unknown type, data that does not fit its type. `error` says what was wrong. An empty or
    // blank document is an empty store. Names repeated in another case are merged, the later
    // entry winning.
    static std::optional<RegistryStore> parse(std::string_view document, std::string* error);

    // The document, ending in a line break.
    std::string text() const;

    const RegistryValue* find(std::string_view key, std::string_view name) const;
    // Creates the key when it is missing, then sets or replaces the value.
    void set(std::string_view key, std::string_view name, RegistryValue value);
    // Removes the value; the key stays, as in the Windows registry. False when there was none.
    bool erase(std::string_view key, std::string_view name);

    const std::vector<Key>& keys() const { return keys_; }
    bool operator==(const RegistryStore&) const;

private:
    Key* find_key(std::string_view path);
    Key& create_key(std::string_view path);

    std::vector<Key> keys_;
};

bool operator==(const RegistryValue& a, const RegistryValue& b);

}  // namespace platform
