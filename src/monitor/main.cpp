// Kivo: the resident monitor. No arguments are read.
#include <QApplication>
#include <QSessionManager>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <iostream>

#include "core/files/data_folder.h"
#include "core/service/kivo_beat.h"
#include "monitor/kivo_app.h"
#include "monitor/single_instance.h"
#include "monitor/system_services.h"
#ifndef _WIN32
#include <QSocketNotifier>
#include <csignal>

#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/x_display.h"
#endif
#include "platform/clocks.h"
#include "widgets/display.h"
#include "widgets/program_icon.h"
#include "widgets/style.h"

namespace {

// Without any display the monitor still has its work to do (checks, counting, the lock action),
// so it runs on Qt's offscreen platform and says so.
void use_offscreen_platform_without_display() {
    if (!widgets::display_available()) {
        std::cout << "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set): running "
                     "on Qt's offscreen platform, so no window will be visible."
                  << std::endl;
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

#ifndef _WIN32
// The signals that end a program at log-out or on request. They are taken from the normal
// delivery before any thread exists, so that the monitor can note its end before it goes.
sigset_t ending_signals() {
    sigset_t ending_set;
    sigemptyset(&ending_set);
    sigaddset(&ending_set, SIGTERM);
    sigaddset(&ending_set, SIGHUP);
    sigaddset(&ending_set, SIGINT);
    return ending_set;
}

// Under Wayland a program cannot keep its window above the others nor place it, so the
// countdown could be covered or pushed aside. Where the session also runs an X server
// (XWayland), the monitor uses Qt's X11 platform, where both hints hold. A platform the user
// chose with QT_QPA_PLATFORM stands.
void prefer_x11_under_wayland() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty() || !platform::x_server_reachable(display.toStdString())) {
        std::cout << "Wayland session without a reachable X server: the countdown window cannot "
                     "be kept on top or centred."
                  << std::endl;
        return;
    }
    std::cout << "Wayland session: using Qt's xcb platform on DISPLAY " << display.constData()
              << " so that the countdown window stays on top and centred." << std::endl;
    qputenv("QT_QPA_PLATFORM", "xcb");
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the rules are read in the system's zone, never a TZ of ours.
    platform::use_system_time_zone();
    const std::unique_ptr<platform::Platform> system = platform::make_system_platform();
    if (!system) {
        std::cout << "The system interfaces could not be set up." << std::endl;
        return 1;
    }

    // A second copy ends at once and silently, before any window exists. On a protected account
    // the service decides instead, by the calling process: whoever holds the lock file or the
    // name cannot keep Kivo out there, and is recorded.
    const monitor::InstanceLock file_lock = monitor::acquire_single_instance_file_lock(*system);
    const platform::NamedMutexResult mutex = system->create_named_mutex(monitor::MUTEX_NAME);
    const char* const kept_out = !file_lock.may_run      ? "lock"
                                 : mutex.already_exists ? "name"
                                                        : "";
    core::KivoBeat beat;
    const core::SessionClaim claim = beat.claim(kept_out);
    if (claim == core::SessionClaim::Other ||
        (claim != core::SessionClaim::One && *kept_out != '\0')) {
        return 0;
    }

#ifndef _WIN32
    prefer_x11_under_wayland();
    const sigset_t ending_set = ending_signals();
    pthread_sigmask(SIG_BLOCK, &ending_set, nullptr);
    const int signal_fd = signalfd(-1, &ending_set, SFD_CLOEXEC | SFD_NONBLOCK);
#endif
    use_offscreen_platform_without_display();
    QApplication application(argc, argv);
    // The monitor has no main window: closing a message box must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    widgets::setup_styles(application);
    QApplication::setWindowIcon(widgets::program_icon());
    widgets::install_return_key_on_buttons(application);

    QWidget root;
    monitor::SystemServices services(*system);
    monitor::KivoServices kivo_services = services.services(std::cout);
    kivo_services.checked = [&beat] { beat.checked(); };
    monitor::KivoApp kivo(&root, kivo_services, mutex.hold.get());
    beat.start();
    // The service gave the session to another Kivo (this one was taken for held up).
    QTimer superseded;
    QObject::connect(&superseded, &QTimer::timeout, [&beat] {
        if (beat.superseded()) {
            std::cout << "The service runs another Kivo in this session: this one ends." << std::endl;
            QApplication::exit(0);
        }
    });
    superseded.start(1000);
    std::cout << "Kivo data folder: "
              << platform::path_to_utf8(core::data_folder(*system, core::Program::Monitor))
              << std::endl;
    // Windows asks before the session ends; the monitor notes its end there.
    QObject::connect(&application, &QGuiApplication::commitDataRequest,
                     [&kivo](QSessionManager&) { kivo.note_end_of_run(); });
#ifndef _WIN32
    std::unique_ptr<QSocketNotifier> ending;
    if (signal_fd >= 0) {
        ending = std::make_unique<QSocketNotifier>(signal_fd, QSocketNotifier::Read);
        QObject::connect(ending.get(), &QSocketNotifier::activated, [signal_fd, &kivo] {
            signalfd_siginfo info{};
            if (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                kivo.note_end_of_run();
                // exit, not quit: quit asks the windows first, and the countdown refuses to close.
                QApplication::exit(0);
            }
        });
    }
#endif
    return QApplication::exec();
}
