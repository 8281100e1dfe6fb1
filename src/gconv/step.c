/*
 * glibc's step protocol: the adapter's gconv_init, gconv and gconv_end,
 * and the steps after a chained one, which this step calls itself.
 *
 * The adapter makes the Big5 modules conversion steps of the C library's
 * own iconv (gconv), so that iconv(1), iconv_open(3), iconv(3) and a
 * locale's multibyte functions use them when GCONV_PATH names the
 * directory of its gconv-modules.  Each Big5 profile P of the module list
 * (BIG5, CP950, ...) is the charset ICV-P, so that glibc's own BIG5 and
 * CP950 are untouched; what follows says ICV-BIG5 and BIG5@UCS-2LE for any
 * of them.
 *
 * Into Big5 the step reads glibc's INTERNAL form (UCS-4, host order)
 * through the module UCS-4@BIG5: glibc hands //TRANSLIT only to steps that
 * read INTERNAL, so a step straight from UCS-2LE could never transliterate
 * (encode.c).  Out of Big5 the step ICV-BIG5 -> INTERNAL, through
 * BIG5@UCS-4 into glibc's buffer, is chained: glibc puts its own step for
 * the target after it, which this step calls itself (chained_step,
 * call_next).  Read into UCS-2LE, UTF-16LE or UTF-8, Big5 takes one step
 * instead, writing straight into glibc's buffer (decode.c).
 *
 * A profile with codes that stand for two characters (BIG5-HKSCS: 88 62 is
 * U+00CA U+0304) has them from its modules' composition table: reading,
 * the module writes both characters; writing, it holds U+00CA or U+00EA
 * until the next character decides.  A held character is kept in the
 * step's state between calls (encode.c) and written by a flush, so such
 * a step into Big5 is stateful.
 *
 * Each direction the adapter offers a profile in is an entry of
 * `directions`: the step's names, the pair of the module, the step's byte
 * forms and its conversion loop; each profile is a row of `profiles`, made
 * from the module list, with what the adapter must know of its bytes.
 *
 * Modes.  Plain, what the target lacks stops the call (ICV_GSTEP_ILLEGAL_INPUT,
 * iconv(3): EILSEQ) at that character.  //TRANSLIT becomes the module's
 * NON_ID_TRANSLITERATE.  //IGNORE and iconv -c (ICV_GSTEP_IGNORE_ERRORS)
 * drop what cannot be converted, with glibc's reporting: every dropped
 * character counts as irreversible, and a call that dropped one goes on to
 * the end of its input and then returns ICV_GSTEP_ILLEGAL_INPUT unless the
 * output filled first or a character is cut off at the end
 * (ICV_GSTEP_INCOMPLETE_INPUT, its bytes left).  Without a counter there is
 * no //IGNORE, as in glibc's own steps.
 */
#include <dlfcn.h>
#include <errno.h>
#include <iconv.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "adapter.h"
#include "internal_run.h"

/* glibc's name for UCS-2LE: UCS-2 is in host order, UNICODELITTLE the
 * other name of UCS-2LE on a big-endian host.  gconv-modules names the same. */
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define UCS2LE_NAME "ISO-10646/UCS2/"
#else
#define UCS2LE_NAME "UNICODELITTLE//"
#endif

static pthread_once_t fork_once = PTHREAD_ONCE_INIT;

/* One row per profile of src/modules/modules.list, whose names
 * ICV_GCONV_PROFILES gives as C identifiers: a profile without a row here
 * does not compile. */
#define PROFILE_BIG5            .name = "BIG5", .lead_min = 0xA1
#define PROFILE_CP950           .name = "CP950", .lead_min = 0x81
#define PROFILE_BIG5_HKSCS      .name = "BIG5-HKSCS", .lead_min = 0x81
#define PROFILE_BIG5_WEB        .name = "BIG5-WEB", .lead_min = 0x81
#define PROFILE_ROW(id, in_bmp) {PROFILE_##id, .bmp = in_bmp},
const struct profile profiles[PROFILES] = {ICV_GCONV_PROFILES(PROFILE_ROW)};
#undef PROFILE_ROW

