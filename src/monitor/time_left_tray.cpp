#include "monitor/time_left_tray.h"

#include <QAction>

namespace monitor {

TimeLeftTray::TimeLeftTray() = default;
TimeLeftTray::~TimeLeftTray() = default;

bool TimeLeftTray::shown() const {
    return icon_ != nullptr && icon_->isVisible();
}

void TimeLeftTray::show_lines(const std::vector<std::string>& lines) {
    // A tray host may come up after the monitor, at log-in: it is asked again at each update.
    if (!icon_ && !QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    if (icon_ && lines == lines_) {
        return;
    }
    lines_ = lines;
    QStringList texts;
    for (const std::string& line : lines_) {
        texts << QString::fromStdString(line);
    }
    if (!icon_) {
        menu_ = std::make_unique<QMenu>();
        icon_ = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/kivo/shield.png")));
        icon_->setContextMenu(menu_.get());
    }
    menu_->clear();
    for (const QString& text : texts) {
        // Read-only: each line is a disabled entry, so nothing in the menu can be pressed.
        menu_->addAction(text)->setEnabled(false);
    }
    icon_->setToolTip(texts.join(QLatin1Char('\n')));
    if (!icon_->isVisible()) {
        icon_->show();
    }
}

}  // namespace monitor
