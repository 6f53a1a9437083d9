// The log-in session a process belongs to, as logind tells it. One answer for everything that
// depends on the session (the per-session mutexes, the history's session identity), so that a
// monitor the desktop started inside the session and one the user's service manager started
// outside it agree on where they are.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The logind session of this process or, for a process outside any session (started by the
// user's service manager, as desktops and timers do), the user's graphical session: the one
// logind itself takes for such a caller. Nothing without logind or without such a session.
std::optional<std::string> logind_session_of_this_process();

}  // namespace platform
