/*
 * Adapter that makes the Big5 modules conversion steps of the C library's
 * own iconv (gconv), so that iconv(1), iconv_open(3) and iconv(3) use them
 * when GCONV_PATH names the directory of this file's gconv-modules.  Each
 * Big5 profile P of the module list (BIG5, CP950, ...) is the charset
 * ICV-P, so that glibc's own BIG5 and CP950 are untouched; what follows says
 * ICV-BIG5 and BIG5@UCS-2LE for any of them.
 *
 * The step reads glibc's INTERNAL form (UCS-4, host order): glibc passes
 * the //TRANSLIT request (__GCONV_TRANSLIT) only to steps that read
 * INTERNAL, so a step straight from UCS-2LE could never transliterate.
 * glibc therefore runs UCS-2LE -> INTERNAL -> ICV-BIG5, and the step turns
 * each character back into the UCS-2LE code unit it came from before
 * handing it to the module, so the module converts what the UCS-2LE input
 * held.  (glibc's decoder stops at lone surrogates as the module would;
 * U+FFFE, U+FFFF and U+FEFF pass through to the module.)  Any other source
 * charset glibc knows works too.  Characters from U+10000 to U+10FFFF,
 * which UCS-2 cannot carry, are treated as the module treats a character
 * Big5 lacks: "?" (dropped with //IGNORE), counted as irreversible.  Values
 * above U+10FFFF (from UCS-4 or wchar_t input) are no characters: illegal
 * input, as for glibc's own converters (which also write "?" for them with
 * //TRANSLIT).
 *
 * The other direction, ICV-BIG5 -> INTERNAL, reads Big5 through the
 * BIG5@UCS-2LE module and widens its UCS-2LE units.  glibc puts its own
 * step for the target after it, which this step calls itself (see
 * chained_step and call_next).  Read into UCS-2LE, UTF-16LE or UTF-8,
 * Big5 takes one step instead, BIG5@UCS-2LE (whose output is UTF-16LE as
 * it stands) or BIG5@UTF-8 writing straight into glibc's buffer; every
 * call of such a step does what the way through INTERNAL does, also where
 * the room ends (see decode_direct).  Without //IGNORE the module stops at
 * illegal input.
 * Under //IGNORE it writes its substitute "?" for each illegal sequence (a
 * lead with its bad trail, or one byte that starts no character) without
 * leaving its fast run, and the step drops and counts the substitutes as it
 * moves the units on, when the input holds no "?" of its own; otherwise
 * the module stops there and the step drops the sequence, a module call per
 * dropped sequence.  //TRANSLIT concerns only the target.
 *
 * Each direction the adapter offers a profile in is an entry of
 * `directions`: the step's names, the pair of the module, the step's byte
 * forms and its conversion loop; each profile is a row of `profiles`, made
 * from the module list, with what the adapter must know of its bytes.
 * Every direction of every profile, a way, has its own loaded module and
 * handles.
 * Modules are driven only through their entry points, loaded with dlopen
 * from a directory fixed at build time (ICV_GCONV_MODULE_DIR); nothing is
 * looked up in the environment.
 *
 * Handles.  glibc calls gconv_init when a conversion's steps come into use
 * and gconv_end when its last descriptor is closed, shares one step among
 * all descriptors of the conversion (possibly used by several threads at
 * once) and offers no hook when one descriptor is closed, so a module
 * handle cannot belong to a descriptor.  The module is stateless between
 * calls for these pairs and modes (a character is consumed only with its
 * whole output written, the byte order is fixed, no escapes or compositions
 * are in play), so a handle of the call's mode can come from anywhere: each
 * thread keeps one per way and mode, and a call takes no lock once
 * its thread has one.  A thread gets its first handle from the idle pool or
 * opens one (under the lock), and gives its handles back to the pool when
 * it ends.  Every handle ever opened is listed in `all`, its one owner.
 *
 * One handle per way and mode, the reserve, is opened up front and
 * never cached: a call that can get no handle of its own for lack of memory
 * uses the reserve under the lock, so a call never fails for lack of memory.
 * (glibc itself aborts when it cannot allocate a thread's block of this
 * file's thread-local data or its end hook, as for any C++ thread_local.)
 *
 * Lifetime.  The loaded modules and their handles belong to the process
 * and outlive gconv_end, so that a program opening and closing descriptors
 * in turn does not load a module each time.  They are released when glibc
 * unloads this file, which the C library defers while a thread that keeps
 * handles is alive (its end hook is registered with
 * __cxa_thread_atexit_impl).  At exit this file's destructor also runs
 * while other threads may still convert: it releases nothing unless no step
 * is in use and no thread keeps handles; otherwise everything stays loaded
 * until the process is gone.
 *
 * Fork.  The lock is taken before fork and released in both processes, so
 * that a child never inherits it held by a thread it does not have.
 *
 * Modes.  //TRANSLIT becomes NON_ID_TRANSLITERATE.  //IGNORE and iconv -c
 * (__GCONV_IGNORE_ERRORS) become the module's ILLEGAL_DISCARD |
 * NON_ID_DISCARD, with glibc's reporting: every dropped character counts as
 * irreversible, and a call that dropped one goes on to the end of its input
 * and then returns __GCONV_ILLEGAL_INPUT (iconv(3): EILSEQ) unless the
 * output filled first.  The module counts the non-identical characters it
 * drops but drops illegal input silently, so in that mode the step leaves
 * the illegal code units (surrogates, U+FFFE, U+FFFF) out of what it hands
 * over and counts them itself; input dense with them then costs no more
 * than clean input.  Without //IGNORE, characters Big5 lacks become the module's "?" (or a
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
#include <iconv.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gconv_profiles.h" /* ICV_GCONV_PROFILES, made from the module list */
#include "icv/icv.h"

#if defined(ICV_X86_KERNELS)
#include <emmintrin.h>
#endif

#ifndef ICV_GCONV_MODULE_DIR
#error "ICV_GCONV_MODULE_DIR must name the directory of the modules"
#endif

/* Bytes of one INTERNAL character and of one UCS-2 code unit. */
#define WIDE                   4
#define UNIT                   2
/* Most bytes one character can become, as a power of two: a double-byte
 * code or "?"; with transliteration, up to 8 replacement characters of 2
 * bytes each. */
#define MAX_OUT_PLAIN_SHIFT    1
#define MAX_OUT_TRANSLIT_SHIFT 4
#define MAX_OUT_TRANSLIT       (1 << MAX_OUT_TRANSLIT_SHIFT)
/* Code units handed to the module per call at most. */
#define STAGE_UNITS            2048
/* The module's substitute for a character Big5 lacks. */
#define SUBSTITUTE             '?'
/* glibc's name for UCS-2LE: UCS-2 is in host order, UNICODELITTLE the
 * other name of UCS-2LE on a big-endian host.  gconv-modules names the same. */
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define UCS2LE_NAME "ISO-10646/UCS2/"
#else
#define UCS2LE_NAME "UNICODELITTLE//"
#endif
/* The last Unicode code point. */
#define UNICODE_MAX 0x10FFFF

