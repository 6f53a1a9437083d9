#include <windows.h>

#include <ctime>

#include "platform/clocks.h"

namespace platform {
namespace {

// Windows counts in 100-nanosecond units from 1601-01-01.
constexpr std::int64_t kFileTimeUnitsPerMicrosecond = 10;
constexpr std::int64_t kUnixEpochInFileTimeUnits = 116444736000000000LL;

using QueryInterruptTimeFunction = VOID(WINAPI*)(PULONGLONG);

// QueryInterruptTime came with Windows 10 and is missing from older systems and from Wine 8,
// where a static import would end the program at its first call: it is looked up once, and the
// tick count, which also goes on while the PC sleeps, stands in where it is missing.
QueryInterruptTimeFunction interrupt_time_function() {
    static const QueryInterruptTimeFunction function = [] {
        HMODULE module = GetModuleHandleW(L"kernelbase.dll");
        if (module == nullptr) {
            module = GetModuleHandleW(L"kernel32.dll");
        }
        return module == nullptr ? nullptr
                                 : reinterpret_cast<QueryInterruptTimeFunction>(
                                       reinterpret_cast<void*>(
                                           GetProcAddress(module, "QueryInterruptTime")));
    }();
    return function;
}

}  // namespace

SystemClocks read_system_clocks() {
    SystemClocks clocks;
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const std::int64_t units =
        (static_cast<std::int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    clocks.utc_microseconds = (units - kUnixEpochInFileTimeUnits) / kFileTimeUnitsPerMicrosecond;

    ULONGLONG unbiased = 0;
    QueryUnbiasedInterruptTime(&unbiased);
    clocks.monotonic_microseconds =
        static_cast<std::int64_t>(unbiased) / kFileTimeUnitsPerMicrosecond;
    if (const QueryInterruptTimeFunction query = interrupt_time_function()) {
        ULONGLONG biased = 0;
        query(&biased);
        clocks.boot_microseconds = static_cast<std::int64_t>(biased) / kFileTimeUnitsPerMicrosecond;
    } else {
        clocks.boot_microseconds = static_cast<std::int64_t>(GetTickCount64()) * 1000;
    }

    // The offset of the zone in force at this second: the local calendar time read back as if
    // it were UTC, minus the UTC time.
    const std::time_t whole = static_cast<std::time_t>(clocks.utc_microseconds / 1000000);
    std::tm local{};
    localtime_s(&local, &whole);
    clocks.offset_seconds = static_cast<std::int32_t>(_mkgmtime(&local) - whole);
    return clocks;
}

}  // namespace platform
