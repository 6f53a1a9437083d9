#include "widgets/desktop.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QUrl>

namespace widgets {

std::optional<bool> QtDesktop::ctrl_key_down() {
    // The windowing system's own idea of the keyboard (on X11 a query of the server). Platforms
    // that cannot tell (offscreen, most Wayland compositors) answer no modifier at all, which
    // leaves emergency mode off as it should.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        return std::nullopt;
    }
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

std::optional<QString> QtDesktop::choose_file_to_open(QWidget* parent, const QString& title,
                                                      const QString& start_folder,
                                                      const QStringList& filters) {
    QFileDialog dialog(parent, title, start_folder);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) {
        dialog.selectNameFilter(filters.front());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front();
}

bool QtDesktop::open_folder(const QString& folder, std::string& error) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        return true;
    }
    error = "no file manager could open " + folder.toStdString();
    return false;
}

void QtDesktop::open_url(const QString& url) {
    if (!url.isEmpty()) {
        QDesktopServices::openUrl(QUrl(url));
    }
}

size_t QtDesktop::random_index(size_t count) {
    if (count == 0) {
        return 0;
    }
    return static_cast<size_t>(QRandomGenerator::global()->bounded(static_cast<quint64>(count)));
}

}  // namespace widgets