/* Modes: bit 0 discarding, bit 1 transliterating. */
#define MODE_IGNORE   1
#define MODE_TRANSLIT 2
#define MODES         4
/* Idle handles kept per way and mode; more are closed when given back. */
#define POOL_CAP      8

typedef generic_iconv_state *(*open_attr_fn)(int, void *);
typedef size_t (*iconv_fn)(generic_iconv_state *, char **, size_t *, char **, size_t *);
typedef void (*close_fn)(generic_iconv_state *);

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
};

struct module;
typedef int (*loop_fn)(const struct module *, generic_iconv_state *, struct call *);

/* A Big5 profile, offered as the charset ICV-<name>: the name its modules
 * are named for (CP950@UTF-8.so), and its first lead byte (the leads run
 * to 0xFE).  Which bytes besides ASCII are characters alone does not
 * matter here: the reader never stops at one. */
struct profile {
    const char *name;
    unsigned char lead_min;
};

/* A direction of a profile's step: the names gconv-modules gives its two
 * sides and the codesets of the module that converts it (NULL: the
 * profile's charset, the profile), and the byte forms glibc must know. */
struct direction {
    const char *from, *to;
    const char *module_from, *module_to;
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

static int encode_loop(const struct module *m, generic_iconv_state *h, struct call *c);
static int decode_loop(const struct module *m, generic_iconv_state *h, struct call *c);
static int decode_utf16_loop(const struct module *m, generic_iconv_state *h, struct call *c);
static int decode_utf8_loop(const struct module *m, generic_iconv_state *h, struct call *c);

/* One row per profile of src/modules/modules.list, whose names
 * ICV_GCONV_PROFILES gives as C identifiers: a profile without a row here
 * does not compile. */
#define PROFILE_BIG5    .name = "BIG5", .lead_min = 0xA1
#define PROFILE_CP950   .name = "CP950", .lead_min = 0x81
#define PROFILE_ROW(id) {PROFILE_##id},
static const struct profile profiles[] = {ICV_GCONV_PROFILES(PROFILE_ROW)};
#undef PROFILE_ROW
#define PROFILES (sizeof profiles / sizeof profiles[0])

static const struct direction directions[] = {
    {.from = "INTERNAL",
     .module_from = "UCS-2LE",
     .loop = encode_loop,
     .min_from = WIDE,
     .max_from = WIDE,
     .min_to = 1,
     .max_to = MAX_OUT_TRANSLIT},
    {.to = "INTERNAL",
     .module_to = "UCS-2LE",
     .loop = decode_loop,
     .chained = 1,
     .decodes = 1,
     .min_from = 1,
     .max_from = 2,
     .min_to = WIDE,
     .max_to = WIDE},
    {.to = UCS2LE_NAME,
     .module_to = "UCS-2LE",
     .loop = decode_utf16_loop,
     .decodes = 1,
     .min_from = 1,
     .max_from = 2,
     .min_to = UNIT,
     .max_to = UNIT},
    /* Every character of every profile's table so far is in the BMP and
     * none is a surrogate: the module's UCS-2LE is UTF-16LE as it stands. */
    {.to = "UTF-16LE//",
     .module_to = "UCS-2LE",
     .loop = decode_utf16_loop,
     .decodes = 1,
     .min_from = 1,
     .max_from = 2,
     .min_to = UNIT,
     .max_to = UNIT},
    {.to = "ISO-10646/UTF8/",
     .module_to = "UTF-8",
     .loop = decode_utf8_loop,
     .decodes = 1,
     .min_from = 1,
     .max_from = 2,
     .min_to = 1,
     .max_to = 3},
};
#define DIRECTIONS (sizeof directions / sizeof directions[0])
/* Every direction of every profile: way w is direction w % DIRECTIONS of
 * profile w / DIRECTIONS. */
#define WAYS       (PROFILES * DIRECTIONS)

/* What a step of this file holds (its __data), from gconv_init to
 * gconv_end: the way, and for a chained one the function of the
 * loaded step after it, once found.  Records are kept for the next step
 * once a step ends (in `spare`, under the lock), never freed while this
 * file is loaded: a call that glibc orders before gconv_end with a lock of
 * its own, which ThreadSanitizer cannot see, may still have read one.  The
 * fields calls read are atomic for the same reason. */
struct step_data {
    size_t way;
    int next_state; /* NEXT_UNKNOWN, NEXT_DIRECT or NEXT_VIA_ICONV */
    __gconv_fct next_fct;
    struct step_data *spare_next; /* under the lock */
};
#define NEXT_UNKNOWN   0
#define NEXT_DIRECT    1
#define NEXT_VIA_ICONV 2

/* The handles one thread keeps. */
struct cache {
    int kept; /* registered for the thread's end */
    generic_iconv_state *h[WAYS][MODES];
};

struct adapter {
    pthread_mutex_t lock;
    size_t active_steps;     /* gconv_init done, gconv_end not yet */
    size_t kept_caches;      /* threads that keep handles */
    struct step_data *spare; /* records of ended steps */
    struct module modules[WAYS];
};

/* The loaded modules, shared by every step of this file. */
static struct adapter shared = {.lock = PTHREAD_MUTEX_INITIALIZER};
/* A cache line of its own: each thread writes its cache on every call. */
static _Thread_local _Alignas(64) struct cache cache;
static pthread_once_t fork_once = PTHREAD_ONCE_INIT;

/* The C library's registration of thread-end hooks, as used for C++'s
 * thread_local: it keeps this file loaded while a hook is pending. */
extern int __cxa_thread_atexit_impl(void (*fn)(void *), void *obj, void *dso);
extern void *__dso_handle;

static void lock_before_fork(void) { pthread_mutex_lock(&shared.lock); }

static void unlock_after_fork(void) { pthread_mutex_unlock(&shared.lock); }

static void reset_in_child(void) { pthread_mutex_init(&shared.lock, NULL); }

static void register_fork_handlers(void) {
    /* Without the handlers a fork can still deadlock on the lock in the
     * child; nothing else depends on them. */
    (void)pthread_atfork(lock_before_fork, unlock_after_fork, reset_in_child);
}

static int mode_flags(const struct direction *dir, int mode) {
    int flags = 0;
    /* Reading Big5 under //IGNORE the module writes its substitute for each
     * illegal sequence, which the step drops and counts (see decode_loop). */
    if (mode & MODE_IGNORE) flags |= dir->decodes ? ILLEGAL_REPLACE_CHAR : ILLEGAL_DISCARD | NON_ID_DISCARD;
    if (mode & MODE_TRANSLIT) flags |= NON_ID_TRANSLITERATE;
    return flags;
}

static generic_iconv_state *open_handle(const struct direction *dir, const struct module *m, int mode) {
    const int saved = errno;
    generic_iconv_state *h = m->open_attr(mode_flags(dir, mode), NULL);
    errno = saved;
    return h == ICV_OPEN_FAILED ? NULL : h;
}

/* Lists h among the module's handles; 0 without memory for the list. */
static int list_locked(struct module *m, generic_iconv_state *h) {
    if (m->all_len == m->all_cap) {
        const size_t cap = m->all_cap != 0 ? m->all_cap * 2 : 16;
        generic_iconv_state **all = realloc(m->all, cap * sizeof *all);
        if (all == NULL) return 0;
        m->all = all;
        m->all_cap = cap;
    }
    m->all[m->all_len++] = h;
    return 1;
}

static void unlist_locked(struct module *m, const generic_iconv_state *h) {
    for (size_t i = 0; i < m->all_len; ++i) {
        if (m->all[i] == h) {
            m->all[i] = m->all[--m->all_len];
            return;
        }
    }
}

/* Gives back every handle the ending thread keeps. */
static void release_cache(void *obj) {
    struct cache *c = obj;
    generic_iconv_state *surplus[WAYS * MODES];
    close_fn close_of[WAYS * MODES];
    size_t n = 0;
    pthread_mutex_lock(&shared.lock);
    for (size_t w = 0; w < WAYS; ++w) {
        struct module *m = &shared.modules[w];
        for (int mode = 0; mode < MODES; ++mode) {
            generic_iconv_state *h = c->h[w][mode];
            c->h[w][mode] = NULL;
            if (h == NULL) continue;
            if (m->idle_len[mode] < POOL_CAP) {
                m->idle[mode][m->idle_len[mode]++] = h;
            } else {
                unlist_locked(m, h);
                surplus[n] = h;
                close_of[n++] = m->close;
            }
        }
    }
    c->kept = 0;
    --shared.kept_caches;
    pthread_mutex_unlock(&shared.lock);
    /* Outside the lock: closing a handle calls into the dynamic loader. */
    for (size_t i = 0; i < n; ++i) close_of[i](surplus[i]);
}

/* A handle for one call when the thread has none of the mode: from the
 * pool, newly opened, or the reserve.  *reserved tells that the reserve was
 * taken and the lock is still held. */
static generic_iconv_state *take_handle(size_t w, int mode, int *reserved) {
    struct module *m = &shared.modules[w];
    *reserved = 0;
    pthread_mutex_lock(&shared.lock);
    generic_iconv_state *h = NULL;
    if (m->idle_len[mode] != 0) h = m->idle[mode][--m->idle_len[mode]];
    pthread_mutex_unlock(&shared.lock);
    if (h == NULL) {
        h = open_handle(&directions[w % DIRECTIONS], m, mode);
        if (h != NULL) {
            pthread_mutex_lock(&shared.lock);
            const int listed = list_locked(m, h);
            pthread_mutex_unlock(&shared.lock);
            if (!listed) {
                m->close(h);
                h = NULL;
            }
        }
    }
    if (h == NULL) {
        pthread_mutex_lock(&shared.lock);
        *reserved = 1;
        return m->reserve[mode];
    }
    if (!cache.kept) {
        pthread_mutex_lock(&shared.lock);
        ++shared.kept_caches;
        pthread_mutex_unlock(&shared.lock);
        cache.kept = 1;
        if (__cxa_thread_atexit_impl(release_cache, &cache, &__dso_handle) != 0) release_cache(&cache);
    }
    return h;
}

/* Puts back a handle taken for the call, where the thread does not keep it
 * (run_loop keeps it in the thread's cache otherwise). */
static void give_handle(size_t w, int mode, generic_iconv_state *h, int reserved) {
    if (reserved) {
        pthread_mutex_unlock(&shared.lock);
        return;
    }
    /* The thread could not be registered: the handle goes back to the pool. */
    struct module *m = &shared.modules[w];
    pthread_mutex_lock(&shared.lock);
    const int pooled = m->idle_len[mode] < POOL_CAP;
    if (pooled)
        m->idle[mode][m->idle_len[mode]++] = h;
    else
        unlist_locked(m, h);
    pthread_mutex_unlock(&shared.lock);
    if (!pooled) m->close(h);
}

/* Loads the way's module and opens its reserve, once. */
static int load_locked(size_t w, struct module *m) {
    const struct direction *dir = &directions[w % DIRECTIONS];
    const char *const name = profiles[w / DIRECTIONS].name;
    if (m->lib == NULL) {
        /* <dir>/<from>@<to>.so */
        char path[sizeof ICV_GCONV_MODULE_DIR + 64];
        const int n = snprintf(path, sizeof path, "%s/%s@%s.so", ICV_GCONV_MODULE_DIR,
                               dir->module_from != NULL ? dir->module_from : name,
                               dir->module_to != NULL ? dir->module_to : name);
        if (n < 0 || (size_t)n >= sizeof path) return __GCONV_NOCONV;
        void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (lib == NULL) return __GCONV_NOCONV; /* iconv_open: EINVAL, conversion unsupported */
        /* Object to function pointer through memcpy: ISO C has no cast. */
        void *sym[3] = {dlsym(lib, "_icv_open_attr"), dlsym(lib, "_icv_iconv"), dlsym(lib, "_icv_close")};
        if (sym[0] == NULL || sym[1] == NULL || sym[2] == NULL) {
            dlclose(lib);
            return __GCONV_NOCONV;
        }
        memcpy(&m->open_attr, &sym[0], sizeof sym[0]);
        memcpy(&m->conv, &sym[1], sizeof sym[1]);
        memcpy(&m->close, &sym[2], sizeof sym[2]);
        m->lib = lib;
    }
    for (int mode = 0; mode < MODES; ++mode) {
        if (m->reserve[mode] != NULL) continue;
        generic_iconv_state *h = open_handle(dir, m, mode);
        if (h == NULL) return __GCONV_NOMEM;
        if (!list_locked(m, h)) {
            m->close(h);
            return __GCONV_NOMEM;
        }
        m->reserve[mode] = h;
    }
    return __GCONV_OK;
}

/* glibc unloads this file once no conversion has used it for a while (and
 * no thread keeps handles), and at exit, when other threads may still be
 * converting: then everything stays. */
__attribute__((destructor)) static void unload(void) {
    struct module gone[WAYS];
    pthread_mutex_lock(&shared.lock);
    const int idle = shared.active_steps == 0 && shared.kept_caches == 0;
    struct step_data *spare = NULL;
    if (idle) {
        memcpy(gone, shared.modules, sizeof gone);
        memset(shared.modules, 0, sizeof shared.modules);
        spare = shared.spare;
        shared.spare = NULL;
    }
    pthread_mutex_unlock(&shared.lock);
    if (!idle) return;
    while (spare != NULL) {
        struct step_data *next = spare->spare_next;
        free(spare);
        spare = next;
    }
    for (size_t w = 0; w < WAYS; ++w) {
        struct module *m = &gone[w];
        for (size_t i = 0; i < m->all_len; ++i) m->close(m->all[i]);
        free(m->all);
        if (m->lib != NULL) dlclose(m->lib);
    }
}

/* Whether glibc's name s is a side of a step: `side` itself, or where that
 * is NULL the charset ICV-<name>// of profile p. */
static int names_side(const char *s, const char *side, const struct profile *p) {
    if (side != NULL) return strcmp(s, side) == 0;
    const size_t n = strlen(p->name);
    return strncmp(s, "ICV-", 4) == 0 && strncmp(s + 4, p->name, n) == 0 && strcmp(s + 4 + n, "//") == 0;
}

ICV_API int gconv_init(struct __gconv_step *step) {
    if (step->__from_name == NULL || step->__to_name == NULL) return __GCONV_NOCONV;
    size_t w = 0;
    for (; w < WAYS; ++w) {
        const struct direction *d = &directions[w % DIRECTIONS];
        const struct profile *p = &profiles[w / DIRECTIONS];
        if (names_side(step->__from_name, d->from, p) && names_side(step->__to_name, d->to, p)) break;
    }
    if (w == WAYS) return __GCONV_NOCONV;
    const struct direction *dir = &directions[w % DIRECTIONS];
    pthread_once(&fork_once, register_fork_handlers);
    pthread_mutex_lock(&shared.lock);
    struct step_data *sd = shared.spare;
    if (sd != NULL)
        shared.spare = sd->spare_next;
    else
        sd = malloc(sizeof *sd);
    int status = sd != NULL ? load_locked(w, &shared.modules[w]) : __GCONV_NOMEM;
    if (status == __GCONV_OK) {
        ++shared.active_steps;
        __atomic_store_n(&sd->way, w, __ATOMIC_RELAXED);
        __atomic_store_n(&sd->next_fct, NULL, __ATOMIC_RELAXED);
        __atomic_store_n(&sd->next_state, NEXT_UNKNOWN, __ATOMIC_RELAXED);
    } else if (sd != NULL) {
        sd->spare_next = shared.spare;
        shared.spare = sd;
    }
    pthread_mutex_unlock(&shared.lock);
    if (status != __GCONV_OK) return status;
    /* Published with the loaded module: glibc orders gconv_init before the
     * descriptor's first call with a lock of its own, which ThreadSanitizer
     * cannot see. */
    __atomic_store_n(&step->__data, (void *)sd, __ATOMIC_RELEASE);
    step->__min_needed_from = dir->min_from;
    step->__max_needed_from = dir->max_from;
    step->__min_needed_to = dir->min_to;
    step->__max_needed_to = dir->max_to;
    step->__stateful = 0;
    step->__btowc_fct = NULL;
    return __GCONV_OK;
}

ICV_API void gconv_end(struct __gconv_step *step) {
    /* The modules and their handles stay for the next descriptor.  glibc
     * calls this after a failed gconv_init too, when it reuses a step. */
    struct step_data *sd = __atomic_load_n(&step->__data, __ATOMIC_ACQUIRE);
    if (sd == NULL) return;
    __atomic_store_n(&step->__data, NULL, __ATOMIC_RELEASE);
    pthread_mutex_lock(&shared.lock);
    sd->spare_next = shared.spare;
    shared.spare = sd;
    --shared.active_steps;
    pthread_mutex_unlock(&shared.lock);
}

/* One module call on n bytes of code units at *in into the room at *out,
 * both advanced.  The module's result; errno holds its error on -1. */
static size_t convert(const struct module *m, generic_iconv_state *h, const unsigned char **in, size_t n,
                      unsigned char **out, const unsigned char *outend) {
    char *ip = (char *)*in; /* never written through */
    char *op = (char *)*out;
    size_t il = n, ol = (size_t)(outend - *out);
    const size_t r = m->conv(h, &ip, &il, &op, &ol);
    *in = (const unsigned char *)ip;
    *out = (unsigned char *)op;
    return r;
}

/* Code units the module drops as illegal under ILLEGAL_DISCARD. */
static int illegal_unit(uint32_t u) { return (u >= 0xD800 && u <= 0xDFFF) || u >= 0xFFFE; }

/* The count of the units before `stop`, where a call on the piece at
 * `stage` stopped: they convert cleanly, so they are converted again over
 * the same output, from start_out on.  -1 if they do not (the module is
 * deterministic, so never), with *out where the first try left it. */
static size_t count_before_stop(const struct module *m, generic_iconv_state *h, const unsigned char *stage,
                                const unsigned char *stop, unsigned char *start_out, unsigned char **out,
                                const unsigned char *outend) {
    if (stop == stage) return 0;
    const unsigned char *sp = stage;
    unsigned char *op = start_out;
    const size_t r = convert(m, h, &sp, (size_t)(stop - stage), &op, outend);
    if (r == (size_t)-1 || sp != stop || op != *out) return (size_t)-1;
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

/* Copies up to cap INTERNAL characters at `in` to `stage` as UCS-2LE
 * units, up to the first beyond UCS-2, which is left in *beyond.  The
 * number copied. */
static size_t stage_units(const unsigned char *in, size_t cap, unsigned char *stage, uint32_t *beyond) {
    enum { BLOCK = 8 };
    size_t n = 0;
#if defined(ICV_X86_KERNELS) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    /* Eight characters at a time; the last eight overlap the block before
     * them rather than go one by one. */
    const __m128i zero = _mm_setzero_si128();
    while (n + BLOCK <= cap || (n < cap && cap >= BLOCK)) {
        const size_t at = n + BLOCK <= cap ? n : cap - BLOCK;
        const __m128i a = _mm_loadu_si128((const __m128i *)(const void *)(in + at * WIDE));
        const __m128i b = _mm_loadu_si128((const __m128i *)(const void *)(in + at * WIDE + 16));
        const __m128i high = _mm_srli_epi32(_mm_or_si128(a, b), 16);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, zero)) != 0xFFFF) break;
        /* Each value's low half, sign-extended so that the signed pack keeps it. */
        const __m128i lo = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
        const __m128i hi = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
        _mm_storeu_si128((__m128i *)(void *)(stage + at * UNIT), _mm_packs_epi32(lo, hi));
        n = at + BLOCK;
    }
