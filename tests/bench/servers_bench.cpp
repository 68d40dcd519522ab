#include <benchmark/benchmark.h>

#include <exception>

#include "servers/exchange.h"
#include "tests/support/service_fixture.h"

// One whole exchange with the local test service per iteration: a new TLS connection, a fresh
// ML-KEM key pair, the request, the service's encapsulation and our decapsulation. Run under
// tests/servers/with-service (scripts/bench does so).
static void BM_Exchange(benchmark::State& state) {
    try {
        qm::test::ServiceFixture service;
        const qm::servers::Grant grant{"grant-1", "2099-12-31", "127.0.0.1:51820",
                                       service.url("/peers")};
        for (auto _ : state) {
            qm::Place place = qm::servers::exchange(grant);
            benchmark::DoNotOptimize(place);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_Exchange)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
