// The monitor's icon in the system tray: the time left today and the next restriction, at hand.
// Where the desktop has no tray there is no icon and nothing else changes.
#pragma once

#include <QMenu>
#include <QStringList>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace monitor {

inline constexpr const char* EXTEND_TIME_ITEM_TEXT = "時間を延長する...";

class TimeLeftTray {
public:
    // `extend_time` runs when "時間を延長する..." is chosen in the menu.
    explicit TimeLeftTray(std::function<void()> extend_time);
    ~TimeLeftTray();
    TimeLeftTray(const TimeLeftTray&) = delete;
    TimeLeftTray& operator=(const TimeLeftTray&) = delete;

    // The lines of the tooltip and of the menu, where they only tell: the one entry that can be
    // pressed is "時間を延長する..." below them. Cheap when nothing changed; the icon appears
    // once a tray is there. No lines: no icon.
    void show_lines(const std::vector<std::string>& lines);
    // Whether the icon stands in a tray now.
    bool shown() const;
    // The texts of the menu's entries, the lines and "時間を延長する..."; empty while there is
    // no icon.
    QStringList menu_texts() const;
    // The entry "時間を延長する..."; null while there is no icon.
    QAction* extend_action() const { return extend_action_; }

private:
    void create_icon();

    std::function<void()> extend_time_;
    std::vector<std::string> lines_;
    std::unique_ptr<QMenu> menu_;
    // The lines' entries, then a separator and "時間を延長する...".
    QList<QAction*> line_actions_;
    QAction* separator_ = nullptr;
    QAction* extend_action_ = nullptr;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace monitor
