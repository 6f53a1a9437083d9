// A round trip on the service's channel as the programs make it: one request line out, one
// answer line back, on a connection kept open; and one unlock of a protected account, whose
// password check is slow on purpose, in milliseconds. Needs a running service as root
// (scripts/bench.sh starts one in a mount namespace of its own, with a store of its own).
#include <benchmark/benchmark.h>

#include "core/service/password_record.h"
#include "platform/service_channel.h"

namespace {

void round_trip(benchmark::State& state, const char* request) {
    std::string error;
    const std::unique_ptr<platform::ChannelClient> client = platform::connect_to_service(error);
    if (!client) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        const std::optional<std::string> answer = client->exchange(request, 5000, error);
        if (!answer) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(answer);
    }
}

void BM_ServiceVersion(benchmark::State& state) {
    round_trip(state, R"({"op":"version"})");
}
void BM_ServiceStatus(benchmark::State& state) {
    round_trip(state, R"({"version":1,"op":"status"})");
}
// The right password, so that no wait builds up: the hash is computed every time.
void BM_ServiceUnlock(benchmark::State& state) {
    std::string error;
    const std::unique_ptr<platform::ChannelClient> client = platform::connect_to_service(error);
    if (!client) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto protect = client->exchange(
        R"({"version":1,"op":"protect","account":"65534","settings":{},"password":"ひみつ"})",
        10000, error);
    if (!protect || protect->find("\"ok\":true") == std::string::npos) {
        state.SkipWithError(("cannot protect an account: " + protect.value_or(error)).c_str());
        return;
    }
    round_trip(state, R"({"version":1,"op":"unlock","account":"65534","password":"ひみつ"})");
}

// The password check alone, as the service makes it.
void BM_PasswordRecordCheck(benchmark::State& state) {
    const std::optional<core::PasswordRecord> record = core::new_password_record("ひみつ");
    if (!record) {
        state.SkipWithError("the system's PBKDF2 failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(core::password_record_matches(*record, "ひみつ"));
    }
}

BENCHMARK(BM_ServiceVersion);
BENCHMARK(BM_ServiceStatus);
BENCHMARK(BM_ServiceUnlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasswordRecordCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
