/*
 * Adapter that makes the UCS-2LE to Big5 module a conversion step of the C
 * library's own iconv (gconv), so that iconv(1), iconv_open(3) and iconv(3)
 * use it when GCONV_PATH names the directory of this file's gconv-modules.
 * The target charset is called ICV-BIG5 so that glibc's BIG5 is untouched.
 *
 * The step reads glibc's INTERNAL form (UCS-4, host order): glibc passes
 * the //TRANSLIT request (__GCONV_TRANSLIT) only to steps that read
 * INTERNAL, so a step straight from UCS-2LE could never transliterate.
 * glibc therefore runs UCS-2LE -> INTERNAL -> ICV-BIG5, and the step turns
 * each character back into the UCS-2LE code unit it came from before
 * handing it to the module, so the module converts what the UCS-2LE input
 * held.  (glibc's decoder stops at lone surrogates as the module would;
 * U+FFFE, U+FFFF and U+FEFF pass through to the module.)  Any other source
 * charset glibc knows works too; characters beyond U+FFFF, which UCS-2
 * cannot carry, are treated as the module treats a character Big5 lacks:
 * "?" (dropped with //IGNORE), counted as irreversible.
 *
 * The module is driven only through its entry points, loaded with dlopen
 * from an absolute path fixed at build time (ICV_GCONV_MODULE_PATH);
 * nothing is looked up in the environment.
 *
 * State.  glibc calls gconv_init when a conversion's steps come into use and
 * gconv_end when its last descriptor is closed, shares one step among all
 * descriptors of the conversion (possibly used by several threads at once)
 * and offers no hook when one descriptor is closed, so a module handle
 * cannot belong to a descriptor.  The module is stateless between calls for
 * this pair and these modes (a character is consumed only with its whole
 * output written, the byte order is fixed, no escapes or compositions are
 * in play), so each call borrows a handle of its mode from a pool and gives
 * it back at the end.  The loaded module and the pool belong to the process
 * and outlive gconv_end, so that a program opening and closing descriptors
 * in turn does not load the module each time; they are released when glibc
 * unloads this file.  One handle per mode is opened up front, which
 * guarantees that a call never fails for lack of memory: when every handle
 * of its mode is busy and no new one can be opened, it waits for one.
 *
 * Modes.  //TRANSLIT becomes NON_ID_TRANSLITERATE.  //IGNORE and iconv -c
 * (__GCONV_IGNORE_ERRORS) stand for the module's ILLEGAL_DISCARD |
 * NON_ID_DISCARD, with glibc's reporting: every dropped character counts as
 * irreversible, and a call that dropped one goes on to the end of its input
 * and then returns __GCONV_ILLEGAL_INPUT (iconv(3): EILSEQ) unless the
 * output filled first.  The module counts the non-identical characters it
 * drops but drops illegal input silently, so the handle gets NON_ID_DISCARD
 * and the step drops each illegal unit itself, as ILLEGAL_DISCARD would.
 * Without //IGNORE, characters Big5 lacks become the module's "?" (or a
 * transliteration) and count as irreversible; illegal input stops the call
 * with __GCONV_ILLEGAL_INPUT at that character.
 *
 * Buffers.  Whole characters only: a partial INTERNAL character at the end
 * is __GCONV_INCOMPLETE_INPUT.  The module's count of non-identical
 * characters is its result on success only, so the input goes over in
 * pieces whose worst-case output fits the room left; a piece that still
 * stops early (illegal input) is converted again up to where it stopped, in
 * place, to learn its count.
 */
#include <dlfcn.h>
#include <errno.h>
#include <gconv.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "icv/icv.h"

#ifndef ICV_GCONV_MODULE_PATH
#error "ICV_GCONV_MODULE_PATH must name the module file"
#endif


/* Bytes of one INTERNAL character and of one UCS-2 code unit. */
#define WIDE 4
#define UNIT 2
/* Most bytes one character can become: a double-byte code or "?"; with
 * transliteration, up to 8 replacement characters of 2 bytes each. */
#define MAX_OUT_PLAIN 2
#define MAX_OUT_TRANSLIT 16
/* Code units handed to the module per call at most. */
#define STAGE_UNITS 2048
/* The module's substitute for a character Big5 lacks. */
#define SUBSTITUTE '?'

/* Pool modes: bit 0 discarding, bit 1 transliterating. */
#define MODE_IGNORE 1
#define MODE_TRANSLIT 2
#define MODES 4
/* Idle handles kept per mode; more are closed when given back. */
#define POOL_CAP 8

typedef generic_iconv_state *(*open_attr_fn)(int, void *);
typedef size_t (*iconv_fn)(generic_iconv_state *, char **, size_t *, char **, size_t *);
typedef void (*close_fn)(generic_iconv_state *);

struct adapter {
    pthread_mutex_t lock;
    void *lib;
    open_attr_fn open_attr;
    iconv_fn conv;
    close_fn close;
    int opened[MODES]; /* a handle of the mode exists (idle or in use) */
    generic_iconv_state *idle[MODES][POOL_CAP];
    size_t idle_len[MODES];
};

