// The cost of one monitor check with the real Cabinet Office holiday file and twenty rules, and
// of its parts: loading the holiday file, reading the holiday CSV from memory, reading the
// settings file. A check parses the two files again only when their bytes changed, so the first
// check after a save costs about one settings read more than the steady check measured here.
//
// Wall time: the Google Benchmark cases. Instructions: run under callgrind with
//   valgrind --tool=callgrind --collect-atstart=no holiday_bench --instructions=check
// which counts only the repeated operation (check, protected-check, load, csv or settings) and prints the count
// per operation itself when it runs under valgrind (scripts/bench.sh does this).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define RUNNING_ON_VALGRIND 0
#endif

#include "core/base/clock.h"
#include "core/base/file_io.h"
#include "core/files/holiday_file.h"
#include "core/rules/settings.h"
#include "monitor/kivo_app.h"
#include "monitor/system_services.h"
#include "platform/https.h"
#include "platform/session.h"
#include "support/fake_service.h"
#include "widgets/dialogs.h"
#include "widgets/qt_timers.h"

namespace {

constexpr int RULE_COUNT = 20;

// Twenty active rules on every day and on holidays, none of them in force at noon, so a check
// evaluates all of them and ends by re-arming.
std::string settings_with_rules(int count) {
    std::ostringstream text;
    text << R"({"countdown_seconds": 30, "available_time": {"enabled": false}, "rules": [)";
    for (int i = 0; i < count; ++i) {
        text << (i ? "," : "") << R"({"id": )" << i << R"(, "name": "ルール)" << i
             << R"(", "active": true, "start_time": "2)" << (i % 4) << ":" << (10 + i)
             << R"(", "end_time": "23:59", "days": {"sun": true, "mon": true, "tue": true,
             "wed": true, "thu": true, "fri": true, "sat": true, "hol": true}})";
    }
    text << "]}";
    return text.str();
}

