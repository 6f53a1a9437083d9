// What the tests of real programs on a display of their own share: polling for a condition and
// an Xvfb display that no other program uses.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QThread>
#include <functional>

namespace testing_support {

// Polls `condition` every 100 ms for up to `milliseconds`.
inline bool wait_until(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        if (condition()) {
            return true;
        }
        QThread::msleep(100);
    }
    return condition();
}

// Starts Xvfb in `xvfb` on a display number it picks itself and returns the display's name
// (":N"), or an empty name when it was not up within ten seconds. Ending it is the caller's.
inline QString start_xvfb(QProcess& xvfb, const QString& screen = QStringLiteral("1280x900x24")) {
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
    if (!wait_until([&] { return xvfb.canReadLine() || xvfb.waitForReadyRead(100); }, 10000)) {
        return {};
    }
    return ":" + QString::fromLatin1(xvfb.readLine().trimmed());
}

}  // namespace testing_support