const struct direction directions[DIRECTIONS] = {
    [DIR_ENCODE] = {.from = "INTERNAL",
                    .module_from = "UCS-4",
                    .loop = encode_loop,
                    .min_from = WIDE,
                    .max_from = WIDE,
                    .min_to = 1,
                    .max_to = MAX_OUT_TRANSLIT},
    [DIR_DECODE] = {.to = "INTERNAL",
                    .module_to = "UCS-4",
                    .loop = decode_loop,
                    .chained = 1,
                    .decodes = 1,
                    .min_from = 1,
                    .max_from = 2,
                    .min_to = WIDE,
                    .max_to = WIDE},
    [DIR_UCS2LE] = {.to = UCS2LE_NAME,
                    .module_to = "UCS-2LE",
                    .loop = decode_utf16_loop,
                    .decodes = 1,
                    .min_from = 1,
                    .max_from = 2,
                    .min_to = UNIT,
                    .max_to = UNIT},
    /* For a profile within the BMP the module's UCS-2LE is UTF-16LE as
     * it stands (none of its characters is a surrogate either). */
    [DIR_UTF16LE] = {.to = "UTF-16LE//",
                     .module_to = "UCS-2LE",
                     .module_to_wide = "UTF-16LE",
                     .loop = decode_utf16_loop,
                     .decodes = 1,
                     .min_from = 1,
                     .max_from = 2,
                     .min_to = UNIT,
                     .max_to = UNIT},
    [DIR_UTF8] = {.to = "ISO-10646/UTF8/",
                  .module_to = "UTF-8",
                  .loop = decode_utf8_loop,
                  .decodes = 1,
                  .min_from = 1,
                  .max_from = 2,
                  .min_to = 1,
                  .max_to = 3},
};

/* Whether glibc's name s is a side of a step: `side` itself, or where that
 * is NULL the charset ICV-<name>// of profile p. */
static int names_side(const char *s, const char *side, const struct profile *p) {
    if (side != NULL) return strcmp(s, side) == 0;
    const size_t n = strlen(p->name);
    return strncmp(s, "ICV-", 4) == 0 && strncmp(s + 4, p->name, n) == 0 && strcmp(s + 4 + n, "//") == 0;
}