std::string fixture_bytes() {
    std::ifstream in(std::filesystem::path(ORMELIN_FIXTURES) / "syukujitsu-cp932.csv",
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A data folder with the settings file and the real holiday file, as the monitor finds it.
class BenchFolder {
public:
    BenchFolder() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("ormelin-holiday-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_ / "Ormelin");
        std::ofstream(folder_ / "Ormelin" / "Ormelin.json", std::ios::binary)
            << settings_with_rules(RULE_COUNT);
        std::ofstream(holiday_file(), std::ios::binary) << fixture_bytes();
        setenv("LOCALAPPDATA", folder_.c_str(), 1);
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path holiday_file() const { return folder_ / "Ormelin" / "syukujitsu.csv"; }

private:
    std::filesystem::path folder_;
};

// A monitor as the program entry builds it, but with the clock held at noon on a holiday.
struct Monitor {
    std::unique_ptr<platform::Platform> system = platform::make_system_platform();
    core::SettableClock clock{core::LocalDateTime::from_parts(2027, 1, 11, 12, 0)};
    std::ostringstream output;
    QWidget root;
    monitor::SystemServices services{*system};
    monitor::KivoApp kivo{&root, services.services(output, &clock)};

    // A check five seconds after the last, as the loop runs them: what is worked out once per day
    // or per settings file must not be worked out again. The afternoon starts over before the
    // first rule begins at 20:10 (the clock set back costs one full look-ahead then).
    void next_check() {
        clock.advance_seconds(5);
        if (clock.now().hour() >= 20) {
            clock.set(core::LocalDateTime::from_parts(2027, 1, 11, 12, 0));
        }
        kivo.check_rules();
    }
};

// The same on a protected account: the rules and the holidays are the service's (answered in
// memory here, so that only Kivo's own part is counted; a round trip on the real channel is
// service_bench's). The user's files are not read at all.
struct ProtectedMonitor {
    testing_support::FakeService service = [] {
        testing_support::FakeService answered;
        answered.settings = core::Json::parse(settings_with_rules(RULE_COUNT));
        std::string text;
        std::string error;
        core::decode_holiday_csv_bytes(fixture_bytes(), text, error);
        answered.holidays = text;
        return answered;
    }();
    std::unique_ptr<platform::Platform> system = platform::make_system_platform();
    core::SettableClock clock{core::LocalDateTime::from_parts(2027, 1, 11, 12, 0)};
    std::ostringstream output;
    QWidget root;
    monitor::SystemServices services{*system};
    monitor::KivoApp kivo{&root, [this] {
                              monitor::KivoServices given = services.services(output, &clock);
                              given.service_channel = service.channel();
                              return given;
                          }()};

    void next_check() {
        clock.advance_seconds(5);
        if (clock.now().hour() >= 20) {
            clock.set(core::LocalDateTime::from_parts(2027, 1, 11, 12, 0));
        }
        kivo.check_rules();
    }
};

void BM_ProtectedMonitorCheck(benchmark::State& state) {
    ProtectedMonitor monitor;
    if (!monitor.kivo.loop().kept() || monitor.kivo.loop().state().holidays.size() != 1067 ||
        monitor.kivo.loop().state().settings.rules.size() != RULE_COUNT) {
        state.SkipWithError("the service's holidays or settings were not taken");
        return;
    }
    for (auto _ : state) {
        monitor.next_check();
    }
}
BENCHMARK(BM_ProtectedMonitorCheck)->Unit(benchmark::kMicrosecond);

void BM_MonitorCheckWithHolidayFile(benchmark::State& state) {
    BenchFolder folder;
    Monitor monitor;
    if (monitor.kivo.loop().state().holidays.size() != 1067 ||
        monitor.kivo.loop().state().settings.rules.size() != RULE_COUNT) {
        state.SkipWithError("the holiday file or the settings were not loaded");
        return;
    }
    for (auto _ : state) {
        monitor.next_check();
    }
}
BENCHMARK(BM_MonitorCheckWithHolidayFile)->Unit(benchmark::kMicrosecond);

void BM_LoadHolidayFile(benchmark::State& state) {
    BenchFolder folder;
    core::HolidaySet holidays;
    std::string error;
    for (auto _ : state) {
        core::load_holiday_file_as_utf8(folder.holiday_file(), holidays, error);
        benchmark::DoNotOptimize(holidays.size());
    }
}
BENCHMARK(BM_LoadHolidayFile)->Unit(benchmark::kMicrosecond);

void BM_ReadHolidayCsvFromMemory(benchmark::State& state) {
    const std::string bytes = fixture_bytes();
    core::HolidaySet holidays;
    for (auto _ : state) {
        holidays.clear();
        core::read_holiday_csv(bytes, holidays);
        benchmark::DoNotOptimize(holidays.size());
    }
}
BENCHMARK(BM_ReadHolidayCsvFromMemory)->Unit(benchmark::kMicrosecond);

void BM_ReadSettingsFile(benchmark::State& state) {
    const std::string text = settings_with_rules(RULE_COUNT);
    for (auto _ : state) {
        core::Settings settings;
        std::string error;
        core::read_settings(text, settings, core::SettingsReader::Monitor, error);
        benchmark::DoNotOptimize(settings.rules.size());
    }
}
BENCHMARK(BM_ReadSettingsFile)->Unit(benchmark::kMicrosecond);

// Runs one operation `repeats` times with callgrind collecting only those runs.
int count_instructions(const std::string& what) {
    constexpr int repeats = 20;
    BenchFolder folder;
    Monitor monitor;
    ProtectedMonitor protected_monitor;
    const std::string settings_text = settings_with_rules(RULE_COUNT);
    const std::string csv = fixture_bytes();
    core::HolidaySet holidays;
    std::string error;
    const auto run = [&] {
        if (what == "check") {
            monitor.next_check();
        } else if (what == "protected-check") {
            protected_monitor.next_check();
        } else if (what == "load") {
            core::load_holiday_file_as_utf8(folder.holiday_file(), holidays, error);
        } else if (what == "csv") {
            holidays.clear();
            core::read_holiday_csv(csv, holidays);
        } else {
            core::Settings settings;
            core::read_settings(settings_text, settings, core::SettingsReader::Monitor, error);
        }
    };
    if (what != "check" && what != "protected-check" && what != "load" && what != "csv" &&
        what != "settings") {
        std::cerr << "--instructions= takes check, protected-check, load, csv or settings\n";
        return 2;
    }
    run();  // warm: first-use costs are not what a check every five seconds pays
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < repeats; ++i) {
        run();
    }
    CALLGRIND_TOGGLE_COLLECT;
    std::cout << "repeats: " << repeats << " of " << what << std::endl;
    if (!RUNNING_ON_VALGRIND) {
        std::cout << "(not under valgrind: nothing was counted)" << std::endl;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.starts_with("--instructions=")) {
            return count_instructions(argument.substr(std::string("--instructions=").size()));
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
