// The custom action's small language: the target clean-up, the home reference, the expansion
// of environment variables, the working folder, and what reaches the shell.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "core/actions/action_runner.h"
#include "platform/platform.h"
#include "support/fake_session.h"
#include "support/temp_folder.h"

namespace {

namespace runner = core::action_runner;
using testing_support::FakeSessionServices;

// The lookup ignores the case of names, as %windir% finding WINDIR shows. It keeps a reference to
// the session, so the session must outlive the returned function.
runner::VariableLookup lookup_in(const FakeSessionServices& session) {
    return
        [&session](std::string_view name) { return session.environment_variable_any_case(name); };
}

// The text is read once from left to right. An unknown name or an unclosed form is copied as
// written, and a known variable with an empty value disappears, so %EMPTY%x becomes x.
TEST(ExpandEnvironmentVariables, EveryFormOfTheLanguage) {
    FakeSessionServices session;
    // PERCENT and DOLLAR hold text that looks like a reference, to show that inserted values are
    // not read again. A_B-C shows which signs a bare $NAME may contain.
    session.environment = {{"WINDIR", "C:\\Windows"},
                           {"TEMP", "C:\\Temp"},
                           {"HOME", "/home/taro"},
                           {"A", "1"},
                           {"A_B-C", "x"},
                           {"PERCENT", "%TEMP%"},
                           {"EMPTY", ""},
                           {"DOLLAR", "$A"}};
    struct Case {
        const char* text;
        const char* expected;
    };
    // Some traces: in %%WINDIR%% each doubled sign gives one %, so the name between them is plain
    // text. In %A$HOME% the name runs to the closing %, is unknown, and stays whole with its $HOME
    // unexpanded. An unclosed ${ or single quote copies everything after it, so the %A% in "it's
    // %A%" stays. $A_B-Cd takes the longest name, A_B-Cd, which is not set, and does not fall back
    // to A_B-C.
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        // %NAME%
        {"%WINDIR%\\notepad.exe", "C:\\Windows\\notepad.exe"},
        {"%windir%", "C:\\Windows"},
        {"%NOSUCHVAR%\\x.exe", "%NOSUCHVAR%\\x.exe"},
        {"100%%", "100%"},
        {"%%WINDIR%%", "%WINDIR%"},
        {"50% off", "50% off"},
        {"%A% and %", "1 and %"},
        {"%A%%A%", "11"},
        {"%A%%", "1%"},
        {"%A$HOME%", "%A$HOME%"},
        {"%EMPTY%x", "x"},
        {"%日本%", "%日本%"},
        // ${NAME}
        {"${HOME}/x", "/home/taro/x"},
        {"${home}", "/home/taro"},
        {"${NOPE}", "${NOPE}"},
        {"${HOME", "${HOME"},
        {"a ${HOME %A%", "a ${HOME %A%"},
        {"${}", "${}"},
        // $NAME
        {"$HOME/x", "/home/taro/x"},
        {"$A_B-C.txt", "x.txt"},
        {"$A_B-Cd", "$A_B-Cd"},
        {"$$HOME", "$HOME"},
        {"$$$A", "$1"},
        {"$", "$"},
        {"a$", "a$"},
        {"$ x", "$ x"},
        {"$NOPE/y", "$NOPE/y"},
        {"$%A%", "$1"},
        {"$日本", "$日本"},
        // single quotes
        {"'%WINDIR%' %WINDIR%", "'%WINDIR%' C:\\Windows"},
        {"'a'%A%'b'", "'a'1'b'"},
        {"it's %A%", "it's %A%"},
        {"''$A", "''1"},
        // values are not expanded again
        {"%PERCENT%", "%TEMP%"},
        {"$DOLLAR", "$A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runner::expand_environment_variables(c.text, lookup_in(session)), c.expected)
            << "text: " << c.text;
    }
}

// Only a tilde at the very start counts, and its name ends at either slash, which is kept as
// typed. Without a usable home folder the text comes back unchanged.
TEST(ExpandHomeReference, WindowsProfileFolders) {
    struct Case {
        std::map<std::string, std::string> environment;
        const char* text;
        const char* expected;
    };
    const std::map<std::string, std::string> taro = {{"USERPROFILE", "C:\\Users\\taro"},
                                                     {"USERNAME", "taro"}};
    // For another user's name the last part of our own profile folder is replaced, but only if it
    // equals USERNAME: C:\Users\taro gives C:\Users\hanako. With taro.PC, with no USERNAME, or
    // with a trailing backslash that leaves the last part empty, nothing matches and ~hanako
    // stays. A plain ~ needs no such match, so it still works with taro.PC.
    const Case cases[] = {
        {taro, "~\\Documents\\notes.txt", "C:\\Users\\taro\\Documents\\notes.txt"},
        {taro, "~", "C:\\Users\\taro"},
        {taro, "~/x", "C:\\Users\\taro/x"},
        {taro, "~taro\\x", "C:\\Users\\taro\\x"},
        {taro, "~hanako\\x", "C:\\Users\\hanako\\x"},
        {taro, "~hanako", "C:\\Users\\hanako"},
        {taro, "x\\~", "x\\~"},
        {taro, "", ""},
        {taro, "%USERPROFILE%", "%USERPROFILE%"},
        // Without USERPROFILE: HOMEDRIVE followed by HOMEPATH, or HOMEPATH alone.
        {{{"HOMEDRIVE", "D:"}, {"HOMEPATH", "\\Home\\taro"}}, "~\\a", "D:\\Home\\taro\\a"},
        {{{"HOMEPATH", "\\Home\\taro"}}, "~", "\\Home\\taro"},
        {{{"HOMEDRIVE", "D:"}}, "~\\a", "~\\a"},
        {{}, "~\\a", "~\\a"},
        // Another user's folder is only guessed when our own folder carries our name.
        {{{"USERPROFILE", "C:\\Users\\taro.PC"}, {"USERNAME", "taro"}}, "~hanako\\x", "~hanako\\x"},
        {{{"USERPROFILE", "C:\\Users\\taro.PC"}, {"USERNAME", "taro"}},
         "~\\x",
         "C:\\Users\\taro.PC\\x"},
        {{{"USERPROFILE", "C:\\Users\\taro"}}, "~hanako", "~hanako"},
        {{{"USERPROFILE", "C:\\taro"}, {"USERNAME", "taro"}}, "~hanako\\x", "C:\\hanako\\x"},
        {{{"USERPROFILE", "C:\\Users\\taro\\"}, {"USERNAME", "taro"}}, "~hanako", "~hanako"},
        {{{"USERPROFILE", "C:\\Users\\太郎"}, {"USERNAME", "太郎"}},
         "~花子\\x",
         "C:\\Users\\花子\\x"},
    };
    for (const Case& c : cases) {
        FakeSessionServices session;
        session.environment = c.environment;
        // The path rules are passed in rather than taken from the running system, so the Windows
        // cases run on every platform.
        EXPECT_EQ(runner::expand_home_reference(c.text, lookup_in(session), runner::WINDOWS_PATHS),
                  c.expected)
            << "text: " << c.text;
    }
}

// The same steps with the POSIX rules: the home comes from HOME and the name from USER. HOMEPATH
// is not consulted here, so setting it alone leaves the tilde in place.
TEST(ExpandHomeReference, PosixHomeFolders) {
    struct Case {
        std::map<std::string, std::string> environment;
        const char* text;
        const char* expected;
    };
    const std::map<std::string, std::string> taro = {{"HOME", "/home/taro"}, {"USER", "taro"}};
    const Case cases[] = {
        {taro, "~/notes.txt", "/home/taro/notes.txt"},
        {taro, "~", "/home/taro"},
        {taro, "~hanako/x", "/home/hanako/x"},
        {{{"HOME", "/taro"}, {"USER", "taro"}}, "~hanako", "/hanako"},
        {{{"USER", "taro"}}, "~/x", "~/x"},
        {{{"HOMEPATH", "/home/taro"}}, "~/x", "~/x"},
    };
    for (const Case& c : cases) {
        FakeSessionServices session;
        session.environment = c.environment;
        EXPECT_EQ(runner::expand_home_reference(c.text, lookup_in(session), runner::POSIX_PATHS),
                  c.expected)
            << "text: " << c.text;
    }
}

// The order matters: blanks are trimmed once, then quotes, and blanks are not trimmed again. A
// quoted blank therefore survives as a one-blank target.
TEST(CleanTarget, WhiteSpaceThenEveryQuoteAtBothEnds) {
    struct Case {
        const char* target;
        const char* expected;
    };
    // Quotes need not balance: three in front and two behind all go. The stripping stops at the
    // first other character, so in the last case the inner quotes around a are protected by the
    // blanks beside them. The ideographic space U+3000 counts as white space.
    const Case cases[] = {
        {"  \"C:\\Program Files\\app.exe\"  ", "C:\\Program Files\\app.exe"},
        {"\"\"\"x\"\"", "x"},
        {"notepad", "notepad"},
        {"", ""},
        {"   ", ""},
        {"\"\"", ""},
        {"\"", ""},
        {"\" \"", " "},
        {" \" x \" ", " x "},
        {"\u3000notepad\u3000", "notepad"},
        {"a\"b", "a\"b"},
        {"\"  \"a\"  \"", "  \"a\"  "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runner::clean_target(c.target), c.expected) << "target: [" << c.target << "]";
    }
}

// Each target is judged under both sets of rules, because a leading slash is absolute in both
// while drives and backslashes mean something only on Windows.
TEST(IsAbsoluteTarget, DrivesSharesAndRoots) {
    struct Case {
        const char* target;
        bool windows;
        bool posix;
    };
    // C:notepad.exe is relative to the drive's current folder, so it is not absolute. A share
    // counts only when something follows it: \\server\share alone does not, \\server\share\x.exe
    // does.
    const Case cases[] = {
        {"C:\\Windows\\notepad.exe", true, false},
        {"C:/Windows", true, false},
        {"C:notepad.exe", false, false},
        {"\\Windows", true, false},
        {"/usr/bin/x", true, true},
        {"notepad", false, false},
        {"sub\\x.exe", false, false},
        {"sub/x", false, false},
        {"\\\\server\\share\\x.exe", true, false},
        {"//server/share/x", true, true},
        {"\\\\server\\share", false, false},
        {"https://example.org/", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runner::is_absolute_target(c.target, runner::WINDOWS_PATHS), c.windows)
            << c.target;
        EXPECT_EQ(runner::is_absolute_target(c.target, runner::POSIX_PATHS), c.posix) << c.target;
    }
}

// Only the parent folder has to exist: app.exe is never created here, and its folder is still
// returned. A missing parent or a relative target gives no folder at all.
TEST(WorkingFolder, TheExistingFolderOfAnAbsoluteTarget) {
    testing_support::TempFolder folder;
    const std::string base = platform::path_to_utf8(folder.path());
    // The system's own separator is used because the function looks at the real file system.
    const std::string sep(1, runner::SYSTEM_PATHS.separator);
    EXPECT_EQ(runner::working_folder_for(base + sep + "app.exe", runner::SYSTEM_PATHS), base);
    EXPECT_EQ(
        runner::working_folder_for(base + sep + "missing" + sep + "app.exe", runner::SYSTEM_PATHS),
        std::nullopt);
    EXPECT_EQ(runner::working_folder_for("app.exe", runner::SYSTEM_PATHS), std::nullopt);
    EXPECT_EQ(runner::working_folder_for("sub" + sep + "app.exe", runner::SYSTEM_PATHS),
              std::nullopt);
}

// Codes with a text of their own are followed by some without one, which fall back to a general
// text with the number in it. 32 is included as the highest value that still means failure.
TEST(ShellExecuteErrors, TextsForFailedResults) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {2, "指定したファイルが見つかりません。"},
        {3, "指定したパスが見つかりません。"},
        {5, "アクセスが拒否されました。"},
        {8, "メモリ不足のため実行できません。"},
        {26, "共有違反が発生しました。"},
        {27, "ファイルの関連付けが不完全です。"},
        {31, "ファイルの関連付けがありません。"},
        {0, "ShellExecuteエラー: 0"},
        {11, "ShellExecuteエラー: 11"},
        {28, "ShellExecuteエラー: 28"},
        {32, "ShellExecuteエラー: 32"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runner::shell_execute_error_text(c.code), c.text);
    }
}

