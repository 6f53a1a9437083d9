/*
 * Converts between an in-memory list of keys holding named, typed values and a JSON text, and
 * serves lookups and edits on that list. Parsing checks the shape of the nodes it reads, decodes
 * type names and data, and stores them through the same calls an edit uses, so names differing
 * only in ASCII case land in one entry. Writing runs the mirror helpers over the list. Insertion
 * order is kept and counts in comparisons. Pointers handed out lead into the store's own vectors,
 * so they should not be held across a change.
 */
#include "platform/registry_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace platform {
namespace {

using Json = nlohmann::ordered_json;

// Read in both directions: by name when parsing, by type when writing. A type added here changes
// its spelling in stored documents, because its numbered form is then refused.
constexpr std::array<std::pair<RegistryType, std::string_view>, 7> kTypeNames = {{
    {RegistryType::None, "REG_NONE"},
    {RegistryType::String, "REG_SZ"},
    {RegistryType::ExpandString, "REG_EXPAND_SZ"},
    {RegistryType::Binary, "REG_BINARY"},
    {RegistryType::DWord, "REG_DWORD"},
    {RegistryType::MultiString, "REG_MULTI_SZ"},
    {RegistryType::QWord, "REG_QWORD"},
}};

// Decides whether data stand in the document as they are or as hexadecimal. parse and text both
// ask it, so a change here alters the format in both directions. MultiString is not included, so
// its data are written as hexadecimal.
bool is_text_type(RegistryType type) {
    return type == RegistryType::String || type == RegistryType::ExpandString;
}

// Works without the locale and leaves bytes outside A to Z alone, so the bytes of multi-byte UTF-8
// characters pass unchanged and accented letters keep their case.
char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<RegistryType> type_from_name(std::string_view name) {
    for (const auto& [type, text] : kTypeNames) {
        if (text == name) {
            return type;
        }
    }
    // Types without a name of their own are written "REG_<number>".
    constexpr std::string_view prefix = "REG_";
    // Ten digits are enough for the largest 32-bit number, 4294967295. The limit also keeps the
    // sum below from overflowing, since 9999999999 fits easily in 64 bits.
    if (!name.starts_with(prefix) || name.size() == prefix.size() ||
        name.size() > prefix.size() + 10) {
        return std::nullopt;
    }
    unsigned long long number = 0;
    for (const char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    // Ten digits can still exceed 32 bits: REG_4294967295 passes, REG_4294967296 is refused.
    if (number > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    const auto type = static_cast<RegistryType>(number);
    // A named type must be written by its name, so each type has one spelling.
    if (std::any_of(kTypeNames.begin(), kTypeNames.end(),
                    [type](const auto& entry) { return entry.first == type; })) {
        return std::nullopt;
    }
    return type;
}

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        // Where char is signed, a byte such as 0xE9 would be negative, and shifting it would give
        // an index outside the digit table.
        const auto value = static_cast<unsigned char>(byte);
        text += kDigits[value >> 4];
        text += kDigits[value & 0x0F];
    }
    return text;
}

// Inverse of to_hex: "4b" gives 4 * 16 + 11 = 75, the byte 'K'. Uppercase digits are refused, as
// is an odd length; empty text gives empty bytes.
std::optional<std::string> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    };
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>((high << 4) | low);
    }
    return bytes;
}

bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

}  // namespace

// A type outside the table is written by its number, for example REG_4000, which type_from_name
// reads back.
std::string registry_type_name(RegistryType type) {
    for (const auto& [known, text] : kTypeNames) {
        if (known == type) {
            return std::string(text);
        }
    }
    return "REG_" + std::to_string(static_cast<unsigned long>(type));
}

bool registry_names_equal(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower_ascii(x) == lower_ascii(y);
           });
}

bool operator==(const RegistryValue& a, const RegistryValue& b) {
    return a.type == b.type && a.data == b.data;
}

// Stricter than the lookups: the order of keys and values and the case of names must match too, so
// two stores that answer every lookup alike can still differ.
bool RegistryStore::operator==(const RegistryStore& other) const {
    if (keys_.size() != other.keys_.size()) {
        return false;
    }
    for (size_t k = 0; k < keys_.size(); ++k) {
        const Key& a = keys_[k];
        const Key& b = other.keys_[k];
        if (a.path != b.path || a.values.size() != b.values.size()) {
            return false;
        }
        for (size_t v = 0; v < a.values.size(); ++v) {
            if (a.values[v].name != b.values[v].name || !(a.values[v].value == b.values[v].value)) {
                return false;
            }
        }
    }
    return true;
}

