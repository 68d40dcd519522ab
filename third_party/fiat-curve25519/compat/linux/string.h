/* What curve25519-fiat32.c takes from the kernel's <linux/string.h>: memcpy, memset, and a wipe
 * that the compiler may not drop as a dead store. */
#ifndef FIAT_CURVE25519_COMPAT_STRING_H
#define FIAT_CURVE25519_COMPAT_STRING_H

#include <string.h>

static inline void memzero_explicit(void *s, size_t count)
{
	memset(s, 0, count);
	__asm__ __volatile__("" : : "r"(s) : "memory");
}

#endif
