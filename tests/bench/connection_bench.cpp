#include <benchmark/benchmark.h>

#include <exception>

#include "connection/client.h"
#include "state/app_folder.h"
#include "tests/connection/fake_tunnel.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/service_fixture.h"

namespace {

// Client::connect up to the tunnel's own up, which the recording tunnel stands in for.
// Run under tests/servers/with-service (scripts/bench does so).
void connect(benchmark::State& state, bool reusePlace) {
    try {
        qm::test::ServiceFixture service;
        qm::test::ScratchFolder scratch;
        qm::Bead bead(qm::appFolder() / "bead");
        qm::test::FakeTunnel tunnel;
        qm::Client client(bead, tunnel, service.baseUrl());
        client.connect();  // the day's key and a first place
        for (auto _ : state) {
            if (!reusePlace) {
                state.PauseTiming();
                bead.erase("place");
                state.ResumeTiming();
            }
            client.connect();
            tunnel.configurations.clear();
            tunnel.calls.clear();
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void connectReusingThePlace(benchmark::State& state) { connect(state, true); }
// A grant, an exchange (TLS, ML-KEM key pair, decapsulation) and two bead writes.
void connectWithAFreshGrant(benchmark::State& state) { connect(state, false); }

BENCHMARK(connectReusingThePlace)->Unit(benchmark::kMicrosecond);
BENCHMARK(connectWithAFreshGrant)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
