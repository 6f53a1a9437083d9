// The window of the test countdown: what the lock action will be, the seconds left and a button
// that stops the test. It only shows and reports; the controller runs the countdown.
#pragma once

#include <QString>
#include <functional>

#include "widgets/pinned_window.h"

class QLabel;
class QPushButton;

namespace settings_app {

inline constexpr const char* TEST_COUNTDOWN_WINDOW_TITLE = "制限時間到達";
inline constexpr int TEST_COUNTDOWN_WINDOW_WIDTH = 500;
inline constexpr int TEST_COUNTDOWN_WINDOW_HEIGHT = 300;
inline constexpr const char* TEST_COUNTDOWN_CANCEL_BUTTON_TEXT = "カウントダウン中止";

// Always on top, centred on the screen, fixed in size; the user cannot close it (PinnedWindow).
class TestCountdownWindow final : public widgets::PinnedWindow {
public:
    // `action_label` names the action ("PCをロック", ...); `seconds` is shown at once.
    TestCountdownWindow(QWidget* owner, const QString& action_label, long long seconds,
                        std::function<void()> on_cancel);

    void show_number(long long seconds);

    QLabel* heading_label() const { return heading_; }
    QLabel* countdown_label() const { return number_; }
    QPushButton* cancel_button() const { return cancel_button_; }

private:
    QLabel* heading_;
    QLabel* number_;
    QPushButton* cancel_button_;
};

}  // namespace settings_app
