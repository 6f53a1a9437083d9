// Whether the toolkit will find a display to open windows on. Without one Qt aborts with a trace
// at start-up, so each program decides beforehand what to do instead.
#pragma once

#include <QtGlobal>

namespace widgets {

// True on Windows, when a Qt platform was chosen explicitly, or when DISPLAY or WAYLAND_DISPLAY
// is set.
inline bool display_available() {
#ifdef _WIN32
    return true;
#else
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#endif
}

}  // namespace widgets
