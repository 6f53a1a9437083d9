// The autostart value: its command, how it is applied and checked against a registry in memory,
// and how the system's registry keeps it: natively the XDG autostart entry in a temporary
// APPDATA, under Wine the real Run key of the Wine prefix.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/files/autostart.h"
#include "platform/registry.h"
#include "support/fake_platform.h"
#include "support/fake_registry.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace {

namespace fs = std::filesystem;
using core::APP_NAME;
using core::PathStyle;
using core::RUN_REGISTRY_PATH;
using platform::Path;
using platform::RegistryRead;
using platform::RegistryStatus;
using platform::RegistryType;
using platform::RegistryValue;
using platform::RegistryWrite;
using testing_support::FakeRegistry;
using testing_support::read_bytes;
using testing_support::TempFolder;
using testing_support::write_bytes;

// Both styles are passed explicitly, so the Windows rows also run on Linux and the POSIX rows on
// Windows. The function gets text only, and no row needs its path to exist.
TEST(NormalisePathText, RemovesRedundantPartsByTextAlone) {
    struct Case {
        PathStyle style;
        const char* path;
        const char* expected;
    };
    // Each ".." cancels the name before it: "/opt/other/../kivo/bin/../Kivo" loses "other" and
    // "bin". At a root there is nothing to cancel and the ".." vanishes, but in a relative path it
    // stays: in "a/../../b/./c" the first ".." removes "a" and the second survives, giving
    // "../b/c". For Windows, "\\server\share" counts as a root, "C:" without a separator does not,
    // and a path starting with "\\?\" comes back unchanged. Empty text becomes ".".
    const Case cases[] = {
        {PathStyle::Posix, "/opt//kivo///Kivo", "/opt/kivo/Kivo"},
        {PathStyle::Posix, "//opt/kivo/", "/opt/kivo"},
        {PathStyle::Posix, "/opt/./kivo/./Kivo", "/opt/kivo/Kivo"},
        {PathStyle::Posix, "/opt/other/../kivo/bin/../Kivo", "/opt/kivo/Kivo"},
        {PathStyle::Posix, "/../../opt/Kivo", "/opt/Kivo"},
        {PathStyle::Posix, "a/../../b/./c", "../b/c"},
        {PathStyle::Posix, "a/..", "."},
        {PathStyle::Posix, "", "."},
        {PathStyle::Posix, "/", "/"},
        // A backslash is part of a name here, and so are blanks, "$" and quotes.
        {PathStyle::Posix, "/opt/a\\..\\b/Kivo", "/opt/a\\..\\b/Kivo"},
        {PathStyle::Posix, "/opt/ki vo/$HOME/\"q\"/太郎", "/opt/ki vo/$HOME/\"q\"/太郎"},

        {PathStyle::Windows, "C:/Program Files/Kivo/Kivo.exe", "C:\\Program Files\\Kivo\\Kivo.exe"},
        {PathStyle::Windows, "C:\\\\Program Files\\\\\\Kivo\\Kivo.exe",
         "C:\\Program Files\\Kivo\\Kivo.exe"},
        {PathStyle::Windows, "C:\\Kivo\\.\\bin\\..\\Kivo.exe", "C:\\Kivo\\Kivo.exe"},
        {PathStyle::Windows, "C:/Kivo/./x/../", "C:\\Kivo"},
        {PathStyle::Windows, "C:\\..\\..\\Kivo.exe", "C:\\Kivo.exe"},
        {PathStyle::Windows, "C:..\\x\\..\\Kivo.exe", "C:..\\Kivo.exe"},
        {PathStyle::Windows, "\\\\server\\share\\..\\Kivo\\Kivo.exe",
         "\\\\server\\share\\Kivo\\Kivo.exe"},
        {PathStyle::Windows, "//server/share/./Kivo.exe", "\\\\server\\share\\Kivo.exe"},
        {PathStyle::Windows, "\\\\?\\C:\\Kivo\\..\\Kivo.exe", "\\\\?\\C:\\Kivo\\..\\Kivo.exe"},
        {PathStyle::Windows, "Kivo\\..\\..\\Kivo.exe", "..\\Kivo.exe"},
        {PathStyle::Windows, "C:\\Users\\太郎\\Kivo.exe", "C:\\Users\\太郎\\Kivo.exe"},
        {PathStyle::Windows, "", "."},
    };
    for (const Case& c : cases) {
        // The style goes into the failure message because the empty path is in the table once for
        // each style.
        EXPECT_EQ(core::normalise_path_text(c.path, c.style), c.expected)
            << (c.style == PathStyle::Windows ? "Windows: " : "POSIX: ") << c.path;
    }
    // Pins the default for the style argument. The relative path separates the styles, since the
    // Windows one turns slashes into backslashes and the POSIX one keeps them.
    EXPECT_EQ(core::normalise_path_text("a//b/./c"),
              core::normalise_path_text("a//b/./c", core::NATIVE_PATH_STYLE));
}

#ifdef _WIN32
// The settings application's folder on Windows, and the values that name its monitor.
const Path kProgramFolder = "C:\\Program Files\\Kivo";
// The quotes belong to the stored value. The text must stay kProgramFolder plus the monitor's file
// name, because the tests below pass the folder in and compare the result with this constant.
constexpr const char* kCommand = "\"C:\\Program Files\\Kivo\\Kivo.exe\"";
#else
const Path kProgramFolder = "/opt/Kivo";
// The same pair for the other platforms, where the monitor's file name has no ".exe". A change to
// the folder above must be repeated here.
constexpr const char* kCommand = "\"/opt/Kivo/Kivo\"";
#endif

