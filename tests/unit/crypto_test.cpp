// SHA-256, the random source and URL-safe Base64 of the system backend (natively OpenSSL and
// getrandom, under Wine BCrypt).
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
        SCOPED_TRACE(c.input.substr(0, 20));
        std::string error;
        const auto digest = platform::sha256_hex(c.input, &error);
        ASSERT_TRUE(digest) << error;
        EXPECT_EQ(*digest, c.digest);
    }
}

TEST(SecureRandom, GivesTheBytesAskedForAndNeverTheSameTwice) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string error;
        const auto bytes = platform::secure_random_bytes(32, &error);
        ASSERT_TRUE(bytes) << error;
        ASSERT_EQ(bytes->size(), 32u);
        seen.insert(*bytes);
    }
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_EQ(platform::secure_random_bytes(0)->size(), 0u);
    EXPECT_EQ(platform::secure_random_bytes(100000)->size(), 100000u);
}

TEST(Base64Url, EncodesWithoutPaddingInTheUrlSafeAlphabet) {
    struct Case {
        std::string bytes;
        const char* text;
    };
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
    for (int i = 0; i < 32; ++i) {
        counting += static_cast<char>(i);
    }
    // 32 bytes, the size of an unlock token, give 43 characters.
    EXPECT_EQ(platform::base64_url_no_padding(counting),
              "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
}

TEST(ConstantTimeEqual, ComparesWholeTexts) {
    EXPECT_TRUE(platform::constant_time_equal("", ""));
    EXPECT_TRUE(platform::constant_time_equal("token", "token"));
    EXPECT_FALSE(platform::constant_time_equal("token", "tokeN"));
    EXPECT_FALSE(platform::constant_time_equal("token", "Token"));
    EXPECT_FALSE(platform::constant_time_equal("token", "token "));
    EXPECT_FALSE(platform::constant_time_equal("", "t"));
    EXPECT_FALSE(platform::constant_time_equal(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
