// Ormelin: the settings application. Its only arguments are those the monitor passes when it
// opens the settings from its administrator menu.
#include <QApplication>
#include <QWidget>
#include <iostream>
#include <string>
#include <vector>

#include "platform/clocks.h"
#include "settings_app/ormelin_app.h"
#include "settings_app/system_services.h"
#include "widgets/display.h"
#include "widgets/doorbell.h"
#include "widgets/program_icon.h"
#include "widgets/style.h"

int main(int argc, char** argv) {
    // Before any thread starts: the rules are read in the system's zone, never a TZ of ours.
    platform::use_system_time_zone();
    const std::unique_ptr<platform::Platform> system = platform::make_system_platform();
    if (!system) {
        std::cout << "The system interfaces could not be set up." << std::endl;
        return 1;
    }

    // One copy per machine. The second ends before any window, silently but for this line, and
    // leaves the first alone.
    const platform::NamedMutexResult mutex = system->create_named_mutex(settings_app::MUTEX_NAME);
    if (mutex.already_exists) {
        // Whoever started this copy (the applications menu, Kivo's "設定を開く") wants to see the
        // settings: the first copy brings its window forward.
        system->ring_doorbell(settings_app::MUTEX_NAME);
        std::cout << "Another instance is already running. Exiting." << std::endl;
        return 0;
    }

    std::unique_ptr<platform::Doorbell> doorbell = system->open_doorbell(settings_app::MUTEX_NAME);

    if (!widgets::display_available()) {
        std::cout << "Ormelin is a windowed program and needs a display: neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set."
                  << std::endl;
        return 1;
    }

    // Taken before Qt sees them: Qt removes the options it knows from argv.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

    // The name the desktop and the accessibility bus know the program by, whatever the name it
    // was started under (the package's /usr/bin/ormelin is a link).
    QApplication::setApplicationName(QStringLiteral("Ormelin"));
#ifndef _WIN32
    // Its windows belong to the applications-menu entry, whose icon they show in the task bar.
    QGuiApplication::setDesktopFileName(QStringLiteral("ormelin"));
#endif
    QApplication application(argc, argv);
    // The main window hides during a test countdown; only its destruction ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    widgets::setup_settings_app_styles(application);
    QApplication::setWindowIcon(widgets::program_icon());
    widgets::install_return_key_on_buttons(application);

    auto* root = new QWidget;
    QObject::connect(root, &QObject::destroyed, &application, &QApplication::quit);
    settings_app::SystemServices services(*system);
    settings_app::OrmelinApp app(root, services.services(std::cout), arguments);
    const widgets::DoorbellWatcher watcher(std::move(doorbell), [&app] { app.bring_to_front(); });
    app.start_app_sequence();
    QApplication::exec();
    return 0;
}