// Different spellings of one folder have to end in the same command, character for character. The
// folders go through path_from_utf8 so that the Japanese names reach the function intact on
// Windows too.
TEST(AutostartCommand, IsTheNormalisedMonitorPathInQuotes) {
    struct Case {
        const char* folder;
        const char* expected;
    };
#ifdef _WIN32
    // In the third row the doubled separator shrinks to one, "." drops out and "bin\.." cancels
    // itself, which leaves the plain folder before the file name.
    const Case cases[] = {
        {"C:\\Program Files\\Kivo", kCommand},
        {"C:/Program Files/Kivo/", kCommand},
        {"C:\\Program Files\\\\Kivo\\.\\bin\\..", kCommand},
        {"D:\\ツール\\Kivo (2)", "\"D:\\ツール\\Kivo (2)\\Kivo.exe\""},
    };
#else
    // The last row shows that blanks and "$" are copied as they are. The command gets a pair of
    // quotes around it and no shell escaping.
    const Case cases[] = {
        {"/opt/Kivo", kCommand},
        {"/opt/Kivo/", kCommand},
        {"/opt//Kivo/./bin/..", kCommand},
        {"/home/太郎/ki vo $x", "\"/home/太郎/ki vo $x/Kivo\""},
    };
#endif
    for (const Case& c : cases) {
        EXPECT_EQ(core::autostart_command(platform::path_from_utf8(c.folder)), c.expected)
            << c.folder;
    }
}

// The check compares paths, not raw strings: quotes at the ends are ignored, redundant parts are
// normalised away and letter case does not count. What remains must be this monitor's path and
// nothing more.
TEST(CheckAutostartRegistry, MatchesOnlyThisMonitorAsText) {
    struct Case {
        const char* what;
        const char* data;
        bool expected;
    };
#ifdef _WIN32
    // Quotes need not be balanced to be ignored, as the rows with one quote and with doubled
    // quotes show. Arguments make the value differ even though it starts with the right program,
    // because they are compared as part of the text.
    const Case cases[] = {
        {"the command itself", kCommand, true},
        {"other letter case", "\"c:\\PROGRAM FILES\\kivo\\KIVO.EXE\"", true},
        {"without quotes", "C:\\Program Files\\Kivo\\Kivo.exe", true},
        {"quote at one end only", "\"C:\\Program Files\\Kivo\\Kivo.exe", true},
        {"doubled quotes", "\"\"C:\\Program Files\\Kivo\\Kivo.exe\"\"", true},
        {"forward slashes", "\"C:/Program Files/Kivo/Kivo.exe\"", true},
        {"doubled separators", "\"C:\\\\Program Files\\\\Kivo\\\\Kivo.exe\"", true},
        {"dot parts", "\"C:\\Program Files\\.\\Other\\..\\Kivo\\Kivo.exe\"", true},
        {"arguments after the path", "\"C:\\Program Files\\Kivo\\Kivo.exe\" --minimized", false},
        {"another folder", "\"D:\\Kivo\\Kivo.exe\"", false},
        {"another program", "\"C:\\Program Files\\Kivo\\Ormelin.exe\"", false},
        {"empty", "", false},
    };
#else
    // Letter case is ignored here as well, although file names on Linux normally depend on it.
    // Backslashes are ordinary name characters in this style, so "\opt\Kivo\Kivo" has no folders
    // in it and cannot equal "/opt/Kivo/Kivo".
    const Case cases[] = {
        {"the command itself", kCommand, true},
        {"other letter case", "\"/OPT/kivo/KIVO\"", true},
        {"without quotes", "/opt/Kivo/Kivo", true},
        {"quote at one end only", "/opt/Kivo/Kivo\"", true},
        {"doubled quotes", "\"\"/opt/Kivo/Kivo\"\"", true},
        {"doubled separators", "\"//opt//Kivo///Kivo\"", true},
        {"dot parts", "\"/opt/./Other/../Kivo/Kivo\"", true},
        {"arguments after the path", "\"/opt/Kivo/Kivo\" --minimized", false},
        {"another folder", "\"/usr/local/bin/Kivo\"", false},
        {"another program", "\"/opt/Kivo/Ormelin\"", false},
        {"backslashes are no separators here", "\"\\opt\\Kivo\\Kivo\"", false},
        {"empty", "", false},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new registry for each row, so no value or recorded write carries over from the row
        // before.
        FakeRegistry registry;
        // Key and value names are found in any letter case, as in the registry.
        registry.store.set("software\\microsoft\\windows\\currentversion\\run", "kivoapp",
                           {RegistryType::String, c.data});
        EXPECT_EQ(core::check_autostart_registry(registry, kProgramFolder), c.expected);
        // Checking must only read. A write recorded here would mean that the check changes the
        // setting it reports on.
        EXPECT_TRUE(registry.writes.empty());
    }
}

