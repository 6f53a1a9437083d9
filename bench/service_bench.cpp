// A round trip on the service's channel as the programs make it: one request line out, one
// answer line back, on a connection kept open. Needs a running service (scripts/bench.sh starts
// one in a mount namespace of its own).
#include <benchmark/benchmark.h>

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
BENCHMARK(BM_ServiceVersion);
BENCHMARK(BM_ServiceStatus);

}  // namespace

BENCHMARK_MAIN();
