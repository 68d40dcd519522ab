/* What curve25519-fiat32.c takes from the kernel's <asm/unaligned.h>: a little-endian load. */
#ifndef FIAT_CURVE25519_COMPAT_UNALIGNED_H
#define FIAT_CURVE25519_COMPAT_UNALIGNED_H

#include <stdint.h>

static inline uint32_t get_unaligned_le32(const void *p)
{
	const uint8_t *b = (const uint8_t *)p;
	return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

#endif
