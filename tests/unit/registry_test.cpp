// The registry of the system backend: natively the Linux store file in a temporary APPDATA,
// under Wine the real HKEY_CURRENT_USER of the Wine prefix. Plus the store's own format.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/registry.h"
#include "platform/registry_store.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using platform::RegistryStatus;
using platform::RegistryStore;
using platform::RegistryType;
using platform::RegistryValue;
using testing_support::read_bytes;
using testing_support::TempFolder;
using testing_support::write_bytes;

// A key of its own for every test, removed afterwards, so the tests never meet real values.
class SystemRegistry : public ::testing::Test {
protected:
    // The data folder is set before make_system_registry runs, and "Roaming" itself is not created
    // here. The first successful write on Linux therefore has to create the folders down to the
    // store file.
    SystemRegistry() {
        platform_.app_data_folder = folder_.path() / "Roaming";
        registry_ = platform::make_system_registry(platform_);
        // The steady clock's tick count gives each fixture its own key, so a value left by an
        // earlier test cannot make a "missing" check fail under Windows, where the tests share one
        // registry.
        key_ = "Software\\OrmelinTest\\" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    ~SystemRegistry() override {
#ifdef _WIN32
        // Deletes the common parent with everything under it, not just key_, so no empty parent
        // key stays behind in the user's registry. On Linux the values are in a file below
        // folder_, and nothing needs doing here.
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\OrmelinTest");
#endif
    }

    // Must name the same path the registry derives from app_data_folder, because the Linux tests
    // write, read and delete this file directly, behind the registry's back.
    fs::path store_file() const {
        return folder_.path() / "Roaming" / "Ormelin" / "registry.json";
    }

    // Members are destroyed in reverse order: registry_ goes before the platform_ it was made
    // from, and folder_, which holds the store file, goes last. Keep this order when adding
    // members.
    TempFolder folder_;
    testing_support::FakePlatform platform_;
    std::unique_ptr<platform::Registry> registry_;
    std::string key_;
};

TEST_F(SystemRegistry, WritesReadsReplacesAndDeletesStringValues) {
    // Nothing has created key_ yet, so this checks a missing key. It gives the same status as a
    // missing value in an existing key, which is checked further down.
    EXPECT_EQ(registry_->read_value(key_, "PasswordHash").status, RegistryStatus::Missing);

    // The last character lies outside the Basic Multilingual Plane: four bytes in UTF-8 and a
    // surrogate pair in UTF-16. A conversion that handles only single UTF-16 units would damage
    // it.
    const std::string japanese = "値：パスワード🔑";
    ASSERT_TRUE(registry_->set_string_value(key_, "PasswordHash", japanese).ok());
    auto read = registry_->read_value(key_, "PasswordHash");
    ASSERT_EQ(read.status, RegistryStatus::Ok) << read.error;
    EXPECT_EQ(read.value.type, RegistryType::String);
    EXPECT_EQ(read.value.data, japanese);

    // Key and value names do not depend on case.
    std::string upper_key = key_;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF. The key is plain ASCII, so its letters change while digits and backslashes stay.
    for (char& c : upper_key) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(registry_->read_value(upper_key, "passwordhash").value.data, japanese);
    // Another value of the same key is still missing.
    EXPECT_EQ(registry_->read_value(key_, "Other").status, RegistryStatus::Missing);

    // The empty text is a value like any other: present, with empty data.
    ASSERT_TRUE(registry_->set_string_value(key_, "PasswordHash", "").ok());
    read = registry_->read_value(key_, "PasswordHash");
    EXPECT_EQ(read.status, RegistryStatus::Ok);
    EXPECT_EQ(read.value.data, "");

    // Writing under another spelling must replace the existing value, not add a second one beside
    // it; the read with the first spelling would otherwise still give the empty text.
    ASSERT_TRUE(registry_->set_string_value(key_, "PASSWORDHASH", "abc").ok());
    EXPECT_EQ(registry_->read_value(key_, "PasswordHash").value.data, "abc");

    ASSERT_TRUE(registry_->delete_value(key_, "PasswordHash").ok());
    EXPECT_EQ(registry_->read_value(key_, "PasswordHash").status, RegistryStatus::Missing);
    // Deleting what is not there is no error, in a key that exists or not.
    EXPECT_TRUE(registry_->delete_value(key_, "PasswordHash").ok());
    EXPECT_TRUE(registry_->delete_value(key_ + "\\Nothing", "PasswordHash").ok());
}

TEST_F(SystemRegistry, ReadsValuesOfOtherTypesWithTheirType) {
    // The length is given because the bytes contain zeros, and without it the string would end
    // after the first byte. Read as little-endian, the four bytes are the number 42.
    const std::string dword("\x2a\x00\x00\x00", 4);
#ifdef _WIN32
    HKEY key = nullptr;
    // Widening one char at a time is correct only because key_ is pure ASCII.
    const std::wstring wide_key(key_.begin(), key_.end());
    // Goes round registry_ to plant values that set_string_value cannot produce. If the key cannot
    // be opened the test stops here, since the calls below need a valid handle.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Sizes are in bytes. The DWORD takes 4, and the text below takes 6 for three two-byte
    // characters, which leaves its terminator out.
    RegSetValueExW(key, L"PasswordHash", 0, REG_DWORD, reinterpret_cast<const BYTE*>(dword.data()),
                   4);
    // A text stored without its terminating zero still reads whole.
    RegSetValueExW(key, L"Unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"abc"), 6);
    RegCloseKey(key);
#else
    RegistryStore store;
    store.set(key_, "PasswordHash", {RegistryType::DWord, dword});
    store.set(key_, "Unterminated", {RegistryType::String, "abc"});
    // No write has gone through registry_ in this test, so the folder does not exist yet and must
    // be made before the file is written.
    fs::create_directories(store_file().parent_path());
    write_bytes(store_file(), store.text());
#endif
    // From here both systems share the same expectations: the data comes back as raw bytes
    // together with the type it was stored under.
    const auto read = registry_->read_value(key_, "PasswordHash");
    ASSERT_EQ(read.status, RegistryStatus::Ok) << read.error;
    EXPECT_EQ(read.value.type, RegistryType::DWord);
    EXPECT_EQ(read.value.data, dword);
    EXPECT_EQ(registry_->read_value(key_, "Unterminated").value.data, "abc");

    // Setting a text replaces the type too.
    ASSERT_TRUE(registry_->set_string_value(key_, "PasswordHash", "x").ok());
    EXPECT_EQ(registry_->read_value(key_, "PasswordHash").value.type, RegistryType::String);
}

#ifndef _WIN32

// Returns the permission bits, including setuid, setgid and sticky, without the file type. The
// struct starts zeroed, so a failed stat gives 0, which cannot pass for the expected 0600.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST_F(SystemRegistry, LinuxStoreIsPrivateAndReplacedWhole) {
    ASSERT_TRUE(registry_->set_string_value("Software\\KivoApp", "PasswordHash", "abc").ok());
    EXPECT_EQ(mode_of(store_file()), 0600u);
    EXPECT_FALSE(fs::exists(store_file().string() + ".tmp"));
    // Compares the exact bytes, so indentation, field order and the final newline are part of the
    // format. The key shows two backslashes because JSON escapes the single one that the C++
    // literal above stands for.
    EXPECT_EQ(read_bytes(store_file()), R"({
  "keys": [
    {
      "key": "Software\\KivoApp",
      "values": [
        {
          "name": "PasswordHash",
          "type": "REG_SZ",
          "data": "abc"
        }
      ]
    }
  ]
}
)");

