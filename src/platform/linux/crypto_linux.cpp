// SHA-256 and PBKDF2 through OpenSSL, random bytes from getrandom(2).
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/crypto.h"

namespace platform {

// Hashes bytes, derives keys and draws random bytes, each in a self-contained call that keeps no
// state of its own. The hash comes back as 64 lowercase hex digits; the derived key and the random
// bytes come back raw, so they can contain zero bytes. A failure gives nullopt, and its reason is
// written only when the caller passed an `error` pointer.
std::optional<std::string> sha256_hex(std::string_view bytes, std::string* error) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
        length != 32) {
        if (error) {
            char text[256] = "unknown error";
            ERR_error_string_n(ERR_get_error(), text, sizeof text);
            *error = std::string("SHA-256 failed: ") + text;
        }
        return std::nullopt;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: for the byte 0xAF, the shift gives 10, 'a', and the mask gives 15, 'f'.
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
}

// The sizes are checked before they are cast to int, where a larger value would not survive. The
// same four inputs give the same key again.
std::optional<std::string> pbkdf2_hmac_sha256(std::string_view password, std::string_view salt,
                                              unsigned iterations, size_t length,
                                              std::string* error) {
    // OpenSSL counts in int; nothing the programs ask for comes near that.
    if (iterations == 0 || length == 0 || iterations > INT_MAX || length > INT_MAX ||
        password.size() > INT_MAX || salt.size() > INT_MAX) {
        if (error) {
            *error = "PBKDF2 was asked for no rounds, no bytes or more than it counts";
        }
        return std::nullopt;
    }
    // OpenSSL writes straight into this buffer, so it needs its full size now, not just reserved
    // capacity.
    std::string key(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(length),
                          reinterpret_cast<unsigned char*>(key.data())) != 1) {
        if (error) {
            char text[256] = "unknown error";
            ERR_error_string_n(ERR_get_error(), text, sizeof text);
            *error = std::string("PBKDF2 failed: ") + text;
        }
        return std::nullopt;
    }
    return key;
}

// Loops because getrandom may deliver less than asked: with count 600 and a first answer of 256,
// the next call asks for 344 at offset 256. A count of 0 gives an empty string.
std::optional<std::string> secure_random_bytes(size_t count, std::string* error) {
    std::string bytes(count, '\0');
    size_t filled = 0;
    while (filled < count) {
        // Blocks only until the kernel's pool is first initialised, early in boot.
        const ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (error) {
                *error = std::string("getrandom: ") + std::strerror(errno);
            }
            return std::nullopt;
        }
        filled += static_cast<size_t>(got);
    }
    return bytes;
}

}  // namespace platform