#endif
    /* Blocks without a test per character, so that the compiler packs them. */
    for (; n + BLOCK <= cap; n += BLOCK) {
        const unsigned char *p = in + n * WIDE;
        uint32_t any = 0;
        for (int i = 0; i < BLOCK; ++i) {
            uint32_t v;
            memcpy(&v, p + i * WIDE, sizeof v);
            any |= v;
        }
        if (any > 0xFFFF) break;
        for (int i = 0; i < BLOCK; ++i) {
            uint32_t v;
            memcpy(&v, p + i * WIDE, sizeof v);
            put_unit(stage + (n + (size_t)i) * UNIT, v);
        }
    }
    for (; n < cap; ++n) {
        uint32_t v;
        memcpy(&v, in + n * WIDE, sizeof v);
        if (v > 0xFFFF) {
            *beyond = v;
            break;
        }
        put_unit(stage + n * UNIT, v);
    }
    return n;
}

/* For //IGNORE: as stage_units, but leaving out the units the module would
 * drop as illegal, so that input dense with them costs no more than clean
 * input.  The number of INTERNAL characters read; *staged the units copied. */
static size_t stage_legal_units(const unsigned char *in, size_t cap, unsigned char *stage, size_t *staged,
                                uint32_t *beyond) {
    enum { BLOCK = 8 };
    size_t n = 0, k = 0;
    for (; n + BLOCK <= cap; n += BLOCK, k += BLOCK) {
        const unsigned char *p = in + n * WIDE;
        uint32_t any = 0;
        int bad = 0;
        for (int i = 0; i < BLOCK; ++i) {
            uint32_t v;
            memcpy(&v, p + i * WIDE, sizeof v);
            any |= v;
            bad |= illegal_unit(v);
        }
        if (any > 0xFFFF || bad) break;
        for (int i = 0; i < BLOCK; ++i) {
            uint32_t v;
            memcpy(&v, p + i * WIDE, sizeof v);
            put_unit(stage + (k + (size_t)i) * UNIT, v);
        }
    }
    for (; n < cap; ++n) {
        uint32_t v;
        memcpy(&v, in + n * WIDE, sizeof v);
        if (v > 0xFFFF) {
            *beyond = v;
            break;
        }
        if (!illegal_unit(v)) put_unit(stage + k++ * UNIT, v);
    }
    *staged = k;
    return n;
}

