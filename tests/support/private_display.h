// What the tests of real programs on a display of their own share: polling for a condition and
// an Xvfb display that no other program uses.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QThread>
#include <functional>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#endif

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

// Whether a client can connect to the X server of display ":N", the way libxcb tries: its
// abstract socket first, then its socket file.
inline bool x_server_answers(const QString& display) {
#ifdef _WIN32
    Q_UNUSED(display);
    return true;
#else
    const QByteArray path = "/tmp/.X11-unix/X" + display.mid(1).toLatin1();
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), path.constData(),
                    static_cast<size_t>(path.size()));
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                                   (abstract ? 1 : 0) + path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected =
            fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (connected) {
            return true;
        }
    }
    return false;
#endif
}

// Starts Xvfb in `xvfb` on a display number it picks itself and returns the display's name
// (":N"), or an empty name when none was up and answering within ten seconds. A server that
// picked a number another was just giving up can lose its sockets to it: such a one is ended
// and another started. Ending the one returned is the caller's.
inline QString start_xvfb(QProcess& xvfb, const QString& screen = QStringLiteral("1280x900x24")) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.kill();
            xvfb.waitForFinished(5000);
        }
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
        if (!wait_until([&] { return xvfb.canReadLine() || xvfb.waitForReadyRead(100); }, 10000)) {
            continue;
        }
        const QString display = ":" + QString::fromLatin1(xvfb.readLine().trimmed());
        if (wait_until([&] { return x_server_answers(display); }, 10000)) {
            return display;
        }
    }
    return {};
}

}  // namespace testing_support
