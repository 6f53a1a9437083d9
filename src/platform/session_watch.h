// What the system service needs to keep watch over the log-in sessions of protected accounts:
// the graphical sessions in use, the processes that connect to it, held so that a reused process
// id never stands for another, and a start of Kivo inside a session as that session's user.
//
// Linux: logind over the system bus, /proc, pidfds and signals; Kivo starts as a transient unit
// of the system manager running as the user, or, without systemd, by fork and setuid.
// Windows: the terminal services' session list, process handles, and CreateProcessAsUserW with
// the user's token on winsta0\default.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// A graphical log-in session in use, as the system lists it.
struct GraphicalSession {
    std::string id;       // Linux: logind's session id; Windows: the session number in decimal
    std::string account;  // Linux: the uid in decimal; Windows: the user's SID
    bool active = false;  // Linux: Active; Windows: WTSActive
    bool locked = false;  // Linux: LockedHint; Windows: the session's lock state
    // Linux only: the X display (Session.Display, may be empty under Wayland) and the process
    // id of the session's leader, whose environment tells XAUTHORITY and WAYLAND_DISPLAY.
    std::string display;
    std::int64_t leader = 0;
    // When the session began, where the system tells it.
    std::optional<std::chrono::sys_seconds> started;
    bool operator==(const GraphicalSession&) const = default;
};

// Every graphical session in use (Linux: of Type x11 or wayland, not closing; Windows: the
// active ones and the console's). Nothing with `error` when the system cannot tell.
std::optional<std::vector<GraphicalSession>> list_graphical_sessions(std::string& error);

// A process the service holds by a handle of its own (Linux: a pidfd; Windows: a process handle)
// from the moment it connected, so that what is asked of it and done to it reaches that process
// and no other that got its id later.
class HeldProcess {
public:
    virtual ~HeldProcess() = default;
    virtual std::int64_t id() const = 0;
    // Whether the process still runs (a process ended but not yet reaped counts as ended).
    virtual bool running() = 0;
    // Linux: the state is T or t in /proc; Windows: every thread waits as Suspended.
    virtual bool stopped() = 0;
    // The file the process runs, as the system tells it; nothing once it cannot be told.
    virtual std::optional<Path> executable() = 0;
    // The log-in session the process belongs to (as GraphicalSession::id names it); empty when
    // it is in none. Windows: the session of its token, which must equal the process's own.
    virtual std::string session() = 0;
    // Lets a stopped process go on (SIGCONT; NtResumeProcess); false when the system refused.
    virtual bool resume() = 0;
    // Ends the process at once (SIGKILL; TerminateProcess); false when the system refused.
    virtual bool end() = 0;
};

// Takes hold of the process with that id; nothing with `error` when it is gone already or
// cannot be opened.
std::unique_ptr<HeldProcess> hold_process(std::int64_t id, std::string& error);

// Kivo as the service starts it and knows it: the executable beside the service's own.
Path monitor_beside_service();

// Whether two paths name the same executable file (the same file by its identity where the
// system tells one, else by its full path).
bool same_executable(const Path& a, const Path& b);

// Starts `monitor` inside `session`, as the session's user and never as the service itself,
// detached from the service so that a restart of the service ends no Kivo. Linux with systemd:
// a transient unit of the system manager running as the user, with DISPLAY, WAYLAND_DISPLAY and
// XAUTHORITY taken from the user's service manager; without systemd (no /run/systemd/system):
// fork, setsid, initgroups, setgid, setuid, with DISPLAY from the session and XAUTHORITY and
// WAYLAND_DISPLAY from its leader's environment. Windows: CreateProcessAsUserW with the
// session's user token on winsta0\default, the new process's access list giving the user only
// SYNCHRONIZE and PROCESS_QUERY_LIMITED_INFORMATION.
//
// `started` once it runs; `waiting` when nothing was started because the session's display is
// not known yet (the service asks again later); otherwise `error` says why it could not start.
struct MonitorStart {
    bool started = false;
    bool waiting = false;  // nothing started: the session's display is not known yet
    std::string error;
};
MonitorStart start_monitor_in_session(const GraphicalSession& session, const Path& monitor);

// The service's last resort, for a session whose Kivo does not act: asks the system to lock it
// (logind's LockSession, which passes the request on to the session's screen locker; Windows'
// WTSDisconnectSession, which returns the session to the sign-in screen), or, on Linux, to end it
// (TerminateSession) when nothing locked it. False with `error` when the system refused.
bool lock_session(const GraphicalSession& session, std::string& error);
bool end_session(const GraphicalSession& session, std::string& error);
// Whether a session that stayed unlocked after lock_session() is to be ended: Linux, where
// logind only asks a screen locker that may be missing; not Windows, whose disconnect shows the
// sign-in screen by itself.
extern const bool END_SESSION_WHEN_LOCK_FAILS;

}  // namespace platform