/* The INTERNAL characters at `in`, read by stage_legal_units, that hold its
 * first k units. */
static size_t chars_for_units(const unsigned char *in, size_t k) {
    size_t n = 0;
    for (; k != 0; ++n) {
        uint32_t v;
        memcpy(&v, in + n * WIDE, sizeof v);
        if (!illegal_unit(v)) --k;
    }
    return n;
}

/* A value the module cannot take: beyond UCS-2 a character Big5 lacks,
 * beyond Unicode illegal input, which glibc's //TRANSLIT turns into "?"
 * too.  __GCONV_OK when the call goes on. */
static int beyond_ucs2(struct call *c, uint32_t v, int *dropped) {
    if (v > UNICODE_MAX && c->mode == 0) return __GCONV_ILLEGAL_INPUT;
    if (c->ignore) {
        *dropped = 1;
    } else {
        if (c->out == c->outend) return __GCONV_FULL_OUTPUT;
        *c->out++ = SUBSTITUTE;
    }
    ++*c->irr;
    c->in += WIDE;
    return __GCONV_OK;
}

/* INTERNAL to the module's UCS-2LE source, converted in pieces. */
static int encode_loop(const struct module *m, generic_iconv_state *h, struct call *c) {
    const int max_out_shift = c->mode & MODE_TRANSLIT ? MAX_OUT_TRANSLIT_SHIFT : MAX_OUT_PLAIN_SHIFT;
    int status = __GCONV_EMPTY_INPUT;
    int dropped = 0;
    unsigned char stage[STAGE_UNITS * UNIT];
    while ((size_t)(c->inend - c->in) >= WIDE) {
        /* As many units as fit the room whatever they become; at least one,
         * so that a call that stops early has converted nothing. */
        size_t cap = (size_t)(c->outend - c->out) >> max_out_shift;
        if (cap == 0) cap = 1;
        if (cap > STAGE_UNITS) cap = STAGE_UNITS;
        const size_t avail = (size_t)(c->inend - c->in) / WIDE;
        if (cap > avail) cap = avail;
        uint32_t v = 0;
        size_t staged = 0;
        const size_t n = c->ignore ? stage_legal_units(c->in, cap, stage, &staged, &v)
                                   : (staged = stage_units(c->in, cap, stage, &v));
        if (n == 0) {
            status = beyond_ucs2(c, v, &dropped);
            if (status != __GCONV_OK) break;
            status = __GCONV_EMPTY_INPUT;
            continue;
        }
        if (staged == 0) { /* illegal units only, dropped */
            c->in += n * WIDE;
            *c->irr += n;
            dropped = 1;
            continue;
        }

        const unsigned char *sp = stage;
        unsigned char *start_out = c->out;
        size_t r = convert(m, h, &sp, staged * UNIT, &c->out, c->outend);
        const int err = r == (size_t)-1 ? errno : 0;
        /* (count_before_stop fails only if the module were not deterministic:
         * then the call ends after what the first try wrote.) */
        if (err != 0) r = count_before_stop(m, h, stage, sp, start_out, &c->out, c->outend);
        /* The input characters behind the units taken, and among them the
         * illegal ones left out. */
        const size_t taken = (size_t)(sp - stage) / UNIT;
        const size_t used = taken == staged ? n : c->ignore ? chars_for_units(c->in, taken) : taken;
        c->in += used * WIDE;
        if (r == (size_t)-1) {
            status = __GCONV_ILLEGAL_INPUT;
            break;
        }
        *c->irr += r / UNIT + (used - taken);
        if (c->ignore && (r != 0 || used != taken)) dropped = 1;
        if (err == 0) continue;
        /* EILSEQ without //IGNORE; EINVAL cannot occur on whole units. */
        status = err == E2BIG ? __GCONV_FULL_OUTPUT : __GCONV_ILLEGAL_INPUT;
        break;
    }
    if (status == __GCONV_EMPTY_INPUT) {
        /* glibc's //IGNORE: the drop is reported once the input is used up,
         * ahead of a character cut off there. */
        if (dropped)
            status = __GCONV_ILLEGAL_INPUT;
        else if (c->in != c->inend)
            status = __GCONV_INCOMPLETE_INPUT;
    }
    return status;
}

