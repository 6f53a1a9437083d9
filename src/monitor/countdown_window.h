// The always-on-top window that counts down to the lock action, with the administrator menu
// behind the password. It only shows and reports; the monitor decides what each button does.
#pragma once

#include <QString>
#include <functional>
#include <string_view>
#include <vector>

#include "monitor/admin_menu.h"
#include "widgets/pinned_window.h"

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace monitor {

inline constexpr const char* LOCK_WINDOW_TITLE = "制限時間到達";
inline constexpr int LOCK_WINDOW_WIDTH = 500;
inline constexpr int LOCK_WINDOW_HEIGHT = 285;
inline constexpr int LOCK_WINDOW_MENU_HEIGHT = 365;
inline constexpr const char* ADMIN_MENU_BUTTON_TEXT = "管理者メニュー";

// First line of the window by restriction reason; any other reason gets the general text.
// A centred label and a panel in the countdown's own style, shared with the cover.
QLabel* make_label(const QString& text, int points, bool bold, QWidget* parent);
QFrame* countdown_frame(QWidget* parent);

QString countdown_reason_message(std::string_view reason);
// "{action}します" for an action type of the settings.
QString countdown_action_message(std::string_view action_type);
// "残り{seconds}秒": the seconds left as the password prompt over the window shows them.
QString countdown_seconds_left_text(const QString& seconds);

// Always on top, centred, not closable by the user (PinnedWindow).
class CountdownWindow final : public widgets::PinnedWindow {
public:
    using Handlers = AdminMenuHandlers;

    CountdownWindow(QWidget* root, const QString& reason_text, const QString& action_text,
                    long long seconds, Handlers handlers);

    void show_number(long long seconds);
    // 500 wide, centred on the screen (halves rounded down); larger where the font in use needs
    // more room.
    void resize_lock_window(int height);
    // Hides "管理者メニュー", grows the window and shows the menu's buttons.
    void show_admin_menu();

    bool menu_unlocked() const { return menu_unlocked_; }
    void set_menu_unlocked() { menu_unlocked_ = true; }
    bool menu_shown() const { return menu_ != nullptr; }

    QLabel* countdown_label() const { return number_; }
    QLabel* reason_label() const { return reason_; }
    QLabel* action_label() const { return action_; }
    QPushButton* admin_button() const { return admin_button_; }
    // The menu's buttons, in their order on the screen (empty until the menu is shown).
    const std::vector<QPushButton*>& menu_buttons() const { return menu_buttons_; }

private:
    Handlers handlers_;
    QLabel* reason_;
    QLabel* action_;
    QLabel* number_;
    QPushButton* admin_button_;
    QVBoxLayout* admin_area_;
    AdminMenu* menu_ = nullptr;
    std::vector<QPushButton*> menu_buttons_;
    bool menu_unlocked_ = false;
};

}  // namespace monitor
