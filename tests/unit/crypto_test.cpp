// SHA-256, PBKDF2, the random source and URL-safe Base64 of the system backend (natively OpenSSL
// and getrandom, under Wine BCrypt).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/crypto.h"

namespace {

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // A Japanese password is hashed over its UTF-8 bytes.
        {"パスワード123", "53f12936f99105f7fc40460480d2a19135e51d0c73ecc061de9defeb85ecc58e"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Bytes after a zero byte count.
        {std::string("a\0b", 3),
         "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const Case& c : cases) {
        // Cutting the label at 20 bytes keeps the million-letter input out of a failure message;
        // the Japanese password, 18 bytes in UTF-8, still fits whole.
        SCOPED_TRACE(c.input.substr(0, 20));
        std::string error;
        const auto digest = platform::sha256_hex(c.input, &error);
        ASSERT_TRUE(digest) << error;
        EXPECT_EQ(*digest, c.digest);
    }
}

// Writes two lowercase digits for each byte, high half first, so that binary keys can be compared
// with readable text.
std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        // The cast matters where char is signed: byte 0xad would be negative and its shifted value
        // would index before kDigits. As unsigned it gives 10 and 13, hence "ad".
        text += kDigits[static_cast<unsigned char>(c) >> 4];
        text += kDigits[static_cast<unsigned char>(c) & 0x0F];
    }
    return text;
}

TEST(Pbkdf2HmacSha256, KnownKeys) {
    struct Case {
        std::string password;
        std::string salt;
        unsigned iterations;
        // Counted in raw bytes, so a length of 64 is compared with 128 hex digits.
        size_t length;
        const char* key;
    };
    // Holds the bytes 0 to 15. Since the first is zero, a salt treated as zero-terminated text
    // would count as empty and give another key.
    std::string counting_salt;
    for (int i = 0; i < 16; ++i) {
        counting_salt += static_cast<char>(i);
    }
    const Case cases[] = {
        // The two PBKDF2-HMAC-SHA256 vectors published with scrypt (RFC 7914).
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
        // What a password record holds: a Japanese password's UTF-8 bytes, a 16-byte salt,
        // 600,000 rounds, 32 bytes.
        {"パスワード", counting_salt, 600000, 32,
         "ad51ae28a4e3901ec50dd7bcad2e4e0336c8c1d7f9879e2b2e0b0f164822204b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        std::string error;
        const auto key =
            platform::pbkdf2_hmac_sha256(c.password, c.salt, c.iterations, c.length, &error);
        ASSERT_TRUE(key) << error;
        EXPECT_EQ(hex(*key), c.key);
    }
    std::string error;
    // Zero rounds and zero length are both refused instead of giving an empty key. The second call
    // also shows that the error text may be left out.
    EXPECT_FALSE(platform::pbkdf2_hmac_sha256("p", "salt", 0, 32, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(platform::pbkdf2_hmac_sha256("p", "salt", 1, 0));
}

TEST(SecureRandom, GivesTheBytesAskedForAndNeverTheSameTwice) {
    // Equal draws would collapse into one entry, so 20 entries at the end prove that the 20 draws
    // differ. With 32 random bytes each, a chance repeat is out of the question.
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string error;
        const auto bytes = platform::secure_random_bytes(32, &error);
        ASSERT_TRUE(bytes) << error;
        ASSERT_EQ(bytes->size(), 32u);
        seen.insert(*bytes);
    }
    EXPECT_EQ(seen.size(), 20u);
    // Asking for nothing is a success with an empty string, not a failure, and a large request
    // comes back in full length.
    EXPECT_EQ(platform::secure_random_bytes(0)->size(), 0u);
    EXPECT_EQ(platform::secure_random_bytes(100000)->size(), 100000u);
}

TEST(Base64Url, EncodesWithoutPaddingInTheUrlSafeAlphabet) {
    struct Case {
        std::string bytes;
        const char* text;
    };
    // Three bytes give four characters; one byte left over gives two and two give three, with no
    // "=" added. The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, the two places
    // where this alphabet differs from the ordinary one, hence "-_-_".
    const Case cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "-_-_"},
        {std::string("\0\0", 2), "AAA"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::base64_url_no_padding(c.bytes), c.text) << c.text;
    }
    std::string counting;
    // Ten groups of three bytes give 40 characters, and the two bytes left over give 3 more.
    for (int i = 0; i < 32; ++i) {
        counting += static_cast<char>(i);
    }
    // 32 bytes, the size of an unlock token, give 43 characters.
    EXPECT_EQ(platform::base64_url_no_padding(counting),
              "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
}

TEST(Base64Url, DecodesOnlyWhatItsEncoderWrites) {
    // Lengths 0 to 39 cover each remainder by three, and so each way an encoded text can end,
    // including the empty one.
    for (int length = 0; length < 40; ++length) {
        const std::string bytes = *platform::secure_random_bytes(static_cast<size_t>(length));
        EXPECT_EQ(platform::base64_url_decode(platform::base64_url_no_padding(bytes)), bytes);
    }
    // Padding, the other alphabet, a length no byte string gives, and set bits past the last
    // byte (a second spelling of "f") are no text of the encoder.
    for (const char* bad : {"Zg==", "+/+/", "Zm9vY", "Zh", "Zm9 v", "Zm9v\n"}) {
        // "Zh" carries the bits of "f" followed by 0001, where the encoder writes 0000 and so
        // "Zg". "Zm9vY" leaves a single character over, whose six bits cannot fill a byte. Blanks
        // and line ends are refused, not skipped.
        EXPECT_FALSE(platform::base64_url_decode(bad)) << bad;
    }
}

TEST(ConstantTimeEqual, ComparesWholeTexts) {
    EXPECT_TRUE(platform::constant_time_equal("", ""));
    EXPECT_TRUE(platform::constant_time_equal("token", "token"));
    EXPECT_FALSE(platform::constant_time_equal("token", "tokeN"));
    EXPECT_FALSE(platform::constant_time_equal("token", "Token"));
    EXPECT_FALSE(platform::constant_time_equal("token", "token "));
    EXPECT_FALSE(platform::constant_time_equal("", "t"));
    // The texts differ just after a zero byte, so a comparison that stopped there would call them
    // equal.
    EXPECT_FALSE(platform::constant_time_equal(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
