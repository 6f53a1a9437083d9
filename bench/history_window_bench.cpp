// How long the parent waits for the history window: from the press of "利用履歴" until the
// window is laid out and drawn, with a full history of 35 days (use every day, 40 events a day
// with a gap among them). The file is read, parsed and turned into the week's chart and list on
// every opening, as in the program.
//
// The application is built as its program entry builds it, with the real services and a data
// folder of its own, and its main window is shown first. Each repeat closes the window (it is
// deleted on close) and opens it again.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/history.h"
#include "platform/platform.h"
#include "qt_bench.h"
#include "settings_app/history_window.h"
#include "settings_app/ormelin_app.h"
#include "settings_app/system_services.h"
#include "widgets/style.h"

namespace {

constexpr int DAYS = core::HISTORY_RETENTION_DAYS;
constexpr int EVENTS_PER_DAY = 40;

core::History full_history(core::LocalDateTime now) {
    core::History history;
    history.heartbeat =
        core::Heartbeat{core::utc_of(now, std::chrono::hours(9)), "boot", "session", false};
    const char* const kinds[] = {"countdown", "lock", "permission", "settings_opened"};
    for (int back = DAYS - 1; back >= 0; --back) {
        const core::LocalDateTime day =
            core::LocalDateTime::start_of(now.date()).plus_minutes(-1440LL * back);
        core::book_history_seconds(history, day.plus_minutes(600), 3600 + 97 * back);
        core::add_history_event(history,
                                {day.plus_minutes(60), "gap", {}, {}, day.plus_minutes(95)});
        for (int i = 1; i < EVENTS_PER_DAY; ++i) {
            const char* kind = kinds[i % 4];
            const core::LocalDateTime at = day.plus_minutes(120 + i * 30);
            core::add_history_event(
                history, {at, kind, i % 4 == 0 ? "rule" : "lock", i % 4 == 1 ? "ok" : "",
                          i % 4 == 2 ? std::optional(at.plus_minutes(30)) : std::nullopt});
        }
    }
    return history;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = 15;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir(folder.path()).mkpath("Ormelin") ||
        !QDir(folder.path()).mkpath("config")) {
        std::cerr << "no temporary data folder\n";
        return 1;
    }
    qputenv("LOCALAPPDATA", folder.path().toUtf8());
    qputenv("APPDATA", folder.filePath("config").toUtf8());

    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    widgets::setup_settings_app_styles(application);

    const std::unique_ptr<platform::Platform> system = platform::make_system_platform();
    std::ostringstream diagnostics;
    const auto root = std::make_unique<QWidget>();
    settings_app::SystemServices services(*system);
    const core::LocalDateTime now = services.services(diagnostics).clock.now();
    const std::string text = core::history_text(full_history(now));
    std::ofstream(folder.filePath("Ormelin/Ormelin_history.json").toStdString(), std::ios::binary)
        << text;
    std::ofstream(folder.filePath("Ormelin/Ormelin.json").toStdString(), std::ios::binary)
        << R"({"available_time": {"enabled": true, "minutes_by_day": {"sun": 180, "mon": 90,
 "tue": 90, "wed": 60, "thu": 90, "fri": 120, "sat": 180, "hol": 150}}, "rules": []})";

    settings_app::OrmelinApp app(root.get(), services.services(diagnostics), {});
    app.start_app_sequence();
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 1000) {
        bench::settle();
    }
    if (!root->isVisible()) {
        std::cerr << "the settings application did not start; its output:\n" << diagnostics.str();
        return 1;
    }

    std::vector<double> milliseconds;
    // One unmeasured opening: the first one fills Qt's font and style caches for good.
    for (int repeat = -1; repeat < repeats; ++repeat) {
        QElapsedTimer timer;
        timer.start();
        app.show_history_window();
        bench::settle();
        const double elapsed = timer.nsecsElapsed() / 1e6;
        if (!app.history_window() || !app.history_window()->isVisible() ||
            app.history_window()->chart()->days().size() != 7) {
            std::cerr << "the history window did not open; output:\n" << diagnostics.str();
            return 1;
        }
        app.history_window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        bench::settle();
        if (repeat >= 0) {
            milliseconds.push_back(elapsed);
        }
    }
    std::printf(
        "History window opened, %d days of %d events (%zu kB file, %s platform), "
        "%d repeats: median %.1f ms, max %.1f ms (goal: within 100 ms)\n",
        DAYS, EVENTS_PER_DAY, text.size() / 1024, qPrintable(QApplication::platformName()), repeats,
        bench::median(milliseconds), *std::max_element(milliseconds.begin(), milliseconds.end()));
    return 0;
}