// Every outcome other than a value of type String has to come back as a plain false, since the
// check has no way to return an error.
TEST(CheckAutostartRegistry, AnythingButTextIsNoMatch) {
    struct Case {
        const char* what;
        std::optional<RegistryValue> stored;
        std::optional<RegistryRead> failure;
    };
    // Where it can, a row stores the exact matching command, so the type or the failure alone must
    // cause the refusal: REG_EXPAND_SZ and REG_BINARY hold kCommand, and the "failure" row has a
    // valid value behind the failing read. The REG_DWORD bytes need the explicit length 4, because
    // a plain C string would end at the first NUL.
    const Case cases[] = {
        {"REG_EXPAND_SZ", RegistryValue{RegistryType::ExpandString, kCommand}, std::nullopt},
        {"REG_DWORD", RegistryValue{RegistryType::DWord, std::string("\1\0\0\0", 4)}, std::nullopt},
        {"REG_BINARY holding the text", RegistryValue{RegistryType::Binary, kCommand},
         std::nullopt},
        {"missing", std::nullopt, std::nullopt},
        {"access denied", std::nullopt, RegistryRead{RegistryStatus::AccessDenied, {}, "denied"}},
        {"failure", RegistryValue{RegistryType::String, kCommand},
         RegistryRead{RegistryStatus::Failed, {}, "broken"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRegistry registry;
        if (c.stored) {
            registry.store.set(RUN_REGISTRY_PATH, APP_NAME, *c.stored);
        }
        registry.read_failure = c.failure;
        EXPECT_FALSE(core::check_autostart_registry(registry, kProgramFolder));
        // Exactly one read, also when it fails: the check neither retries nor asks for the value a
        // second time.
        EXPECT_EQ(registry.reads, 1);
    }
}

// Follows one call from the setting to the recorded write, the returned result and the stored
// value, for success and failure in both directions.
TEST(ApplyAutostartSetting, SetsOrDeletesTheValueAndPassesFailuresOn) {
    struct Case {
        const char* what;
        bool enabled;
        bool value_before;
        std::optional<RegistryWrite> failure;
    };
    const Case cases[] = {
        {"on, no value yet", true, false, std::nullopt},
        {"on, replacing another path", true, true, std::nullopt},
        {"off, deleting the value", false, true, std::nullopt},
        {"off, no value: no error", false, false, std::nullopt},
        {"on, access denied", true, false, RegistryWrite{RegistryStatus::AccessDenied, "denied"}},
        {"on, other failure", true, false, RegistryWrite{RegistryStatus::Failed, "disk full"}},
        {"off, access denied", false, true, RegistryWrite{RegistryStatus::AccessDenied, "denied"}},
        {"off, other failure", false, true, RegistryWrite{RegistryStatus::Failed, "broken"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRegistry registry;
        // A path that is not this monitor's, so the "replacing" row passes only if the old value
        // is really overwritten.
        const RegistryValue other{RegistryType::String, "\"D:\\elsewhere\\Kivo.exe\""};
        // The earlier value goes straight into the store and not through the registry's write
        // call, so the list of writes holds only what the call under test does.
        if (c.value_before) {
            registry.store.set(RUN_REGISTRY_PATH, APP_NAME, other);
        }
        registry.write_failure = c.failure;

        const RegistryWrite result =
            core::apply_autostart_setting(registry, kProgramFolder, c.enabled);

        // One write is expected in every row: turning off deletes even when no value exists, and a
        // failing write is recorded too. The assertion stops the test before writes[0] could be
        // read from an empty list.
        ASSERT_EQ(registry.writes.size(), 1u);
        EXPECT_EQ(registry.writes[0].key, RUN_REGISTRY_PATH);
        EXPECT_EQ(registry.writes[0].name, APP_NAME);
        // A recorded write without text stands for a deletion.
        EXPECT_EQ(registry.writes[0].text,
                  c.enabled ? std::optional<std::string>(kCommand) : std::nullopt);
        const RegistryValue* after = registry.store.find(RUN_REGISTRY_PATH, APP_NAME);
        // On failure the status and the system's text must come through unchanged, and the store
        // must be as it was: the value is there afterwards exactly if it was there before.
        if (c.failure) {
            EXPECT_EQ(result.status, c.failure->status);
            EXPECT_EQ(result.error, c.failure->error);
            EXPECT_EQ(after != nullptr, c.value_before);
            continue;
        }
        EXPECT_TRUE(result.ok()) << result.error;
        // The check has to agree with what was just applied: true after turning on, false after
        // turning off.
        EXPECT_EQ(core::check_autostart_registry(registry, kProgramFolder), c.enabled);
        if (c.enabled) {
            ASSERT_NE(after, nullptr);
            EXPECT_EQ(after->type, RegistryType::String);
        } else {
            EXPECT_EQ(after, nullptr);
        }
    }
}

TEST(AutostartTexts, ErrorTextEndsInTheSystemText) {
    EXPECT_EQ(core::autostart_error_text("Access is denied."),
              "自動起動設定の適用に失敗しました: Access is denied.");
}

// The real registry of this system: apply and check go round through it. Under Wine this is the
// Run key of the prefix's HKEY_CURRENT_USER, so whatever "KivoApp" held before is put back.
class SystemAutostart : public ::testing::Test {
protected:
    // The old value is read before a test body can change it, because the destructor depends on
    // it. The platform gets its folder before that first read, so natively the read looks in the
    // temporary folder.
    SystemAutostart() {
        platform_.app_data_folder = folder_.path() / "config";
        registry_ = platform::make_system_registry(platform_);
        before_ = registry_->read_value(RUN_REGISTRY_PATH, APP_NAME);
    }
    // GoogleTest destroys the fixture even when an assertion ended the test early, so the value is
    // put back in that case too. With no earlier text value the test's own value is deleted, and
    // deleting one that is already gone is no error.
    ~SystemAutostart() override {
        if (before_.status == RegistryStatus::Ok && before_.value.type == RegistryType::String) {
            registry_->set_string_value(RUN_REGISTRY_PATH, APP_NAME, before_.value.data);
        } else {
            registry_->delete_value(RUN_REGISTRY_PATH, APP_NAME);
        }
    }

    TempFolder folder_{"ormelin-autostart"};
    // The order of declaration matters: members are destroyed in reverse, so the registry goes
    // before the platform it was made from, and the temporary folder goes last.
    testing_support::FakePlatform platform_;
    std::unique_ptr<platform::Registry> registry_;
    RegistryRead before_;
};

TEST_F(SystemAutostart, ApplyAndCheckGoRoundThroughTheRealRegistry) {
#ifdef _WIN32
    // The folder ends in "\." and the expected command does not, so normalising is tested together
    // with the blank, the brackets and the Japanese text.
    const Path program_folder = platform::path_from_utf8("C:\\Program Files\\Kivo (テスト)\\.");
    const std::string expected = "\"C:\\Program Files\\Kivo (テスト)\\Kivo.exe\"";
#else
    // Characters that a shell or the Exec line would take as syntax.
    const Path program_folder = platform::path_from_utf8("/opt/ki vo/$HOME/`id`/a\\b/\"q\"/%u/.");
    // The value is the plain path in quotes. Any escaping that the entry file needs must be undone
    // on reading and never show up in the registry's data.
    const std::string expected = "\"/opt/ki vo/$HOME/`id`/a\\b/\"q\"/%u/Kivo\"";
#endif
    // The later comparisons use this text, so the test stops here if the command itself is already
    // wrong.
    ASSERT_EQ(core::autostart_command(program_folder), expected);

    const RegistryWrite set = core::apply_autostart_setting(*registry_, program_folder, true);
    ASSERT_TRUE(set.ok()) << set.error;
    // Reads the value directly as well as through the check, because the check ignores quotes and
    // letter case and would not notice a small change in the data.
    const RegistryRead read = registry_->read_value(RUN_REGISTRY_PATH, APP_NAME);
    ASSERT_EQ(read.status, RegistryStatus::Ok) << read.error;
    EXPECT_EQ(read.value.type, RegistryType::String);
    EXPECT_EQ(read.value.data, expected);
    EXPECT_TRUE(core::check_autostart_registry(*registry_, program_folder));
    // The counterpart to the line before: a check that answered true for any value would be caught
    // here.
    EXPECT_FALSE(core::check_autostart_registry(*registry_, program_folder / "other"));

#ifdef _WIN32
    // It is the real Run value that Windows reads at log-in, text of type REG_SZ.
    wchar_t data[512] = {};
    // RegGetValueW counts in bytes, not characters, so this is the size of the whole array. The
    // call overwrites it with the size of the data.
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    // Asks Windows directly and not through registry_, so an error shared by our reader and writer
    // cannot hide. RRF_RT_ANY lets every type through, which leaves the type to be judged by the
    // next check.
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                           L"KivoApp", RRF_RT_ANY, &type, data, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(platform::path_to_utf8(Path(data)), expected);
#else
    EXPECT_TRUE(fs::is_regular_file(folder_.path() / "config" / "autostart" / "KivoApp.desktop"));
#endif

    for (int round = 0; round < 2; ++round) {  // the second deletion finds nothing: no error
        const RegistryWrite removed =
            core::apply_autostart_setting(*registry_, program_folder, false);
        ASSERT_TRUE(removed.ok()) << removed.error;
        EXPECT_EQ(registry_->read_value(RUN_REGISTRY_PATH, APP_NAME).status,
                  RegistryStatus::Missing);
        EXPECT_FALSE(core::check_autostart_registry(*registry_, program_folder));
    }
}

#ifndef _WIN32

// The Linux registry keeps Run values as XDG autostart entries under APPDATA.
class LinuxAutostartEntry : public ::testing::Test {
protected:
    // Nothing needs restoring in this fixture: the entries and the store file both lie in the
    // temporary folder.
    LinuxAutostartEntry() {
        platform_.app_data_folder = folder_.path() / "config";
        registry_ = platform::make_system_registry(platform_);
    }

    fs::path autostart() const { return folder_.path() / "config" / "autostart"; }
    fs::path entry() const { return autostart() / "KivoApp.desktop"; }
    fs::path store_file() const { return folder_.path() / "config" / "Ormelin" / "registry.json"; }

    // The whole line of the entry that starts with `key`, or nothing.
    std::string line_of(const std::string& key) const {
        const std::string text = read_bytes(entry());
        // The leading line break ties the key to the start of a line. Without it a search for
        // "Exec=" would also find the end of "TryExec=". A key on the very first line is not
        // found, which does no harm as the group header stands there.
        const size_t start = text.find("\n" + key + "=");
        // Skips the line break that was matched and stops before the next one. In "[A]\nExec=x\n"
        // the match is at 3 and the next break at 10, so 10 - 3 - 1 = 6 characters are taken from
        // 4: "Exec=x".
        return start == std::string::npos
                   ? std::string()
                   : text.substr(start + 1, text.find('\n', start + 1) - start - 1);
    }
    std::string exec_line() const { return line_of("Exec"); }

    TempFolder folder_{"ormelin-autostart"};
    testing_support::FakePlatform platform_;
    std::unique_ptr<platform::Registry> registry_;
};

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // st_mode also holds the file type; the mask keeps only the permission bits with set-user-ID,
    // set-group-ID and sticky.
    return info.st_mode & 07777;
}

// What a desktop runs for an Exec line, found without our reader: the file's string escapes and
// "%%" undone by hand, then the command line split by /bin/sh, whose double-quote rules are the
// Exec line's. Each word comes back in brackets.
std::string words_a_desktop_runs(const std::string& exec_line) {
    std::string command;
    // The line must start with "Exec=". An empty string, which line_of gives for a missing key,
    // would make substr throw.
    const std::string value = exec_line.substr(std::string("Exec=").size());
    for (size_t i = 0; i < value.size(); ++i) {
        // Removes one of two layers of escaping. For a "$" the file holds two backslashes and "$";
        // this step leaves one backslash, and the shell removes that one inside the double quotes.
        // A backslash in the path takes four in the file, two after this step and one after the
        // shell.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            command += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        } else if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') {
            // Adds the first "%" and steps onto the second, which the loop's own increment then
            // passes: "%%u" becomes "%u".
            command += value[i++];
        } else {
            command += value[i];
        }
    }
    // The shell's printf repeats its format for each argument, so a path that fell apart at a
    // blank would print as "[/opt/ki][vo/Kivo]" instead of in one pair of brackets.
    FILE* shell = ::popen(("printf '[%s]' " + command).c_str(), "r");
    if (shell == nullptr) {
        return "popen failed";
    }
    std::string words;
    char buffer[256];
    for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) {
        words.append(buffer, count);
    }
    ::pclose(shell);
    return words;
}

// The file a desktop checks for a TryExec line, found without our reader: the line's value with
// the file's string escapes undone by hand.
std::string file_a_desktop_checks(const std::string& try_exec_line) {
    // A missing line comes back as readable text, so the caller's comparison fails with a clear
    // message and substr is not reached with a string that is too short.
    if (!try_exec_line.starts_with("TryExec=")) {
        return "(no TryExec line)";
    }
    const std::string value = try_exec_line.substr(std::string("TryExec=").size());
    std::string path;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            // There is no "%%" step and no shell here, unlike for Exec: TryExec holds a bare path,
            // so the string escapes are its only layer. Any other escaped character, such as a
            // backslash, stands for itself.
            path += next == 's'   ? ' '
                    : next == 'n' ? '\n'
                    : next == 't' ? '\t'
                    : next == 'r' ? '\r'
                                  : next;
        } else {
            path += value[i];
        }
    }
    return path;
}

