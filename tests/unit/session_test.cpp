// The real session services of the system the tests were built for: natively the Linux
// backend, under Wine the Windows backend. Nothing here locks, suspends or shuts anything down:
// those calls only run against stand-ins (a private message bus with a scripted logind, a
// scripted systemctl on the PATH) or under Wine, whose lock is a no-op.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/session.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include <windows.h>

#include <sddl.h>

#include <cstring>

#include "platform/monitor_run_log.h"
#include "platform/windows/event_log_record.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

// Drives the platform's session services through real processes, files, environment variables and,
// on Linux, D-Bus messages, with some tests shared by both systems and the rest built for Windows
// or Linux alone. A test first changes what the services look at, such as the PATH, the bus
// address or a registry key, then calls them and reads the result, or a file that a started
// program left behind. The changes are undone by destructors, so the order of declarations decides
// what is put back or removed first. On Linux a thread on a private message bus plays logind, and
// a test may talk to it once it reports itself ready.
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using platform::CommandResult;
using platform::DesktopState;
using platform::LockStart;
using testing_support::TempFolder;
using testing_support::write_bytes;

// ---------------------------------------------------------------------------------------------
// Helpers

std::string utf8_of(const fs::path& path) {
    return platform::path_to_utf8(path);
}

// Sets an environment variable for the life of the object and puts the old value back.
class ScopedVariable {
public:
    // The old value is read before the new one is written. No value as `value` removes the
    // variable for the life of the object, which is different from setting it to empty text.
    ScopedVariable(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)), old_(read(name_)) {
        write(name_, value);
    }
    // A variable that was not set before is removed again, because old_ then holds nothing and
    // write() takes that as removal.
    ~ScopedVariable() { write(name_, old_); }
    // A copy would put the old value back a second time, perhaps in the middle of a test that
    // still needs the new one.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    static std::optional<std::string> read(const std::string& name) {
        return platform::make_system_platform()->environment_variable(name);
    }
    static void write(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
        // The backends read the process environment block, in UTF-16.
        const std::wstring wide_name = platform::path_from_utf8(name).wstring();
        // The path functions serve here as a conversion from UTF-8 to UTF-16. The empty text for a
        // missing value is not used: the call below passes a null pointer then.
        const std::wstring wide_value = value ? platform::path_from_utf8(*value).wstring() : L"";
        // A null value makes Windows delete the variable.
        SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
#else
        if (value) {
            // The 1 lets setenv replace a value that is already there; with 0 the old one would
            // stay.
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
#endif
    }

    // Must stay declared before old_: members are initialised in this order, and old_ is read with
    // name_, as the constructor's parameter has been moved from by then.
    std::string name_;
    std::optional<std::string> old_;
};

// The helper program lies beside the test program. It writes arguments.txt into its working
// folder: the folder's path on the first line, then one argument on each line.
fs::path report_program() {
    const auto system = platform::make_system_platform();
#ifdef _WIN32
    return system->program_folder() / "report_arguments.exe";
#else
    return system->program_folder() / "report_arguments";
#endif
}

