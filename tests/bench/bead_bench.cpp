#include <benchmark/benchmark.h>

#include "state/app_folder.h"
#include "state/bead.h"
#include "tests/support/scratch_folder.h"

namespace {

// One Bead::set: seal, write, flush to disk, rename. The disk's flush dominates.
void beadSet(benchmark::State& state) {
    qm::test::ScratchFolder scratch;
    qm::Bead bead(qm::appFolder() / "bead");
    bead.set("file-key", std::string(64, 'a'));
    bead.set("wg-private", std::string(44, 'k'));
    for (auto _ : state) bead.set("exit", state.iterations() % 2 ? "de" : "fr");
}
BENCHMARK(beadSet)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