TEST_F(LinuxAutostartEntry, WritesACompleteDesktopEntryOutsideTheStore) {
    const RegistryWrite write =
        registry_->set_string_value(RUN_REGISTRY_PATH, APP_NAME, "\"/opt/kivo/Kivo\"");
    ASSERT_TRUE(write.ok()) << write.error;
    // Compares the whole file, so the order of the lines and the final line break count as well.
    // Exec keeps the quotes of the value, while TryExec has the path without them.
    EXPECT_EQ(read_bytes(entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Kivo\n"
              "Comment=PCの利用制限を監視します\n"
              "Exec=\"/opt/kivo/Kivo\"\n"
              "TryExec=/opt/kivo/Kivo\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(mode_of(entry()), 0644u);
    // No temporary file may stay behind next to the finished entry.
    EXPECT_FALSE(fs::exists(entry().string() + ".tmp"));
    // Run values never reach the store file.
    EXPECT_FALSE(fs::exists(store_file()));

    // The key in any letter case is the Run key; the value name in any case is the same entry.
    const RegistryRead read =
        registry_->read_value("SOFTWARE\\microsoft\\Windows\\CurrentVersion\\RUN", "kivoapp");
    ASSERT_EQ(read.status, RegistryStatus::Ok) << read.error;
    EXPECT_EQ(read.value.type, RegistryType::String);
    EXPECT_EQ(read.value.data, "\"/opt/kivo/Kivo\"");
    ASSERT_TRUE(registry_->set_string_value(RUN_REGISTRY_PATH, "KIVOAPP", "\"/opt/b/Kivo\"").ok());
    // Still a single file: writing under "KIVOAPP" replaced the existing entry and did not add a
    // second one that differs only in letter case.
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart()), fs::directory_iterator()), 1);
    EXPECT_EQ(exec_line(), "Exec=\"/opt/b/Kivo\"");

    // Other keys stay in the store and never become entries.
    ASSERT_TRUE(registry_->set_string_value("Software\\KivoApp", "PasswordHash", "abc").ok());
    // RunOnce begins with the full text of the Run key, so comparing only the beginning of the key
    // would wrongly turn this value into an entry.
    ASSERT_TRUE(registry_
                    ->set_string_value("Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                                       APP_NAME, "\"/x\"")
                    .ok());
    EXPECT_TRUE(fs::exists(store_file()));
    // JSON doubles each backslash, hence two of them in the text searched for. The closing quote
    // limits the search to the Run key itself, as RunOnce is expected to be in the file.
    EXPECT_EQ(read_bytes(store_file()).find("CurrentVersion\\\\Run\""), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart()), fs::directory_iterator()), 1);
    EXPECT_EQ(registry_->read_value("Software\\KivoApp", "PasswordHash").value.data, "abc");
    // The name exists under another key in the store, and a read of the Run key must not fall back
    // to it.
    EXPECT_EQ(registry_->read_value(RUN_REGISTRY_PATH, "PasswordHash").status,
              RegistryStatus::Missing);

    // Deleting removes the entry (any letter case of the name); nothing left is no error.
    const std::string store_before = read_bytes(store_file());
    ASSERT_TRUE(registry_->delete_value(RUN_REGISTRY_PATH, "kivoAPP").ok());
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(registry_->read_value(RUN_REGISTRY_PATH, APP_NAME).status, RegistryStatus::Missing);
    EXPECT_TRUE(registry_->delete_value(RUN_REGISTRY_PATH, APP_NAME).ok());
    // Goes one step further than a missing entry: with the whole folder gone, deleting must still
    // succeed.
    fs::remove_all(autostart());
    EXPECT_TRUE(registry_->delete_value(RUN_REGISTRY_PATH, APP_NAME).ok());
    EXPECT_EQ(read_bytes(store_file()), store_before);
}

