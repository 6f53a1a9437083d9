// Whether an X server answers at a DISPLAY value, asked without any X library: the monitor asks
// it before the toolkit starts, to choose the X11 platform inside a Wayland session.
#pragma once

#include <string_view>

namespace platform {

// True when `display` names a display on this machine (":0", ":0.0", "unix:0") and its X
// server accepts a connection on its local socket. Displays on other hosts answer false: they
// cannot be told apart from a missing server without waiting on the network.
bool x_server_reachable(std::string_view display);

}  // namespace platform
