// The real backend of the system the tests were built for: natively the Linux backend, under
// Wine the Windows backend. Everything here touches the real environment and file system.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/files/data_folder.h"
#include "platform/platform.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#endif

namespace {

namespace fs = std::filesystem;
using platform::LockOutcome;
using platform::Path;
using testing_support::read_bytes;
using testing_support::TempFolder;
using testing_support::write_bytes;

// UTF-8 text to a path without going through the backend's own conversion.
Path u8path(std::string_view utf8) {
    return Path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8_of(const Path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

#ifdef _WIN32
constexpr const char* kExecutableName = "unit_tests.exe";

// The backend reads the process environment block, so the test writes that block directly.
std::optional<std::string> read_variable(const std::string& name) {
    const std::wstring wide = u8path(name).wstring();
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::string();
    }
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(wide.c_str(), value.data(), size));
    return utf8_of(Path(value));
}

void write_variable(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wide_name = u8path(name).wstring();
    if (value) {
        ASSERT_TRUE(SetEnvironmentVariableW(wide_name.c_str(), u8path(*value).wstring().c_str()));
    } else {
        SetEnvironmentVariableW(wide_name.c_str(), nullptr);
    }
}
#else
constexpr const char* kExecutableName = "unit_tests";

std::optional<std::string> read_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void write_variable(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ASSERT_EQ(::setenv(name.c_str(), value->c_str(), 1), 0);
    } else {
        ASSERT_EQ(::unsetenv(name.c_str()), 0);
    }
}

unsigned mode_of(const Path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}
#endif

// Sets (or removes, for nothing) variables of this process for one test and restores them after.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            write_variable(it->first, it->second);
        }
    }

    void set(const std::string& name, const std::optional<std::string>& value) {
        saved_.emplace_back(name, read_variable(name));
        write_variable(name, value);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A name no other test run on this machine uses at the same time.
std::string unique_suffix() {
    static std::atomic<int> counter{0};
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(::getpid());
#endif
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(process) + "_" + std::to_string(stamp) + "_" + std::to_string(counter++);
}

class SystemPlatform : public ::testing::Test {
protected:
    std::unique_ptr<platform::Platform> system = platform::make_system_platform();
    TempFolder temp{"ormelin-platform"};
    ScopedEnvironment environment;
};

TEST_F(SystemPlatform, EnvironmentVariables) {
    struct Case {
        const char* what;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"plain value", "C:\\Users\\Public"},
        {"Japanese value", "C:\\Users\\太郎\\AppData\\Local"},
        {"empty value stays distinct from unset", ""},
        {"unset", std::nullopt},
    };
    const std::string name = "ORMELIN_TEST_VARIABLE_" + unique_suffix();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        environment.set(name, c.value);
        EXPECT_EQ(system->environment_variable(name), c.value);
    }
}

// The variable wins when set and not empty. Windows has no other source; Linux falls back to the
// XDG folders and then to the home folder.
TEST_F(SystemPlatform, LocalAndRoamingDataFolders) {
    struct Case {
        const char* what;
        std::optional<std::string> variable;
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<std::string> expected_windows;
        std::optional<std::string> expected_linux;  // "~" stands for the XDG default under home
    };
    const Case cases[] = {
        {"variable set", "/srv/太郎/data", "/xdg/data", "/home/太郎", "/srv/太郎/data",
         "/srv/太郎/data"},
        {"variable empty", "", "/xdg/data", "/home/太郎", std::nullopt, "/xdg/data"},
        {"variable unset", std::nullopt, "/xdg/data", "/home/太郎", std::nullopt, "/xdg/data"},
        {"xdg empty", std::nullopt, "", "/home/太郎", std::nullopt, "~"},
        {"xdg unset", std::nullopt, std::nullopt, "/home/太郎", std::nullopt, "~"},
        {"nothing to go on", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    struct Folder {
        const char* variable;
        const char* xdg;
        const char* home_default;
        std::optional<Path> (platform::Platform::*read)() const;
    };
    const Folder folders[] = {
        {"LOCALAPPDATA", "XDG_DATA_HOME", "/home/太郎/.local/share",
         &platform::Platform::local_app_data},
        {"APPDATA", "XDG_CONFIG_HOME", "/home/太郎/.config", &platform::Platform::app_data},
    };
    for (const Folder& folder : folders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(folder.variable) + ": " + c.what);
            ScopedEnvironment scoped;
            scoped.set(folder.variable, c.variable);
            scoped.set(folder.xdg, c.xdg);
            scoped.set("HOME", c.home);
#ifdef _WIN32
            const std::optional<std::string> expected = c.expected_windows;
#else
            std::optional<std::string> expected = c.expected_linux;
            if (expected == "~") {
                expected = folder.home_default;
            }
#endif
            const std::optional<Path> got = ((*system).*folder.read)();
            ASSERT_EQ(got.has_value(), expected.has_value());
            if (expected) {
                EXPECT_EQ(*got, u8path(*expected));
            }
        }
    }
}