// Whatever the path holds, the desktop runs exactly that file, and reading gives the data back.
TEST_F(LinuxAutostartEntry, PathsRoundTripAndRunAsOneWord) {
    struct Case {
        const char* path;
        const char* exec_line;  // nothing: only the round trip is checked
    };
    // Inside the quotes "$", the backquote, the double quote and the backslash get a backslash,
    // and the file format then doubles every backslash. So "a\b" has four in the file, and each
    // "%" becomes "%%". Tab, line feed and carriage return are written as \t, \n and \r, which
    // keeps the entry on one line.
    const Case cases[] = {
        {"/opt/kivo/Kivo", "Exec=\"/opt/kivo/Kivo\""},
        {"/opt/ki vo/Kivo", "Exec=\"/opt/ki vo/Kivo\""},
        {"/opt/$HOME/Kivo", "Exec=\"/opt/\\\\$HOME/Kivo\""},
        {"/opt/a\\b/Kivo", "Exec=\"/opt/a\\\\\\\\b/Kivo\""},
        {"/opt/\"q\"/Kivo", "Exec=\"/opt/\\\\\"q\\\\\"/Kivo\""},
        {"/opt/`touch pwned`/Kivo", "Exec=\"/opt/\\\\`touch pwned\\\\`/Kivo\""},
        {"/opt/100%/%u/Kivo", "Exec=\"/opt/100%%/%%u/Kivo\""},
        {"/opt/$(id)';&|<>*?#~/Kivo", nullptr},
        {"/opt/tab\there/line\nbreak/cr\r/Kivo",
         "Exec=\"/opt/tab\\there/line\\nbreak/cr\\r/Kivo\""},
        {" /leading blank/Kivo ", nullptr},
        {"/home/太郎/キーボ/Kivo", "Exec=\"/home/太郎/キーボ/Kivo\""},
        {"/opt/trailing\\", nullptr},
        {"/opt/\"", nullptr},
        {"\"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Quotes inside the path are not escaped in the registry's data: the path that is a single
        // quote gives three quotes in a row. Only the outer pair is the wrapping.
        const std::string data = std::string("\"") + c.path + "\"";
        const RegistryWrite write = registry_->set_string_value(RUN_REGISTRY_PATH, APP_NAME, data);
        ASSERT_TRUE(write.ok()) << write.error;
        if (c.exec_line) {
            EXPECT_EQ(exec_line(), c.exec_line);
        }
        const RegistryRead read = registry_->read_value(RUN_REGISTRY_PATH, APP_NAME);
        ASSERT_EQ(read.status, RegistryStatus::Ok) << read.error;
        EXPECT_EQ(read.value.data, data);
        // Two readers that share no code with the registry confirm the file, so a mistake made
        // alike in writing and reading would still be seen.
        EXPECT_EQ(words_a_desktop_runs(exec_line()), std::string("[") + c.path + "]");
        EXPECT_EQ(file_a_desktop_checks(line_of("TryExec")), c.path);
    }
    EXPECT_FALSE(fs::exists(folder_.path() / "pwned"));
}

// systemd's own reader of autostart entries turns the entry into a unit of the user's service
// manager while the program is there, and once the program is gone (the package purged) skips it
// without a word, instead of reporting at every log-in that the program does not exist.
TEST_F(LinuxAutostartEntry, TheDesktopSkipsTheEntryQuietlyOnceTheProgramIsGone) {
    const fs::path generator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
    if (!fs::exists(generator)) {
        GTEST_SKIP() << "needs systemd (scripts/common.sh installs it)";
    }
    // The blank and the Japanese name make the generator go through the escaping of both Exec and
    // TryExec.
    const fs::path program = folder_.path() / "プログラム dir" / "Kivo";
    fs::create_directories(program.parent_path());
    write_bytes(program, "#!/bin/sh\n");
    // The file has to be executable, since TryExec asks for a program that can be run. It is never
    // started here, as the generator only writes units.
    fs::permissions(program, fs::perms::owner_all);
    ASSERT_TRUE(
        registry_->set_string_value(RUN_REGISTRY_PATH, APP_NAME, "\"" + program.string() + "\"")
            .ok());

    const fs::path units = folder_.path() / "units";
    const fs::path unit = units / "app-KivoApp@autostart.service";
    // What the generator says and the ExecStart line of the unit it made, if any.
    const auto generate = [&] {
        // Emptied before each run, so a unit from the first run cannot pass for a result of the
        // second.
        fs::remove_all(units);
        fs::create_directories(units);
        // The variables limit the generator to the temporary folder: the personal entries come
        // from there, and the system-wide folder does not exist. A generator takes three output
        // folders, which are all the same here. Its messages go to standard error, and 2>&1 brings
        // them into the pipe that popen reads.
        const std::string command =
            "XDG_CONFIG_HOME='" + (folder_.path() / "config").string() +
            "' XDG_CONFIG_DIRS=/nonexistent SYSTEMD_LOG_LEVEL=info SYSTEMD_LOG_TARGET=console '" +
            generator.string() + "' '" + units.string() + "' '" + units.string() + "' '" +
            units.string() + "' 2>&1";
        std::string said;
        FILE* run = ::popen(command.c_str(), "r");
        if (run != nullptr) {
            char buffer[256];
            for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, run)) > 0;) {
                said.append(buffer, count);
            }
            ::pclose(run);
        }
        // Stays empty if no unit was made or the unit has no ExecStart line.
        std::string exec_start;
        if (fs::exists(unit)) {
            const std::string text = read_bytes(unit);
            const size_t start = text.find("\nExecStart=");
            if (start != std::string::npos) {
                exec_start = text.substr(start + 1, text.find('\n', start + 1) - start - 1);
            }
        }
        return std::pair{said, exec_start};
    };

    const auto [said_with_program, exec_start] = generate();
    // Looks only for ASCII pieces of the path, so the test does not depend on how systemd spells
    // the Japanese characters in the unit. The generator's messages are shown on failure.
    EXPECT_NE(exec_start.find("/Kivo"), std::string::npos) << said_with_program;
    EXPECT_NE(exec_start.find("dir"), std::string::npos) << exec_start;

    // Only the program goes; the entry stays in place, as it would after the package is removed.
    fs::remove(program);
    const auto [said_without_program, no_exec_start] = generate();
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_EQ(no_exec_start, "");
    // Quiet means that the program is not mentioned at all, not even at the log level "info" set
    // above.
    EXPECT_EQ(said_without_program.find("Kivo"), std::string::npos) << said_without_program;
}

