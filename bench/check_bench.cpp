// The cost of one monitor check: read the settings file (parsed again only when its bytes
// changed), read the state files, evaluate every rule. The monitor does this every five seconds
// for as long as the session lasts.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>
#include <fstream>
#include <sstream>

#include "core/base/clock.h"
#include "core/rules/restriction.h"
#include "core/rules/settings.h"
#include "monitor/kivo_app.h"
#include "monitor/system_services.h"
#include "widgets/dialogs.h"
#include "widgets/qt_timers.h"

namespace {

// Rule i starts at (i % 10):00 while the end stays 05:30, so rule 3 runs 03:00 to 05:30 but rule 6
// runs 06:00 to 05:30, with its end earlier than its start.
std::string settings_with_rules(int count) {
    std::ostringstream text;
    text << R"({"countdown_seconds": 30, "available_time": {"enabled": false}, "rules": [)";
    for (int i = 0; i < count; ++i) {
        text << (i ? "," : "") << R"({"id": )" << i << R"(, "name": "ルール)" << i
             << R"(", "active": true, "start_time": "0)" << (i % 10)
             << R"(:00", "end_time": "05:30", "days": {"sun": true, "mon": false, "tue": true,
             "wed": false, "thu": true, "fri": false, "sat": true, "hol": true}})";
    }
    text << "]}";
    return text.str();
}

void BM_RuleEvaluation(benchmark::State& state) {
    core::Settings settings;
    std::string error;
    core::read_settings(settings_with_rules(static_cast<int>(state.range(0))), settings,
                        core::SettingsReader::Monitor, error);
    const std::vector<core::Rule>& rules = settings.rules;
    // The set holds 2027-02-01 to 2027-02-28, so the evaluated day, Friday 2027-01-08, is not in
    // it, and no rule ticks "fri".
    core::HolidaySet holidays;
    for (int day = 1; day <= 28; ++day) {
        holidays.add(core::date_text(core::Date{std::chrono::year{2027} / 2 / day}));
    }
    const auto now = core::LocalDateTime::from_parts(2027, 1, 8, 12, 0);
    for (auto _ : state) {
        // Keeps the optimizer from dropping a call whose result nothing else uses.
        benchmark::DoNotOptimize(
            core::get_restriction_reason(rules, now, holidays, [] { return false; }));
    }
}
BENCHMARK(BM_RuleEvaluation)->Arg(1)->Arg(20)->Arg(200);

// Google Benchmark may call this several times per Arg to settle the iteration count, so each call
// makes the folder and removes it again.
void BM_MonitorCheck(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "ormelin-bench";
    std::filesystem::create_directories(folder / "Ormelin");
    // The temporary stream closes at the end of this statement, so the whole file is written
    // before the monitor is built.
    std::ofstream(folder / "Ormelin" / "Ormelin.json", std::ios::binary)
        << settings_with_rules(static_cast<int>(state.range(0)));
    setenv("LOCALAPPDATA", folder.c_str(), 1);

    // Destruction runs in reverse, so kivo goes before the services, root, output and platform it
    // was built from.
    auto system = platform::make_system_platform();
    std::ostringstream output;
    QWidget root;
    monitor::SystemServices services(*system);
    monitor::KivoApp kivo(&root, services.services(output));
    for (auto _ : state) {
        kivo.check_rules();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_MonitorCheck)->Arg(1)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

// One reading of the clocks, in the system's zone and in a zone named as a protected account
// saves it: Kivo reads them at every check and every second of a countdown, and the service at
// every operation of an account.
void BM_ClockRead(benchmark::State& state) {
    const core::SystemClock base;
    const std::string zone = state.range(0) == 0 ? "" : "America/New_York";
    const core::ZonedClock clock(base, [&] { return zone; });
    for (auto _ : state) {
        benchmark::DoNotOptimize(clock.read());
    }
    state.SetLabel(zone.empty() ? "the system's zone" : zone);
}
BENCHMARK(BM_ClockRead)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // BM_MonitorCheck creates a QWidget, which needs a living QApplication.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
