#include "monitor/time_left_tray.h"

#include <QAction>
#include <QCursor>

#include "widgets/program_icon.h"

namespace monitor {

TimeLeftTray::TimeLeftTray(std::function<void()> extend_time)
    : extend_time_(std::move(extend_time)) {}
// The icon goes before the menu it points at (members end in reverse order).
TimeLeftTray::~TimeLeftTray() = default;

bool TimeLeftTray::shown() const {
    // Qt keeps the icon "visible" while the tray host is gone and puts it back when a host
    // returns, so whether it stands in a tray now is also a question about the host.
    return icon_ != nullptr && icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

QStringList TimeLeftTray::menu_texts() const {
    QStringList texts;
    if (menu_) {
        for (const QAction* action : menu_->actions()) {
            if (!action->isSeparator()) {
                texts << action->text();
            }
        }
    }
    return texts;
}

void TimeLeftTray::create_icon() {
    menu_ = std::make_unique<QMenu>();
    // The entries are disabled so that nothing can be pressed, but they are there to be read:
    // drawn in the ordinary dark text instead of the pale grey of a disabled entry.
    menu_->setStyleSheet(QStringLiteral("QMenu::item:disabled { color: #1f2937; }"));
    // The only entry that does something; its dots say that it asks first (the password).
    separator_ = menu_->addSeparator();
    extend_action_ = menu_->addAction(QString::fromUtf8(EXTEND_TIME_ITEM_TEXT));
    // Queued: the prompt and the menu window open once the tray's menu has closed.
    QObject::connect(
        extend_action_, &QAction::triggered, menu_.get(),
        [this] {
            if (extend_time_) {
                extend_time_();
            }
        },
        Qt::QueuedConnection);
    icon_ = std::make_unique<QSystemTrayIcon>(widgets::program_icon());
    icon_->setContextMenu(menu_.get());
    // A child clicks the shield to see the times: the left button opens the same menu as the
    // right one (where the desktop leaves the menu to the program).
    QMenu* menu = menu_.get();
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, menu,
                     [menu](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger && !menu->isVisible()) {
                             menu->popup(QCursor::pos());
                         }
                     });
}

void TimeLeftTray::show_lines(const std::vector<std::string>& lines) {
    if (icon_ && lines == lines_) {
        return;
    }
    // Asked at every update until there is an icon: at log-in the panel that holds the tray may
    // come up after the monitor. Once the icon exists Qt itself follows a tray that goes away
    // and comes back, and the one icon returns to it.
    if (!icon_ && (lines.empty() || !QSystemTrayIcon::isSystemTrayAvailable())) {
        return;
    }
    if (!icon_) {
        create_icon();
    }
    lines_ = lines;
    if (lines_.empty()) {
        icon_->hide();
        return;
    }
    // The entries are rewritten in place, so a menu open while the minutes change stays open
    // and shows the new texts.
    while (line_actions_.size() > static_cast<qsizetype>(lines_.size())) {
        QAction* extra = line_actions_.takeLast();
        menu_->removeAction(extra);
        delete extra;
    }
    QStringList texts;
    for (size_t index = 0; index < lines_.size(); ++index) {
        const QString text = QString::fromStdString(lines_[index]);
        texts << text;
        if (index < static_cast<size_t>(line_actions_.size())) {
            line_actions_[static_cast<qsizetype>(index)]->setText(text);
        } else {
            // Read-only: each line is a disabled entry, which tells and cannot be pressed.
            auto* line = new QAction(text, menu_.get());
            line->setEnabled(false);
            menu_->insertAction(separator_, line);
            line_actions_ << line;
        }
    }
    icon_->setToolTip(texts.join(QLatin1Char('\n')));
    if (!icon_->isVisible()) {
        icon_->show();
    }
}

}  // namespace monitor
