// The look both programs share, and the Return key on buttons.
#pragma once

class QApplication;

namespace widgets {

// "Meiryo UI" 11 for the controls (a Japanese sans stands in where it is missing), a small grey
// label style, the selected-frame and countdown-window backgrounds.
void setup_styles(QApplication& application);

// The settings application's look: the same fonts, its small label style, flat tabs and cards.
void setup_settings_app_styles(QApplication& application);

// Return on a focused button presses that button and goes no further (`_invoke_focused_button`).
void install_return_key_on_buttons(QApplication& application);

}  // namespace widgets
