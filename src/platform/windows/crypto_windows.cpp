// SHA-256, PBKDF2 and random bytes through BCrypt (Cryptography API: Next Generation).
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "platform/crypto.h"

namespace platform {
namespace {

// Computes SHA-256 digests, PBKDF2 keys and random bytes through BCrypt. The three public
// functions share no state: the two that need an algorithm provider open it and close it again
// within the call. A failure reaches the caller as an empty optional, with a text in error when
// that pointer is not null.
std::string status_text(const char* call, NTSTATUS status) {
    char text[64];
    std::snprintf(text, sizeof text, "%s failed with status 0x%08lX", call,
                  static_cast<unsigned long>(status));
    return text;
}

// Warnings and errors have the top bit set and so are negative: 0xC000000D fails, while 0 and the
// informational codes pass.
bool succeeded(NTSTATUS status) {
    return status >= 0;
}

}  // namespace

std::optional<std::string> sha256_hex(std::string_view bytes, std::string* error) {
    const auto fail = [error](const char* call, NTSTATUS status) -> std::optional<std::string> {
        if (error) {
            *error = status_text(call, status);
        }
        return std::nullopt;
    };
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!succeeded(status)) {
        return fail("BCryptOpenAlgorithmProvider", status);
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32];
    status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    // Names the latest step, so that the one report after the clean-up tells which call failed.
    const char* failed_call = "BCryptCreateHash";
    if (succeeded(status)) {
        // BCryptHashData takes at most 4 GiB at a time.
        std::string_view rest = bytes;
        // The body runs at least once, so empty input makes one call with zero bytes. Longer input
        // goes in pieces of at most 1 GiB: 2.5 GiB takes three calls of 1, 1 and 0.5 GiB.
        do {
            const ULONG chunk = static_cast<ULONG>(std::min<size_t>(rest.size(), 1u << 30));
            status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())),
                                    chunk, 0);
            rest.remove_prefix(chunk);
        } while (succeeded(status) && !rest.empty());
        failed_call = "BCryptHashData";
        if (succeeded(status)) {
            status = BCryptFinishHash(hash, digest, sizeof digest, 0);
            failed_call = "BCryptFinishHash";
        }
        // Reached on failure too, and before the provider the hash was made from is closed.
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!succeeded(status)) {
        return fail(failed_call, status);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    // Each byte gives its high half first: 0xAF becomes "af", so 32 bytes fill the 64 characters
    // reserved.
    for (const unsigned char byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

std::optional<std::string> pbkdf2_hmac_sha256(std::string_view password, std::string_view salt,
                                              unsigned iterations, size_t length,
                                              std::string* error) {
    const auto fail = [error](const std::string& why) -> std::optional<std::string> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    // BCrypt takes these sizes as 32-bit ULONGs; without the bounds the casts below would silently
    // cut a larger size_t.
    if (iterations == 0 || length == 0 || length > ULONG_MAX || password.size() > ULONG_MAX ||
        salt.size() > ULONG_MAX) {
        return fail("PBKDF2 was asked for no rounds, no bytes or more than it counts");
    }
    // The pseudo-random function is HMAC-SHA256: the algorithm opened with the HMAC flag.
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                  BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (!succeeded(status)) {
        return fail(status_text("BCryptOpenAlgorithmProvider", status));
    }
    // The key is derived straight into this string, which therefore needs its full length
    // beforehand. It holds raw bytes, zeros included, not text.
    std::string key(length, '\0');
    status = BCryptDeriveKeyPBKDF2(
        algorithm, reinterpret_cast<PUCHAR>(const_cast<char*>(password.data())),
        static_cast<ULONG>(password.size()),
        reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data())), static_cast<ULONG>(salt.size()),
        iterations, reinterpret_cast<PUCHAR>(key.data()), static_cast<ULONG>(length), 0);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!succeeded(status)) {
        return fail(status_text("BCryptDeriveKeyPBKDF2", status));
    }
    return key;
}

std::optional<std::string> secure_random_bytes(size_t count, std::string* error) {
    std::string bytes(count, '\0');
    size_t filled = 0;
    // A count of zero skips the loop and gives an empty string, not a failure.
    while (filled < count) {
        const ULONG chunk = static_cast<ULONG>(std::min<size_t>(count - filled, 1u << 30));
        // With no algorithm handle, the flag is what tells BCrypt to use the system's generator.
        const NTSTATUS status =
            BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data() + filled), chunk,
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!succeeded(status)) {
            if (error) {
                *error = status_text("BCryptGenRandom", status);
            }
            // Bytes already filled are dropped: the caller gets the full count or nothing.
            return std::nullopt;
        }
        filled += chunk;
    }
    return bytes;
}

}  // namespace platform