    // A ".tmp" left behind with wider rights does not pass them on.
    write_bytes(store_file().string() + ".tmp", "junk");
    // The leftover now has mode 0777. If a write merely opened and refilled it, the file would
    // keep that mode and carry it along when moved into place.
    fs::permissions(store_file().string() + ".tmp", fs::perms::all);
    ASSERT_TRUE(registry_->set_string_value("Software\\KivoApp", "Other", "x").ok());
    EXPECT_EQ(mode_of(store_file()), 0600u);
    // The first value is still there, so the second write added to the existing store and took
    // nothing from the junk.
    EXPECT_EQ(registry_->read_value("Software\\KivoApp", "PasswordHash").value.data, "abc");
}

TEST_F(SystemRegistry, LinuxStoreSurvivesMissingEmptyAndDamagedFiles) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nothing: no file
        RegistryStatus read_status;
        bool set_aside;  // the old file is kept as "registry.json.damaged"
    };
    // An empty or blank file counts as an empty store and is not kept. Content that cannot be read
    // as a store makes the read fail, and a single value of unknown type is enough to fail the
    // whole file.
    const Case cases[] = {
        {"missing", std::nullopt, RegistryStatus::Missing, false},
        {"empty", "", RegistryStatus::Missing, false},
        {"blank", " \n", RegistryStatus::Missing, false},
        {"not JSON", "{\"keys\": [", RegistryStatus::Failed, true},
        {"binary", std::string("\0\xff\xfe", 3), RegistryStatus::Failed, true},
        {"wrong shape", "[1, 2]", RegistryStatus::Failed, true},
        {"unknown type", R"({"keys": [{"key": "Software\\KivoApp", "values": [
            {"name": "PasswordHash", "type": "REG_WHATEVER", "data": ""}]}]})",
         RegistryStatus::Failed, true},
    };
    const fs::path damaged = store_file().string() + ".damaged";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the folder with both the store and any ".damaged" copy; a copy from the previous
        // case would otherwise spoil the exists check. In the "missing" case the folder itself is
        // absent too.
        fs::remove_all(store_file().parent_path());
        if (c.content) {
            fs::create_directories(store_file().parent_path());
            write_bytes(store_file(), *c.content);
        }
        // The read has to come before the write, because the write puts a good store in the place
        // of the damaged one.
        const auto read = registry_->read_value("Software\\KivoApp", "PasswordHash");
        EXPECT_EQ(read.status, c.read_status);
        if (c.read_status == RegistryStatus::Failed) {
            EXPECT_NE(read.error.find("registry.json"), std::string::npos) << read.error;
        }

        // A failed read does not block writing. The write starts a fresh store, and the value is
        // readable again straight away.
        const auto write = registry_->set_string_value("Software\\KivoApp", "PasswordHash", "new");
        ASSERT_TRUE(write.ok()) << write.error;
        EXPECT_EQ(registry_->read_value("Software\\KivoApp", "PasswordHash").value.data, "new");
        EXPECT_EQ(fs::exists(damaged), c.set_aside);
        if (c.set_aside) {
            EXPECT_EQ(read_bytes(damaged), *c.content);  // nothing lost
        }
    }
}