TEST_F(LinuxAutostartEntry, RefusesDataAndNamesThatCannotBeAnEntry) {
    struct Case {
        const char* what;
        std::string name;
        std::string data;
    };
    // The length 10 counts the NUL: quote, "/opt/a", NUL, "b", quote. Without it the string would
    // end at the NUL and the row would test an unclosed quote instead.
    const Case cases[] = {
        {"no quotes", "KivoApp", "/opt/kivo/Kivo"},
        {"quote at one end only", "KivoApp", "\"/opt/kivo/Kivo"},
        {"empty path", "KivoApp", "\"\""},
        {"empty data", "KivoApp", ""},
        {"NUL inside", "KivoApp", std::string("\"/opt/a\0b\"", 10)},
        {"not UTF-8", "KivoApp", "\"/opt/\xff/Kivo\""},
        {"empty name", "", "\"/opt/kivo/Kivo\""},
        {"name with a slash", "../KivoApp", "\"/opt/kivo/Kivo\""},
    };
    ASSERT_TRUE(
        registry_->set_string_value(RUN_REGISTRY_PATH, APP_NAME, "\"/opt/kivo/Kivo\"").ok());
    // A valid entry is in place first, so each refusal can also be shown to leave the old content
    // alone.
    const std::string before = read_bytes(entry());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RegistryWrite write = registry_->set_string_value(RUN_REGISTRY_PATH, c.name, c.data);
        EXPECT_EQ(write.status, RegistryStatus::Failed);
        EXPECT_FALSE(write.error.empty());
        EXPECT_EQ(read_bytes(entry()), before);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart()), fs::directory_iterator()), 1);
    // This is where "../KivoApp" would have landed if the name had been joined to the folder
    // unchecked.
    EXPECT_FALSE(fs::exists(folder_.path() / "config" / "KivoApp.desktop"));
}

