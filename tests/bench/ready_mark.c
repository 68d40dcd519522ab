/* Loaded into a window program for the benchmarks only (LD_PRELOAD): notes the moment the page
 * first calls qm_companion_state (the program) or ready (the bare window), by writing the
 * system clock in nanoseconds to the file that QM_READY_FILE names. The program is not changed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef void (*bound_fn)(const char* id, const char* req, void* arg);
typedef int (*bind_fn)(void* w, const char* name, bound_fn fn, void* arg);

static bound_fn watched_fn;
static int marked;

static void mark(const char* id, const char* req, void* arg) {
    if (!marked) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const char* file = getenv("QM_READY_FILE");
        FILE* out = file ? fopen(file, "w") : NULL;
        if (out) {
            fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
            fclose(out);
        }
        marked = 1;
    }
    watched_fn(id, req, arg);
}

int webview_bind(void* w, const char* name, bound_fn fn, void* arg) {
    const bind_fn real = (bind_fn)dlsym(RTLD_NEXT, "webview_bind");
    if (strcmp(name, "qm_companion_state") == 0 || strcmp(name, "ready") == 0) {
        watched_fn = fn;
        fn = mark;
    }
    return real(w, name, fn, arg);
}
