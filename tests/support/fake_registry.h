// A registry in memory, with the same key and name rules as the real ones, and failures on
// request. Records every write.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_store.h"

namespace testing_support {

class FakeRegistry final : public platform::Registry {
public:
    struct Write {
        std::string key;
        std::string name;
        std::optional<std::string> text;  // nothing for a deletion
    };

    platform::RegistryStore store;
    std::vector<Write> writes;
    int reads = 0;
    // When set, reads and writes answer this instead of touching the store.
    std::optional<platform::RegistryRead> read_failure;
    std::optional<platform::RegistryWrite> write_failure;

    platform::RegistryRead read_value(std::string_view key, std::string_view name) override {
        ++reads;
        if (read_failure) {
            return *read_failure;
        }
        platform::RegistryRead result;
        if (const platform::RegistryValue* value = store.find(key, name)) {
            result.status = platform::RegistryStatus::Ok;
            result.value = *value;
        } else {
            result.status = platform::RegistryStatus::Missing;
        }
        return result;
    }

    platform::RegistryWrite set_string_value(std::string_view key, std::string_view name,
                                             std::string_view text) override {
        writes.push_back({std::string(key), std::string(name), std::string(text)});
        if (write_failure) {
            return *write_failure;
        }
        store.set(key, name, {platform::RegistryType::String, std::string(text)});
        return {platform::RegistryStatus::Ok, {}};
    }

    platform::RegistryWrite delete_value(std::string_view key, std::string_view name) override {
        writes.push_back({std::string(key), std::string(name), std::nullopt});
        if (write_failure) {
            return *write_failure;
        }
        store.erase(key, name);
        return {platform::RegistryStatus::Ok, {}};
    }
};

}  // namespace testing_support