TEST_F(SystemRegistry, LinuxStoreKeepsOtherValuesAndReportsWhatBlocksIt) {
    // Both keys share one file, so deleting from one rewrites the data of the other as well.
    ASSERT_TRUE(registry_->set_string_value("Software\\Other", "Kept", "1").ok());
    ASSERT_TRUE(registry_->set_string_value("Software\\KivoApp", "PasswordHash", "2").ok());
    ASSERT_TRUE(registry_->delete_value("Software\\KivoApp", "PasswordHash").ok());
    EXPECT_EQ(registry_->read_value("Software\\Other", "Kept").value.data, "1");

    // A folder where the store should be: reads and writes fail with the path in the text.
    fs::remove(store_file());
    // The inner folder makes this one non-empty, so it can neither be opened as a file nor cleared
    // away by a plain remove.
    fs::create_directories(store_file() / "inside");
    const auto read = registry_->read_value("Software\\KivoApp", "PasswordHash");
    EXPECT_EQ(read.status, RegistryStatus::Failed);
    const auto write = registry_->set_string_value("Software\\KivoApp", "PasswordHash", "x");
    EXPECT_FALSE(write.ok());
    EXPECT_NE(write.error.find("registry.json"), std::string::npos) << write.error;

    // No APPDATA, XDG_CONFIG_HOME or HOME: no store at all.
    platform_.app_data_folder.reset();
    EXPECT_EQ(registry_->read_value("Software\\KivoApp", "PasswordHash").status,
              RegistryStatus::Failed);
    EXPECT_FALSE(registry_->set_string_value("Software\\KivoApp", "PasswordHash", "x").ok());
}