ICV_API int gconv_init(struct gstep *step) {
    if (step->from_name == NULL || step->to_name == NULL) return ICV_GSTEP_NOCONV;
    size_t w = 0;
    for (; w < WAYS; ++w) {
        const struct direction *d = &directions[w % DIRECTIONS];
        const struct profile *p = &profiles[w / DIRECTIONS];
        if (names_side(step->from_name, d->from, p) && names_side(step->to_name, d->to, p)) break;
    }
    if (w == WAYS) return ICV_GSTEP_NOCONV;
    const struct direction *dir = &directions[w % DIRECTIONS];
    pthread_once(&fork_once, register_fork_handlers);
    pthread_mutex_lock(&shared.lock);
    struct step_data *sd = shared.spare;
    if (sd != NULL)
        shared.spare = sd->spare_next;
    else
        sd = malloc(sizeof *sd);
    int status = sd != NULL ? load_locked(w, &shared.modules[w]) : ICV_GSTEP_NOMEM;
    /* Whether the profile has codes for two characters, from its modules'
     * composition table: reading it writes pairs, writing holds one. */
    int pairs = 0, holds = 0;
    if (status == ICV_GSTEP_OK) {
        const generic_iconv_state *const any = shared.modules[w].reserve[0];
        pairs = any->compose_tab != NULL && any->compose_mode == COMPOSE_ON_OUTPUT;
        holds = any->compose_tab != NULL && any->compose_mode == COMPOSE_ON_INPUT;
    }
    if (status == ICV_GSTEP_OK) {
        ++shared.active_steps;
        __atomic_store_n(&sd->way, w, __ATOMIC_RELAXED);
        __atomic_store_n(&sd->direction, (int)(w % DIRECTIONS), __ATOMIC_RELAXED);
        __atomic_store_n(&sd->next_fct, NULL, __ATOMIC_RELAXED);
        __atomic_store_n(&sd->next_state, NEXT_UNKNOWN, __ATOMIC_RELAXED);
        sd->next_lib = NULL;
    } else if (sd != NULL) {
        sd->spare_next = shared.spare;
        shared.spare = sd;
    }
    pthread_mutex_unlock(&shared.lock);
    if (status != ICV_GSTEP_OK) return status;
    /* Published with the loaded module: glibc orders gconv_init before the
     * descriptor's first call with a lock of its own, which ThreadSanitizer
     * cannot see. */
    __atomic_store_n(&step->data, (void *)sd, __ATOMIC_RELEASE);
    /* Beyond the BMP a character takes 4 bytes of UTF-8 or UTF-16LE; a code
     * that stands for two characters writes two. */
    int max_to = dir->max_to;
    if (!profiles[w / DIRECTIONS].bmp && max_to < 4) max_to = 4;
    if (pairs && w % DIRECTIONS == DIR_DECODE) max_to = 2 * WIDE;
    step->min_needed_from = dir->min_from;
    step->max_needed_from = dir->max_from;
    step->min_needed_to = dir->min_to;
    step->max_needed_to = max_to;
    step->stateful = holds;
    step->btowc_fct = NULL;
    return ICV_GSTEP_OK;
}

ICV_API void gconv_end(struct gstep *step) {
    /* The modules and their handles stay for the next descriptor.  glibc
     * calls this after a failed gconv_init too, when it reuses a step. */
    struct step_data *sd = __atomic_load_n(&step->data, __ATOMIC_ACQUIRE);
    if (sd == NULL) return;
    __atomic_store_n(&step->data, NULL, __ATOMIC_RELEASE);
    pthread_mutex_lock(&shared.lock);
    void *const next_lib = sd->next_lib;
    sd->next_lib = NULL;
    sd->spare_next = shared.spare;
    shared.spare = sd;
    --shared.active_steps;
    pthread_mutex_unlock(&shared.lock);
    /* The step after this one is still loaded by glibc, which releases it
     * after this step; no call of this step runs any more. */
    if (next_lib != NULL) {
        const int saved = errno;
        dlclose(next_lib);
        errno = saved;
    }
}

/* The function of the loaded step after this one, or NULL to go through
 * iconv(3).  glibc names the file of a step loaded through GCONV_PATH (the
 * way this file is used) in __modname; the file is loaded already, and its
 * "gconv" is found once per step, under the lock.  The reference taken to
 * find it is kept until gconv_end: a dlclose here could run while exit()
 * finalises the loaded files, whose open counts the dynamic loader then
 * adjusts outside its lock, and so unmap the very step a thread is about
 * to call. */
