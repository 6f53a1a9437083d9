// What a save costs the settings application with 200 rules: the save builds the whole main
// window again (create_main_gui with the rules tab selected), and the user waits until Qt has
// thrown the old widgets away, laid out the new ones and drawn the window again.
//
// The application is built as its program entry builds it, with the real services and a data
// folder of its own holding 200 rules and the real holiday file, and its window is shown. Each
// repeat then times the three parts:
//   build   create_main_gui(1) itself
//   delete  the old window content, which the rebuild hands to deleteLater
//   layout  the posted events until none is left: layout requests and the repaint
// Runs under any Qt platform: scripts/bench.sh uses the X server of Xvfb.
//
// --without-style-sheet takes the application's style sheet away (the fonts stay), which shows
// how much of the time is the style sheet's: it is consulted for every widget that is built.
//
// Instructions: valgrind --tool=callgrind --collect-atstart=no ormelin_rebuild_bench --callgrind
// collects only the measured rebuilds (after one unmeasured), for callgrind_annotate.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include "platform/platform.h"
#include "qt_bench.h"
#include "settings_app/ormelin_app.h"
#include "settings_app/system_services.h"
#include "widgets/style.h"

namespace {

using bench::median;
using bench::settle;

constexpr int RULE_COUNT = 200;

// Rules as a family would collect them over the years: nights that run past midnight, school
// hours on weekdays, single evenings, some switched off.
std::string settings_with_rules(int count, const std::string& holiday_file) {
    static const char* const names[] = {"夜更かし防止", "授業時間", "宿題の時間", "夕食",
                                        "習い事",       "塾",       "深夜",       "朝の支度"};
    std::ostringstream text;
    text << R"({"auto_start": true, "holiday_file": ")" << holiday_file
         << R"(", "countdown_seconds": 30, "login_grace_enabled": true, "login_grace_seconds": 90,
 "available_time": {"enabled": true, "minutes_by_day": {"sun": 180, "mon": 90, "tue": 90,
   "wed": 60, "thu": 90, "fri": 120, "sat": 180, "hol": 150}},
 "lock_action": {"action_type": "lock", "custom_target": "", "custom_arguments": ""},
 "rules": [)";
    for (int i = 0; i < count; ++i) {
        const bool over_midnight = i % 3 == 0;
        const int start_hour = over_midnight ? 20 + i % 4 : 8 + i % 10;
        const int end_hour = over_midnight ? 5 + i % 3 : start_hour + 1 + i % 3;
        char times[64];
        std::snprintf(times, sizeof times, R"("start_time": "%02d:%02d", "end_time": "%02d:%02d")",
                      start_hour, (i * 15) % 60, end_hour, (i * 5) % 60);
        text << (i ? ",\n" : "") << R"({"id": )" << i + 1 << R"(, "name": ")" << names[i % 8] << " "
             << i + 1 << R"(", "active": )" << (i % 7 == 6 ? "false" : "true") << ", " << times
             << R"(, "days": {)";
        const char* const keys[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat", "hol"};
        for (int day = 0; day < 8; ++day) {
            // Weekdays for most rules, weekends and holidays for every fourth.
            const bool weekend = day == 0 || day == 6 || day == 7;
            const bool ticked = (i % 4 == 3) ? weekend : (!weekend || (i + day) % 5 == 0);
            text << (day ? ", " : "") << '"' << keys[day] << R"(": )"
                 << (ticked ? "true" : "false");
        }
        text << "}}";
    }
    text << "]}";
    return text.str();
}

struct Part {
    const char* name;
    std::vector<double> milliseconds;
};

// The rebuild's deleteLater is honoured explicitly: outside a running event loop Qt keeps deferred
// deletions until one runs, and in the program the save's own click returns to the loop at once.
void delete_old_content() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 15;
    bool callgrind = false;
    bool style_sheet = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--callgrind") {
            callgrind = true;
            repeats = 2;
        } else if (argument == "--without-style-sheet") {
            style_sheet = false;
        } else if (argument.starts_with("--repeats=")) {
            repeats = std::max(1, std::atoi(argument.c_str() + 10));
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    QTemporaryDir folder;
    if (!folder.isValid() || !QDir(folder.path()).mkpath("Ormelin") ||
        !QDir(folder.path()).mkpath("config")) {
        std::cerr << "no temporary data folder\n";
        return 1;
    }
    std::ofstream(folder.filePath("Ormelin/Ormelin.json").toStdString(), std::ios::binary)
        << settings_with_rules(RULE_COUNT, ORMELIN_FIXTURES "/syukujitsu-cp932.csv");
    qputenv("LOCALAPPDATA", folder.path().toUtf8());
    qputenv("APPDATA", folder.filePath("config").toUtf8());

    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    widgets::setup_settings_app_styles(application);
    if (!style_sheet) {
        application.setStyleSheet(QString());
    }
    widgets::install_return_key_on_buttons(application);

    const std::unique_ptr<platform::Platform> system = platform::make_system_platform();
    std::ostringstream diagnostics;
    const auto root = std::make_unique<QWidget>();
    settings_app::SystemServices services(*system);
    settings_app::OrmelinApp app(root.get(), services.services(diagnostics), {});
    app.start_app_sequence();
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 1000) {
        settle();
    }
    if (app.settings.rules.size() != RULE_COUNT || !root->isVisible()) {
        std::cerr << "the settings application did not start with " << RULE_COUNT
                  << " rules; its output:\n"
                  << diagnostics.str();
        return 1;
    }

    Part parts[] = {{"build", {}}, {"delete", {}}, {"layout", {}}, {"total", {}}};
    // One unmeasured rebuild: the first one fills Qt's font and style caches for good.
    for (int repeat = -1; repeat < repeats; ++repeat) {
        if (callgrind && repeat == 0) {
            CALLGRIND_TOGGLE_COLLECT;
        }
        QElapsedTimer timer;
        timer.start();
        app.create_main_gui(1);
        const qint64 built = timer.nsecsElapsed();
        delete_old_content();
        const qint64 deleted = timer.nsecsElapsed();
        settle();
        const qint64 settled = timer.nsecsElapsed();
        if (repeat >= 0) {
            parts[0].milliseconds.push_back(built / 1e6);
            parts[1].milliseconds.push_back((deleted - built) / 1e6);
            parts[2].milliseconds.push_back((settled - deleted) / 1e6);
            parts[3].milliseconds.push_back(settled / 1e6);
        }
    }
    if (callgrind) {
        CALLGRIND_TOGGLE_COLLECT;
    }
    if (!app.main_view() || app.main_view()->tabs()->currentIndex() != 1) {
        std::cerr << "the rebuilt window does not show the rules tab\n";
        return 1;
    }

    if (callgrind) {
        std::printf("counted rebuilds: %d\n", repeats);
        return 0;
    }
    std::printf("Rebuild after a save, %d rules, rules tab shown (%s platform%s), %d repeats:\n",
                RULE_COUNT, qPrintable(QApplication::platformName()),
                style_sheet ? "" : ", no style sheet", repeats);
    for (const Part& part : parts) {
        std::printf("  %-7s median %7.1f ms, min %7.1f ms\n", part.name, median(part.milliseconds),
                    *std::min_element(part.milliseconds.begin(), part.milliseconds.end()));
    }
    return 0;
}
