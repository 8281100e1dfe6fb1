/*
 * A stand-in conversion module for the host and command-line tests.  It
 * copies bytes unchanged; 0xFF is illegal, '?' counts as non-identical and a
 * lone 0xFE at the end is an incomplete character.  A reset with an output
 * buffer writes "[flags=0xNNNN via=a|o open=N]" so that tests can see how
 * the handle was opened and how many handles this loaded copy holds.
 * Built without FAKE_WITH_CTL it lacks _icv_iconvctl.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "icv/export.h"

struct fake {
    int flags;
    char via;
};

static int open_handles;

static void *make(int flags, char via) {
    struct fake *f = calloc(1, sizeof *f);
    if (f == NULL) {
        errno = ENOMEM;
        return (void *)(intptr_t)-1;
    }
    f->flags = flags;
    f->via = via;
    __atomic_add_fetch(&open_handles, 1, __ATOMIC_SEQ_CST);
    return f;
}

ICV_API void *_icv_open(void) { return make(0, 'o'); }

ICV_API void *_icv_open_attr(int flags, void *reserved) {
    (void)reserved;
    return make(flags, 'a');
}

static size_t copy(char **in, size_t *inleft, char **out, size_t *outleft) {
    size_t count = 0;
    while (*inleft > 0) {
        unsigned char c = (unsigned char)**in;
        if (c == 0xFF) {
            errno = EILSEQ;
            return (size_t)-1;
        }
        if (c == 0xFE && *inleft == 1) {
            errno = EINVAL;
            return (size_t)-1;
        }
        if (*outleft == 0) {
            errno = E2BIG;
            return (size_t)-1;
        }
        if (c == '?') count++;
        *(*out)++ = (char)c;
        (*outleft)--;
        (*in)++;
        (*inleft)--;
    }
    return count;
}

ICV_API size_t _icv_iconv(void *cd, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    struct fake *f = cd;
    if (f == NULL) {
        errno = EBADF;
        return (size_t)-1;
    }
    if (inbuf == NULL || *inbuf == NULL) {
        if (outbuf == NULL || *outbuf == NULL) return 0;
        char mark[64];
        int n = snprintf(mark, sizeof mark, "[flags=0x%04X via=%c open=%d]", (unsigned)f->flags, f->via,
                         __atomic_load_n(&open_handles, __ATOMIC_SEQ_CST));
        if ((size_t)n > *outleft) {
            errno = E2BIG;
            return (size_t)-1;
        }
        memcpy(*outbuf, mark, (size_t)n);
        *outbuf += n;
        *outleft -= (size_t)n;
        return 0;
    }
    return copy(inbuf, inleft, outbuf, outleft);
}

ICV_API size_t _icv_iconvstr(const char *in, size_t *inlen, char *out, size_t *outlen, int flags) {
    char mark[32];
    int n = snprintf(mark, sizeof mark, "[str flags=0x%04X]", (unsigned)flags);
    if ((size_t)n > *outlen) {
        errno = E2BIG;
        return (size_t)-1;
    }
    memcpy(out, mark, (size_t)n);
    *outlen -= (size_t)n;
    char *ip = (char *)in, *op = out + n;
    return copy(&ip, inlen, &op, outlen);
}

#ifdef FAKE_WITH_CTL
ICV_API int _icv_iconvctl(void *cd, int request, int *arg) {
    struct fake *f = cd;
    switch (request) {
    case 1: *arg = f->flags; return 0;
    case 4: f->flags = *arg; return 0;
    default: errno = ENOTSUP; return -1;
    }
}
#endif

ICV_API void _icv_close(void *cd) {
    if (cd == NULL) {
        errno = EBADF;
        return;
    }
    __atomic_sub_fetch(&open_handles, 1, __ATOMIC_SEQ_CST);
    free(cd);
}
