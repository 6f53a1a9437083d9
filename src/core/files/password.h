// The password store: the SHA-256 digest of the password in the current user's registry, empty
// (or missing) when no password is set. The settings application writes it; both programs read.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"

namespace core {

inline constexpr std::string_view REGISTRY_KEY = "Software\\KivoApp";
inline constexpr std::string_view PASSWORD_REGISTRY_VALUE = "PasswordHash";

// The digest a typed password is stored and compared as: SHA-256 of its UTF-8 bytes, 64
// lowercase hexadecimal characters. Empty only when the system's hash function failed.
std::string hash_password(std::string_view password);

// Whether the typed password belongs to the stored digest: exact equality of the texts, so a
// digest stored in upper case matches nothing. An empty stored text matches nothing either
// (the callers let everyone in before asking when no password is set).
bool password_matches(std::string_view typed, std::string_view stored_hash);

// The stored digest. Missing key or value, a value that is not text, and every failure answer
// the empty text (no password). `problem` receives why, when reading failed for another reason
// than a missing key or value.
std::string load_password_hash(platform::Registry& registry, std::string* problem = nullptr);

// Stores the digest (or the empty text, which removes the protection but keeps the value) as
// REG_SZ, creating the key when it is missing.
platform::RegistryWrite save_password_hash(platform::Registry& registry,
                                           std::string_view hash_value);

// The texts of a failed save.
inline constexpr std::string_view SAVE_PASSWORD_HASH_ERROR_TITLE = "エラー";
std::string save_password_hash_error_text(std::string_view error);
std::string save_password_hash_diagnostic(std::string_view error);

}  // namespace core
