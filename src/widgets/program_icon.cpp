#include "widgets/program_icon.h"

#include <QDir>

namespace widgets {

QIcon program_icon() {
    // The sizes are whatever the build put into the folder; the list lives in one place only.
    const QDir folder(QStringLiteral(":/ormelin/icon"));
    QIcon icon;
    for (const QString& name : folder.entryList(QDir::Files)) {
        icon.addFile(folder.filePath(name));
    }
    return icon;
}

}  // namespace widgets
