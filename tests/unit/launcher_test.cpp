// Detached starts: the Windows command-line quoting as text, and real starts of the probe
// program through the system backend (natively posix, under Wine CreateProcessW), which reports
// the arguments it received.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/launcher.h"
#include "platform/platform.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string argument;
        std::string quoted;
    };
    const Case cases[] = {
        {"--from-kivo-unlock", "--from-kivo-unlock"},
        {"AAECAwQF-_xyz", "AAECAwQF-_xyz"},
        {"", "\"\""},
        {"with space", "\"with space\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"quote\"only", "\"quote\\\"only\""},
        // Backslashes mean nothing special unless a quote follows them.
        {"C:\\Data\\", "C:\\Data\\"},
        {"back\\slash", "back\\slash"},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"two\\\\ \\\\", "\"two\\\\ \\\\\\\\\""},
        {"日本語 テキスト", "\"日本語 テキスト\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::quote_windows_argument(c.argument), c.quoted) << c.argument;
    }
    EXPECT_EQ(
        platform::windows_command_line("C:\\Program Files\\Ormelin\\Ormelin.exe",
                                       {"--from-kivo-unlock", "--unlock-token", "a-b_c"}),
        "\"C:\\Program Files\\Ormelin\\Ormelin.exe\" --from-kivo-unlock --unlock-token a-b_c");
    EXPECT_EQ(platform::windows_command_line("C:\\Kivo.exe", {}), "\"C:\\Kivo.exe\"");
}

std::string from_hex(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

void set_variable(const char* name, const fs::path& value) {
#ifdef _WIN32
    const std::wstring wide_name(name, name + std::strlen(name));
    SetEnvironmentVariableW(wide_name.c_str(), value.empty() ? nullptr : value.c_str());
#else
    if (value.empty()) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value.c_str(), 1);
    }
#endif
}

// What the probe reported: its arguments under "arg" (and "crt"), single facts by tag.
struct Report {
    std::vector<std::string> arguments;
    std::vector<std::string> crt_arguments;
    std::map<std::string, std::string> facts;
};

class ProbeStart : public ::testing::Test {
protected:
    ProbeStart() {
        probe_ = platform::make_system_platform()->program_folder() /
#ifdef _WIN32
                 "launch_probe.exe";
#else
                 "launch_probe";
#endif
        set_variable("ORMELIN_LAUNCH_PROBE_OUTPUT", output());
    }
    ~ProbeStart() override {
        set_variable("ORMELIN_LAUNCH_PROBE_OUTPUT", {});
        set_variable("ORMELIN_LAUNCH_PROBE_RELEASE", {});
    }

    fs::path output() const {
        return folder_.path() / "report.txt";
    }

    // Waits for the probe's report; a new Wine process can take a few seconds to come up.
    bool wait_for_report(Report& report) const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(output())) {
            if (std::chrono::steady_clock::now() > give_up) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::istringstream lines(testing_support::read_bytes(output()));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t space = line.find(' ');
            const std::string tag = line.substr(0, space);
            const std::string value = line.substr(space + 1);
            if (tag == "arg") {
                report.arguments.push_back(from_hex(value));
            } else if (tag == "crt") {
                report.crt_arguments.push_back(from_hex(value));
            } else if (tag == "line") {
                report.facts[tag] = from_hex(value);
            } else {
                report.facts[tag] = value;
            }
        }
        return true;
    }

    TempFolder folder_;
    fs::path probe_;
    std::unique_ptr<platform::Launcher> launcher_ = platform::make_system_launcher();
};