// Waits for a file that another process writes, for at most `seconds`.
bool wait_for_file(const fs::path& file, int seconds) {
    // The steady clock keeps the limit right when the system's time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // With an error code a failed look at the file counts as "not there yet" and the loop goes
        // on, where the other form of exists() would throw.
        std::error_code error;
        if (fs::exists(file, error)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A file that cannot be opened gives an empty list, so a missing report shows up as a failed
// comparison in the caller. Empty lines are kept, and the newline at the end of the last line adds
// no further one.
std::vector<std::string> read_lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// ---------------------------------------------------------------------------------------------
// Both systems

TEST(SplitShellWords, WordsAsAShellWouldSplitThem) {
    using Words = std::vector<std::string>;
    struct Case {
        const char* text;
        Words words;
    };
    // Outside quotes a backslash takes the next character as it is, so C:\Temp\x becomes C:Tempx,
    // and a backslash before a newline vanishes with it. In double quotes it does so before a
    // quote, a dollar sign or another backslash but stays before an n, and in single quotes it is
    // plain text. Quotes make a word even when they hold nothing: a "" '' gives three words.
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b\tc\nd", {"a", "b", "c", "d"}},
        {"  -x   --y=1  ", {"-x", "--y=1"}},
        {"\"two words\" one", {"two words", "one"}},
        {"'it''s' x", {"its", "x"}},
        {"'$HOME \\ \"q\"'", {"$HOME \\ \"q\""}},
        {"\"a \\\"b\\\" \\$c \\\\ \\n\"", {"a \"b\" $c \\ \\n"}},
        {"back\\ slash \\'q\\'", {"back slash", "'q'"}},
        {"a \"\" ''", {"a", "", ""}},
        {"pre\"mid dle\"post", {"premid dlepost"}},
        {"line\\\ncontinued", {"linecontinued"}},
        {"end\\", {"end\\"}},
        // A quote left open runs to the end of the text.
        {"\"open quote", {"open quote"}},
        {"x 'open single", {"x", "open single"}},
        {"C:\\Temp\\x", {"C:Tempx"}},
        {"日本語 \"で す\"", {"日本語", "で す"}},
        // Nothing is expanded and no operator is special: no shell runs.
        {"$HOME ~ *.txt a;b | c", {"$HOME", "~", "*.txt", "a;b", "|", "c"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::split_shell_words(c.text), c.words) << "text: " << c.text;
    }
}

// Compares the commands as data and starts neither of them, so it can run on any machine.
TEST(SessionCommands, SleepAndShutdownOfThisSystem) {
    const platform::Command sleep = platform::sleep_command();
    const platform::Command shutdown = platform::shutdown_command();
#ifdef _WIN32
    EXPECT_EQ(sleep.program, "rundll32.exe");
    // The parentheses around the list are needed: the preprocessor does not see braces as grouping
    // and would split the macro's arguments at the comma.
    EXPECT_EQ(sleep.arguments, (std::vector<std::string>{"powrprof.dll,SetSuspendState", "0,1,0"}));
    EXPECT_EQ(shutdown.program, "shutdown");
    EXPECT_EQ(shutdown.arguments, (std::vector<std::string>{"/s", "/t", "0", "/f"}));
#else
    EXPECT_EQ(sleep.program, "systemctl");
    EXPECT_EQ(sleep.arguments, std::vector<std::string>{"suspend"});
    EXPECT_EQ(shutdown.program, "systemctl");
    EXPECT_EQ(shutdown.arguments, std::vector<std::string>{"poweroff"});
#endif
}

TEST(RunAndWait, ANonZeroExitStatusIsAFailure) {
#ifdef _WIN32
    const platform::Command succeeds{"cmd.exe", {"/c", "exit 0"}};
    const platform::Command fails{"cmd.exe", {"/c", "exit 3"}};
#else
    const platform::Command succeeds{"sh", {"-c", "exit 0"}};
    // Two lines go to the error output so that the check below can tell that the last one, "the
    // reason", is put in parentheses as the cause.
    const platform::Command fails{"sh",
                                  {"-c", "echo 'first line' >&2; echo 'the reason' >&2; exit 3"}};
#endif
    const CommandResult ok = platform::run_and_wait(succeeds);
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.error, "");

    const CommandResult failed = platform::run_and_wait(fails);
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.error.find("ended with exit status 3"), std::string::npos) << failed.error;
#ifndef _WIN32
    EXPECT_NE(failed.error.find("(the reason)"), std::string::npos) << failed.error;
#endif

    // A program that cannot be started gives another message than one that ran and failed. The
    // check compares just its beginning, as the system's own reason follows and its wording
    // differs between systems.
    const CommandResult missing = platform::run_and_wait({"ormelin-no-such-program", {"x"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.rfind("cannot start ormelin-no-such-program: ", 0), 0u)
        << missing.error;
}

#ifdef _WIN32
TEST(RunAndWait, ABareNameIsTheSystemsProgramNotOneInTheCurrentFolder) {
    TempFolder folder;
    // A stand-in that would answer 0 and leave arguments.txt, were it started.
    fs::copy_file(report_program(), folder.path() / "cmd.exe");
    // The current folder belongs to the whole process, so it is kept here and put back before the
    // checks. The temporary folder could not be removed on Windows while it is the current one.
    const fs::path before = fs::current_path();
    fs::current_path(folder.path());
    // The exit status tells the two programs apart: 3 comes from the system's cmd.exe carrying out
    // its argument, while the copy in this folder would end with 0.
    const CommandResult result = platform::run_and_wait({"cmd.exe", {"/c", "exit 3"}});
    fs::current_path(before);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("ended with exit status 3"), std::string::npos) << result.error;
    EXPECT_FALSE(fs::exists(folder.path() / "arguments.txt"));
}
#endif

// The two calls differ in how much is missing: first the file alone, then the folder that should
// hold it too.
TEST(ShellOpen, AMissingFileOrFolderGivesTheShellsResult) {
    TempFolder folder;
    const auto session = platform::make_system_session_services();
    EXPECT_EQ(session->shell_open(utf8_of(folder.path() / "missing.exe"), "", ""),
              platform::SHELL_FILE_NOT_FOUND);
    const int missing_folder =
        session->shell_open(utf8_of(folder.path() / "no-folder" / "missing.exe"), "", "");
#ifdef _WIN32
    // Windows answers 3 here; Wine answers 2.
    EXPECT_TRUE(missing_folder == platform::SHELL_PATH_NOT_FOUND ||
                missing_folder == platform::SHELL_FILE_NOT_FOUND)
        << missing_folder;
#else
    EXPECT_EQ(missing_folder, platform::SHELL_PATH_NOT_FOUND);
#endif
}

TEST(ShellOpen, StartsAProgramWithItsArgumentsInItsWorkingFolder) {
    const fs::path program = report_program();
    ASSERT_TRUE(fs::exists(program)) << utf8_of(program);
    TempFolder temp;
    // The folder's name has a space and characters outside ASCII, so a fault in quoting or in the
    // conversion from UTF-8 would show.
    const fs::path folder = temp.path() / platform::path_from_utf8("作業 フォルダ");
    fs::create_directory(folder);
    const auto session = platform::make_system_session_services();

    const int result =
        session->shell_open(utf8_of(program), "alpha \"beta gamma\" delta", utf8_of(folder));
    // The result follows the convention of ShellExecute, where values above 32 mean that the
    // program was started and lower ones are error codes.
    EXPECT_GT(result, 32);
    const fs::path report = folder / "arguments.txt";
    // shell_open does not wait for the program to end, so its report is waited for, up to a
    // minute.
    ASSERT_TRUE(wait_for_file(report, 60)) << "the program did not report";
    const std::vector<std::string> lines = read_lines(report);
    // The folder and three arguments: "beta gamma" was quoted and has to arrive as one.
    ASSERT_EQ(lines.size(), 4u);
    // Compares the folders themselves and not their spelling, as one folder can have several
    // paths, for example through a link or a short name.
    EXPECT_TRUE(fs::equivalent(platform::path_from_utf8(lines[0]), folder)) << lines[0];
    EXPECT_EQ(lines[1], "alpha");
    EXPECT_EQ(lines[2], "beta gamma");
    EXPECT_EQ(lines[3], "delta");
}

TEST(EnvironmentAnyCase, NamesMatchWhateverTheirCase) {
    const auto session = platform::make_system_session_services();
    // Set after the session object was made, so the lookup has to read the environment when it is
    // asked and not keep what it saw at its creation.
    const ScopedVariable variable("OrmelinCaseProbe", "value 値");
    EXPECT_EQ(session->environment_variable_any_case("OrmelinCaseProbe"), "value 値");
    EXPECT_EQ(session->environment_variable_any_case("ORMELINCASEPROBE"), "value 値");
    EXPECT_EQ(session->environment_variable_any_case("ormelincaseprobe"), "value 値");
    // A name that merely begins with the variable's name is not a match.
    EXPECT_EQ(session->environment_variable_any_case("OrmelinCaseProbeX"), std::nullopt);
    EXPECT_EQ(session->environment_variable_any_case(""), std::nullopt);
}

// What the history's gaps are told by: the same boot and log-in read the same within a run.
TEST(SessionIdentity, TheBootAndTheLogInReadTheSameWithinARun) {
    const auto session = platform::make_system_session_services();
    const std::string boot = session->boot_identity();
    EXPECT_FALSE(boot.empty());
    EXPECT_EQ(session->boot_identity(), boot);
    // Compared with itself and not checked for text here, because on Linux the name may be empty;
    // the Windows branch below asks for more.
    EXPECT_EQ(session->login_session_identity(), session->login_session_identity());
#ifdef _WIN32
    EXPECT_FALSE(session->login_session_identity().empty());
    EXPECT_FALSE(session->login_session_closing());
#else
    // Outside logind's bookkeeping the log-in's own name stands.
    const ScopedVariable named("XDG_SESSION_ID", "c42");
    // The test asks for some name and not for c42, as a process that logind keeps track of may get
    // another one.
    const std::string id = session->login_session_identity();
    EXPECT_FALSE(id.empty());
#endif
}

#ifdef _WIN32
// ---------------------------------------------------------------------------------------------
// Windows

bool running_under_wine() {
    // Wine's ntdll exports wine_get_version and the one of Windows does not. GetModuleHandleW
    // takes no reference to the library, so there is nothing to release.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WindowsSession, TheInputDesktopCanBeSwitchedToWhenUnlocked) {
    const auto session = platform::make_system_session_services();
    EXPECT_EQ(session->desktop_state(), DesktopState::Unlocked);
}

TEST(WindowsSession, WineRefusesToLockTheWorkstation) {
    if (!running_under_wine()) {
        GTEST_SKIP() << "would lock this Windows session";
    }
    const auto session = platform::make_system_session_services();
    const platform::LockResult result = session->lock_workstation();
    EXPECT_EQ(result.outcome, LockStart::Refused);
    // The detail has to begin with the name of the call that failed; the error that follows it is
    // left open.
    EXPECT_EQ(result.detail.rfind("LockWorkStation: ", 0), 0u) << result.detail;
}

// Wine keeps no log-on time: its Terminal Services answer no session information.
TEST(WindowsSession, TheLogOnTimeIsBeforeNowOrUnknownUnderWine) {
    const auto session = platform::make_system_session_services();
    const auto started = session->login_session_started();
    if (running_under_wine()) {
        EXPECT_EQ(started, std::nullopt);
        return;
    }
    // Has to stop the test when there is no time, because the next line reads the value.
    ASSERT_TRUE(started.has_value());
    EXPECT_LE(*started, std::chrono::system_clock::now());
}

// ---------------------------------------------------------------------------------------------
// The notes of the monitor's runs in the Application event log

std::vector<BYTE> sid_of(const wchar_t* text) {
    // Turns the text form of a SID into its bytes, or gives an empty list when the text is none.
    // S-1-5-18 has one sub-authority after the 5 and becomes 12 bytes: 8 fixed ones and 4 for the
    // 18.
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid)) {
        return {};
    }
    std::vector<BYTE> bytes(static_cast<const BYTE*>(sid),
                            static_cast<const BYTE*>(sid) + GetLengthSid(sid));
    // Windows allocated the SID, and the caller has to release it with LocalFree, which may happen
    // once the bytes are copied.
    LocalFree(sid);
    return bytes;
}

