/* What curve25519-fiat32.c takes from the kernel's <crypto/curve25519.h>. */
#ifndef FIAT_CURVE25519_COMPAT_CURVE25519_H
#define FIAT_CURVE25519_COMPAT_CURVE25519_H

#include <stdint.h>

#include "fiat_curve25519.h"

typedef uint8_t u8;
typedef uint32_t u32;
typedef uint64_t u64;

#ifndef __always_inline /* glibc's <sys/cdefs.h> has one */
#define __always_inline inline __attribute__((always_inline))
#endif
#define noinline __attribute__((noinline))

enum curve25519_lengths { CURVE25519_KEY_SIZE = 32 };

static inline void curve25519_clamp_secret(u8 secret[CURVE25519_KEY_SIZE])
{
	secret[0] &= 248;
	secret[31] = (secret[31] & 127) | 64;
}

#endif