/* Length of the illegal sequence that stopped the reader of profile p at
 * `at`: a lead with the non-ASCII byte after it, or one byte (any other
 * byte it stops at starts no character; a lead before an ASCII byte, which
 * is read again).  (The reader reports a lone lead at the end as
 * incomplete, so the byte after a lead is there.) */
static size_t illegal_big5_length(const struct profile *p, const unsigned char *at, const unsigned char *end) {
    const unsigned char b = *at;
    const int lead = b >= p->lead_min && b <= 0xFE;
    return !lead || end - at < 2 || at[1] < 0x80 ? 1 : 2;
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

/* The n UCS-2LE units at `units` as INTERNAL characters at `out`, forward:
 * eight units are read before the 32 bytes written for them, which end
 * before the next eight when the units lie at the far end of the room
 * (out + 2 * room, n <= room). */
static void widen_units(const unsigned char *units, size_t n, unsigned char *out) {
    size_t i = 0;
#if defined(ICV_X86_KERNELS) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const __m128i zero = _mm_setzero_si128();
    if (n >= 8) {
        /* The last eight units, read before anything is written: the
         * blocks before them may write over them. */
        const __m128i last = _mm_loadu_si128((const __m128i *)(const void *)(units + (n - 8) * UNIT));
        for (; i + 8 <= n; i += 8) {
            const __m128i u = _mm_loadu_si128((const __m128i *)(const void *)(units + i * UNIT));
            _mm_storeu_si128((__m128i *)(void *)(out + i * WIDE), _mm_unpacklo_epi16(u, zero));
            _mm_storeu_si128((__m128i *)(void *)(out + i * WIDE + 16), _mm_unpackhi_epi16(u, zero));
        }
        if (i != n) {
            _mm_storeu_si128((__m128i *)(void *)(out + (n - 8) * WIDE), _mm_unpacklo_epi16(last, zero));
            _mm_storeu_si128((__m128i *)(void *)(out + (n - 8) * WIDE + 16), _mm_unpackhi_epi16(last, zero));
        }
        return;
    }
#endif
    for (; i < n; ++i) {
        const uint32_t v = load_unit(units + i * UNIT);
        memcpy(out + i * WIDE, &v, sizeof v);
    }
}

/* The module's substitutes for n illegal sequences, left out under
 * //IGNORE: dropped and counted. */
static void substitutes_dropped(struct call *c, size_t n) {
    if (n == 0) return;
    *c->irr += n;
    c->dropped = 1;
}

/* What a module call reading Big5 that returned r (errno err) means for
 * the call: __GCONV_OK when it goes on. */
static inline int decode_result(struct call *c, size_t r, int err) {
    if (err == 0) {
        *c->irr += r;
        return __GCONV_OK;
    }
    if (err == EINVAL) return __GCONV_INCOMPLETE_INPUT;
    if (err == EILSEQ) {
        if (!c->ignore) return __GCONV_ILLEGAL_INPUT;
        c->in += illegal_big5_length(c->profile, c->in, c->inend);
        ++*c->irr;
        c->dropped = 1;
        return __GCONV_OK;
    }
    return err == E2BIG ? __GCONV_FULL_OUTPUT : __GCONV_INTERNAL_ERROR;
}

/* Big5 through the module's UCS-2LE to INTERNAL, up to the room at c->out.
 * The module takes a character only with its whole output written and
 * writes one unit per character.  Its count of non-identical characters is
 * its result on success only; reading Big5 it has none (every code of the
 * table is the character it names), so nothing is lost when it stops.  The
 * units go to the far end of the room and are widened forward from there:
 * each unit is read before the character written over it. */
static int decode_loop(const struct module *m, generic_iconv_state *h, struct call *c) {
    while (c->in != c->inend) {
        size_t room = (size_t)(c->outend - c->out) / WIDE;
        if (room == 0) return __GCONV_FULL_OUTPUT;
        if (room > STAGE_UNITS) room = STAGE_UNITS;
        unsigned char *const units = c->out + room * (WIDE - UNIT);
        unsigned char *sp = units;
        const size_t r = convert(m, h, &c->in, (size_t)(c->inend - c->in), &sp, units + room * UNIT);
        const int err = r == (size_t)-1 ? errno : 0;
        const size_t n = (size_t)(sp - units) / UNIT;
        unsigned char *out = c->out;
        if (c->mode & MODE_IGNORE) {
            /* Without a branch: substitutes come as often as the input's
             * illegal bytes. */
            size_t k = 0;
            for (size_t i = 0; i < n; ++i) {
                const uint32_t v = load_unit(units + i * UNIT);
                memcpy(out + k * WIDE, &v, sizeof v);
                k += v != SUBSTITUTE;
            }
            substitutes_dropped(c, n - k);
            c->out += k * WIDE;
        } else {
            widen_units(units, n, out);
            c->out += n * WIDE;
        }
        const int status = decode_result(c, r, err);
        if (status == __GCONV_FULL_OUTPUT) continue; /* the round's room, not the call's */
        if (status != __GCONV_OK) return status;
    }
    return __GCONV_EMPTY_INPUT;
}

/* The code units at p, n of `unit` bytes (2: UCS-2LE, 1: UTF-8, where no
 * byte of a longer character is "?"), with the module's substitutes left
 * out in place.  The units kept; *last the units up to and with the last
 * one kept, as they were. */
static inline size_t drop_substitutes(unsigned char *p, size_t n, size_t unit, size_t *last) {
    size_t k = 0, l = 0;
    /* Without a branch: substitutes come as often as the input's illegal
     * bytes. */
    for (size_t i = 0; i < n; ++i) {
        int sub;
        if (unit == UNIT) {
            const uint32_t v = load_unit(p + i * UNIT);
            put_unit(p + k * UNIT, v);
            sub = v == SUBSTITUTE;
        } else {
            const unsigned char b = p[i];
            p[k] = b;
            sub = b == SUBSTITUTE;
        }
        k += !sub;
        l = sub ? l : i + 1;
    }
    *last = l;
    return k;
}

/* Where a call reading Big5 straight into glibc's buffer stood right after
 * its last character written.  When substitutes followed that character in
 * the output of the module call that wrote it, the place is found again by
 * converting that call once more from its start (`in`, `irr`, `dropped`)
 * into just the `len` bytes it wrote up to and with the character, at
 * `out`. */
struct mark {
    const unsigned char *in;
    size_t irr;
    int dropped;
    unsigned char *out;
    size_t len; /* 0: `in` is the place itself */
};

/* Ends a call whose room cannot take the next character, as through
 * INTERNAL: glibc's step after that one then reads on from right after the
 * last character it wrote, so what was dropped after it is left to the
 * next call. */
static int back_to_mark(const struct module *m, generic_iconv_state *h, struct call *c, size_t unit,
                        const struct mark *q) {
    c->in = q->in;
    *c->irr = q->irr;
    c->dropped = q->dropped;
    if (q->len != 0) {
        unsigned char *op = q->out;
        (void)convert(m, h, &c->in, (size_t)(c->inend - c->in), &op, q->out + q->len);
        size_t last;
        const size_t n = (size_t)(op - q->out) / unit, k = drop_substitutes(q->out, n, unit, &last);
        substitutes_dropped(c, n - k);
        /* (The module is deterministic: the same output again.) */
        if (q->out + k * unit != c->out) return __GCONV_INTERNAL_ERROR;
    }
    return __GCONV_FULL_OUTPUT;
}

/* The room cannot take even a substitute, and the module stops there (with
 * no room left, without looking at the input).  Through INTERNAL the input
 * would be read on into glibc's buffer between the steps, so what comes
 * next decides: a character ends the call at the mark (E2BIG), illegal
 * input stops it there or is dropped under //IGNORE, a character cut off at
 * the end or the end of the input ends it.  Found by converting into a
 * buffer of its own. */
static int decide_by_what_follows(const struct module *m, generic_iconv_state *h, struct call *c, size_t unit,
                                  const struct mark *q) {
    while (c->in != c->inend) {
        unsigned char scratch[16];
        unsigned char *sp = scratch;
        const size_t r = convert(m, h, &c->in, (size_t)(c->inend - c->in), &sp, scratch + sizeof scratch);
        const int err = r == (size_t)-1 ? errno : 0;
        const size_t n = (size_t)(sp - scratch) / unit;
        size_t last = 0;
        const size_t k = c->mode & MODE_IGNORE ? drop_substitutes(scratch, n, unit, &last) : n;
        if (k != 0) return back_to_mark(m, h, c, unit, q);
        substitutes_dropped(c, n);
        const int status = decode_result(c, r, err);
        if (status == __GCONV_FULL_OUTPUT) continue; /* substitutes only */
        if (status != __GCONV_OK) return status;
    }
    return __GCONV_EMPTY_INPUT;
}

/* Big5 through the module straight into glibc's buffer at c->out, in its
 * code units of `unit` bytes, with what glibc's steps through INTERNAL
 * would give: the same output, and the same stops where the room ends
 * (see back_to_mark and decide_by_what_follows). */
static inline int decode_direct(const struct module *m, generic_iconv_state *h, struct call *c, size_t unit) {
    /* Without //IGNORE nothing is dropped: the input stands at the mark
     * whenever the room ends. */
    struct mark q = {.in = c->in, .irr = *c->irr, .dropped = c->dropped};
    while (c->in != c->inend) {
        if ((size_t)(c->outend - c->out) < unit) {
            if (!c->ignore) q = (struct mark){.in = c->in, .irr = *c->irr, .dropped = c->dropped};
            return decide_by_what_follows(m, h, c, unit, &q);
        }
        unsigned char *const start = c->out;
        const unsigned char *const seg = c->in;
        const size_t irr_before = *c->irr;
        const int dropped_before = c->dropped;
        const size_t r = convert(m, h, &c->in, (size_t)(c->inend - c->in), &c->out, c->outend);
        const int err = r == (size_t)-1 ? errno : 0;
        const size_t n = (size_t)(c->out - start) / unit;
        size_t k = n, last = n;
        if (c->mode & MODE_IGNORE) {
            k = drop_substitutes(start, n, unit, &last);
            substitutes_dropped(c, n - k);
            c->out = start + k * unit;
        }
        if (c->ignore && k != 0) {
            if (last == n)
                q = (struct mark){.in = c->in, .irr = *c->irr, .dropped = c->dropped};
            else
                q = (struct mark){
                    .in = seg, .irr = irr_before, .dropped = dropped_before, .out = start, .len = last * unit};
        }
        const int status = decode_result(c, r, err);
        if (status == __GCONV_OK) continue;
        if (status != __GCONV_FULL_OUTPUT) return status;
        if (k != n || (size_t)(c->outend - c->out) < unit) continue; /* room again, or what follows decides */
        return c->ignore ? back_to_mark(m, h, c, unit, &q) : __GCONV_FULL_OUTPUT;
    }
    return __GCONV_EMPTY_INPUT;
}

/* Big5 through the module straight into UCS-2LE or UTF-16LE. */
static int decode_utf16_loop(const struct module *m, generic_iconv_state *h, struct call *c) {
    return decode_direct(m, h, c, UNIT);
}

/* Big5 through the module straight into UTF-8. */
static int decode_utf8_loop(const struct module *m, generic_iconv_state *h, struct call *c) {
    return decode_direct(m, h, c, 1);
}

/* One round of a direction's loop with the thread's own handle, taken out
 * while in use and never held across a call of the next step (which may be
 * this file's other direction). */
static inline int run_loop(size_t w, loop_fn loop, struct call *c) {
    struct cache *const tc = &cache; /* the thread's, found once */
    generic_iconv_state **const slot = &tc->h[w][c->mode];
    generic_iconv_state *h = *slot;
    *slot = NULL;
    int reserved = 0;
    if (h == NULL) h = take_handle(w, c->mode, &reserved);
    const int saved = errno;
    const int status = loop(&shared.modules[w], h, c);
    errno = saved;
    if (!reserved && tc->kept)
        *slot = h; /* the common case, inline */
    else
        give_handle(w, c->mode, h, reserved);
    return status;
}

/* The function of the loaded step after this one, or NULL to go through
 * iconv(3).  glibc names the file of a step loaded through GCONV_PATH (the
 * way this file is used) in __modname; the file is loaded already, and
 * stays so while this step, of the same conversion, is in use, so its
 * "gconv" is found once per step without holding a reference.  Threads that
 * find it at once store the same. */
static __attribute__((noinline)) __gconv_fct find_loaded_function(struct step_data *sd,
                                                                  const struct __gconv_step *next) {
    int state = __atomic_load_n(&sd->next_state, __ATOMIC_ACQUIRE);
    if (state == NEXT_UNKNOWN) {
        __gconv_fct fct = NULL;
        const int saved = errno;
        void *lib = next->__modname != NULL ? dlopen(next->__modname, RTLD_NOW | RTLD_NOLOAD) : NULL;
        if (lib != NULL) {
            void *sym = dlsym(lib, "gconv");
            /* Object to function pointer through memcpy: ISO C has no cast. */
            if (sym != NULL) memcpy(&fct, &sym, sizeof sym);
            dlclose(lib);
        }
        errno = saved;
        state = fct != NULL ? NEXT_DIRECT : NEXT_VIA_ICONV;
        __atomic_store_n(&sd->next_fct, fct, __ATOMIC_RELAXED);
        __atomic_store_n(&sd->next_state, state, __ATOMIC_RELEASE);
    }
    return state == NEXT_DIRECT ? __atomic_load_n(&sd->next_fct, __ATOMIC_RELAXED) : NULL;
}

/* find_loaded_function, its common case inline. */
static inline __gconv_fct loaded_function(struct step_data *sd, const struct __gconv_step *next) {
    if (__atomic_load_n(&sd->next_state, __ATOMIC_ACQUIRE) == NEXT_DIRECT)
        return __atomic_load_n(&sd->next_fct, __ATOMIC_RELAXED);
    return find_loaded_function(sd, next);
}

/* Steps after this one that a descriptor of the C library can hold. */
#define MAX_NEXT_STEPS 16

static int call_next_via_iconv(struct __gconv_step *next, struct __gconv_step_data *next_data, const unsigned char **in,
                               const unsigned char *inend, size_t *irreversible, int do_flush);

/* Calls the steps after this one on [*in, inend), or flushes them.  A
 * builtin step's function is a plain pointer; a loaded one's is kept
 * encoded by the C library, which offers no way to decode it, so it is the
 * "gconv" of the step's file (see loaded_function).  Where that file is not
 * known, the rest of the chain runs through iconv(3) on a descriptor made
 * of the very same steps and copies of their data (their states are reached
 * through __statep, which the copies share).  The descriptor's form is that
 * of <gconv.h>. */
static inline int call_next(struct step_data *sd, struct __gconv_step *next, struct __gconv_step_data *next_data,
                            const unsigned char **in, const unsigned char *inend, size_t *irreversible, int do_flush,
                            int consume_incomplete) {
    if (next->__shlib_handle == NULL)
        return next->__fct(next, next_data, in, inend, NULL, irreversible, do_flush, consume_incomplete);
    const __gconv_fct fct = loaded_function(sd, next);
    if (fct != NULL) return fct(next, next_data, in, inend, NULL, irreversible, do_flush, consume_incomplete);
    return call_next_via_iconv(next, next_data, in, inend, irreversible, do_flush);
}

/* The rest of the chain through iconv(3), out of line: its descriptor takes
 * room on the stack that the common path has no use for. */
static __attribute__((noinline)) int call_next_via_iconv(struct __gconv_step *next, struct __gconv_step_data *next_data,
                                                         const unsigned char **in, const unsigned char *inend,
                                                         size_t *irreversible, int do_flush) {
    size_t n = 1;
    while (!(next_data[n - 1].__flags & __GCONV_IS_LAST))
        if (++n > MAX_NEXT_STEPS) return __GCONV_INTERNAL_ERROR;
    _Alignas(struct __gconv_info) unsigned char
        space[sizeof(struct __gconv_info) + MAX_NEXT_STEPS * sizeof(struct __gconv_step_data)];
    struct __gconv_info *cd = (struct __gconv_info *)space;
    cd->__nsteps = n;
    cd->__steps = next;
    memcpy(cd->__data, next_data, n * sizeof *next_data);
    struct __gconv_step_data *last = &next_data[n - 1];
    char *out = (char *)last->__outbuf;
    size_t outleft = out != NULL ? (size_t)(last->__outbufend - last->__outbuf) : 0;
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
    for (size_t i = 0; i < n; ++i) {
        next_data[i].__outbuf = cd->__data[i].__outbuf;
        next_data[i].__invocation_counter = cd->__data[i].__invocation_counter;
    }
    if (r != (size_t)-1) {
        *irreversible += r;
        return do_flush ? __GCONV_OK : __GCONV_EMPTY_INPUT;
    }
    switch (err) {
    case E2BIG: return __GCONV_FULL_OUTPUT;
    case EILSEQ: return __GCONV_ILLEGAL_INPUT;
    case EINVAL: return __GCONV_INCOMPLETE_INPUT;
    case EBADF: return __GCONV_ILLEGAL_DESCRIPTOR;
    default: return __GCONV_INTERNAL_ERROR;
    }
}

/* A step whose output the next step reads, driven as glibc's steps are:
 * rounds that fill this step's buffer and hand it on, until the input is
 * used up or a step stops.  When the next step takes only part of a round's
 * output, the round is converted again from its start into just the part
 * taken, which puts the input where that part ends: the conversion is
 * stateless, so it is the same the second time. */
static int chained_step(struct step_data *sd, size_t w, struct __gconv_step *step, struct __gconv_step_data *data,
                        struct call *c, unsigned char **outbufstart, int consume_incomplete) {
    const int last = (data->__flags & __GCONV_IS_LAST) != 0;
    int status;
    for (;;) {
        const unsigned char *round_in = c->in;
        unsigned char *round_out = c->out;
        const int dropped_before = c->dropped;
        size_t round_irr = 0;
        size_t *const irr = c->irr;
        c->irr = &round_irr;
        status = run_loop(w, decode_loop, c); /* the one loop that writes INTERNAL */
        c->irr = irr;
        ++data->__invocation_counter;
        if (outbufstart != NULL || last) {
            *irr += round_irr;
            break;
        }
        if (c->out > round_out) {
            const unsigned char *taken = round_out;
            const int next = call_next(sd, step + 1, data + 1, &taken, c->out, irr, 0, consume_incomplete);
            if (next != __GCONV_EMPTY_INPUT && next != __GCONV_OK) {
                if (taken != c->out) {
                    c->in = round_in;
                    c->out = round_out;
                    c->outend = taken;
                    c->dropped = dropped_before;
                    round_irr = 0;
                    c->irr = &round_irr;
                    (void)run_loop(w, decode_loop, c); /* stops where the part taken ends */
                    c->irr = irr;
                } else if (next == __GCONV_ILLEGAL_INPUT && c->ignore) {
                    /* The next step dropped something and took the rest. */
                    c->dropped = 1;
                    goto next_round;
                }
                *irr += round_irr;
                status = next;
                break;
            }
        }
    next_round:
        *irr += round_irr;
        if (status != __GCONV_FULL_OUTPUT || c->out == round_out) break; /* (no room for one character) */
        c->out = data->__outbuf;
    }
    if (last && outbufstart == NULL) data->__outbuf = c->out;
    return status;
}

ICV_API int gconv(struct __gconv_step *step, struct __gconv_step_data *data, const unsigned char **inptrp,
                  const unsigned char *inend, unsigned char **outbufstart, size_t *irreversible, int do_flush,
                  int consume_incomplete) {
    struct step_data *sd = __atomic_load_n(&step->__data, __ATOMIC_ACQUIRE);
    if (sd == NULL) return __GCONV_ILLEGAL_DESCRIPTOR; /* no gconv_init before */
    const size_t w = __atomic_load_n(&sd->way, __ATOMIC_RELAXED);
    const struct direction *dir = &directions[w % DIRECTIONS];
    /* A profile's charset is only ever a target when read: nothing reads
     * it, so that step is last. */
    if (!dir->chained && !(data->__flags & __GCONV_IS_LAST)) return __GCONV_ILLEGAL_DESCRIPTOR;
    size_t unused = 0;
    if (do_flush) {
        /* Stateless between calls: no shift sequence to write, but the steps
         * after this one may have one. */
        int status = __GCONV_OK;
        if (dir->chained && !(data->__flags & __GCONV_IS_LAST))
            status = call_next(sd, step + 1, data + 1, NULL, NULL, irreversible != NULL ? irreversible : &unused,
                               do_flush, consume_incomplete);
        memset(data->__statep, 0, sizeof *data->__statep);
        return status;
    }

    /* Without a counter there is no recovery either, as in glibc's own steps. */
    const int ignore = (data->__flags & __GCONV_IGNORE_ERRORS) != 0 && irreversible != NULL;
    /* Transliteration is asked only of steps that read INTERNAL.  Reading
     * Big5 the module stops at illegal input and the loop drops it, so that
     * it is counted. */
    const int translit = !dir->decodes && (data->__flags & __GCONV_TRANSLIT) != 0;
    /* Reading Big5, the module's substitute for illegal input can be told
     * from the input's own characters only when the input has none of
     * them; otherwise the module stops at illegal input and the loop drops
     * it, a module call per sequence. */
    const int discard = ignore && (!dir->decodes || memchr(*inptrp, SUBSTITUTE, (size_t)(inend - *inptrp)) == NULL);
    struct call c = {
        .in = *inptrp,
        .inend = inend,
        .out = outbufstart != NULL ? *outbufstart : data->__outbuf,
        .outend = data->__outbufend,
        .irr = irreversible != NULL ? irreversible : &unused,
        .ignore = ignore,
        .mode = (discard ? MODE_IGNORE : 0) | (translit ? MODE_TRANSLIT : 0),
        .profile = &profiles[w / DIRECTIONS],
    };

    int status;
    if (dir->chained) {
        status = chained_step(sd, w, step, data, &c, outbufstart, consume_incomplete);
    } else {
        /* INTERNAL arrives in whole characters from the step before; only
         * the locale's own charset is asked to keep a cut-off character,
         * and Big5 is none. */
        (void)consume_incomplete;
        status = run_loop(w, dir->loop, &c);
        ++data->__invocation_counter;
        if (outbufstart == NULL) data->__outbuf = c.out;
    }
    /* glibc's //IGNORE: the drop is reported once the input is used up,
     * ahead of a character cut off there. */
    if (c.dropped && (status == __GCONV_EMPTY_INPUT || status == __GCONV_INCOMPLETE_INPUT))
        status = __GCONV_ILLEGAL_INPUT;

    *inptrp = c.in;
    if (outbufstart != NULL) *outbufstart = c.out;
    return status;
}