std::vector<BYTE> own_sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE buffer[256];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    // The Sid pointer leads into the same buffer, behind the structure, so the bytes have to be
    // copied out before the buffer goes out of scope.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    return {static_cast<const BYTE*>(sid), static_cast<const BYTE*>(sid) + GetLengthSid(sid)};
}

// What ReadEventLogW hands over for one event: the record's fixed part, the source and the
// computer name, the user's SID, the insertion strings, no data, and the length again at the end.
struct EventParts {
    std::wstring source = L"Kivo";
    DWORD event_id = platform::EVENT_LOG_MONITOR_RUN_ID;
    std::vector<BYTE> sid = own_sid();
    // The order counts: the boot, the log-in session, then "start" or "end" for the run.
    std::vector<std::wstring> strings = {L"boot-29", L"1-0-999", L"start"};
    // The expected note in the test below is built from the same number, so both have to change
    // together.
    DWORD time = 1797573377;
};

// Builds the record from front to back behind a blank space for the header, notes each part's
// offset as it is reached, and fills the header in at the end. With the default parts the fixed
// part takes 56 bytes, the source 10 and the computer name 16, which makes 82; rounded up to 84,
// that is where the user's SID begins.
std::vector<std::byte> event_record(const EventParts& parts) {
    std::vector<std::byte> bytes(sizeof(EVENTLOGRECORD));
    const auto append = [&bytes](const void* data, size_t size) {
        const auto* from = static_cast<const std::byte*>(data);
        bytes.insert(bytes.end(), from, from + size);
    };
    const auto append_text = [&append](const std::wstring& text) {
        // The one character more is the terminating zero, by which a reader finds the end of each
        // text.
        append(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    };
    // Rounds the size up to a multiple of 4 and fills with zeros: 82 becomes 84, and 84 stays 84.
    const auto align = [&bytes] { bytes.resize((bytes.size() + 3) / 4 * 4); };
    append_text(parts.source);
    append_text(L"KIDS-PC");
    align();
    // A separate structure and not a pointer into the bytes, which move when the vector grows.
    // Fields that are not set below stay 0, among them the length of the data.
    EVENTLOGRECORD header{};
    // An offset is the size reached so far, so it has to be taken before its part is appended. For
    // an empty SID the length is 0 and the strings begin at the same offset.
    header.UserSidOffset = static_cast<DWORD>(bytes.size());
    header.UserSidLength = static_cast<DWORD>(parts.sid.size());
    append(parts.sid.data(), parts.sid.size());
    header.StringOffset = static_cast<DWORD>(bytes.size());
    for (const std::wstring& text : parts.strings) {
        append_text(text);
    }
    align();
    header.DataOffset = static_cast<DWORD>(bytes.size());
    // Counts the closing length as well, which is appended on the next line; after that the size
    // of the bytes equals Length.
    header.Length = static_cast<DWORD>(bytes.size() + sizeof(DWORD));
    append(&header.Length, sizeof(DWORD));
    header.Reserved = 0x654c664c;  // "LfLe"
    header.TimeGenerated = parts.time;
    header.TimeWritten = parts.time;
    header.EventID = parts.event_id;
    header.EventType = EVENTLOG_INFORMATION_TYPE;
    header.NumStrings = static_cast<WORD>(parts.strings.size());
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

TEST(WindowsEventLog, OnlyWholeNotesOfThisUserUnderKivosSourceAreRead) {
    // Kept in a variable of its own because the function takes a bare pointer to the SID, which
    // has to stay valid during every read below.
    std::vector<BYTE> user = own_sid();
    const auto read = [&user](const std::vector<std::byte>& record) {
        return platform::note_of_event_record(record.data(), record.size(), user.data());
    };
    platform::MonitorRunNote started;
    started.at = std::chrono::sys_seconds(std::chrono::seconds(1797573377));
    started.boot = "boot-29";
    started.session = "1-0-999";
    // The empty braces make an EventParts with its default values, a note that is accepted.
    // Without this check the refusals below would prove nothing.
    EXPECT_EQ(read(event_record({})), started);

    EventParts ended_parts;
    ended_parts.strings = {L"boot-29", L"セッション 2", L"end"};
    platform::MonitorRunNote ended = started;
    // The name has a space and characters outside ASCII, so the conversion from the record's
    // UTF-16 to UTF-8 is checked too.
    ended.session = "セッション 2";
    ended.ended = true;
    EXPECT_EQ(read(event_record(ended_parts)), ended);

    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*change)(EventParts&);
    };
    // Each case changes one part of an accepted note, so that part alone can be the reason for the
    // refusal. "KivoX" and "Kiv" rule out comparing only the beginning of the source in either
    // direction, and "START" rules out ignoring case.
    const Case cases[] = {
        {"another source", [](EventParts& p) { p.source = L"KivoX"; }},
        {"a source that is the start of Kivo's", [](EventParts& p) { p.source = L"Kiv"; }},
        {"another event id", [](EventParts& p) { p.event_id += 1; }},
        {"another user", [](EventParts& p) { p.sid = sid_of(L"S-1-5-18"); }},
        {"no user", [](EventParts& p) { p.sid.clear(); }},
        {"two strings", [](EventParts& p) { p.strings.pop_back(); }},
        {"four strings", [](EventParts& p) { p.strings.push_back(L"more"); }},
        {"an unknown run", [](EventParts& p) { p.strings[2] = L"paused"; }},
        {"a run in capitals", [](EventParts& p) { p.strings[2] = L"START"; }},
    };
    for (const Case& c : cases) {
        EventParts parts;
        c.change(parts);
        EXPECT_EQ(read(event_record(parts)), std::nullopt) << c.what;
    }

    // Records whose parts do not lie within their bytes.
    const std::vector<std::byte> whole = event_record({});
    // One byte less than the fixed part, so not even the header may be read from it.
    EXPECT_EQ(read({whole.begin(), whole.begin() + sizeof(EVENTLOGRECORD) - 1}), std::nullopt);
    EXPECT_EQ(read({whole.begin(), whole.end() - 1}), std::nullopt) << "shorter than its length";
    // Changes the header of an accepted record and leaves its other bytes alone, the closing
    // length included. The header is copied out and back because the bytes are no EVENTLOGRECORD
    // object.
    const auto with_header = [&whole](auto change) {
        std::vector<std::byte> record = whole;
        EVENTLOGRECORD header{};
        std::memcpy(&header, record.data(), sizeof header);
        change(header);
        std::memcpy(record.data(), &header, sizeof header);
        return record;
    };
    // The SID would begin where the record ends, so none of it lies within.
    EXPECT_EQ(read(with_header([](EVENTLOGRECORD& h) { h.UserSidOffset = h.Length; })),
              std::nullopt);
    // A SID as long as the whole record, beginning behind the header, runs past the end.
    EXPECT_EQ(read(with_header([](EVENTLOGRECORD& h) { h.UserSidLength = h.Length; })),
              std::nullopt);
    // The last string runs to the end of the record without its terminating zero.
    EXPECT_EQ(read(with_header([](EVENTLOGRECORD& h) { h.Length = h.DataOffset - 2; })),
              std::nullopt);
    // Leaves two bytes for three strings. They are the upper half of the closing length, which is
    // 0 for so short a record, so they read as one empty string and the second has no room.
    EXPECT_EQ(read(with_header([](EVENTLOGRECORD& h) { h.StringOffset = h.Length - 2; })),
              std::nullopt);
}

