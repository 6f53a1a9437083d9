// The administrator menu: the grants of a temporary permission and "設定を開く", behind the
// password. One view, shown inside the countdown window, on the cover, and in a small window of
// its own that the tray's "時間を延長する..." and the notice's "延長をお願いする..." open.
#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QPushButton;

namespace monitor {

inline constexpr const char* ADMIN_MENU_TITLE = "管理者メニュー";
inline constexpr const char* UNTIL_MIDNIGHT_BUTTON_TEXT = "翌日0時まで解除";
inline constexpr const char* OPEN_SETTINGS_BUTTON_TEXT = "設定を開く";
// A menu that grants time without a password must not wait on the screen for whoever comes
// next: the window of its own closes after this long, as long as the longest countdown.
inline constexpr int ADMIN_MENU_WINDOW_OPEN_MS = 300000;

// One button of the first row of the menu: its text, the minutes it grants and the label the
// information box uses.
struct Extension {
    const char* button;
    int minutes;
    const char* label;
};
inline constexpr Extension ADMIN_MENU_EXTENSIONS[] = {
    {"10分", 10, "10分間"},
    {"30分", 30, "30分間"},
    {"1時間", 60, "1時間"},
    {"6時間", 360, "6時間"},
};

// What the buttons of "管理者メニュー" ask the monitor for.
struct AdminMenuHandlers {
    std::function<void()> admin_menu;
    std::function<void(int minutes, const QString& label)> extend;
    std::function<void()> until_midnight;
    std::function<void()> open_settings;
};

// The open menu: its title, "延長", the grants and "設定を開く", in the countdown's colours. It
// only reports the presses; the monitor decides what each one does.
class AdminMenu final : public QFrame {
public:
    AdminMenu(QWidget* parent, AdminMenuHandlers handlers);

    // The buttons in their order on the screen; "設定を開く" is the last.
    const std::vector<QPushButton*>& buttons() const { return buttons_; }

private:
    QPushButton* add_button(const QString& text, int characters);

    AdminMenuHandlers handlers_;
    std::vector<QPushButton*> buttons_;
};

// The menu in a small window of its own, "管理者メニュー", centred on the screen and above the
// other windows, a full-screen one included. The user may close it; the monitor closes it when
// time was granted, when the settings open, when a countdown or the cover brings its own menu,
// and when it has waited too long.
class AdminMenuWindow final : public QWidget {
public:
    AdminMenuWindow(QWidget* owner, AdminMenuHandlers handlers);

    // Shows the window in front with the keyboard focus on "設定を開く", as in the countdown.
    void present();
    // Closes the window for good.
    void dismiss();

    AdminMenu* menu() const { return menu_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    AdminMenu* menu_;
};

}  // namespace monitor