TEST_F(SystemPlatform, ProgramFolderHoldsTheRunningExecutable) {
    const Path folder = system->program_folder();
    EXPECT_TRUE(folder.is_absolute()) << folder;
    EXPECT_TRUE(fs::is_regular_file(folder / kExecutableName)) << folder;
}

TEST_F(SystemPlatform, CreateFolder) {
    const Path top = temp.path() / u8path("ユーザー");
    const Path deepest = top / "AppData" / u8path("Ormelin");
    std::string error;
    ASSERT_TRUE(system->create_folder(deepest, &error)) << error;
    EXPECT_TRUE(fs::is_directory(deepest));
#ifndef _WIN32
    // Every folder made on the way is private, not only the last one.
    for (const Path& made : {top, top / "AppData", deepest}) {
        EXPECT_EQ(mode_of(made), 0700u) << made;
    }
#endif

    // Creating it again, or a folder that already exists with content, is no error.
    write_bytes(deepest / "keep.txt", "kept");
    EXPECT_TRUE(system->create_folder(deepest, &error)) << error;
    EXPECT_TRUE(system->create_folder(temp.path(), &error)) << error;
    EXPECT_EQ(read_bytes(deepest / "keep.txt"), "kept");

    // A file standing where a folder belongs, itself or as a parent.
    write_bytes(temp.path() / "file", "x");
    for (const Path& blocked : {temp.path() / "file", temp.path() / "file" / "below"}) {
        SCOPED_TRACE(utf8_of(blocked));
        error.clear();
        EXPECT_FALSE(system->create_folder(blocked, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(SystemPlatform, WriteFileAtomically) {
    const Path target = temp.path() / u8path("設定.json");
    Path temporary = target;
    temporary += ".tmp";
    // CR LF, a NUL byte and UTF-8 must arrive untouched: no text-mode translation.
    constexpr char kFirst[] = "{\r\n    \"name\": \"夜の制限\"\r\n}\0end";
    const std::string first(kFirst, sizeof kFirst - 1);
    std::string error;

    struct Step {
        const char* what;
        std::string bytes;
    };
    const Step steps[] = {
        {"new file", first},
        {"replacing a longer file", "short"},
        {"replacing with nothing", ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(system->write_file_atomically(target, step.bytes, &error)) << error;
        EXPECT_EQ(read_bytes(target), step.bytes);
        EXPECT_FALSE(fs::exists(temporary));
    }
#ifndef _WIN32
    EXPECT_EQ(mode_of(target), 0600u);
#endif

    // A left-over temporary file of an interrupted save does not get in the way.
    write_bytes(temporary, "half a settings fi");
    ASSERT_TRUE(system->write_file_atomically(target, first, &error)) << error;
    EXPECT_EQ(read_bytes(target), first);
    EXPECT_FALSE(fs::exists(temporary));

    // A folder that does not exist is not created, and nothing is left behind.
    const Path missing = temp.path() / "missing" / "Ormelin.json";
    error.clear();
    EXPECT_FALSE(system->write_file_atomically(missing, first, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(missing.parent_path()));
}

// A log-on whose user name is Japanese: every file of the data folder lives under it.
TEST_F(SystemPlatform, DataFolderUnderJapaneseUserName) {
    const Path local = temp.path() / "Users" / u8path("太郎") / "AppData" / "Local";
    environment.set("LOCALAPPDATA", utf8_of(local));
    const Path expected_folder = local / "Ormelin";

    for (const auto program : {core::Program::Monitor, core::Program::SettingsApp}) {
        std::string error;
        const auto config = core::get_config_path(*system, program, "Ormelin.json", &error);
        ASSERT_TRUE(config.has_value()) << error;
        EXPECT_EQ(*config, expected_folder / "Ormelin.json");
    }
    // The folder exists under its real Unicode name, not a code-page rendering of it.
    ASSERT_TRUE(fs::is_directory(temp.path() / "Users" / u8path("太郎")));
    EXPECT_TRUE(fs::is_directory(expected_folder));
    EXPECT_EQ(core::lock_file_path(*system), expected_folder / "Kivo.lock");

    const std::string settings = "{\r\n    \"name\": \"平日の夜\"\r\n}";
    std::string error;
    ASSERT_TRUE(system->write_file_atomically(expected_folder / "Ormelin.json", settings, &error))
        << error;
    EXPECT_EQ(read_bytes(expected_folder / "Ormelin.json"), settings);

    const auto lock = system->lock_first_byte(core::lock_file_path(*system));
    EXPECT_EQ(lock.outcome, LockOutcome::Acquired) << lock.error;
    EXPECT_TRUE(fs::exists(expected_folder / "Kivo.lock"));
}

// Tries the lock the way a second copy of the monitor would: from another process on Linux,
// where fcntl locks belong to the process; through a second handle on Windows, where
// LockFileEx locks belong to the handle.
LockOutcome second_copy_locks(const Path& file) {
#ifdef _WIN32
    return platform::make_system_platform()->lock_first_byte(file).outcome;
#else
    const pid_t child = ::fork();
    if (child == 0) {
        const auto result = platform::make_system_platform()->lock_first_byte(file);
        ::_exit(static_cast<int>(result.outcome));
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    return static_cast<LockOutcome>(WEXITSTATUS(status));
#endif
}

TEST_F(SystemPlatform, SingleInstanceByteLock) {
    const Path file = temp.path() / "Kivo.lock";
    const std::string content = "content of an older lock file";
    write_bytes(file, content);

    auto first = system->lock_first_byte(file);
    ASSERT_EQ(first.outcome, LockOutcome::Acquired) << first.error;
    ASSERT_NE(first.hold, nullptr);
    EXPECT_EQ(second_copy_locks(file), LockOutcome::HeldByOther);
    EXPECT_EQ(second_copy_locks(file), LockOutcome::HeldByOther);

    first.hold.reset();  // the first copy ends
    EXPECT_EQ(second_copy_locks(file), LockOutcome::Acquired);
    EXPECT_EQ(read_bytes(file), content);  // opened for appending, never truncated

    // A missing lock file is created empty; a lock folder that does not exist is an open failure.
    const Path fresh = temp.path() / "fresh.lock";
    EXPECT_EQ(system->lock_first_byte(fresh).outcome, LockOutcome::Acquired);
    EXPECT_TRUE(fs::is_regular_file(fresh));
    EXPECT_EQ(fs::file_size(fresh), 0u);
    const auto missing = system->lock_first_byte(temp.path() / "missing" / "Kivo.lock");
    EXPECT_EQ(missing.outcome, LockOutcome::OpenFailed);
    EXPECT_EQ(missing.hold, nullptr);
    EXPECT_FALSE(missing.error.empty());
}

TEST_F(SystemPlatform, NamedMutexes) {
    const std::string suffix = unique_suffix();
    for (const std::string& name :
         {"Local\\OrmelinTest_" + suffix + "_Mutex", "Global\\OrmelinTest" + suffix + "Mutex"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(system->named_mutex_state(name), platform::NamedMutexState::Absent);
        auto first = system->create_named_mutex(name);
        ASSERT_NE(first.hold, nullptr) << first.error;
        EXPECT_FALSE(first.already_exists);
        EXPECT_EQ(system->named_mutex_state(name), platform::NamedMutexState::Present);

        auto second = system->create_named_mutex(name);
        EXPECT_TRUE(second.already_exists) << second.error;
        second.hold.reset();

        // Giving up ownership keeps the name taken for the life of the holder.
        first.hold->release_ownership();
        EXPECT_TRUE(system->create_named_mutex(name).already_exists);
        EXPECT_EQ(system->named_mutex_state(name), platform::NamedMutexState::Present);

        // Asking takes nothing: the name is free for the next program at once.
        first.hold.reset();
        EXPECT_EQ(system->named_mutex_state(name), platform::NamedMutexState::Absent);
        auto again = system->create_named_mutex(name);
        EXPECT_FALSE(again.already_exists);
        EXPECT_NE(again.hold, nullptr) << again.error;
        EXPECT_EQ(system->named_mutex_state(name), platform::NamedMutexState::Present);
    }
    // A name that differs only in its tail is another mutex.
    const std::string name = "Local\\OrmelinTest_" + suffix + "_Held";
    auto held = system->create_named_mutex(name);
    ASSERT_NE(held.hold, nullptr) << held.error;
    EXPECT_EQ(system->named_mutex_state(name + "2"), platform::NamedMutexState::Absent);
    EXPECT_EQ(system->named_mutex_state(name.substr(0, name.size() - 1)),
              platform::NamedMutexState::Absent);
}

#ifdef _WIN32
TEST_F(SystemPlatform, TheInteractiveWindowStationIsADesktop) {
    EXPECT_TRUE(system->desktop_available());
}
#else
// A compositor's socket of the test's own: something listens there while the test runs.
class ListeningSocket {
public:
    explicit ListeningSocket(const Path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    ~ListeningSocket() { ::close(fd_); }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

private:
    int fd_;
};

TEST_F(SystemPlatform, ADesktopIsADisplayOrCompositorThatAnswers) {
    const ListeningSocket compositor(temp.path() / "wayland-7");
    // A socket file that nobody listens at any more, as a compositor that crashed leaves.
    { const ListeningSocket gone(temp.path() / "wayland-gone"); }
    struct Case {
        const char* what;
        std::optional<std::string> display;
        std::optional<std::string> wayland;
        std::optional<std::string> runtime;
        bool expected;
    };
    const std::string runtime = temp.path().string();
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, runtime, false},
        {"both empty", "", "", runtime, false},
        {"an X display without a server", ":9997", std::nullopt, runtime, false},
        {"a compositor in the runtime folder", std::nullopt, "wayland-7", runtime, true},
        {"a compositor by its full path", std::nullopt, runtime + "/wayland-7", std::nullopt, true},
        {"a dead X display beside a live compositor", ":9997", "wayland-7", runtime, true},
        {"a socket nobody listens at", std::nullopt, "wayland-gone", runtime, false},
        {"no such socket", std::nullopt, "wayland-8", runtime, false},
        {"a compositor name without a runtime folder", std::nullopt, "wayland-7", std::nullopt,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvironment scoped;
        scoped.set("DISPLAY", c.display);
        scoped.set("WAYLAND_DISPLAY", c.wayland);
        scoped.set("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(system->desktop_available(), c.expected);
    }
}
#endif

TEST_F(SystemPlatform, DoorbellOfTheFirstCopy) {
    const std::string name = "Global\\OrmelinTest" + unique_suffix() + "Mutex";
    // Nobody listens yet: a second copy's ring goes nowhere and says so.
    EXPECT_FALSE(system->ring_doorbell(name));

    auto doorbell = system->open_doorbell(name);
    ASSERT_NE(doorbell, nullptr);
    EXPECT_FALSE(doorbell->take_rings());
    EXPECT_TRUE(system->ring_doorbell(name));
    EXPECT_TRUE(system->ring_doorbell(name));
    // Both rings are taken at once, and then there are none.
    EXPECT_TRUE(doorbell->take_rings());
    EXPECT_FALSE(doorbell->take_rings());

    doorbell.reset();
    EXPECT_FALSE(system->ring_doorbell(name));
}

}  // namespace