TEST_F(ProbeStart, HandsOverEveryArgumentUnchanged) {
    ASSERT_TRUE(fs::exists(probe_)) << probe_;
    const std::vector<std::string> ascii = {
        "--from-kivo-unlock",
        "--unlock-token",
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",
        "with space",
        "",
        "say \"hi\"",
        "\"",
        "C:\\Program Files\\",
        "trailing\\",
        "\\\\server\\share\\ x\\\\",
        "a\\\"b",
        "tab\tin",
    };
    std::vector<std::string> arguments = ascii;
    arguments.push_back("日本語 の 引数");
    const platform::LaunchResult result = launcher_->start_detached(probe_, arguments);
    ASSERT_TRUE(result.ok) << result.error;
    Report report;
    ASSERT_TRUE(wait_for_report(report)) << "the probe never reported";
    EXPECT_EQ(report.arguments, arguments);
#ifdef _WIN32
    // The C runtime's own reading agrees (its argv is in the ANSI code page, so ASCII only).
    ASSERT_GE(report.crt_arguments.size(), ascii.size());
    EXPECT_EQ(std::vector<std::string>(report.crt_arguments.begin(),
                                       report.crt_arguments.begin() + ascii.size()),
              ascii);
    EXPECT_EQ(report.facts["line"],
              platform::windows_command_line(platform::path_to_utf8(probe_), arguments));
    EXPECT_EQ(report.facts["console"], "0");
#else
    // A session of its own, and adopted by the system rather than left as our child.
    ASSERT_FALSE(report.facts["sid"].empty());
    EXPECT_NE(report.facts["sid"], std::to_string(::getsid(0)));
    EXPECT_NE(report.facts["ppid"], std::to_string(::getpid()));
#endif
}

TEST_F(ProbeStart, ReturnsWhileTheProgramStillRuns) {
    // The probe waits for a file that only appears after start_detached has returned; a start
    // that waited for the program would never come back.
    const fs::path release = folder_.path() / "release";
    set_variable("ORMELIN_LAUNCH_PROBE_RELEASE", release);
    const platform::LaunchResult result = launcher_->start_detached(probe_, {"x"});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(fs::exists(output()));
    testing_support::write_bytes(release, "");
    Report report;
    ASSERT_TRUE(wait_for_report(report));
    EXPECT_EQ(report.arguments, std::vector<std::string>{"x"});
}

TEST_F(ProbeStart, ReportsWhatKeepsAProgramFromStarting) {
    const fs::path missing = folder_.path() / "nothing-here.exe";
    platform::LaunchResult result = launcher_->start_detached(missing, {});
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
#ifndef _WIN32
    EXPECT_NE(result.error.find("nothing-here.exe"), std::string::npos) << result.error;
    // A file without the right to run it.
    const fs::path plain = folder_.path() / "plain";
    testing_support::write_bytes(plain, "#!/bin/sh\n");
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    result = launcher_->start_detached(plain, {});
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("Permission denied"), std::string::npos) << result.error;
#endif
}

// The guard's start of the monitor: detached, and out of whatever holds the guard's own run.
// Natively no service manager runs the tests, so the program starts as a detached one does.
TEST_F(ProbeStart, AProgramStartedToOutliveThisRunRunsOnItsOwn) {
    const platform::LaunchResult result = platform::start_outliving_this_run(probe_);
    ASSERT_TRUE(result.ok) << result.error;
    Report report;
    ASSERT_TRUE(wait_for_report(report)) << "the probe never reported";
    EXPECT_TRUE(report.arguments.empty());
#ifdef _WIN32
    EXPECT_EQ(report.facts["console"], "0");
#else
    EXPECT_NE(report.facts["sid"], std::to_string(::getsid(0)));
    EXPECT_NE(report.facts["ppid"], std::to_string(::getpid()));
#endif
    EXPECT_FALSE(platform::start_outliving_this_run(folder_.path() / "nothing-here.exe").ok);
}

#ifdef _WIN32
// A scheduler runs its tasks in a job object and may end the whole job with the task. Inside a
// job that lets its processes leave, the guard's start leaves it; an ordinary start stays in.
TEST_F(ProbeStart, AProgramStartedToOutliveThisRunLeavesTheJob) {
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    ASSERT_TRUE(
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
    // This test process stays in the job for the rest of the run; the job limits nothing.
    ASSERT_TRUE(AssignProcessToJobObject(job, GetCurrentProcess()));

    ASSERT_TRUE(launcher_->start_detached(probe_, {}).ok);
    Report inside;
    ASSERT_TRUE(wait_for_report(inside));
    EXPECT_EQ(inside.facts["job"], "1");
    fs::remove(output());

    ASSERT_TRUE(platform::start_outliving_this_run(probe_).ok);
    Report outside;
    ASSERT_TRUE(wait_for_report(outside));
    EXPECT_EQ(outside.facts["job"], "0");
}
#endif

}  // namespace
