// The faketime wrapper keeps a semaphore and a shared memory segment named by its process id, and
// removes them only when it ends by itself. A wrapper that a test killed leaves them behind, and a
// later wrapper that is given the same process id refuses to start ("sem_open: File exists"), so
// the Kivo behind it never runs. The tests sweep away what dead wrappers left before they start
// one.
#pragma once

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>

namespace testing_support {

inline void sweep_faketime_leftovers() {
    static const QRegularExpression name(
        QStringLiteral("^(?:sem\\.faketime_sem_|faketime_shm_)(\\d+)$"));
    const QDir shared(QStringLiteral("/dev/shm"));
    for (const QString& entry : shared.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        const QRegularExpressionMatch match = name.match(entry);
        // A wrapper that still runs keeps its own.
        if (match.hasMatch() && !QFile::exists(QStringLiteral("/proc/") + match.captured(1))) {
            QFile::remove(shared.filePath(entry));
        }
    }
}

}  // namespace testing_support
