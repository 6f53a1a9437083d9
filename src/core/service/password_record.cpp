/*
 * Derives, checks and serialises password records. new_password_record draws a salt and passes it
 * to make_password_record; password_record_text turns the result into JSON. parse_password_record
 * rebuilds a record from that text, and password_record_matches repeats the derivation with the
 * record's own salt and rounds. The limits are enforced in parsing, so matching takes rounds and
 * lengths as they stand. Salt and key are raw bytes in memory and URL-safe Base64 in the text.
 */
#include "core/service/password_record.h"

#include "core/base/json.h"
#include "platform/crypto.h"

namespace core {
namespace {

// Ten times today's rounds: a record with more was written by no version of this program, and
// one try of it would hold every other caller of the service up for seconds.
constexpr unsigned MOST_ITERATIONS = 10 * PASSWORD_ITERATIONS;
constexpr std::size_t LONGEST_SALT = 64;

}  // namespace

std::optional<PasswordRecord> make_password_record(std::string_view password, std::string salt,
                                                   std::string* error) {
    // The derivation must run before the return, which moves `salt` away.
    std::optional<std::string> key = platform::pbkdf2_hmac_sha256(
        password, salt, PASSWORD_ITERATIONS, PASSWORD_KEY_BYTES, error);
    if (!key) {
        return std::nullopt;
    }
    return PasswordRecord{PASSWORD_ITERATIONS, std::move(salt), std::move(*key)};
}

std::optional<PasswordRecord> new_password_record(std::string_view password, std::string* error) {
    std::optional<std::string> salt = platform::secure_random_bytes(PASSWORD_SALT_BYTES, error);
    if (!salt) {
        return std::nullopt;
    }
    return make_password_record(password, std::move(*salt), error);
}

bool password_record_matches(const PasswordRecord& record, std::string_view password) {
    // Rounds and key length come from the record, not from today's constants, so a record with
    // more rounds still matches. A failed derivation counts as no match.
    const std::optional<std::string> key =
        platform::pbkdf2_hmac_sha256(password, record.salt, record.iterations, record.key.size());
    return key && platform::constant_time_equal(*key, record.key);
}

std::string password_record_text(const PasswordRecord& record) {
    return json_file_text(Json{{"version", PASSWORD_RECORD_VERSION},
                               {"algorithm", PASSWORD_RECORD_ALGORITHM},
                               {"iterations", record.iterations},
                               {"salt", platform::base64_url_no_padding(record.salt)},
                               {"hash", platform::base64_url_no_padding(record.key)}},
                          2);
}

std::optional<PasswordRecord> parse_password_record(std::string_view text) {
    if (json_nested_deeper_than(text, MAX_JSON_NESTING_DEPTH)) {
        return std::nullopt;
    }
    // With `false` the parser does not throw; bad text gives a discarded value, which the
    // is_object() test rejects.
    const Json data = Json::parse(text, nullptr, false);
    if (!data.is_object()) {
        return std::nullopt;
    }
    const auto member = [&](const char* key) -> const Json* {
        const auto found = data.find(key);
        return found == data.end() ? nullptr : &*found;
    };
    const Json* version = member("version");
    const Json* algorithm = member("algorithm");
    const Json* iterations = member("iterations");
    const Json* salt = member("salt");
    const Json* key = member("hash");
    // The pointers are tested before use. is_number_unsigned() refuses -1, 600000.0 and "600000",
    // so the conversion below cannot alter the number.
    if (!version || *version != PASSWORD_RECORD_VERSION || !algorithm ||
        *algorithm != PASSWORD_RECORD_ALGORITHM || !iterations ||
        !iterations->is_number_unsigned() || !salt || !salt->is_string() || !key ||
        !key->is_string()) {
        return std::nullopt;
    }
    // Read in 64 bits and range-checked before narrowing: 4,295,567,296 would otherwise wrap to
    // 600,000 and pass. Accepted are 600,000 to 6,000,000.
    const auto rounds = iterations->get<unsigned long long>();
    if (rounds < PASSWORD_ITERATIONS || rounds > MOST_ITERATIONS) {
        return std::nullopt;
    }
    std::optional<std::string> salt_bytes =
        platform::base64_url_decode(salt->get_ref<const std::string&>());
    std::optional<std::string> key_bytes =
        platform::base64_url_decode(key->get_ref<const std::string&>());
    // Sizes are those of the decoded bytes: 16 to 64 for the salt, exactly 32 for the key.
    if (!salt_bytes || salt_bytes->size() < PASSWORD_SALT_BYTES ||
        salt_bytes->size() > LONGEST_SALT || !key_bytes ||
        key_bytes->size() != PASSWORD_KEY_BYTES) {
        return std::nullopt;
    }
    return PasswordRecord{static_cast<unsigned>(rounds), std::move(*salt_bytes),
                          std::move(*key_bytes)};
}

}  // namespace core
