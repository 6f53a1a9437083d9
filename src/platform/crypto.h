// Hashing, secure random bytes and the text forms the programs store them in. SHA-256, PBKDF2 and
// the random source come from the system (OpenSSL and getrandom on Linux, BCrypt on Windows).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The SHA-256 digest of the bytes as 64 lowercase hexadecimal characters. Nothing, with `error`
// set, when the system's hash function fails.
std::optional<std::string> sha256_hex(std::string_view bytes, std::string* error = nullptr);

// PBKDF2 with HMAC-SHA256 (RFC 8018): `length` bytes derived from the password's bytes and the
// salt over `iterations` rounds. Nothing, with `error` set, when the system's function fails or
// is asked for no rounds or no bytes.
std::optional<std::string> pbkdf2_hmac_sha256(std::string_view password, std::string_view salt,
                                              unsigned iterations, size_t length,
                                              std::string* error = nullptr);

// `count` bytes from the system's cryptographically secure random source. Nothing, with `error`
// set, when the source fails.
std::optional<std::string> secure_random_bytes(size_t count, std::string* error = nullptr);

// URL-safe Base64 ("-" and "_" for "+" and "/") without "=" padding.
std::string base64_url_no_padding(std::string_view bytes);
// The bytes of a text in that form; nothing for any text base64_url_no_padding cannot have
// written (another character, padding, a length it never gives, or unused bits that are not 0).
std::optional<std::string> base64_url_decode(std::string_view text);

// Whether the two texts are equal, taking the same time wherever they first differ, so the
// time of a comparison with a secret tells nothing about the secret. Only the lengths may show.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace platform
