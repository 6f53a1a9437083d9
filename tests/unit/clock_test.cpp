// The clocks the monitor reads: the wall clock as UTC with the zone's offset, and the two clocks
// that tell a suspend (the monotonic one stops) from a program that was held up (both run on).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "core/base/clock.h"

#ifdef _WIN32
#include <windows.h>
#endif

using core::LocalDateTime;
using namespace std::chrono_literals;

namespace {

// Sets TZ for one test and puts it back afterwards.
class ZoneForTest {
public:
    explicit ZoneForTest(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        set(zone);
    }
    ~ZoneForTest() { set(old_ ? old_->c_str() : nullptr); }

private:
    static void set(const char* zone) {
#ifdef _WIN32
        _putenv_s("TZ", zone ? zone : "");
        _tzset();
#else
        if (zone) {
            setenv("TZ", zone, 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
#endif
    }
    std::optional<std::string> old_;
};

}  // namespace

TEST(SettableClock, WallClockChangesPassingTimeAndSuspendsMoveTheirOwnClocks) {
    const auto start = LocalDateTime::from_parts(2027, 1, 8, 21, 30);
    core::SettableClock clock(start);
    const core::ClockReading first = clock.read();
    EXPECT_EQ(first.local(), start);
    EXPECT_EQ(first.offset, 9h);
    EXPECT_EQ(
        first.utc.time_since_epoch(),
        std::chrono::sys_days{std::chrono::year{2027} / 1 / 8}.time_since_epoch() + 12h + 30min);

    struct Step {
        const char* what;
        void (*act)(core::SettableClock&);
        std::chrono::microseconds wall, monotonic, boot;
    };
    const Step steps[] = {
        {"time passes", [](core::SettableClock& c) { c.advance_seconds(5); }, 5s, 5s, 5s},
        {"the PC sleeps", [](core::SettableClock& c) { c.suspend_seconds(600); }, 600s, 0s, 600s},
        {"the clock is set back", [](core::SettableClock& c) { c.advance_seconds(-3600); }, -3600s,
         0s, 0s},
        {"the clock is set", [](core::SettableClock& c) { c.set(c.now().plus_seconds(7200)); },
         7200s, 0s, 0s},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const core::ClockReading before = clock.read();
        step.act(clock);
        const core::ClockReading after = clock.read();
        EXPECT_EQ(after.utc - before.utc, step.wall);
        EXPECT_EQ(after.monotonic - before.monotonic, step.monotonic);
        EXPECT_EQ(after.since_boot - before.since_boot, step.boot);
    }

    // Another zone moves the local time, not UTC.
    const core::ClockReading before = clock.read();
    clock.set_offset(0s);
    EXPECT_EQ(clock.read().utc, before.utc);
    EXPECT_EQ(clock.now(), before.local().plus_seconds(-9 * 3600));
}

// The offset of the system's zone for `utc`, as the system itself tells it.
std::chrono::seconds system_zone_offset(std::time_t utc) {
#ifdef _WIN32
    (void)utc;
    TIME_ZONE_INFORMATION zone{};
    const DWORD which = GetTimeZoneInformation(&zone);
    const LONG bias =
        zone.Bias + (which == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : zone.StandardBias);
    return std::chrono::minutes(-bias);
#else
    const ZoneForTest system(":/etc/localtime");
    std::tm local{};
    localtime_r(&utc, &local);
    return std::chrono::seconds(local.tm_gmtoff);
#endif
}

// A child may set TZ in their own environment (on Windows, in HKCU\Environment); the offset stays
// the system zone's.
TEST(SystemClock, TheOffsetIsTheSystemsZoneWhateverTZSaysAndTheClocksNobodySetsRunOn) {
    const core::SystemClock clock;
    for (const char* zone : {"JST-9", "UTC0", "XYZ+5"}) {
        SCOPED_TRACE(zone);
        const ZoneForTest in_zone(zone);
        // The clocks look at the zone once a second.
        std::this_thread::sleep_for(1100ms);
        const core::ClockReading reading = clock.read();
        const std::time_t whole = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::seconds>(reading.utc));
        EXPECT_EQ(reading.offset, system_zone_offset(whole));
        EXPECT_NE(reading.zone, 0u);
    }
    const core::ClockReading first = clock.read();
    const core::ClockReading second = clock.read();
    EXPECT_GT(first.monotonic.count(), 0);
    EXPECT_GE(second.monotonic, first.monotonic);
    EXPECT_GE(second.since_boot, first.since_boot);
    // The boot clock counts every sleep that the monotonic one left out.
    EXPECT_GE(second.since_boot + 1s, second.monotonic);
}

TEST(ZonedClock, TheWallClockIsReadInTheNamedZoneAndAnUnknownNameLeavesTheSystemsZone) {
#ifdef _WIN32
    const std::string london = "GMT Standard Time";
    const std::string new_york = "Eastern Standard Time";
#else
    const std::string london = "Europe/London";
    const std::string new_york = "America/New_York";
#endif
    // Friday 21:30 in Japan, the base clock's zone, in January and again in July.
    core::SettableClock base(LocalDateTime::from_parts(2027, 1, 8, 21, 30));
    std::string zone;
    const core::ZonedClock clock(base, [&] { return zone; });
    const struct {
        std::string zone;
        LocalDateTime january;
        LocalDateTime july;
    } cases[] = {
        {"", LocalDateTime::from_parts(2027, 1, 8, 21, 30), LocalDateTime::from_parts(2027, 7, 8, 21, 30)},
        {london, LocalDateTime::from_parts(2027, 1, 8, 12, 30), LocalDateTime::from_parts(2027, 7, 8, 13, 30)},
        {new_york, LocalDateTime::from_parts(2027, 1, 8, 7, 30), LocalDateTime::from_parts(2027, 7, 8, 8, 30)},
        {"No/Such_Zone", LocalDateTime::from_parts(2027, 1, 8, 21, 30), LocalDateTime::from_parts(2027, 7, 8, 21, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        zone = c.zone;
        base.set(LocalDateTime::from_parts(2027, 1, 8, 21, 30));
        EXPECT_EQ(clock.now(), c.january);
        const core::ClockReading january = clock.read();
        base.set(LocalDateTime::from_parts(2027, 7, 8, 21, 30));
        EXPECT_EQ(clock.now(), c.july);
        // Summer time is no change of zone; the named zone is one of its own.
        EXPECT_EQ(clock.read().zone, january.zone);
        EXPECT_EQ(clock.read().zone == base.read().zone,
                  c.zone.empty() || c.zone == "No/Such_Zone");
    }
}