// Entries edited by hand or by the desktop's own settings.
TEST_F(LinuxAutostartEntry, ReadsEntriesWrittenByOthers) {
    struct Case {
        const char* what;
        std::string content;
        RegistryStatus status;
        const char* data;  // when Ok
    };
    // Only Exec in the [Desktop Entry] group counts. A program without quotes is returned with
    // them, and arguments are kept as written, including "%u". An entry that is hidden or switched
    // off reads as Missing, just like no entry, while one that cannot be understood is Failed, so
    // damage is not taken for "off".
    const Case cases[] = {
        {"blanks around the equals sign, CR LF, comments",
         "# made by hand\r\n[Desktop Entry]\r\nType=Application\r\nExec = \"/opt/kivo/Kivo\" \r\n",
         RegistryStatus::Ok, "\"/opt/kivo/Kivo\""},
        {"unquoted program", "[Desktop Entry]\nExec=/opt/kivo/Kivo\n", RegistryStatus::Ok,
         "\"/opt/kivo/Kivo\""},
        {"arguments after the program", "[Desktop Entry]\nExec=\"/opt/kivo/Kivo\" --min %u\n",
         RegistryStatus::Ok, "\"/opt/kivo/Kivo\" --min %u"},
        {"Exec of another group does not count",
         "[Desktop Entry]\nExec=\"/opt/a/Kivo\"\n[Desktop Action x]\nExec=\"/opt/b/Kivo\"\n",
         RegistryStatus::Ok, "\"/opt/a/Kivo\""},
        {"switched off in GNOME",
         "[Desktop Entry]\nExec=\"/opt/kivo/Kivo\"\nX-GNOME-Autostart-enabled=false\n",
         RegistryStatus::Missing, nullptr},
        {"hidden", "[Desktop Entry]\nHidden=true\nExec=\"/opt/kivo/Kivo\"\n",
         RegistryStatus::Missing, nullptr},
        {"neither hidden nor switched off",
         "[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\nExec=\"/opt/k/Kivo\"\n",
         RegistryStatus::Ok, "\"/opt/k/Kivo\""},
        {"no Exec", "[Desktop Entry]\nType=Application\nName=Kivo\n", RegistryStatus::Failed,
         nullptr},
        {"Exec only outside the group", "Exec=\"/opt/kivo/Kivo\"\n[Other]\nExec=\"/x\"\n",
         RegistryStatus::Failed, nullptr},
        {"empty Exec", "[Desktop Entry]\nExec=\n", RegistryStatus::Failed, nullptr},
        {"unclosed quote", "[Desktop Entry]\nExec=\"/opt/kivo/Kivo\n", RegistryStatus::Failed,
         nullptr},
        {"not UTF-8", "[Desktop Entry]\nExec=\"/opt/\xfe/Kivo\"\n", RegistryStatus::Failed,
         nullptr},
        {"empty file", "", RegistryStatus::Failed, nullptr},
    };
    // No write has gone before that could have created the folder, and write_bytes needs it for
    // the first row.
    fs::create_directories(autostart());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(entry(), c.content);
        const RegistryRead read = registry_->read_value(RUN_REGISTRY_PATH, APP_NAME);
        EXPECT_EQ(read.status, c.status) << read.error;
        if (c.status == RegistryStatus::Ok) {
            EXPECT_EQ(read.value.type, RegistryType::String);
            EXPECT_EQ(read.value.data, c.data);
        }
        // The error must name the file, so that a user can find the entry to repair.
        if (c.status == RegistryStatus::Failed) {
            EXPECT_NE(read.error.find("KivoApp.desktop"), std::string::npos) << read.error;
        }
    }

    // A garbled entry is replaced whole by the next write.
    ASSERT_TRUE(
        registry_->set_string_value(RUN_REGISTRY_PATH, APP_NAME, "\"/opt/kivo/Kivo\"").ok());
    // The last row left an empty file behind, so this value can only come from the new write.
    EXPECT_EQ(registry_->read_value(RUN_REGISTRY_PATH, APP_NAME).value.data, "\"/opt/kivo/Kivo\"");
}