#endif

TEST(RegistryStoreFormat, ReadsBackWhatItWrites) {
    RegistryStore store;
    // The quote and the backslash must be escaped in JSON, and the Japanese text must survive as
    // UTF-8.
    store.set("Software\\KivoApp", "PasswordHash", {RegistryType::String, "テキスト\"\\"});
    // An empty name is legal: the Windows registry uses it for a key's default value.
    store.set("Software\\KivoApp", "", {RegistryType::ExpandString, "%APPDATA%"});
    store.set("Software\\Other", "Bytes", {RegistryType::Binary, std::string("\0\x01\xff", 3)});
    store.set("Software\\Other", "Number", {RegistryType::QWord, std::string(8, '\x07')});
    // A type number without a name is kept rather than refused. It is written as "REG_99" and must
    // come back as 99.
    store.set("Software\\Other", "Odd", {static_cast<RegistryType>(99), "zz"});
    std::string error;
    const auto again = RegistryStore::parse(store.text(), &error);
    ASSERT_TRUE(again) << error;
    EXPECT_TRUE(*again == store);
    EXPECT_NE(store.text().find("\"REG_99\""), std::string::npos);
    // Binary data is stored as lower-case hex, two digits a byte: 00, 01, ff.
    EXPECT_NE(store.text().find("\"0001ff\""), std::string::npos);

    // Names spelled in another case are one name; the later entry wins.
    const auto merged = RegistryStore::parse(R"({"keys": [
        {"key": "software\\kivoapp", "values": [{"name": "A", "type": "REG_SZ", "data": "1"}]},
        {"key": "Software\\KivoApp", "values": [{"name": "a", "type": "REG_SZ", "data": "2"}]}]})",
                                             &error);
    ASSERT_TRUE(merged) << error;
    // Sizes are asserted first, because the lines after them index element 0. Two entries for one
    // key, with "A" and "a", end as one key holding one value.
    ASSERT_EQ(merged->keys().size(), 1u);
    ASSERT_EQ(merged->keys()[0].values.size(), 1u);
    EXPECT_EQ(merged->find("SOFTWARE\\KIVOAPP", "A")->data, "2");
}

TEST(RegistryStoreFormat, RefusesDocumentsThatAreNoStore) {
    // One broken rule per document. Hex must have an even number of digits, all valid and in lower
    // case, so "0", "0g" and "AB" fail. "REG_1" is refused because 1 is REG_SZ, which has a name
    // of its own; the long number does not fit in 32 bits. The last document holds a byte that is
    // not valid UTF-8.
    const char* documents[] = {
        "null",
        "{}",
        R"({"keys": {}})",
        R"({"keys": [1]})",
        R"({"keys": [{"key": "", "values": []}]})",
        R"({"keys": [{"key": "K"}]})",
        R"({"keys": [{"key": "K", "values": [{"name": "N", "type": "REG_SZ"}]}]})",
        R"({"keys": [{"key": "K", "values": [{"name": "N", "type": "REG_SZ", "data": 5}]}]})",
        R"({"keys": [{"key": "K", "values": [{"name": "N", "type": "REG_BINARY", "data": "0g"}]}]})",
        R"({"keys": [{"key": "K", "values": [{"name": "N", "type": "REG_BINARY", "data": "0"}]}]})",
        R"({"keys": [{"key": "K", "values": [{"name": "N", "type": "REG_BINARY", "data": "AB"}]}]})",
        R"({"keys": [{"key": "K", "values": [{"name": "N", "type": "REG_1", "data": ""}]}]})",
        R"({"keys": [{"key": "K", "values": [{"name": "N", "type": "REG_99999999999", "data": ""}]}]})",
        "{\"keys\": [{\"key\": \"\xff\", \"values\": []}]}",
    };
    for (const char* document : documents) {
        // Declared inside the loop so that a message left by the previous document cannot satisfy
        // the check that this one set an error.
        std::string error;
        EXPECT_FALSE(RegistryStore::parse(document, &error)) << document;
        EXPECT_FALSE(error.empty()) << document;
    }
}

}  // namespace
