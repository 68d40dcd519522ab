#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "connection/client.h"
#include "state/app_folder.h"
#include "tests/connection/fake_tunnel.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/service_fixture.h"

namespace {

// Client::connect up to the tunnel's own up, which the recording tunnel stands in for.
// Run under tests/servers/with-service (scripts/bench does so). CPU is the whole process's, so
// that libcurl's resolver threads count too.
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

// The anchor: the least one HTTPS request to the same service costs with libcurl alone, on a
// new connection each time and the trusted certificates parsed once. A connect makes two.
void bareRequest(benchmark::State& state) {
    qm::test::ServiceFixture service;
    const std::string url = service.url("/v1/vpn/check");
    CURL* curl = curl_easy_init();
    const auto discard = +[](char*, std::size_t size, std::size_t count, void*) {
        return size * count;
    };
    for (auto _ : state) {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        if (curl_easy_perform(curl) != CURLE_OK) {
            state.SkipWithError("the bare request failed");
            break;
        }
    }
    curl_easy_cleanup(curl);
}

BENCHMARK(bareRequest)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(connectReusingThePlace)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(connectWithAFreshGrant)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The console's table, and then a connect's CPU as a multiple of the anchor's.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred && run.iterations > 0) {
                milliseconds_[run.run_name.function_name] =
                    run.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                    benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto anchor = milliseconds_.find("bareRequest");
        const auto fresh = milliseconds_.find("connectWithAFreshGrant");
        if (anchor == milliseconds_.end() || fresh == milliseconds_.end()) return;
        std::printf("a connect with a fresh grant: %.1f ms of CPU, %.2f x one bare request (%.2f ms)\n",
                    fresh->second, fresh->second / anchor->second, anchor->second);
    }

private:
    std::map<std::string, double> milliseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