// The fixture runs the whole path from the target as typed to the shell call, with a recording
// session in place of the real shell. GoogleTest builds a new fixture for each test, so a scripted
// answer does not leak into the next one.
class RunCustomAction : public ::testing::Test {
protected:
    RunCustomAction() {
        session_.environment = {{"TEMP", "C:\\Temp"},
                                {"A", "1"},
                                {"EMPTY", ""},
                                {"HERE", platform::path_to_utf8(folder_.path())}};
        // The name of the home variable comes from the system's path rules, so the tilde case
        // works on each platform.
        session_.environment[std::string(runner::SYSTEM_PATHS.home)] = "/home/taro";
    }

    runner::CustomActionResult run(const char* target, const char* arguments = "") {
        return runner::run_custom_action(target, arguments, session_);
    }

    testing_support::TempFolder folder_;
    FakeSessionServices session_;
};

// The target is cleaned and its tilde and variables are expanded before the working folder is
// looked for. An empty working folder in a case means that none was passed on, because the target
// is relative or its folder does not exist.
TEST_F(RunCustomAction, WhatReachesTheShell) {
    const std::string here = platform::path_to_utf8(folder_.path());
    const std::string sep(1, runner::SYSTEM_PATHS.separator);
    struct Case {
        std::string target;
        std::string arguments;
        std::string shell_target;
        std::string shell_arguments;
        std::string working_folder;
    };
    // A quoted blank is sent on as one blank, since it is not empty after the clean-up. Double
    // quotes do not protect a variable but single quotes do: "unbalanced %A% gives 1 for the
    // variable, while 'unbalanced %A% stays as typed.
    const Case cases[] = {
        // A quoted path with spaces around it: quotes and spaces go, the variable is expanded,
        // and the folder it names becomes the working folder.
        {"  \"%HERE%" + sep + "my app.exe\"  ", "", here + sep + "my app.exe", "", here},
        {"notepad", "", "notepad", "", ""},
        {"~" + sep + "notes.txt", "", "/home/taro" + sep + "notes.txt", "", ""},
        {"%NOSUCHVAR%\\x.exe", "", "%NOSUCHVAR%\\x.exe", "", ""},
        {"\" \"", "", " ", "", ""},
        {"%HERE%" + sep + "missing" + sep + "x.exe", "", here + sep + "missing" + sep + "x.exe", "",
         ""},
        // Arguments lose their outer blanks and have variables expanded; quotes, single-quoted
        // text and a tilde stay as written.
        {"notepad", "  -x %TEMP%\\y  ", "notepad", "-x C:\\Temp\\y", ""},
        {"notepad", "\"~\\a b\" '%A%' $A", "notepad", "\"~\\a b\" '%A%' 1", ""},
        {"notepad", "\"unbalanced %A%", "notepad", "\"unbalanced 1", ""},
        {"notepad", "'unbalanced %A%", "notepad", "'unbalanced %A%", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " | " + c.arguments);
        // The session is shared by all the cases, so the old calls must go before the count of one
        // is checked.
        session_.shell_calls.clear();
        const runner::CustomActionResult result = run(c.target.c_str(), c.arguments.c_str());
        EXPECT_TRUE(result.ok()) << result.error;
        EXPECT_EQ(result.shell_result, platform::SHELL_OPEN_STARTED);
        ASSERT_EQ(session_.shell_calls.size(), 1u);
        EXPECT_EQ(session_.shell_calls[0].target, c.shell_target);
        EXPECT_EQ(session_.shell_calls[0].arguments, c.shell_arguments);
        EXPECT_EQ(session_.shell_calls[0].working_folder, c.working_folder);
    }
}

