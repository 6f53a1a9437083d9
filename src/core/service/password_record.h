// The password of a protected account as the service keeps it: never the password itself, but a
// key derived from it with PBKDF2-HMAC-SHA256 and a random salt, slow enough that a copy of the
// file cannot be tried against many guesses a second. One file of its own in the account's
// folder of the store, with a version of its own so that a stronger derivation can follow.
//
//   {"version": 1, "algorithm": "PBKDF2-HMAC-SHA256", "iterations": 600000,
//    "salt": "<16 bytes, URL-safe Base64>", "hash": "<32 bytes, URL-safe Base64>"}
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace core {

inline constexpr const char* PASSWORD_RECORD_FILE = "password.json";
inline constexpr int PASSWORD_RECORD_VERSION = 1;
inline constexpr std::string_view PASSWORD_RECORD_ALGORITHM = "PBKDF2-HMAC-SHA256";
inline constexpr unsigned PASSWORD_ITERATIONS = 600000;
inline constexpr std::size_t PASSWORD_SALT_BYTES = 16;
inline constexpr std::size_t PASSWORD_KEY_BYTES = 32;
// A longer password is no password anybody types; the bound keeps the hash's input small.
inline constexpr std::size_t PASSWORD_MAX_BYTES = 1024;

struct PasswordRecord {
    unsigned iterations = PASSWORD_ITERATIONS;
    std::string salt;  // bytes
    std::string key;   // bytes
    bool operator==(const PasswordRecord&) const = default;
};

// The record of `password` with the given salt; nothing, with `error`, when the system's
// derivation fails.
std::optional<PasswordRecord> make_password_record(std::string_view password, std::string salt,
                                                   std::string* error = nullptr);
// The same with a fresh random salt.
std::optional<PasswordRecord> new_password_record(std::string_view password,
                                                  std::string* error = nullptr);

// Whether `password` is the one recorded, compared in constant time.
bool password_record_matches(const PasswordRecord& record, std::string_view password);

std::string password_record_text(const PasswordRecord& record);
// Nothing for a text that is no record of this version, or whose numbers no record this
// program writes has (fewer rounds than it uses, or so many that one try would hold the service
// up; a short salt; a key of another length).
std::optional<PasswordRecord> parse_password_record(std::string_view text);

}  // namespace core
