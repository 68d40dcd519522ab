/* Loaded into the program for the window benchmark's breakdown only (LD_PRELOAD, after
 * ready_mark): adds the style rules in QM_PAGE_STYLE to the page before it is shown, so that the
 * memory of parts of the page can be told apart (for example "body * { display: none }": the
 * page's scripts and data without anything drawn). The program is not changed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

typedef int (*set_html_fn)(void* w, const char* html);

int webview_set_html(void* w, const char* html) {
    const set_html_fn real = (set_html_fn)dlsym(RTLD_NEXT, "webview_set_html");
    const char* rules = getenv("QM_PAGE_STYLE");
    const char* end = rules ? strstr(html, "</style>") : NULL;
    if (!end) return real(w, html);
    const size_t before = (size_t)(end - html), added = strlen(rules), rest = strlen(end);
    char* styled = malloc(before + added + rest + 1);
    if (!styled) return real(w, html);
    memcpy(styled, html, before);
    memcpy(styled + before, rules, added);
    memcpy(styled + before + added, end, rest + 1);
    const int status = real(w, styled);
    free(styled);
    return status;
}