// The folder in the entry's place has a child on purpose: an empty one could be removed by an
// ordinary delete call, and then deleting would not fail.
TEST_F(LinuxAutostartEntry, ReportsWhatBlocksTheEntry) {
    // A folder where the entry belongs: reading, writing and deleting fail with the path.
    fs::create_directories(entry() / "inside");
    const RegistryRead read = registry_->read_value(RUN_REGISTRY_PATH, APP_NAME);
    EXPECT_EQ(read.status, RegistryStatus::Failed);
    EXPECT_NE(read.error.find("KivoApp.desktop"), std::string::npos) << read.error;
    // The elements of a braced list are evaluated from left to right, so the write is tried before
    // the deletion.
    for (const RegistryWrite& write :
         {registry_->set_string_value(RUN_REGISTRY_PATH, APP_NAME, "\"/opt/kivo/Kivo\""),
          registry_->delete_value(RUN_REGISTRY_PATH, APP_NAME)}) {
        EXPECT_EQ(write.status, RegistryStatus::Failed);
        EXPECT_NE(write.error.find("KivoApp.desktop"), std::string::npos) << write.error;
    }

    // No APPDATA, XDG_CONFIG_HOME or HOME: no folder for entries at all.
    platform_.app_data_folder.reset();
    // registry_ was made while the folder was still set, so these failures require it to look at
    // platform_ on each call and not to keep the folder from its creation.
    EXPECT_EQ(registry_->read_value(RUN_REGISTRY_PATH, APP_NAME).status, RegistryStatus::Failed);
    EXPECT_FALSE(registry_->set_string_value(RUN_REGISTRY_PATH, APP_NAME, "\"/x\"").ok());
    EXPECT_FALSE(registry_->delete_value(RUN_REGISTRY_PATH, APP_NAME).ok());
}

TEST_F(LinuxAutostartEntry, RefusedRightsAreAccessDenied) {
    // Root passes permission checks, so none of the refusals below would happen.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root is never refused";
    }
    ASSERT_TRUE(
        registry_->set_string_value(RUN_REGISTRY_PATH, APP_NAME, "\"/opt/kivo/Kivo\"").ok());
    // Takes the rights from the file alone; the folder stays open, so the refusal comes from
    // reading the entry.
    fs::permissions(entry(), fs::perms::none);
    EXPECT_EQ(registry_->read_value(RUN_REGISTRY_PATH, APP_NAME).status,
              RegistryStatus::AccessDenied);
    // The folder can still be listed and entered but not written to. On Linux, creating, replacing
    // and deleting a file need write permission on its folder, whatever the file's own mode is.
    fs::permissions(autostart(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(registry_->set_string_value(RUN_REGISTRY_PATH, APP_NAME, "\"/x\"").status,
              RegistryStatus::AccessDenied);
    EXPECT_EQ(registry_->delete_value(RUN_REGISTRY_PATH, APP_NAME).status,
              RegistryStatus::AccessDenied);
    // Gives the rights back so that the temporary folder can be removed. The entry can keep its
    // mode, since deleting it depends on the folder. The checks above are EXPECT and do not end
    // the test, so this line is reached even if they fail.
    fs::permissions(autostart(), fs::perms::owner_all);
}

#endif

}  // namespace