// Event Viewer shows a note with the message of its id from Kivo.exe's message table, which
// this test program carries too.
TEST(WindowsEventLog, TheMessageOfANoteShowsItsInsertionStrings) {
    // What ReportEventW hands Event Viewer: the insertion strings, one pointer each.
    DWORD_PTR strings[] = {reinterpret_cast<DWORD_PTR>(L"boot-29"),
                           reinterpret_cast<DWORD_PTR>(L"1-0-999"),
                           reinterpret_cast<DWORD_PTR>(L"end")};
    wchar_t* text = nullptr;
    // With these flags Windows allocates the text and writes its address into `text`, which
    // explains the cast of the pointer's own address. The argument array flag makes it read
    // `strings` as a plain array in spite of the va_list type.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                           FORMAT_MESSAGE_ARGUMENT_ARRAY,
                       GetModuleHandleW(nullptr), platform::EVENT_LOG_MONITOR_RUN_ID, 0,
                       reinterpret_cast<wchar_t*>(&text), 0, reinterpret_cast<va_list*>(strings));
    // Stops the test on failure, as there is no text to copy then.
    ASSERT_GT(length, 0u) << GetLastError();
    const std::wstring message(text, length);
    LocalFree(text);
    // The message shows the second string before the first, so this also checks that the message
    // table numbers its insertions as the notes order them. The line break at the end is part of
    // the message.
    EXPECT_EQ(message, L"Kivo's run in log-in session 1-0-999 (boot boot-29): end.\r\n");
}

