// The password store: what is stored, what a typed password is compared with, and what reading
// and writing the registry value answer.
#include <gtest/gtest.h>

#include "core/files/password.h"
#include "support/fake_registry.h"

namespace {

using platform::RegistryStatus;
using platform::RegistryType;
using testing_support::FakeRegistry;

// Lower-case hex SHA-256 of "abc", used below both as the expected digest and as the stored value,
// so hashing and comparison are held to the same text form.
const std::string kHashOfAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Password, DigestAndComparison) {
    EXPECT_EQ(core::hash_password("abc"), kHashOfAbc);
    // The empty password has a full 64-digit digest of its own, so it can't be confused with an
    // empty stored hash.
    EXPECT_EQ(core::hash_password(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Pins the bytes that non-ASCII text is hashed as: another encoding of the same characters
    // would give another digest, and passwords already stored would stop matching.
    EXPECT_EQ(core::hash_password("ひみつ"),
              "e139257598b23455521ec7bcb42f24b8ae462ba1091d8169931c166eafe7e863");

    EXPECT_TRUE(core::password_matches("abc", kHashOfAbc));
    EXPECT_TRUE(core::password_matches("ひみつ", core::hash_password("ひみつ")));
    EXPECT_FALSE(core::password_matches("abd", kHashOfAbc));
    EXPECT_FALSE(core::password_matches("abc ", kHashOfAbc));
    EXPECT_FALSE(core::password_matches("ABC", kHashOfAbc));
    // A digest stored in upper case never matches.
    std::string upper = kHashOfAbc;
    for (char& c : upper) {
        // The cast keeps the argument in the range std::toupper accepts; a negative char would be
        // undefined behaviour. Only the letters a to f change here.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_FALSE(core::password_matches("abc", upper));
    // The stored text is compared whole, without trimming: one trailing newline is enough to
    // refuse the right password.
    EXPECT_FALSE(core::password_matches("abc", kHashOfAbc + "\n"));
    // An empty stored hash matches nothing, not even the empty password, whose digest is
    // "e3b0...".
    EXPECT_FALSE(core::password_matches("", ""));
}

TEST(Password, LoadAnswersTheStoredTextOrEmpty) {
    // An empty `stored` leaves the registry without the value, and an empty `failure` lets the
    // read reach the store.
    struct Case {
        const char* name;
        std::optional<platform::RegistryValue> stored;
        std::optional<platform::RegistryRead> failure;
        std::string hash;
        bool problem;
    };
    // An absent value and an empty one both load as "" without a problem. A wrong type or a failed
    // read also loads as "", so only the problem text tells these apart.
    const Case cases[] = {
        {"no key or value", std::nullopt, std::nullopt, "", false},
        {"a digest", platform::RegistryValue{RegistryType::String, kHashOfAbc}, std::nullopt,
         kHashOfAbc, false},
        {"the empty text", platform::RegistryValue{RegistryType::String, ""}, std::nullopt, "",
         false},
        {"expandable text", platform::RegistryValue{RegistryType::ExpandString, "x"}, std::nullopt,
         "x", false},
        {"a number", platform::RegistryValue{RegistryType::DWord, std::string(4, '\1')},
         std::nullopt, "", true},
        {"access denied", std::nullopt,
         platform::RegistryRead{RegistryStatus::AccessDenied, {}, "[WinError 5] denied"}, "", true},
        {"damaged store", std::nullopt,
         platform::RegistryRead{RegistryStatus::Failed, {}, "registry.json: not JSON"}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new registry for each case, so no value or failure carries over from the one before.
        FakeRegistry registry;
        if (c.stored) {
            registry.store.set("Software\\KivoApp", "PasswordHash", *c.stored);
        }
        registry.read_failure = c.failure;
        std::string problem;
        EXPECT_EQ(core::load_password_hash(registry, &problem), c.hash);
        // Only the presence of a problem text is checked, not its wording.
        EXPECT_EQ(!problem.empty(), c.problem) << problem;
    }
}

TEST(Password, SaveWritesTextAndKeepsTheValueWhenRemoved) {
    FakeRegistry registry;
    ASSERT_TRUE(core::save_password_hash(registry, kHashOfAbc).ok());
    const platform::RegistryValue* stored =
        registry.store.find("Software\\KivoApp", "PasswordHash");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->type, RegistryType::String);
    EXPECT_EQ(stored->data, kHashOfAbc);

    // Saving an empty hash overwrites the value with empty text instead of deleting it.
    ASSERT_TRUE(core::save_password_hash(registry, "").ok());
    stored = registry.store.find("Software\\KivoApp", "PasswordHash");
    ASSERT_NE(stored, nullptr);  // present, with empty data
    EXPECT_EQ(stored->data, "");
    EXPECT_EQ(core::load_password_hash(registry), "");

    // Set only now, so that the two saves above succeed; the registry's error text must come back
    // unchanged.
    registry.write_failure = platform::RegistryWrite{RegistryStatus::AccessDenied, "denied"};
    const auto failed = core::save_password_hash(registry, kHashOfAbc);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error, "denied");
}

// The cause is put in verbatim: after the label on the second line of the dialog text, and at the
// end of the one-line diagnostic.
TEST(Password, FailureTexts) {
    EXPECT_EQ(core::save_password_hash_error_text("[WinError 5] アクセスが拒否されました。"),
              "パスワードハッシュの保存に失敗しました。レジストリ書き込み権限を確認してください。\n"
              "エラー: [WinError 5] アクセスが拒否されました。");
    EXPECT_EQ(core::save_password_hash_diagnostic("disk full"),
              "Error saving password hash to registry: disk full");
    EXPECT_EQ(core::SAVE_PASSWORD_HASH_ERROR_TITLE, "エラー");
}

}  // namespace
