// Writes ML-KEM-768 known answers made by @noble/post-quantum, an implementation independent of
// ours: per line, hex of seed, encapsulation key, ciphertext, shared secret, a tampered
// ciphertext and the implicit-rejection secret that decapsulating it yields.
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { randomBytes } from 'node:crypto';

const require = createRequire(process.env.NODE_PATH + '/');
const { ml_kem768 } = await import(require.resolve('@noble/post-quantum/ml-kem.js'));

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const lines = [];
for (let i = 0; i < 4; i++) {
    // One fixed seed, so a failure can be reproduced; the rest fresh each run.
    const seed = i === 0 ? Uint8Array.from({ length: 64 }, (_, j) => j) : randomBytes(64);
    const { publicKey, secretKey } = ml_kem768.keygen(seed);
    const { cipherText, sharedSecret } = ml_kem768.encapsulate(publicKey);
    const tampered = Uint8Array.from(cipherText);
    tampered[i * 97 % tampered.length] ^= 1 << i;
    const rejection = ml_kem768.decapsulate(tampered, secretKey);
    lines.push([seed, publicKey, cipherText, sharedSecret, tampered, rejection].map(hex).join(' '));
}
writeFileSync(process.argv[2], lines.join('\n') + '\n');
