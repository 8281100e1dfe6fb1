/*
 * The adapter's parts and what they share.  step.c is glibc's step
 * protocol (gconv_init, gconv, gconv_end, the steps after a chained one),
 * handles.c the loaded modules, their handles and their lifetime, encode.c
 * INTERNAL read by the module's UCS-4 unit as it stands, decode.c Big5
 * read through the modules into INTERNAL (the UCS-4 unit), UCS-2LE,
 * UTF-16LE and UTF-8, internal_run.cpp the modules' run of plain
 * characters into INTERNAL, which the adapter runs itself before it calls
 * a module.  glibc's own records are reached only through glibc_step.h.
 */
#ifndef ICV_GCONV_ADAPTER_H
#define ICV_GCONV_ADAPTER_H

#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "gconv_profiles.h" /* ICV_GCONV_PROFILES, made from the module list */
#include "glibc_step.h"
#include "icv/icv.h"

#pragma GCC visibility push(hidden)

/* Bytes of one INTERNAL character and of one UCS-2 code unit. */
#define WIDE                   4
#define UNIT                   2
/* Most bytes one character can become, as a power of two: a double-byte
 * code or "?"; with transliteration, up to 8 replacement characters of 2
 * bytes each. */
#define MAX_OUT_PLAIN_SHIFT    1
#define MAX_OUT_TRANSLIT_SHIFT 4
#define MAX_OUT_TRANSLIT       (1 << MAX_OUT_TRANSLIT_SHIFT)
/* What a character held for the next one (the first of a two-character
 * code) becomes at most when it is written alone: a double-byte code. */
#define MAX_OUT_HELD           2
/* INTERNAL characters handed to the module per call at most, where its
 * count of non-identical characters is needed. */
#define PIECE_CHARS            2048
/* In a step's state (glibc's mbstate_t) into a profile with two-character
 * codes: a character held for the next one, in value.wch.  The low three
 * bits of count are the decoding step's (ICV_GSTEP_HELD_MASK). */
#define STATE_HELD_CHAR        8
/* The module's substitute for a character Big5 lacks and, reading Big5
 * under ILLEGAL_REPLACE_CHAR, for illegal input. */
#define SUBSTITUTE             '?'
/* The last Unicode code point. */
#define UNICODE_MAX            0x10FFFF

/* Modes: bit 0 discarding, bit 1 transliterating. */
#define MODE_IGNORE   1
#define MODE_TRANSLIT 2
#define MODES         4
/* Idle handles kept per way and mode; more are closed when given back. */
#define POOL_CAP      8

typedef generic_iconv_state *(*open_attr_fn)(int, void *);
typedef size_t (*iconv_fn)(generic_iconv_state *, char **, size_t *, char **, size_t *);
typedef void (*close_fn)(generic_iconv_state *);

/* A Big5 profile, offered as the charset ICV-<name>: the name its modules
 * are named for (CP950@UTF-8.so), its first lead byte (the leads run to
 * 0xFE), and whether every character it reads lies in the BMP (so that
 * its UCS-2LE is UTF-16LE; the build says which, see gconv_profiles.h).
 * Which bytes besides ASCII are characters alone does not matter here: the
 * reader never stops at one. */
struct profile {
    const char *name;
    unsigned char lead_min;
    int bmp;
};

struct cache;

/* One call of a direction's step, as glibc hands it over. */
struct call {
    const unsigned char *in, *inend;
    unsigned char *out;
    const unsigned char *outend;
    size_t *irr;
    int ignore;
    int mode;
    int dropped; /* something dropped under //IGNORE */
    const struct profile *profile;
    struct cache *cache;       /* the thread's */
    struct gstep_state *state; /* into Big5: the step's, for a held character */
};

struct module;
typedef int (*loop_fn)(const struct module *, generic_iconv_state *, struct call *);

/* A direction of a profile's step: the names gconv-modules gives its two
 * sides and the codesets of the module that converts it (NULL: the
 * profile's charset, the profile; module_to_wide, where set, for a profile
 * with characters beyond the BMP), and the byte forms glibc must know. */
struct direction {
    const char *from, *to;
    const char *module_from, *module_to, *module_to_wide;
    loop_fn loop;
    int chained; /* writes INTERNAL, which a next step reads */
    int decodes; /* reads Big5: illegal input is dropped by the step */
    int min_from, max_from, min_to, max_to;
};

/* The loaded module of a way and its handles. */
struct module {
    void *lib;
    open_attr_fn open_attr;
    iconv_fn conv;
    close_fn close;
    generic_iconv_state *reserve[MODES];
    generic_iconv_state *idle[MODES][POOL_CAP];
    size_t idle_len[MODES];
    generic_iconv_state **all; /* every open handle, each once */
    size_t all_len, all_cap;
};

