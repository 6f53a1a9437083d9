// The project's shield, the icon of both programs' windows and of the monitor in the tray.
#pragma once

#include <QIcon>

namespace widgets {

// Every size the build made of the shield, so each place draws a bitmap made for its size
// instead of a scaled one.
QIcon program_icon();

}  // namespace widgets