/* The one module and pool, shared by every step of this conversion. */
static struct adapter shared = {.lock = PTHREAD_MUTEX_INITIALIZER};

static int mode_flags(int mode) {
    int flags = 0;
    if (mode & MODE_IGNORE) flags |= NON_ID_DISCARD;
    if (mode & MODE_TRANSLIT) flags |= NON_ID_TRANSLITERATE;
    return flags;
}

static generic_iconv_state *open_handle(struct adapter *a, int mode) {
    const int saved = errno;
    generic_iconv_state *h = a->open_attr(mode_flags(mode), NULL);
    errno = saved;
    return h == ICV_OPEN_FAILED ? NULL : h;
}

/* A handle of the mode, or null when the module was never loaded. */
static generic_iconv_state *take_handle(struct adapter *a, int mode) {
    for (;;) {
        generic_iconv_state *h = NULL;
        pthread_mutex_lock(&a->lock);
        const int loaded = a->lib != NULL;
        if (a->idle_len[mode] != 0) h = a->idle[mode][--a->idle_len[mode]];
        pthread_mutex_unlock(&a->lock);
        if (h != NULL || !loaded) return h;
        h = open_handle(a, mode);
        if (h != NULL) return h;
        /* Out of memory: a handle of this mode is in use and comes back when
         * the call holding it ends. */
        sched_yield();
    }
}

static void give_handle(struct adapter *a, int mode, generic_iconv_state *h) {
    pthread_mutex_lock(&a->lock);
    if (a->idle_len[mode] < POOL_CAP) {
        a->idle[mode][a->idle_len[mode]++] = h;
        h = NULL;
    }
    pthread_mutex_unlock(&a->lock);
    if (h != NULL) a->close(h);
}