/* The directions, in the order of `directions` (step.c). */
enum { DIR_ENCODE, DIR_DECODE, DIR_UCS2LE, DIR_UTF16LE, DIR_UTF8, DIRECTIONS };
#define PROFILE_COUNT(id, bmp) +1
#define PROFILES               (0 ICV_GCONV_PROFILES(PROFILE_COUNT))
/* Every direction of every profile, a way: way w is direction
 * w % DIRECTIONS of profile w / DIRECTIONS. */
#define WAYS                   (PROFILES * DIRECTIONS)

extern const struct profile profiles[PROFILES];
extern const struct direction directions[DIRECTIONS];

/* What a step of this file holds (its data), from gconv_init to
 * gconv_end: the way, and for a chained one the function of the loaded
 * step after it, once found.  Records are kept for the next step once a
 * step ends (in `spare`, under the lock), never freed while this file is
 * loaded: a call that glibc orders before gconv_end with a lock of its
 * own, which ThreadSanitizer cannot see, may still have read one.  The
 * fields calls read are atomic for the same reason. */
struct step_data {
    size_t way;
    int direction;  /* way % DIRECTIONS */
    int next_state; /* NEXT_UNKNOWN, NEXT_DIRECT or NEXT_VIA_ICONV */
    gstep_fct next_fct;
    void *next_lib;               /* the reference to next_fct's file this step holds, under the lock */
    struct step_data *spare_next; /* under the lock */
};
#define NEXT_UNKNOWN   0
#define NEXT_DIRECT    1
#define NEXT_VIA_ICONV 2

/* The handles one thread keeps. */
struct cache {
    int kept;            /* registered for the thread's end */
    int stopped_lacking; /* the last plain call into Big5 stopped at a character it lacks */
    generic_iconv_state *h[WAYS][MODES];
};

struct adapter {
    pthread_mutex_t lock;
    size_t active_steps;     /* gconv_init done, gconv_end not yet */
    size_t kept_caches;      /* threads that keep handles */
    struct step_data *spare; /* records of ended steps */
    struct module modules[WAYS];
};

/* The loaded modules, shared by every step of this file (handles.c). */
extern struct adapter shared;
/* The thread's handles (handles.c). */
struct cache *thread_cache(void);

/* handles.c */
generic_iconv_state *take_handle(size_t w, int *mode, int *reserved);
void give_handle(size_t w, int mode, generic_iconv_state *h, int reserved);
int load_locked(size_t w, struct module *m);
void register_fork_handlers(void);

/* encode.c, decode.c: the directions' loops. */
int encode_loop(const struct module *m, generic_iconv_state *h, struct call *c);
int encode_flush(const struct module *m, generic_iconv_state *h, struct call *c);
int decode_loop(const struct module *m, generic_iconv_state *h, struct call *c);
int decode_utf16_loop(const struct module *m, generic_iconv_state *h, struct call *c);
int decode_utf8_loop(const struct module *m, generic_iconv_state *h, struct call *c);

/* One module call on n bytes of code units at *in into the room at *out,
 * both advanced.  The module's result; errno holds its error on -1. */
static inline size_t convert(const struct module *m, generic_iconv_state *h, const unsigned char **in, size_t n,
                             unsigned char **out, const unsigned char *outend) {
    char *ip = (char *)*in; /* never written through */
    char *op = (char *)*out;
    size_t il = n, ol = (size_t)(outend - *out);
    const size_t r = m->conv(h, &ip, &il, &op, &ol);
    *in = (const unsigned char *)ip;
    *out = (unsigned char *)op;
    return r;
}

/* Stores the low 16 bits of v as a UCS-2LE unit. */
static inline void put_unit(unsigned char *p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint16_t u = (uint16_t)v; /* one store, which the compiler packs */
    memcpy(p, &u, sizeof u);
#else
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)(v >> 8 & 0xFF);
#endif
}

/* A UCS-2LE unit as a character. */
static inline uint32_t load_unit(const unsigned char *p) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint16_t u;
    memcpy(&u, p, sizeof u);
    return u;
#else
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
#endif
}

/* One round of a direction's loop with the thread's own handle, taken out
 * while in use and never held across a call of the next step (which may be
 * this file's other direction). */
static inline int run_loop(size_t w, loop_fn loop, struct call *c) {
    struct cache *const tc = thread_cache();
    generic_iconv_state **const slot = &tc->h[w][c->mode];
    generic_iconv_state *h = *slot;
    *slot = NULL;
    int reserved = 0;
    if (h == NULL) h = take_handle(w, &c->mode, &reserved);
    c->cache = tc;
    int *const err = &errno; /* found once */
    const int saved = *err;
    const int status = loop(&shared.modules[w], h, c);
    *err = saved;
    if (!reserved && tc->kept)
        *slot = h; /* the common case, inline */
    else
        give_handle(w, c->mode, h, reserved);
    return status;
}

#pragma GCC visibility pop

#endif