std::optional<RegistryStore> RegistryStore::parse(std::string_view document, std::string* error) {
    const auto fail = [error](std::string why) -> std::optional<RegistryStore> {
        if (error) {
            *error = std::move(why);
        }
        return std::nullopt;
    };
    // Filled locally and returned only at the end, so a failure halfway discards the entries read
    // so far.
    RegistryStore store;
    // Must come before the JSON parser, which treats empty input as an error.
    if (is_blank(document)) {
        return store;
    }
    // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
    const Json root = Json::parse(document, nullptr, false);
    if (root.is_discarded()) {
        return fail("the store is not valid JSON");
    }
    // Members are tested with contains first because operator[] on a const JSON object requires
    // the member to exist.
    if (!root.is_object() || !root.contains("keys") || !root["keys"].is_array()) {
        return fail("the store has no list of keys");
    }
    for (const Json& key : root["keys"]) {
        if (!key.is_object() || !key.contains("key") || !key["key"].is_string() ||
            !key.contains("values") || !key["values"].is_array()) {
            return fail("a key of the store has no path or no list of values");
        }
        const std::string path = key["key"].get<std::string>();
        if (path.empty()) {
            return fail("a key of the store has an empty path");
        }
        // Done before the values are read, so a key with an empty list survives a round trip
        // through text.
        store.create_key(path);
        for (const Json& value : key["values"]) {
            if (!value.is_object() || !value.contains("name") || !value["name"].is_string() ||
                !value.contains("type") || !value["type"].is_string() || !value.contains("data") ||
                !value["data"].is_string()) {
                return fail("a value of the key \"" + path + "\" lacks its name, type or data");
            }
            const std::string name = value["name"].get<std::string>();
            const auto type = type_from_name(value["type"].get<std::string>());
            if (!type) {
                return fail("the value \"" + name + "\" has an unknown type");
            }
            std::string data = value["data"].get<std::string>();
            if (!is_text_type(*type)) {
                auto bytes = from_hex(data);
                if (!bytes) {
                    return fail("the data of the value \"" + name + "\" are not hexadecimal");
                }
                data = std::move(*bytes);
            }
            // For a repeated name the type and data are replaced, but the first spelling and
            // position stay: "Name" followed by "NAME" leaves one entry called "Name".
            store.set(path, name, RegistryValue{*type, std::move(data)});
        }
    }
    return store;
}

std::string RegistryStore::text() const {
    Json keys = Json::array();
    for (const Key& key : keys_) {
        Json values = Json::array();
        for (const Value& value : key.values) {
            // Nested pairs that each begin with a string become a JSON object, and the ordered
            // JSON type writes its members in the order given here.
            values.push_back({{"name", value.name},
                              {"type", registry_type_name(value.value.type)},
                              {"data", is_text_type(value.value.type) ? value.value.data
                                                                      : to_hex(value.value.data)}});
        }
        keys.push_back({{"key", key.path}, {"values", std::move(values)}});
    }
    Json root = {{"keys", std::move(keys)}};
    // Text that is not valid UTF-8 is stored with replacement characters, as the Windows
    // registry does when it converts such text, rather than failing the whole store.
    return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

RegistryStore::Key* RegistryStore::find_key(std::string_view path) {
    for (Key& key : keys_) {
        if (registry_names_equal(key.path, path)) {
            return &key;
        }
    }
    return nullptr;
}

// The reference lasts until another key is added, since push_back may move the whole vector.
RegistryStore::Key& RegistryStore::create_key(std::string_view path) {
    if (Key* key = find_key(path)) {
        return *key;
    }
    keys_.push_back(Key{std::string(path), {}});
    return keys_.back();
}

const RegistryValue* RegistryStore::find(std::string_view key, std::string_view name) const {
    for (const Key& candidate : keys_) {
        if (!registry_names_equal(candidate.path, key)) {
            continue;
        }
        for (const Value& value : candidate.values) {
            if (registry_names_equal(value.name, name)) {
                return &value.value;
            }
        }
        // Searching on would find nothing, because create_key admits no second path equal to this
        // one.
        return nullptr;
    }
    return nullptr;
}

// A missing key is created with the spelling given here; an existing key or value keeps the
// spelling it had.
void RegistryStore::set(std::string_view key, std::string_view name, RegistryValue value) {
    Key& target = create_key(key);
    for (Value& existing : target.values) {
        if (registry_names_equal(existing.name, name)) {
            existing.value = std::move(value);
            return;
        }
    }
    target.values.push_back(Value{std::string(name), std::move(value)});
}

bool RegistryStore::erase(std::string_view key, std::string_view name) {
    Key* target = find_key(key);
    if (target == nullptr) {
        return false;
    }
    const auto found =
        std::find_if(target->values.begin(), target->values.end(),
                     [&](const Value& v) { return registry_names_equal(v.name, name); });
    if (found == target->values.end()) {
        return false;
    }
    // The remaining values keep their order, on which both the written text and operator== depend.
    target->values.erase(found);
    return true;
}

}  // namespace platform