/* Loads the module and opens the first handle of each mode, once. */
static int load_locked(struct adapter *a) {
    if (a->lib == NULL) {
        void *lib = dlopen(ICV_GCONV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (lib == NULL) return __GCONV_NOCONV; /* iconv_open: EINVAL, conversion unsupported */
        /* Object to function pointer through memcpy: ISO C has no cast. */
        void *sym[3] = {dlsym(lib, "_icv_open_attr"), dlsym(lib, "_icv_iconv"), dlsym(lib, "_icv_close")};
        if (sym[0] == NULL || sym[1] == NULL || sym[2] == NULL) {
            dlclose(lib);
            return __GCONV_NOCONV;
        }
        memcpy(&a->open_attr, &sym[0], sizeof sym[0]);
        memcpy(&a->conv, &sym[1], sizeof sym[1]);
        memcpy(&a->close, &sym[2], sizeof sym[2]);
        a->lib = lib;
    }
    for (int m = 0; m < MODES; ++m) {
        if (a->opened[m]) continue;
        generic_iconv_state *h = open_handle(a, m);
        if (h == NULL) return __GCONV_NOMEM;
        a->idle[m][a->idle_len[m]++] = h;
        a->opened[m] = 1;
    }
    return __GCONV_OK;
}

/* glibc unloads this file once no conversion has used it for a while, and
 * at exit. */
__attribute__((destructor)) static void unload(void) {
    struct adapter *a = &shared;
    for (int m = 0; m < MODES; ++m)
        for (size_t i = 0; i < a->idle_len[m]; ++i) a->close(a->idle[m][i]);
    if (a->lib != NULL) dlclose(a->lib);
}

ICV_API int gconv_init(struct __gconv_step *step) {
    /* Only the direction registered in gconv-modules. */
    if (step->__from_name == NULL || step->__to_name == NULL || strcmp(step->__from_name, "INTERNAL") != 0 ||
        strcmp(step->__to_name, "ICV-BIG5//") != 0)
        return __GCONV_NOCONV;
    pthread_mutex_lock(&shared.lock);
    const int status = load_locked(&shared);
    pthread_mutex_unlock(&shared.lock);
    if (status != __GCONV_OK) return status;
    step->__min_needed_from = WIDE;
    step->__max_needed_from = WIDE;
    step->__min_needed_to = 1;
    step->__max_needed_to = MAX_OUT_TRANSLIT;
    step->__stateful = 0;
    step->__btowc_fct = NULL;
    return __GCONV_OK;
}

ICV_API void gconv_end(struct __gconv_step *step) {
    /* The module and the pool stay for the next descriptor. */
    (void)step;
}

/* One module call on n bytes of code units at *in into the room at *out,
 * both advanced.  The module's result; errno holds its error on -1. */
static size_t convert(struct adapter *a, generic_iconv_state *h, const unsigned char **in, size_t n,
                      unsigned char **out, const unsigned char *outend) {
    char *ip = (char *)*in; /* never written through */
    char *op = (char *)*out;
    size_t il = n, ol = (size_t)(outend - *out);
    const size_t r = a->conv(h, &ip, &il, &op, &ol);
    *in = (const unsigned char *)ip;
    *out = (unsigned char *)op;
    return r;
}

ICV_API int gconv(struct __gconv_step *step, struct __gconv_step_data *data,
                 const unsigned char **inptrp, const unsigned char *inend, unsigned char **outbufstart,
                 size_t *irreversible, int do_flush, int consume_incomplete) {
    /* The module's functions are read only once a handle is taken, under
     * the pool's lock. */
    struct adapter *a = &shared;
    (void)step;
    /* ICV-BIG5 is only ever a target: nothing reads it, so the step is last. */
    if (!(data->__flags & __GCONV_IS_LAST)) return __GCONV_ILLEGAL_DESCRIPTOR;
    /* INTERNAL arrives in whole characters from the step before; only the
     * locale's own charset is asked to keep a cut-off character. */
    (void)consume_incomplete;
    if (do_flush) {
        /* Stateless between calls: no shift sequence to write. */
        memset(data->__statep, 0, sizeof *data->__statep);
        return __GCONV_OK;
    }

    unsigned char *out = outbufstart != NULL ? *outbufstart : data->__outbuf;
    const unsigned char *const outend = data->__outbufend;
    const unsigned char *in = *inptrp;
    size_t unused = 0;
    size_t *irr = irreversible != NULL ? irreversible : &unused;
    /* Without a counter there is no recovery either, as in glibc's own steps. */
    const int ignore = (data->__flags & __GCONV_IGNORE_ERRORS) != 0 && irreversible != NULL;
    const int translit = (data->__flags & __GCONV_TRANSLIT) != 0;
    const int mode = (ignore ? MODE_IGNORE : 0) | (translit ? MODE_TRANSLIT : 0);
    const size_t max_out = translit ? MAX_OUT_TRANSLIT : MAX_OUT_PLAIN;
    generic_iconv_state *h = take_handle(a, mode);
    if (h == NULL) return __GCONV_ILLEGAL_DESCRIPTOR; /* no gconv_init before */

    int status = __GCONV_EMPTY_INPUT;
    int dropped = 0;
    const int saved = errno;
    unsigned char stage[STAGE_UNITS * UNIT];
    while ((size_t)(inend - in) >= WIDE) {
        /* As many units as fit the room whatever they become; at least one,
         * so that a call that stops early has converted nothing. */
        size_t cap = (size_t)(outend - out) / max_out;
        if (cap == 0) cap = 1;
        if (cap > STAGE_UNITS) cap = STAGE_UNITS;
        size_t n = 0;
        for (const unsigned char *p = in; n < cap && (size_t)(inend - p) >= WIDE; p += WIDE, ++n) {
            uint32_t c;
            memcpy(&c, p, sizeof c);
            if (c > 0xFFFF) break;
            stage[n * UNIT] = (unsigned char)(c & 0xFF);
            stage[n * UNIT + 1] = (unsigned char)(c >> 8);
        }
        if (n == 0) { /* beyond UCS-2: a character Big5 lacks */
            if (!ignore) {
                if (out == outend) {
                    status = __GCONV_FULL_OUTPUT;
                    break;
                }
                *out++ = SUBSTITUTE;
            } else {
                dropped = 1;
            }
            ++*irr;
            in += WIDE;
            continue;
        }

        const unsigned char *sp = stage;
        unsigned char *start_out = out;
        size_t r = convert(a, h, &sp, n * UNIT, &out, outend);
        int err = 0;
        if (r == (size_t)-1) {
            err = errno;
            if (sp != stage) {
                /* The part before the stop converts cleanly: its count. */
                const unsigned char *stop = sp;
                sp = stage;
                out = start_out;
                r = convert(a, h, &sp, (size_t)(stop - stage), &out, outend);
                if (r == (size_t)-1 || sp != stop) { /* the module is deterministic */
                    in += (size_t)(stop - stage) / UNIT * WIDE;
                    status = __GCONV_ILLEGAL_INPUT;
                    break;
                }
            } else {
                r = 0;
            }
        }
        in += (size_t)(sp - stage) / UNIT * WIDE;
        *irr += r / UNIT;
        if (ignore && r != 0) dropped = 1;
        if (err == 0) continue;
        if (err == E2BIG) {
            status = __GCONV_FULL_OUTPUT;
            break;
        }
        if (err == EILSEQ && ignore) {
            in += WIDE;
            ++*irr;
            dropped = 1;
            continue;
        }
        status = __GCONV_ILLEGAL_INPUT; /* EILSEQ; EINVAL cannot occur on whole units */
        break;
    }
    if (status == __GCONV_EMPTY_INPUT) {
        /* glibc's //IGNORE: the drop is reported once the input is used up,
         * ahead of a character cut off there. */
        if (dropped)
            status = __GCONV_ILLEGAL_INPUT;
        else if (in != inend)
            status = __GCONV_INCOMPLETE_INPUT;
    }
    errno = saved;
    give_handle(a, mode, h);

    *inptrp = in;
    if (outbufstart != NULL)
        *outbufstart = out;
    else
        data->__outbuf = out;
    ++data->__invocation_counter;
    return status;
}