// The check for an empty target comes after the expansion, which is why %EMPTY% is refused as
// well. Arguments do not make up for a missing target.
TEST_F(RunCustomAction, NothingToRunNeverReachesTheShell) {
    for (const char* target : {"", "   ", "\"\"", "\"\"\"", " \"\" ", "%EMPTY%", "\u3000"}) {
        const runner::CustomActionResult result = run(target, "-x");
        EXPECT_EQ(result.error, "実行するファイルまたはコマンドが設定されていません。")
            << "[" << target << "]";
    }
    // Checked once after the loop, as the session keeps the calls of every target tried.
    EXPECT_TRUE(session_.shell_calls.empty());
}

// The shell's number is kept in shell_result next to the text, so a caller can still see the code
// behind a general message.
TEST_F(RunCustomAction, AFailedStartGivesTheTextOfItsResult) {
    for (const int code : {0, 2, 3, 5, 8, 11, 26, 27, 31, 32}) {
        session_.shell_answer = code;
        const runner::CustomActionResult result = run("x.exe");
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.error, runner::shell_execute_error_text(code));
        EXPECT_EQ(result.shell_result, code);
    }
    // 33 is the first value that counts as started, one above the last failing code in the loop.
    session_.shell_answer = 33;
    EXPECT_TRUE(run("x.exe").ok());
}

}  // namespace

