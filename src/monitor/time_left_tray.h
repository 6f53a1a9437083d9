// The monitor's icon in the system tray: the time left today and the next restriction, at hand.
// Where the desktop has no tray there is no icon and nothing else changes.
#pragma once

#include <QMenu>
#include <QStringList>
#include <QSystemTrayIcon>
#include <memory>
#include <string>
#include <vector>

namespace monitor {

class TimeLeftTray {
public:
    TimeLeftTray();
    ~TimeLeftTray();
    TimeLeftTray(const TimeLeftTray&) = delete;
    TimeLeftTray& operator=(const TimeLeftTray&) = delete;

    // The lines of the tooltip and of the menu, which only tells: it holds no action. Cheap when
    // nothing changed; the icon appears once a tray is there. No lines: no icon.
    void show_lines(const std::vector<std::string>& lines);
    // Whether the icon stands in a tray now.
    bool shown() const;
    // The texts of the menu's entries, which are all disabled; empty while there is no icon.
    QStringList menu_texts() const;

private:
    void create_icon();

    std::vector<std::string> lines_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace monitor