// The source key the installer writes, for the length of a test; one that was there already
// (an installed Kivo) is left as it is.
class EventSourceKey {
public:
    static constexpr const wchar_t* PATH =
        L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Kivo";

    // The flag for the 64-bit view makes a 32-bit build look at the same key as a 64-bit one. The
    // constructor and the destructor have to use it too.
    static bool exists() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PATH, 0, KEY_READ | KEY_WOW64_64KEY, &key) != 0) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }

    // Whether the key was there is noted before it is created, as the destructor goes by it. A
    // failure to create the key is not reported; the test asks exists() afterwards.
    EventSourceKey() : existed_(exists()) {
        HKEY key = nullptr;
        if (!existed_ &&
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, PATH, 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr) == 0) {
            RegCloseKey(key);
        }
    }
    ~EventSourceKey() {
        // Without this condition the test would take away the source of an installed Kivo.
        if (!existed_) {
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, PATH, KEY_WOW64_64KEY, 0);
        }
    }
    EventSourceKey(const EventSourceKey&) = delete;
    EventSourceKey& operator=(const EventSourceKey&) = delete;

private:
    bool existed_;
};

TEST(WindowsEventLog, NotesGoToTheApplicationLogOnceTheSourceIsRegistered) {
    const auto session = platform::make_system_session_services();
    platform::MonitorRunNote note;
    note.boot = session->boot_identity();
    note.session = session->login_session_identity();
    // The log keeps whole seconds. A note written at 12:00:05.7 reads as 12:00:05 and would lie
    // before a start time of 12:00:05.6, so the start is rounded down as well.
    const auto since = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // On a machine where the source is registered already this part cannot be checked and is
    // passed over.
    if (!EventSourceKey::exists()) {
        EXPECT_FALSE(session->record_monitor_run(note)) << "without the installer's source";
    }
    // Has to live to the end of the test, as its destructor takes the source away again.
    const EventSourceKey key;
    // Asks the registry again, because the object above does not say whether it could create the
    // key.
    if (!EventSourceKey::exists()) {
        GTEST_SKIP() << "registering the source needs an administrator";
    }
    ASSERT_TRUE(session->record_monitor_run(note));
    const auto notes = session->monitor_runs_since(since);
    if (running_under_wine()) {
        // Wine takes the event and keeps nothing: its log reads as empty.
        EXPECT_TRUE(notes.empty());
        return;
    }
    ASSERT_FALSE(notes.empty());
    // The log sets the time, so it is taken over from the note that was read before the two are
    // compared as a whole. The last line then checks it by itself.
    note.at = notes.back().at;
    EXPECT_EQ(notes.back(), note);
    EXPECT_GE(note.at, since);
}

#else
// ---------------------------------------------------------------------------------------------
// Linux

bool running_as_root() {
    // The effective user counts, since the system goes by it when it checks permissions on files.
    return ::geteuid() == 0;
}