namespace {

// With the system's own shell: a quoted path with blanks around it and a variable in it starts
// the program in its own folder with the expanded arguments.
TEST(RunCustomActionForReal, AQuotedProgramStartsInItsOwnFolder) {
    const auto system = platform::make_system_platform();
#ifdef _WIN32
    const std::string program_name = "report_arguments.exe";
#else
    const std::string program_name = "report_arguments";
#endif
    testing_support::TempFolder temp;
    // The blank in the folder name is deliberate: it shows that the path reaches the shell as one
    // piece after its quotes are removed.
    const std::filesystem::path tools = temp.path() / "my tools";
    std::filesystem::create_directory(tools);
    std::filesystem::copy_file(system->program_folder() / program_name, tools / program_name);

    const auto session = platform::make_system_session_services();
    const std::string tools_text = platform::path_to_utf8(tools);
    // Scripted variables, so the test does not depend on the machine's; the shell is real.
    struct Shell final : FakeSessionServices {
        platform::SessionServices* real = nullptr;
        int shell_open(const std::string& target, const std::string& arguments,
                       const std::string& working_folder) override {
            return real->shell_open(target, arguments, working_folder);
        }
    } shell;
    // The pointer does not own the services, so session must stay alive until the action has run.
    shell.real = session.get();
    shell.environment = {{"ORMELIN_TOOLS", tools_text}, {"ORMELIN_WORD", "expanded"}};

    const std::string sep(1, runner::SYSTEM_PATHS.separator);
    // The lower-case name in the target also shows that the lookup ignores case on this path.
    const runner::CustomActionResult result = runner::run_custom_action(
        "  \"%ormelin_tools%" + sep + program_name + "\"  ", "  one %ORMELIN_WORD%  ", shell);
    ASSERT_TRUE(result.ok()) << result.error;
    // Values above 32 mean that the shell accepted the request, not that the program has finished.
    EXPECT_GT(result.shell_result, 32);

    const std::filesystem::path report = tools / "arguments.txt";
    // The program runs on its own after the shell returns, so its report is awaited for up to 600
    // times 100 ms, about a minute.
    for (int i = 0; i < 600 && !std::filesystem::exists(report); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(std::filesystem::exists(report)) << "the program did not report";
    std::ifstream in(report, std::ios::binary);
    std::string folder;
    std::string first;
    std::string second;
    // The report has one item a line: the working folder first, then each argument.
    std::getline(in, folder);
    std::getline(in, first);
    std::getline(in, second);
    // The folders are compared as places on the disk, not as texts, because the system may spell
    // the same folder differently.
    EXPECT_TRUE(std::filesystem::equivalent(platform::path_from_utf8(folder), tools)) << folder;
    EXPECT_EQ(first, "one");
    EXPECT_EQ(second, "expanded");
}

}  // namespace
