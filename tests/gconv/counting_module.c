/*
 * Stands in for the module under the gconv adapter's tests: forwards the
 * entry points the adapter calls to the real module and counts what it is
 * given, so that a test can see how much work a conversion cost the module.
 */
#include <dlfcn.h>
#include <stdatomic.h>
#include <stddef.h>
#include <string.h>

#include "icv/icv.h"

#ifndef COUNTING_REAL_MODULE
#error "COUNTING_REAL_MODULE must name the real module"
#endif

#define EXPORT __attribute__((visibility("default")))

typedef generic_iconv_state *(*open_attr_fn)(int, void *);
typedef size_t (*iconv_fn)(generic_iconv_state *, char **, size_t *, char **, size_t *);
typedef void (*close_fn)(generic_iconv_state *);

/* What the adapter asked of the module since it was loaded. */
struct counting_stats {
    size_t opens, closes, calls, input_bytes;
};

static struct { atomic_size_t opens, closes, calls, input_bytes; } counts;

static void *lib;

__attribute__((constructor)) static void load(void) { lib = dlopen(COUNTING_REAL_MODULE, RTLD_NOW | RTLD_LOCAL); }

__attribute__((destructor)) static void unload(void) {
    if (lib != NULL) dlclose(lib);
}

static void *real(const char *name) { return lib != NULL ? dlsym(lib, name) : NULL; }

EXPORT generic_iconv_state *_icv_open_attr(int flags, void *attr) {
    open_attr_fn f;
    void *p = real("_icv_open_attr");
    memcpy(&f, &p, sizeof p);
    atomic_fetch_add(&counts.opens, 1);
    return f(flags, attr);
}

EXPORT size_t _icv_iconv(generic_iconv_state *h, char **in, size_t *inleft, char **out, size_t *outleft) {
    iconv_fn f;
    void *p = real("_icv_iconv");
    memcpy(&f, &p, sizeof p);
    atomic_fetch_add(&counts.calls, 1);
    if (in != NULL && *in != NULL) atomic_fetch_add(&counts.input_bytes, *inleft);
    return f(h, in, inleft, out, outleft);
}

EXPORT void _icv_close(generic_iconv_state *h) {
    close_fn f;
    void *p = real("_icv_close");
    memcpy(&f, &p, sizeof p);
    atomic_fetch_add(&counts.closes, 1);
    f(h);
}

EXPORT struct counting_stats counting_stats(void) {
    return (struct counting_stats){atomic_load(&counts.opens), atomic_load(&counts.closes), atomic_load(&counts.calls),
                                   atomic_load(&counts.input_bytes)};
}