// A shell script standing in for a system command: records its arguments and answers.
void write_script(const fs::path& file, const std::string& body) {
    write_bytes(file, "#!/bin/sh\n" + body);
    // Without the right to execute it the file could not be started as a program.
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The PATH holds nothing but an empty temporary folder, so neither the system's xdg-open nor any
// other program is found by its name until a test puts one there.
class LinuxShellOpen : public ::testing::Test {
protected:
    LinuxShellOpen() : path_("PATH", utf8_of(tools_.path())) {}

    // An xdg-open that records what it was given and ends with `status`.
    void script_xdg_open(int status) {
        // printf repeats its format for each argument, which gives one line each, and the
        // redirection empties the file first, so it shows the latest call alone. printf is built
        // into the shell, which matters because the PATH has no other programs.
        write_script(tools_.path() / "xdg-open", "printf '%s\\n' \"$@\" > '" +
                                                     utf8_of(tools_.path() / "opened.txt") +
                                                     "'\nexit " + std::to_string(status) + "\n");
    }
    std::vector<std::string> opened() const { return read_lines(tools_.path() / "opened.txt"); }

    // Must stay declared before path_, which is made from its path. On the way out the PATH is
    // then put back before the folder is removed.
    TempFolder tools_;
    TempFolder files_;
    ScopedVariable path_;
    std::unique_ptr<platform::SessionServices> session_ = platform::make_system_session_services();
};

TEST_F(LinuxShellOpen, DocumentsFoldersAndAddressesGoToXdgOpen) {
    const fs::path document = files_.path() / "notes 日本.txt";
    write_bytes(document, "text");
    script_xdg_open(0);
    EXPECT_EQ(session_->shell_open(utf8_of(document), "ignored", ""), platform::SHELL_OPEN_STARTED);
    // Read without waiting, so shell_open has to return after xdg-open has ended. The single line
    // also shows that the text "ignored" was not passed on.
    EXPECT_EQ(opened(), std::vector<std::string>{utf8_of(document)});

    EXPECT_EQ(session_->shell_open(utf8_of(files_.path()), "", ""), platform::SHELL_OPEN_STARTED);
    EXPECT_EQ(opened(), std::vector<std::string>{utf8_of(files_.path())});

    EXPECT_EQ(session_->shell_open("https://example.org/a?b=c", "", ""),
              platform::SHELL_OPEN_STARTED);
    EXPECT_EQ(opened(), std::vector<std::string>{"https://example.org/a?b=c"});
}

TEST_F(LinuxShellOpen, XdgOpenFailuresMapToShellResults) {
    const fs::path document = files_.path() / "notes.txt";
    write_bytes(document, "text");
    struct Case {
        int status;
        int result;
    };
    // Exit status 2 is the one that means a missing file; the other three all count as "no
    // association".
    for (const Case c :
         {Case{2, platform::SHELL_FILE_NOT_FOUND}, Case{3, platform::SHELL_NO_ASSOCIATION},
          Case{4, platform::SHELL_NO_ASSOCIATION}, Case{1, platform::SHELL_NO_ASSOCIATION}}) {
        // Writes the script anew in each round, with the status of the case built into it.
        script_xdg_open(c.status);
        EXPECT_EQ(session_->shell_open(utf8_of(document), "", ""), c.result) << c.status;
    }
}

TEST_F(LinuxShellOpen, WithoutXdgOpenNothingIsAssociated) {
    const fs::path document = files_.path() / "notes.txt";
    write_bytes(document, "text");
    // The document exists and no xdg-open was scripted, so the result can come only from the
    // missing opener.
    EXPECT_EQ(session_->shell_open(utf8_of(document), "", ""), platform::SHELL_NO_ASSOCIATION);
    EXPECT_EQ(session_->shell_open("https://example.org/", "", ""), platform::SHELL_NO_ASSOCIATION);
}

TEST_F(LinuxShellOpen, ProgramsAreStartedWithoutAShell) {
    // A bare name is found on the PATH; the arguments are split by shell word rules, and
    // nothing in them is run or expanded.
    fs::copy_file(report_program(), tools_.path() / "report_arguments");
    // The two spaces inside the quotes stay, $HOME is not replaced, the escaped space joins "four
    // five", and '' arrives as an empty argument. The semicolon and what follows it are four more
    // plain words, so nothing is removed.
    const int result = session_->shell_open(
        "report_arguments", "one 'two  words' \"three $HOME\" four\\ five '' ; rm -rf x",
        utf8_of(files_.path()));
    EXPECT_EQ(result, platform::SHELL_OPEN_STARTED);
    ASSERT_TRUE(wait_for_file(files_.path() / "arguments.txt", 30));
    EXPECT_EQ(read_lines(files_.path() / "arguments.txt"),
              (std::vector<std::string>{utf8_of(files_.path()), "one", "two  words", "three $HOME",
                                        "four five", "", ";", "rm", "-rf", "x"}));
}

TEST_F(LinuxShellOpen, StartFailuresMapToShellResults) {
    const fs::path not_a_program = files_.path() / "not-a-program";
    write_bytes(not_a_program, "neither a script nor a program\n");
    // The file may be executed but has no format the system knows, so the start fails because of
    // its contents. Without this right it would fail for another reason.
    fs::permissions(not_a_program, fs::perms::owner_all);
    EXPECT_EQ(session_->shell_open(utf8_of(not_a_program), "", ""), platform::SHELL_BAD_FORMAT);

    EXPECT_EQ(session_->shell_open("ormelin-no-such-name", "", ""), platform::SHELL_FILE_NOT_FOUND);
    EXPECT_EQ(session_->shell_open("", "", ""), platform::SHELL_FILE_NOT_FOUND);
}

TEST_F(LinuxShellOpen, AFolderWithoutPermissionDeniesAccess) {
    // Root passes over the permissions taken away below, so the expected refusal would not come.
    if (running_as_root()) {
        GTEST_SKIP() << "permissions do not stop root";
    }
    const fs::path closed = files_.path() / "closed";
    fs::create_directory(closed);
    write_bytes(closed / "x.txt", "x");
    // Without rights on the folder, nothing in it can be looked up, so the refusal does not depend
    // on the permissions of the file itself.
    fs::permissions(closed, fs::perms::none);
    EXPECT_EQ(session_->shell_open(utf8_of(closed / "x.txt"), "", ""),
              platform::SHELL_ACCESS_DENIED);
    // Gives the rights back so that the temporary folder can be emptied and removed.
    fs::permissions(closed, fs::perms::owner_all);
}

TEST(LinuxSystemctl, SleepAndShutdownRunSystemctlAndWait) {
    TempFolder tools;
    // Hides the real systemctl for the whole test, which would otherwise suspend or power off the
    // machine. It comes after the folder, so the PATH is put back first.
    const ScopedVariable path("PATH", utf8_of(tools.path()));
    const auto session = platform::make_system_session_services();

    // Without systemctl nothing can be started.
    const CommandResult missing = session->sleep();
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "cannot start systemctl: No such file or directory");

    const fs::path called = tools.path() / "called.txt";
    // The script complains on its error output whatever its status. With status 0 the calls below
    // still have to succeed, so the status decides and not the text.
    const auto script_systemctl = [&](int status) {
        write_script(tools.path() / "systemctl",
                     "printf '%s\\n' \"$@\" > '" + utf8_of(called) +
                         "'\necho 'Failed to suspend system: Access denied' >&2\nexit " +
                         std::to_string(status) + "\n");
    };
    script_systemctl(0);
    EXPECT_TRUE(session->sleep().ok);
    // Read without waiting: the service returns after systemctl has ended.
    EXPECT_EQ(read_lines(called), std::vector<std::string>{"suspend"});
    EXPECT_TRUE(session->shut_down().ok);
    EXPECT_EQ(read_lines(called), std::vector<std::string>{"poweroff"});

    script_systemctl(1);
    // The error joins the command with its argument, the exit status and the last line of the
    // error output.
    const CommandResult refused = session->sleep();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error,
              "systemctl suspend ended with exit status 1 (Failed to suspend system: Access "
              "denied)");
    EXPECT_FALSE(session->shut_down().ok);
}

