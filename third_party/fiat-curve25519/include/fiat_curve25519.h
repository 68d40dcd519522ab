#ifndef FIAT_CURVE25519_H
#define FIAT_CURVE25519_H

#ifdef __cplusplus
extern "C" {
#endif

/* X25519 (RFC 7748): out = clamp(scalar) * point, on the curve's u-coordinates, in constant time.
 * The scalar is clamped inside; it and every intermediate value are wiped before returning. */
void curve25519_generic(unsigned char out[32], const unsigned char scalar[32],
                        const unsigned char point[32]);

#ifdef __cplusplus
}
#endif

#endif
