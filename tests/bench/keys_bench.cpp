/*
 * Times two pieces of local key work, each making fresh keys in every iteration, so that key
 * generation is part of the figure.
 */
#include <benchmark/benchmark.h>

#include "keys/base64.h"
#include "keys/quantum_keys.h"
#include "keys/wireguard_keys.h"

namespace {

// What one exchange costs us locally: a fresh pair, then one decapsulation.
void quantumPairAndDecapsulate(benchmark::State& state) {
    // Not made for the pair, but ML-KEM decapsulation still runs in full on a ciphertext of the
    // right length and gives a pseudorandom secret.
    const std::string ciphertext = qm::base64Encode(std::string(qm::kCiphertextBytes, '\x5a'));
    for (auto _ : state) {
        qm::QuantumKeyPair pair;
        qm::newQuantumKeyPair(pair);
        auto secret = qm::decapsulate(pair, ciphertext);
        benchmark::DoNotOptimize(secret);
        qm::wipeDecapsulationKey(pair);
    }
}
BENCHMARK(quantumPairAndDecapsulate)->Unit(benchmark::kMicrosecond);

void wireGuardKeyPair(benchmark::State& state) {
    for (auto _ : state) {
        auto publicKey = qm::publicKeyOf(qm::newPrivateKey());
        benchmark::DoNotOptimize(publicKey);
    }
}
BENCHMARK(wireGuardKeyPair)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
