/*
 * A program built against an installed icv: the public headers, the
 * module loaded by path through its entry points, and the host library
 * when the build has it (CONSUMER_WITH_HOST).
 *
 *   consumer MODULE_FILE    e.g. <prefix>/lib/iconv/UCS-2LE@BIG5.so
 *
 * Converts "A", U+4E00, U+00E9 and checks the Big5 bytes 41 A4 40 3F.
 * Exit status 0 when every check passed.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <icv/icv.h>
#ifdef CONSUMER_WITH_HOST
#include <icv/host.h>
#endif

static const char input[] = {'A', 0, 0x00, 0x4E, (char)0xE9, 0};
static const char expect[] = {'A', (char)0xA4, 0x40, '?'};

static int check(const char *what, const char *out, size_t len) {
    const int ok = len == sizeof expect && memcmp(out, expect, len) == 0;
    printf("%s: %s\n", what, ok ? "ok" : "wrong output");
    return ok;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODULE_FILE\n", argv[0]);
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "consumer: %s\n", dlerror());
        return 1;
    }
    /* The entry points' types come from the installed header. */
    void *sym_open = dlsym(lib, "_icv_open_attr"), *sym_conv = dlsym(lib, "_icv_iconv"),
         *sym_close = dlsym(lib, "_icv_close");
    __typeof__(&_icv_open_attr) open_attr;
    __typeof__(&_icv_iconv) conv;
    __typeof__(&_icv_close) close_fn;
    memcpy(&open_attr, &sym_open, sizeof sym_open);
    memcpy(&conv, &sym_conv, sizeof sym_conv);
    memcpy(&close_fn, &sym_close, sizeof sym_close);
    if (sym_open == NULL || sym_conv == NULL || sym_close == NULL) {
        fprintf(stderr, "consumer: %s lacks an entry point\n", argv[1]);
        return 1;
    }
    int ok = 1;

    generic_iconv_state *cd = open_attr(0, NULL);
    if (cd == ICV_OPEN_FAILED) {
        fprintf(stderr, "consumer: the module's open failed\n");
        return 1;
    }
    char out[16], *ip = (char *)input, *op = out;
    size_t il = sizeof input, ol = sizeof out;
    const size_t r = conv(cd, &ip, &il, &op, &ol);
    ok &= check("module", out, (size_t)(op - out)) && r == 2 && il == 0;
    close_fn(cd);
    dlclose(lib);

#ifdef CONSUMER_WITH_HOST
    /* The host library looks in the module's directory. */
    char dir[4096];
    snprintf(dir, sizeof dir, "%s", argv[1]);
    char *slash = strrchr(dir, '/');
    if (slash != NULL) *slash = '\0';
    icvh_conv *h = icvh_open("UCS-2LE", "BIG5", dir);
    if (h == NULL) {
        fprintf(stderr, "consumer: icvh_open: %s\n", icvh_error());
        return 1;
    }
    ip = (char *)input;
    op = out;
    il = sizeof input;
    ol = sizeof out;
    icvh_iconv(h, &ip, &il, &op, &ol);
    ok &= check("host library", out, (size_t)(op - out));
    icvh_close(h);
#endif
    return ok ? 0 : 1;
}
