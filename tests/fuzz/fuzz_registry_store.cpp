// Feeds arbitrary documents to the Linux registry store's reader. A document that reads as a
// store must write back to a document that reads as the same store, and that writing is stable.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_require.h"
#include "platform/registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto store = platform::RegistryStore::parse(document, &error);
    require(store.has_value() == error.empty(), "the answer and the error disagree");
    if (!store) {
        return 0;
    }
    const std::string text = store->text();
    const auto again = platform::RegistryStore::parse(text, &error);
    require(again.has_value(), "a written store cannot be read back");
    // Text with invalid UTF-8 is written with replacement characters, so compare from the
    // second round on, where the text is settled.
    require(again->text() == text, "the written store does not survive a second round");
    for (const auto& key : again->keys()) {
        for (const auto& value : key.values) {
            require(again->find(key.path, value.name) != nullptr, "a stored value cannot be found");
        }
    }
    return 0;
}
