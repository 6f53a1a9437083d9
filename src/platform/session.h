// The services of the user's desktop session that the lock actions need: locking the
// workstation, asking whether the desktop is locked, sleep and shutdown, and opening a file,
// folder, address or program the way the desktop shell does; and the notes of the monitor's runs
// that the system's own log keeps. Windows uses its own calls; the Linux backend uses
// systemd-logind over D-Bus, systemctl, direct starts or xdg-open, and the journal.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What the locked-desktop probe can tell.
enum class DesktopState { Locked, Unlocked, Undetermined };

enum class LockStart {
    Started,      // the system accepted the request to lock
    Refused,      // the call was made and answered with a failure
    Unavailable,  // this system has no way to lock the session (no logind, no session)
};

struct LockResult {
    LockStart outcome = LockStart::Unavailable;
    std::string detail;  // why, when not Started
};

// A command that was waited for. `error` says why it could not be started or how it ended
// when that was not with exit status 0.
struct CommandResult {
    bool ok = false;
    std::string error;
};

// A program and its arguments, each argument one element.
struct Command {
    std::string program;
    std::vector<std::string> arguments;
};

// A note that the monitor ran in a log-in session, kept in the system's own log, beyond the
// reach of an edit of the history file.
struct MonitorRunNote {
    std::chrono::sys_seconds at{};  // when it was written, by the log's own clock where it has one
    std::string boot;               // as boot_identity() gives it
    std::string session;            // as login_session_identity() gives it
    bool ended = false;             // false: the monitor started; true: it ended with its session
    bool operator==(const MonitorRunNote&) const = default;
};

// Result codes of the shell open, the same numbers on both systems: greater than 32 means the
// target was started or handed to its program.
inline constexpr int SHELL_OPEN_STARTED = 42;
inline constexpr int SHELL_FILE_NOT_FOUND = 2;
inline constexpr int SHELL_PATH_NOT_FOUND = 3;
inline constexpr int SHELL_ACCESS_DENIED = 5;
inline constexpr int SHELL_OUT_OF_MEMORY = 8;
inline constexpr int SHELL_BAD_FORMAT = 11;
inline constexpr int SHELL_NO_ASSOCIATION = 31;

class SessionServices {
public:
    virtual ~SessionServices() = default;

    // Asks the system to lock the session; returns at once.
    virtual LockResult lock_workstation() = 0;

    // Whether the input desktop is locked. Never fails: an error answers Undetermined.
    virtual DesktopState desktop_state() = 0;

    // The second way to lock, for a session that stayed unlocked although the system accepted
    // the lock request (on Linux, logind passes the request on to whatever screen locker the
    // desktop runs, and without one nothing happens): asks the desktop's own screen saver to
    // lock and returns at once. Nothing where the system's lock request locks by itself and
    // there is no second way (Windows).
    virtual std::optional<LockResult> lock_with_screen_saver() { return std::nullopt; }

    // Puts the PC to sleep or shuts it down; both wait for the command to end.
    virtual CommandResult sleep() = 0;
    virtual CommandResult shut_down() = 0;

    // Opens the target with the verb "open" and returns at once with the shell's result
    // (greater than 32 on success, else a code such as SHELL_FILE_NOT_FOUND). `arguments` and
    // `working_folder` are left out when empty.
    virtual int shell_open(const std::string& target, const std::string& arguments,
                           const std::string& working_folder) = 0;

    // The environment variable of that name, the case of the name not mattering (Windows
    // names work that way; on Linux an exact match wins, else the first that differs only in
    // case). Nothing when unset or when the name is empty.
    virtual std::optional<std::string> environment_variable_any_case(
        std::string_view name) const = 0;

    // The boot of the machine and the log-in session this program runs in, as texts that stay
    // the same while they last and differ from those before them; empty when they cannot be
    // told. Linux: the kernel's boot id and logind's session id. Windows: the boot time worked
    // out from the tick count (to the minute) and the log-on session's id.
    virtual std::string boot_identity() const = 0;
    virtual std::string login_session_identity() const = 0;
    // Whether the log-in session is ending (log-out, shut-down) rather than going on. Linux:
    // logind's session state "closing"; Windows: the session is shutting down.
    virtual bool login_session_closing() = 0;

    // When this log-in session began; nothing when it cannot be told. Linux: logind's
    // Timestamp of the session; Windows: the log-on time of the session.
    virtual std::optional<std::chrono::sys_seconds> login_session_started() const {
        return std::nullopt;
    }
    // Writes the note to the system's log; false when there is none to write to. Linux: the
    // journal, waiting (half a second at most) until it holds the note, so that the monitor may
    // end right after; Windows: the Application event log, source "Kivo", once the installer
    // has registered that source.
    virtual bool record_monitor_run(const MonitorRunNote& note) {
        (void)note;
        return false;
    }
    // The notes this user's monitor (this same executable) wrote at or after `since`, oldest
    // first; nothing when the log cannot be read. Only a bounded number of the newest is read,
    // so that a flooded log cannot hold up the monitor's start. On Windows any program may
    // write an event under the monitor's source and user, so there the notes are a hint only.
    virtual std::vector<MonitorRunNote> monitor_runs_since(std::chrono::sys_seconds since) const {
        (void)since;
        return {};
    }
};

// The backend of the system the program was built for.
std::unique_ptr<SessionServices> make_system_session_services();

// The sleep and shutdown commands of this system.
Command sleep_command();
Command shutdown_command();

// Starts the command, waits for it to end and takes a non-zero exit status as a failure.
// A program that names no folder is looked up on the PATH (Linux) or taken from the system
// folder (Windows).
CommandResult run_and_wait(const Command& command);

// Splits an argument text into words the way a POSIX shell does, without expanding anything:
// blanks separate words, single quotes keep everything literally, double quotes keep blanks
// (a backslash there escapes only $ ` " \ and a line break), a backslash elsewhere keeps the
// next character. A quote left open runs to the end of the text.
std::vector<std::string> split_shell_words(std::string_view text);

}  // namespace platform
