/* Loads the module as a host would and converts a UCS-2LE file to Big5 on
 * standard output.  Usage: convert_sample [FILE] (default: the shipped
 * sample). */
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "icv/icv.h"

/* Looks up the module's three entry points, then streams the file through one conversion state in
   chunks of up to 64 KiB. Input bytes that a call leaves unconverted are moved to the front of the
   buffer and joined by the next read. Setup failures return 2, conversion failures 1. */
int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : ICV_SAMPLE;
    void *mod = dlopen(ICV_MODULE_BUILD_DIR "/UCS-2LE@BIG5.so", RTLD_NOW | RTLD_LOCAL);
    if (!mod) {
        fprintf(stderr, "convert_sample: %s\n", dlerror());
        return 2;
    }
    generic_iconv_state *(*open_fn)(void) = (generic_iconv_state * (*)(void)) dlsym(mod, "_icv_open");
    size_t (*iconv_fn)(generic_iconv_state *, char **, size_t *, char **, size_t *) =
        (size_t(*)(generic_iconv_state *, char **, size_t *, char **, size_t *))dlsym(mod, "_icv_iconv");
    void (*close_fn)(generic_iconv_state *) = (void (*)(generic_iconv_state *))dlsym(mod, "_icv_close");
    if (!open_fn || !iconv_fn || !close_fn) {
        fprintf(stderr, "convert_sample: module lacks an entry point\n");
        return 2;
    }
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "convert_sample: %s: %s\n", path, strerror(errno));
        return 2;
    }
    static char in[1 << 16], out[1 << 16];
    generic_iconv_state *cd = open_fn();
    if (cd == ICV_OPEN_FAILED) {
        fprintf(stderr, "convert_sample: open: %s\n", strerror(errno));
        return 2;
    }
    size_t carry = 0, nread;
    int status = 0;
    /* Leftover bytes force one more pass after the last read, with nread 0. For a 3-byte file, the
       first pass converts 2 bytes and carries 1, and the second reports the incomplete character. */
    while ((nread = fread(in + carry, 1, sizeof in - carry, f)) > 0 || carry) {
        size_t left = carry + nread;
        char *ip = in;
        int at_end = nread == 0;
        for (;;) {
            char *op = out;
            size_t room = sizeof out;
            size_t r = iconv_fn(cd, &ip, &left, &op, &room);
            fwrite(out, 1, sizeof out - room, stdout);
            /* errno counts only when the call returned -1. EINVAL means the chunk ends inside a
               character, so more input is needed; E2BIG means the output filled up, and the loop
               continues from the advanced ip with an empty buffer. */
            if (r != (size_t)-1 || errno == EINVAL) break;
            if (errno != E2BIG) {
                fprintf(stderr, "convert_sample: %s: %s\n", path, strerror(errno));
                status = 1;
                goto done;
            }
        }
        /* Source and destination may overlap, which memcpy does not allow. */
        memmove(in, ip, left);
        carry = left;
        if (at_end) {
            if (carry) {
                fprintf(stderr, "convert_sample: %s: incomplete character at the end\n", path);
                status = 1;
            }
            break;
        }
    }
done:
    fclose(f);
    close_fn(cd);
    return status;
}