// A message bus of our own, standing in for the system bus.
class PrivateBus {
public:
    // Starts a dbus-daemon with a socket in `folder` and waits until the socket is there. When the
    // program is missing or the socket does not appear within ten seconds, address() stays empty,
    // and the fixture skips its tests.
    explicit PrivateBus(const fs::path& folder) {
        const fs::path socket = folder / "bus";
        const fs::path config = folder / "bus.conf";
        // The policy lets everyone own any name, which the scripted logind needs to take
        // org.freedesktop.login1 as an ordinary user.
        write_bytes(config,
                    "<busconfig><type>session</type><listen>unix:path=" + utf8_of(socket) +
                        "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                        "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        const std::string config_argument = "--config-file=" + utf8_of(config);
        // With --nofork the daemon stays in the process that was started, so pid_ is the one to
        // stop later. The casts are there because the function takes pointers to non-const
        // characters.
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"),
                        const_cast<char*>(config_argument.c_str()), nullptr};
        // Its complaints (it cannot raise its file limit in a container) go to a file.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = utf8_of(folder / "bus.log");
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT, 0600);
        const int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            // After a failed start pid_ has no defined value, and the destructor must not send a
            // signal to a process it did not start.
            pid_ = 0;
            return;
        }
        if (wait_for_file(socket, 10)) {
            address_ = "unix:path=" + utf8_of(socket);
        }
    }
    ~PrivateBus() {
        // The check matters: kill() with 0 would send the signal to the whole process group of the
        // tests.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waits until the daemon is gone, so that it leaves no zombie and writes nothing more
            // into the folder when that is removed.
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

private:
    pid_t pid_ = 0;
    std::string address_;
};

// logind as far as the monitor uses it: the caller's session with LockedHint and Lock.
class ScriptedLogind {
public:
    // The default values describe a logind with an unlocked session that grants the lock; a test
    // names what it wants different.
    struct Script {
        bool has_session = true;
        bool locked_hint = false;
        const char* property_error = nullptr;  // D-Bus error name answered to the property read
        const char* lock_error = nullptr;      // D-Bus error name answered to Lock
    };

    ScriptedLogind(const std::string& address, Script script) : script_(script) {
        // Started in the body and not in the initialiser list, because the flags the thread uses
        // are declared after thread_ and would not be made yet. The address is copied, as the
        // thread can outlive the caller's string.
        thread_ = std::thread([this, address] { serve(address); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Ends after ten seconds even if the thread could not set itself up. The tests therefore
        // check ready() before they rely on any answer.
        while (!ready_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~ScriptedLogind() {
        // The flag has to be set before the join, as the thread leaves its loop by it. This takes
        // about 50 ms at most when the bus is quiet, the time of one wait.
        stop_ = true;
        thread_.join();
    }
    ScriptedLogind(const ScriptedLogind&) = delete;
    ScriptedLogind& operator=(const ScriptedLogind&) = delete;

    bool ready() const { return ready_; }
    int lock_calls() const { return lock_calls_; }

private:
    // The connection is made, used and closed in this one thread; the tests learn what happened
    // through the atomic members.
    void serve(const std::string& address) {
        sd_bus* bus = nullptr;
        sd_bus_slot* slot = nullptr;
        if (sd_bus_new(&bus) < 0) {
            return;
        }
        sd_bus_set_address(bus, address.c_str());
        // Makes the connection greet the bus and get a name there, without which it could own
        // none. It has to be set before the start.
        sd_bus_set_bus_client(bus, 1);
        // Without a session the name is taken but no object is added, so a call to the session's
        // path gets sd-bus's own error for an unknown object.
        if (sd_bus_start(bus) >= 0 && sd_bus_request_name(bus, "org.freedesktop.login1", 0) >= 0 &&
            (!script_.has_session ||
             sd_bus_add_object(bus, &slot, "/org/freedesktop/login1/session/auto", &handle, this) >=
                 0)) {
            // Set once both the name and the object are in place, as a test that asks earlier
            // would find no logind.
            ready_ = true;
            while (!stop_) {
                // Handles all that has arrived before it waits; 0 means that nothing is left and a
                // negative value is an error.
                while (sd_bus_process(bus, nullptr) > 0) {
                }
                // The limit is in microseconds, so stop_ is looked at again after 50 ms even when
                // no message comes.
                sd_bus_wait(bus, 50'000);
            }
        }
        // The slot is still null when no object was added, which this function accepts.
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }

    // A static function, because sd-bus calls it through a C pointer; the object comes back
    // through `userdata` as it was given to sd_bus_add_object.
    static int handle(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<ScriptedLogind*>(userdata);
        if (sd_bus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
            const char* interface = nullptr;
            const char* property = nullptr;
            sd_bus_message_read(message, "ss", &interface, &property);
            // The scripted error comes before the look at the names, so it answers any property
            // that is asked for.
            if (self->script_.property_error != nullptr) {
                return sd_bus_reply_method_errorf(message, self->script_.property_error,
                                                  "scripted failure");
            }
            if (std::string(interface) != "org.freedesktop.login1.Session" ||
                std::string(property) != "LockedHint") {
                return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_UNKNOWN_PROPERTY,
                                                  "unknown property");
            }
            // The reply to Get is a variant, here with a boolean in it, and sd-bus reads a boolean
            // argument as an int.
            return sd_bus_reply_method_return(message, "v", "b", self->script_.locked_hint ? 1 : 0);
        }
        if (sd_bus_message_is_method_call(message, "org.freedesktop.login1.Session", "Lock")) {
            // Counted before the scripted error is looked at, so a refused request counts too.
            ++self->lock_calls_;
            if (self->script_.lock_error != nullptr) {
                return sd_bus_reply_method_errorf(message, self->script_.lock_error,
                                                  "scripted refusal");
            }
            return sd_bus_reply_method_return(message, "");
        }
        // 0 tells sd-bus that the message was not handled here, and it then answers an unknown
        // call itself.
        return 0;
    }

    // Written before the thread starts and only read afterwards, so it needs no lock. The flags
    // and the counter below are used by both threads at once and are atomic.
    Script script_;
    std::thread thread_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> lock_calls_{0};
};

class LinuxLogind : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus_.address().empty()) {
            return;
        }
        GTEST_SKIP() << "dbus-daemon is not available";
    }

    // Must stay declared before bus_, whose socket, configuration and log lie in it. The daemon is
    // then stopped before the folder is removed.
    TempFolder folder_;
    PrivateBus bus_{folder_.path()};
    std::unique_ptr<platform::SessionServices> session_ = platform::make_system_session_services();
};

TEST_F(LinuxLogind, WithoutABusOrLogindTheDesktopCountsAsUnlocked) {
    {
        // Points to a socket that does not exist. The session object was made before the variable
        // was set, so the service has to look at the address when it is called.
        const ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS",
                                     "unix:path=" + utf8_of(folder_.path() / "no-bus"));
        EXPECT_EQ(session_->desktop_state(), DesktopState::Unlocked);
        EXPECT_EQ(session_->lock_workstation().outcome, LockStart::Unavailable);
    }
    // Now the bus answers but nobody owns logind's name. The results are the same, and the detail
    // says which of the two is missing.
    const ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", bus_.address());
    EXPECT_EQ(session_->desktop_state(), DesktopState::Unlocked);
    const platform::LockResult lock = session_->lock_workstation();
    EXPECT_EQ(lock.outcome, LockStart::Unavailable);
    EXPECT_NE(lock.detail.find("no logind"), std::string::npos) << lock.detail;
}

