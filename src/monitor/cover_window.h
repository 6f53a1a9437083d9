// The cover: where the PC cannot be locked (no screen locker answers, or LockWorkStation fails),
// Kivo covers every screen itself until the restriction ends or a parent grants time. It holds
// the keyboard and the pointer (on X11 a grab, which the X server drops when Kivo ends, so the
// cover can never leave a session stuck) and offers the countdown's "管理者メニュー".
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "monitor/countdown_window.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace monitor {

inline constexpr const char* COVER_WINDOW_TITLE = "Kivo 利用制限中";
inline constexpr const char* COVER_HEADLINE = "PCの利用は制限されています";
// How often the cover makes sure it is on top and holds the input.
inline constexpr int COVER_HOLD_MS = 250;
// Every this many rounds the grabs are taken again, in case the X server dropped them.
inline constexpr int COVER_REGRAB_ROUNDS = 4;

// One full-screen window of the cover; the one on the primary screen carries the texts.
class CoverWindow final : public QWidget {
public:
    explicit CoverWindow(QWidget* owner);

protected:
    // Alt+F4 and a window manager's close do nothing; only Kivo lifts the cover.
    void closeEvent(QCloseEvent* event) override;
    // A minimised cover comes back at once.
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

class LockCover final : public QObject {
public:
    explicit LockCover(AdminMenuHandlers handlers);
    ~LockCover() override;
    LockCover(const LockCover&) = delete;
    LockCover& operator=(const LockCover&) = delete;

    // Why the PC is restricted and until when; the texts change when the restriction does.
    void show_texts(const QString& reason, const QString& until);
    // Hides "管理者メニュー" and shows the menu's buttons in its place.
    void show_admin_menu();
    // Takes the windows away and lets go of the input; a prompt still open over the cover ends
    // as cancelled. The object itself may then be deleted later.
    void lift();

    bool menu_unlocked() const { return menu_unlocked_; }
    void set_menu_unlocked() { menu_unlocked_ = true; }
    bool menu_shown() const { return menu_ != nullptr; }

    // The window on the primary screen: the password prompt's parent.
    QWidget* front() const { return front_; }
    QLabel* reason_label() const { return reason_; }
    QLabel* until_label() const { return until_; }
    QPushButton* admin_button() const { return admin_button_; }
    const std::vector<QPushButton*>& menu_buttons() const { return menu_buttons_; }

private:
    // On top, and the keyboard and pointer held by the cover or by the dialog over it.
    void hold();

    AdminMenuHandlers handlers_;
    std::vector<QPointer<CoverWindow>> windows_;
    QPointer<CoverWindow> front_;
    QLabel* reason_ = nullptr;
    QLabel* until_ = nullptr;
    QPushButton* admin_button_ = nullptr;
    QVBoxLayout* admin_area_ = nullptr;
    AdminMenu* menu_ = nullptr;
    std::vector<QPushButton*> menu_buttons_;
    bool menu_unlocked_ = false;
    QTimer hold_timer_;
    // The window that holds the grabs now, if any.
    QPointer<QWidget> holder_;
    int rounds_held_ = 0;
};

}  // namespace monitor
