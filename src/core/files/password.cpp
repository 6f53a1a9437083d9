/*
 * Turns a password into its digest, compares a typed password with a stored digest, and reads and
 * writes that digest in one registry value. Storing and comparing rely on the same hash_password,
 * so a change to it makes digests stored earlier match nothing. Loading and saving share one key
 * and value name and must keep doing so.
 */
#include "core/files/password.h"

#include "platform/crypto.h"

namespace core {

std::string hash_password(std::string_view password) {
    return platform::sha256_hex(password).value_or(std::string());
}

bool password_matches(std::string_view typed, std::string_view stored_hash) {
    const std::string digest = hash_password(typed);
    // Without the test for an empty digest, a failed hash and an empty stored text would be two
    // equal texts.
    return !digest.empty() && platform::constant_time_equal(digest, stored_hash);
}

std::string load_password_hash(platform::Registry& registry, std::string* problem) {
    // `problem` is written only on the failing paths below, so pass in an empty string if its
    // content is to tell success from failure.
    const platform::RegistryRead read = registry.read_value(REGISTRY_KEY, PASSWORD_REGISTRY_VALUE);
    switch (read.status) {
        case platform::RegistryStatus::Ok:
            break;
        case platform::RegistryStatus::Missing:
            return {};
        case platform::RegistryStatus::AccessDenied:
        case platform::RegistryStatus::Failed:
            if (problem) {
                *problem = read.error;
            }
            return {};
    }
    // Only text can be a digest. A value of another type was not written by the settings
    // application; it counts as no value, the same as any other unreadable value.
    if (read.value.type != platform::RegistryType::String &&
        read.value.type != platform::RegistryType::ExpandString) {
        if (problem) {
            *problem = "the value is of type " + platform::registry_type_name(read.value.type) +
                       ", not REG_SZ";
        }
        return {};
    }
    return read.value.data;
}

platform::RegistryWrite save_password_hash(platform::Registry& registry,
                                           std::string_view hash_value) {
    return registry.set_string_value(REGISTRY_KEY, PASSWORD_REGISTRY_VALUE, hash_value);
}

std::string save_password_hash_error_text(std::string_view error) {
    return "パスワードハッシュの保存に失敗しました。レジストリ書き込み権限を確認してください。\nエ"
           "ラー: " +
           std::string(error);
}

std::string save_password_hash_diagnostic(std::string_view error) {
    return "Error saving password hash to registry: " + std::string(error);
}

}  // namespace core