static __attribute__((noinline)) gstep_fct find_loaded_function(struct step_data *sd, const struct gstep *next) {
    int state = __atomic_load_n(&sd->next_state, __ATOMIC_ACQUIRE);
    if (state != NEXT_UNKNOWN) return state == NEXT_DIRECT ? __atomic_load_n(&sd->next_fct, __ATOMIC_RELAXED) : NULL;
    pthread_mutex_lock(&shared.lock);
    state = __atomic_load_n(&sd->next_state, __ATOMIC_ACQUIRE);
    if (state == NEXT_UNKNOWN) {
        gstep_fct fct = NULL;
        const int saved = errno;
#if defined(ICV_GCONV_NEXT_VIA_ICONV)
        /* A build for the tests of the way through iconv(3). */
        void *lib = NULL;
        (void)next;
#else
        void *lib = next->modname != NULL ? dlopen(next->modname, RTLD_NOW | RTLD_NOLOAD) : NULL;
#endif
        if (lib != NULL) {
            void *sym = dlsym(lib, "gconv");
            /* Object to function pointer through memcpy: ISO C has no cast. */
            if (sym != NULL) memcpy(&fct, &sym, sizeof sym);
            sd->next_lib = lib; /* released by gconv_end, never on a call */
        }
        errno = saved;
        state = fct != NULL ? NEXT_DIRECT : NEXT_VIA_ICONV;
        __atomic_store_n(&sd->next_fct, fct, __ATOMIC_RELAXED);
        __atomic_store_n(&sd->next_state, state, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&shared.lock);
    return state == NEXT_DIRECT ? __atomic_load_n(&sd->next_fct, __ATOMIC_RELAXED) : NULL;
}

/* find_loaded_function, its common case inline. */
static inline gstep_fct loaded_function(struct step_data *sd, const struct gstep *next) {
    if (__atomic_load_n(&sd->next_state, __ATOMIC_ACQUIRE) == NEXT_DIRECT)
        return __atomic_load_n(&sd->next_fct, __ATOMIC_RELAXED);
    return find_loaded_function(sd, next);
}

/* Steps after this one that a descriptor of the C library can hold. */
#define MAX_NEXT_STEPS 16

static int call_next_via_iconv(struct gstep *next, struct gstep_data *next_data, const unsigned char **in,
                               const unsigned char *inend, size_t *irreversible, int do_flush);

/* Calls the steps after this one on [*in, inend), or flushes them.  A
 * builtin step's function is a plain pointer; a loaded one's is kept
 * encoded by the C library, which offers no way to decode it, so it is the
 * "gconv" of the step's file (see loaded_function).  Where that file is not
 * known, the rest of the chain runs through iconv(3) on a descriptor made
 * of the very same steps and copies of their data (their states are reached
 * through __statep, which the copies share).  The descriptor's form is that
 * of <gconv.h>. */
static inline int call_next(struct step_data *sd, struct gstep *next, struct gstep_data *next_data,
                            const unsigned char **in, const unsigned char *inend, size_t *irreversible, int do_flush,
                            int consume_incomplete) {
    if (next->shlib_handle == NULL)
        return next->fct(next, next_data, in, inend, NULL, irreversible, do_flush, consume_incomplete);
    const gstep_fct fct = loaded_function(sd, next);
    if (fct != NULL) return fct(next, next_data, in, inend, NULL, irreversible, do_flush, consume_incomplete);
    return call_next_via_iconv(next, next_data, in, inend, irreversible, do_flush);
}

/* The rest of the chain through iconv(3), out of line: its descriptor takes
 * room on the stack that the common path has no use for. */
static __attribute__((noinline)) int call_next_via_iconv(struct gstep *next, struct gstep_data *next_data,
                                                         const unsigned char **in, const unsigned char *inend,
                                                         size_t *irreversible, int do_flush) {
    size_t n = 1;
    while (!(next_data[n - 1].flags & ICV_GSTEP_IS_LAST))
        if (++n > MAX_NEXT_STEPS) return ICV_GSTEP_INTERNAL_ERROR;
    _Alignas(
        struct gstep_info) unsigned char space[sizeof(struct gstep_info) + MAX_NEXT_STEPS * sizeof(struct gstep_data)];
    struct gstep_info *cd = (struct gstep_info *)space;
    cd->nsteps = n;
    cd->steps = next;
    memcpy(cd->data, next_data, n * sizeof *next_data);
    struct gstep_data *last = &next_data[n - 1];
    char *out = (char *)last->outbuf;
    size_t outleft = out != NULL ? (size_t)(last->outbufend - last->outbuf) : 0;
    const int saved = errno;
    errno = 0;
    size_t r;
    if (do_flush) {
        r = iconv(cd, NULL, NULL, out != NULL ? &out : NULL, &outleft);
    } else {
        char *ip = (char *)*in; /* never written through */
        size_t inleft = (size_t)(inend - *in);
        r = iconv(cd, &ip, &inleft, &out, &outleft);
        *in = (const unsigned char *)ip;
    }
    const int err = errno;
    errno = saved;
    /* All of it: steps keep state in their data besides the buffer and the
     * counter (glibc's UTF-16 sets ICV_GSTEP_SWAP in flags on its first
     * call and reads it on the next). */
    memcpy(next_data, cd->data, n * sizeof *next_data);
    if (r != (size_t)-1) {
        *irreversible += r;
        return do_flush ? ICV_GSTEP_OK : ICV_GSTEP_EMPTY_INPUT;
    }
    switch (err) {
    case E2BIG: return ICV_GSTEP_FULL_OUTPUT;
    case EILSEQ: return ICV_GSTEP_ILLEGAL_INPUT;
    case EINVAL: return ICV_GSTEP_INCOMPLETE_INPUT;
    case EBADF: return ICV_GSTEP_ILLEGAL_DESCRIPTOR;
    default: return ICV_GSTEP_INTERNAL_ERROR;
    }
}

/* One round of Big5 into INTERNAL: the adapter's own run where the mode
 * lets the module run as far (no //IGNORE), then the module for the rest. */
static int decode_round(size_t w, struct call *c) {
    if (!(c->mode & MODE_IGNORE)) {
        internal_run(w / DIRECTIONS, &c->in, c->inend, &c->out, c->outend);
        if (c->in == c->inend) return ICV_GSTEP_EMPTY_INPUT;
    }
    return run_loop(w, decode_loop, c);
}

/* A step whose output the next step reads, driven as glibc's steps are:
 * rounds that fill this step's buffer and hand it on, until the input is
 * used up or a step stops.  When the next step takes only part of a round's
 * output, the round is converted again from its start into just the part
 * taken, which puts the input where that part ends: the conversion is
 * stateless, so it is the same the second time. */
static int chained_step(struct step_data *sd, size_t w, struct gstep *step, struct gstep_data *data, struct call *c,
                        unsigned char **outbufstart, int consume_incomplete) {
    const int last = (data->flags & ICV_GSTEP_IS_LAST) != 0;
    int status;
    for (;;) {
        const unsigned char *round_in = c->in;
        unsigned char *round_out = c->out;
        const int dropped_before = c->dropped;
        size_t round_irr = 0;
        size_t *const irr = c->irr;
        c->irr = &round_irr;
        status = decode_round(w, c); /* the one loop that writes INTERNAL */
        c->irr = irr;
        ++data->invocation_counter;
        if (outbufstart != NULL || last) {
            *irr += round_irr;
            break;
        }
        if (c->out > round_out) {
            const unsigned char *taken = round_out;
            const int next = call_next(sd, step + 1, data + 1, &taken, c->out, irr, 0, consume_incomplete);
            if (next != ICV_GSTEP_EMPTY_INPUT && next != ICV_GSTEP_OK) {
                if (taken != c->out) {
                    c->in = round_in;
                    c->out = round_out;
                    c->outend = taken;
                    c->dropped = dropped_before;
                    round_irr = 0;
                    c->irr = &round_irr;
                    (void)decode_round(w, c); /* stops where the part taken ends */
                    c->irr = irr;
                }
                /* (Also where the next step dropped something under
                 * //IGNORE and took the rest: glibc's steps stop after that
                 * round too.) */
                *irr += round_irr;
                status = next;
                break;
            }
        }
        *irr += round_irr;
        if (status != ICV_GSTEP_FULL_OUTPUT || c->out == round_out) break; /* (no room for one character) */
        c->out = data->outbuf;
    }
    if (last && outbufstart == NULL) data->outbuf = c->out;
    return status;
}

/* The multibyte functions of a locale whose charset is a profile's
 * (mbrtowc, mbsrtowcs, ...) ask the step to take a character cut off at the
 * end of the input and keep it in the caller's state; in Big5 that is a
 * lead byte alone.  The next call finishes it first, as glibc's own steps
 * do: the lead and the first new byte are converted on their own, and the
 * call goes on after them (ICV_GSTEP_OK) or stops with the lead still held
 * (illegal input, a full output). */
static int finish_held(size_t w, const struct direction *dir, struct gstep_state *st, struct call *c) {
    if (c->in == c->inend) return ICV_GSTEP_INCOMPLETE_INPUT;
    const unsigned char two[2] = {(unsigned char)st->value.bytes[0], *c->in};
    struct call h = *c;
    h.in = two;
    h.inend = two + 2;
    const int status = run_loop(w, dir->loop, &h);
    c->out = h.out;
    c->dropped = h.dropped;
    if (h.in == two) return status;
    /* Under //IGNORE the lead alone may have been dropped. */
    c->in += (size_t)(h.in - two) - 1;
    st->count &= ~ICV_GSTEP_HELD_MASK;
    return ICV_GSTEP_OK;
}

ICV_API int gconv(struct gstep *step, struct gstep_data *data, const unsigned char **inptrp, const unsigned char *inend,
                  unsigned char **outbufstart, size_t *irreversible, int do_flush, int consume_incomplete) {
    struct step_data *sd = __atomic_load_n(&step->data, __ATOMIC_ACQUIRE);
    if (sd == NULL) return ICV_GSTEP_ILLEGAL_DESCRIPTOR; /* no gconv_init before */
    const size_t w = __atomic_load_n(&sd->way, __ATOMIC_RELAXED);
    const int d = __atomic_load_n(&sd->direction, __ATOMIC_RELAXED);
    const struct direction *dir = &directions[d];
    size_t unused = 0;
    /* A profile's charset is only ever a target when read: nothing reads
     * it, so that step is last. */
    if (d == DIR_ENCODE && !do_flush && (data->flags & ICV_GSTEP_IS_LAST)) {
        /* Into Big5, the commonest and shortest way: whole characters, the
         * loop reporting its own drops. */
        const int ignore = (data->flags & ICV_GSTEP_IGNORE_ERRORS) != 0 && irreversible != NULL;
        struct call c = {
            .in = *inptrp,
            .inend = inend,
            .out = outbufstart != NULL ? *outbufstart : data->outbuf,
            .outend = data->outbufend,
            .irr = irreversible != NULL ? irreversible : &unused,
            .ignore = ignore,
            .mode = (ignore ? MODE_IGNORE : 0) | ((data->flags & ICV_GSTEP_TRANSLIT) != 0 ? MODE_TRANSLIT : 0),
            .state = data->statep,
        };
        const int status = run_loop(w, encode_loop, &c);
        ++data->invocation_counter;
        if (outbufstart != NULL)
            *outbufstart = c.out;
        else
            data->outbuf = c.out;
        *inptrp = c.in;
        return status;
    }
    /* Out of Big5 into INTERNAL as the last step (to WCHAR_T, a wide
     * stream), without //IGNORE and not for a locale's multibyte functions:
     * straight into glibc's buffer, the adapter's own run first. */
    if (d == DIR_DECODE && !do_flush && !consume_incomplete &&
        (data->flags & (ICV_GSTEP_IS_LAST | ICV_GSTEP_IGNORE_ERRORS)) == ICV_GSTEP_IS_LAST) {
        unsigned char **const outp = outbufstart != NULL ? outbufstart : &data->outbuf;
        const unsigned char *in = *inptrp;
        unsigned char *out = *outp;
        internal_run(w / DIRECTIONS, &in, inend, &out, data->outbufend);
        int status = ICV_GSTEP_EMPTY_INPUT;
        if (in != inend) {
            struct call c = {
                .in = in,
                .inend = inend,
                .out = out,
                .outend = data->outbufend,
                .irr = irreversible != NULL ? irreversible : &unused,
                .profile = &profiles[w / DIRECTIONS],
            };
            status = run_loop(w, decode_loop, &c);
            in = c.in;
            out = c.out;
        }
        ++data->invocation_counter;
        *outp = out;
        *inptrp = in;
        return status;
    }
    if (!dir->chained && !(data->flags & ICV_GSTEP_IS_LAST)) return ICV_GSTEP_ILLEGAL_DESCRIPTOR;
    if (do_flush) {
        /* No shift sequence to write, but a character held for the next one
         * (do_flush 1: with an output buffer), and the steps after this one
         * may have one. */
        int status = ICV_GSTEP_OK;
        if (d == DIR_ENCODE && do_flush == 1 && (data->statep->count & STATE_HELD_CHAR) != 0) {
            struct call c = {.in = NULL,
                             .inend = NULL,
                             .out = outbufstart != NULL ? *outbufstart : data->outbuf,
                             .outend = data->outbufend,
                             .irr = irreversible != NULL ? irreversible : &unused,
                             .state = data->statep};
            status = run_loop(w, encode_flush, &c);
            if (outbufstart != NULL)
                *outbufstart = c.out;
            else
                data->outbuf = c.out;
            if (status != ICV_GSTEP_OK) return status;
        }
        if (dir->chained && !(data->flags & ICV_GSTEP_IS_LAST))
            status = call_next(sd, step + 1, data + 1, NULL, NULL, irreversible != NULL ? irreversible : &unused,
                               do_flush, consume_incomplete);
        memset(data->statep, 0, sizeof *data->statep);
        return status;
    }

    /* Without a counter there is no recovery either, as in glibc's own steps. */
    const int ignore = (data->flags & ICV_GSTEP_IGNORE_ERRORS) != 0 && irreversible != NULL;
    /* Transliteration is asked only of steps that read INTERNAL; reading
     * Big5 it concerns the target alone.  Under //IGNORE a step reading
     * Big5 drops and counts the module's substitutes for illegal input
     * (decode.c). */
    const int translit = !dir->decodes && (data->flags & ICV_GSTEP_TRANSLIT) != 0;
    struct call c = {
        .in = *inptrp,
        .inend = inend,
        .out = outbufstart != NULL ? *outbufstart : data->outbuf,
        .outend = data->outbufend,
        .irr = irreversible != NULL ? irreversible : &unused,
        .ignore = ignore,
        .mode = (ignore ? MODE_IGNORE : 0) | (translit ? MODE_TRANSLIT : 0),
        .profile = &profiles[w / DIRECTIONS],
    };

    /* Only a locale's multibyte functions ask to keep a cut-off character,
     * and they call one step: this one, last.  Into Big5 they hand over
     * whole characters. */
    const int keep = consume_incomplete && dir->decodes && (data->flags & ICV_GSTEP_IS_LAST);
    int status = ICV_GSTEP_OK;
    if (keep && (data->statep->count & ICV_GSTEP_HELD_MASK) != 0) status = finish_held(w, dir, data->statep, &c);
    if (status != ICV_GSTEP_OK) {
        ++data->invocation_counter;
        if (outbufstart == NULL) data->outbuf = c.out;
    } else if (dir->chained) {
        status = chained_step(sd, w, step, data, &c, outbufstart, consume_incomplete);
    } else {
        status = run_loop(w, dir->loop, &c);
        ++data->invocation_counter;
        if (outbufstart == NULL) data->outbuf = c.out;
    }
    if (keep && status == ICV_GSTEP_INCOMPLETE_INPUT && inend - c.in == 1) {
        data->statep->value.bytes[0] = (char)*c.in++;
        data->statep->count = (data->statep->count & ~ICV_GSTEP_HELD_MASK) | 1;
    }
    /* glibc's //IGNORE: the drop is reported once the input is used up;
     * a character cut off there is reported instead. */
    if (c.dropped && status == ICV_GSTEP_EMPTY_INPUT) status = ICV_GSTEP_ILLEGAL_INPUT;

    *inptrp = c.in;
    if (outbufstart != NULL) *outbufstart = c.out;
    return status;
}
