// ML-KEM-768 next to @noble/post-quantum, the independent implementation the tests check us
// against, on the same work: a key pair from a fresh 64-byte seed, then one decapsulation.
// Prints both times and our speed as a multiple of the peer's. A benchmark: nothing here fails
// on speed.
//   node mlkem_bench.mjs KEYS_BENCH
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { randomBytes } from 'node:crypto';

const keysBench = process.argv[2];
if (!keysBench || process.argv.length !== 3) {
    process.stderr.write('usage: node mlkem_bench.mjs KEYS_BENCH\n');
    process.exit(2);
}
const require = createRequire(process.env.NODE_PATH + '/');
const { ml_kem768 } = await import(require.resolve('@noble/post-quantum/ml-kem.js'));

// Microseconds of CPU per pair and decapsulation (CPU, not the clock, on a machine that may be
// shared), the mean over a second's worth after a warm-up.
function peer() {
    const ciphertext = new Uint8Array(1088).fill(0x5a);
    const once = () => ml_kem768.decapsulate(ciphertext, ml_kem768.keygen(randomBytes(64)).secretKey);
    for (let i = 0; i < 50; i++) once();
    const cpu = () => { const { user, system } = process.cpuUsage(); return user + system; };
    let rounds = 0;
    const start = cpu();
    while (cpu() - start < 1_000_000) {
        once();
        rounds++;
    }
    return (cpu() - start) / rounds;
}

function ours() {
    const report = JSON.parse(execFileSync(keysBench, [
        '--benchmark_filter=^quantumPairAndDecapsulate$', '--benchmark_format=json',
        '--benchmark_min_time=1', '--benchmark_repetitions=1',
    ], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
    const run = report.benchmarks.find((b) => b.name === 'quantumPairAndDecapsulate');
    if (!run || run.time_unit !== 'us') throw new Error('keys_bench gave no time for the ML-KEM work');
    return run.cpu_time;
}

const theirs = peer();
const mine = ours();
console.log('ML-KEM-768, key pair from a seed then one decapsulation');
console.log(`  ours ${mine.toFixed(1)} us, @noble/post-quantum ${theirs.toFixed(1)} us: ` +
            `ours is ${(theirs / mine).toFixed(1)} x as fast`);