TEST_F(LinuxLogind, TheLockedHintOfTheSessionDecides) {
    const ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", bus_.address());
    for (const bool locked : {false, true}) {
        // Each round makes a new logind. The old one is gone by then, as its destructor waits for
        // the thread that closes the connection; otherwise the name would still be taken.
        ScriptedLogind logind(bus_.address(), {.locked_hint = locked});
        ASSERT_TRUE(logind.ready());
        EXPECT_EQ(session_->desktop_state(),
                  locked ? DesktopState::Locked : DesktopState::Unlocked);
    }
}

TEST_F(LinuxLogind, NoSessionCountsAsUnlockedAndAnyOtherErrorAsUndetermined) {
    const ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", bus_.address());
    {
        // Logind is there without an object for the session, so the detail has to speak of the
        // login session and not of logind.
        ScriptedLogind logind(bus_.address(), {.has_session = false});
        ASSERT_TRUE(logind.ready());
        EXPECT_EQ(session_->desktop_state(), DesktopState::Unlocked);
        const platform::LockResult lock = session_->lock_workstation();
        EXPECT_EQ(lock.outcome, LockStart::Unavailable);
        EXPECT_NE(lock.detail.find("no login session"), std::string::npos) << lock.detail;
    }
    // These two error names also mean that the caller has no session, as if the object were
    // missing.
    for (const char* error :
         {"org.freedesktop.login1.NoSessionForPID", "org.freedesktop.login1.NoSuchSession"}) {
        ScriptedLogind logind(bus_.address(), {.property_error = error});
        ASSERT_TRUE(logind.ready());
        EXPECT_EQ(session_->desktop_state(), DesktopState::Unlocked) << error;
    }
    // The last name begins like the two above and still has to give "undetermined", so the service
    // must compare whole names and not the beginning.
    for (const char* error :
         {SD_BUS_ERROR_ACCESS_DENIED, SD_BUS_ERROR_FAILED, "org.freedesktop.login1.Something"}) {
        ScriptedLogind logind(bus_.address(), {.property_error = error});
        ASSERT_TRUE(logind.ready());
        EXPECT_EQ(session_->desktop_state(), DesktopState::Undetermined) << error;
    }
}

TEST_F(LinuxLogind, LockAsksLogindToLockTheSession) {
    const ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", bus_.address());
    {
        ScriptedLogind logind(bus_.address(), {});
        ASSERT_TRUE(logind.ready());
        const platform::LockResult lock = session_->lock_workstation();
        EXPECT_EQ(lock.outcome, LockStart::Started) << lock.detail;
        // One call of lock_workstation sends one request, with no second try.
        EXPECT_EQ(logind.lock_calls(), 1);
    }
    // Made after the block above has ended, because the first logind must have given up the name.
    ScriptedLogind logind(bus_.address(), {.lock_error = SD_BUS_ERROR_ACCESS_DENIED});
    ASSERT_TRUE(logind.ready());
    const platform::LockResult lock = session_->lock_workstation();
    EXPECT_EQ(lock.outcome, LockStart::Refused);
    // The detail is the name of the D-Bus error, a colon and the message that came with it.
    EXPECT_EQ(lock.detail, "org.freedesktop.DBus.Error.AccessDenied: scripted refusal");
}
#endif

}  // namespace
