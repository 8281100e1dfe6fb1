/*
 * The loaded modules and their handles, and how long they live.
 *
 * Modules are driven only through their entry points, loaded with dlopen
 * from a directory fixed at build time (ICV_GCONV_MODULE_DIR); nothing is
 * looked up in the environment.  Every way (a direction of a profile) has
 * its own loaded module and handles.
 *
 * Handles.  One step record serves every descriptor of a conversion,
 * possibly in several threads at once, and glibc says nothing when one
 * descriptor is closed, so a module handle cannot belong to a descriptor.
 * The module is stateless between calls for these pairs and modes (a
 * character is consumed only with its whole output written, the byte order
 * is fixed, no escapes or compositions are in play), so a handle of the
 * call's mode can come from anywhere: each thread keeps one per way and
 * mode, and a call takes no lock once its thread has one.  A thread gets
 * its first handle from the idle pool or opens one (under the lock), and
 * gives its handles back to the pool when it ends.  Every handle ever
 * opened is listed in `all`, its one owner.
 *
 * One handle per way and mode, the reserve, is opened up front and never
 * cached: a call that can get no handle of its own for lack of memory uses
 * the reserve under the lock, so a call never fails for lack of memory.
 * Modes with transliteration have none: opening such a handle loads the
 * module's transliteration library, and where that fails the module asks
 * dlerror, whose message lookup takes the locale lock that glibc holds
 * while it sets up a locale's conversions (gconv_init called from the first
 * mbrtowc under a locale whose charset is a profile's); taken again by the
 * same thread, the lock is corrupted and the next locale call hangs.  A
 * transliterating call that can get no handle uses the reserve of its mode
 * without transliteration, and stops at what Big5 lacks.
 * (glibc itself aborts when it cannot allocate a thread's block of this
 * file's thread-local data or its end hook, as for any C++ thread_local.)
 *
 * Lifetime.  The loaded modules and their handles belong to the process
 * and outlive gconv_end, so that a program opening and closing descriptors
 * in turn does not load a module each time.  They are released when glibc
 * unloads the adapter, which the C library defers while a thread that
 * keeps handles is alive (its end hook is registered with
 * __cxa_thread_atexit_impl).  At exit the adapter's destructor also runs
 * while other threads may still convert: it releases nothing unless no
 * step is in use and no thread keeps handles; otherwise everything stays
 * loaded until the process is gone.
 *
 * Fork.  The lock is taken before fork and released in both processes, so
 * that a child never inherits it held by a thread it does not have.
 */
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "adapter.h"

#ifndef ICV_GCONV_MODULE_DIR
#error "ICV_GCONV_MODULE_DIR must name the directory of the modules"
#endif

struct adapter shared = {.lock = PTHREAD_MUTEX_INITIALIZER};
/* A cache line of its own: each thread writes its cache on every call. */
static _Thread_local _Alignas(64) struct cache cache;

/* Out of line, so that no caller has values in vector registers across the
 * access: glibc before 2.40 does not keep them in a thread's first access
 * through a TLS descriptor to a block allocated after the adapter was
 * loaded again (_dl_tlsdesc_dynamic), though callers of a descriptor may
 * assume it does. */
__attribute__((noinline)) struct cache *thread_cache(void) { return &cache; }

/* The C library's registration of thread-end hooks, as used for C++'s
 * thread_local: it keeps this file loaded while a hook is pending. */
extern int __cxa_thread_atexit_impl(void (*fn)(void *), void *obj, void *dso);
extern void *__dso_handle;

static void lock_before_fork(void) { pthread_mutex_lock(&shared.lock); }

static void unlock_after_fork(void) { pthread_mutex_unlock(&shared.lock); }

static void reset_in_child(void) { pthread_mutex_init(&shared.lock, NULL); }

void register_fork_handlers(void) {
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
    pthread_mutex_unlock(&shared.lock);
    /* Outside the lock: closing a handle calls into the dynamic loader.
     * The thread counts as keeping handles until its last module call has
     * returned, so that the destructor at exit never unloads a module this
     * thread is still closing a handle of. */
    for (size_t i = 0; i < n; ++i) close_of[i](surplus[i]);
    pthread_mutex_lock(&shared.lock);
    --shared.kept_caches;
    pthread_mutex_unlock(&shared.lock);
}

/* A handle for one call when the thread has none of the mode: from the
 * pool, newly opened, or the reserve, whose mode is then left in *mode.
 * *reserved tells that the reserve was taken and the lock is still held. */
generic_iconv_state *take_handle(size_t w, int *mode_io, int *reserved) {
    const int mode = *mode_io;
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
        *mode_io = mode & ~MODE_TRANSLIT;
        return m->reserve[*mode_io];
    }
    struct cache *const tc = thread_cache();
    if (!tc->kept) {
        pthread_mutex_lock(&shared.lock);
        ++shared.kept_caches;
        pthread_mutex_unlock(&shared.lock);
        tc->kept = 1;
        if (__cxa_thread_atexit_impl(release_cache, tc, &__dso_handle) != 0) release_cache(tc);
    }
    return h;
}

/* Puts back a handle taken for the call, where the thread does not keep it
 * (run_loop keeps it in the thread's cache otherwise). */
void give_handle(size_t w, int mode, generic_iconv_state *h, int reserved) {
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
int load_locked(size_t w, struct module *m) {
    const struct direction *dir = &directions[w % DIRECTIONS];
    const char *const name = profiles[w / DIRECTIONS].name;
    if (m->lib == NULL) {
        /* <dir>/<from>@<to>.so */
        char path[sizeof ICV_GCONV_MODULE_DIR + 64];
        const int n = snprintf(path, sizeof path, "%s/%s@%s.so", ICV_GCONV_MODULE_DIR,
                               dir->module_from != NULL ? dir->module_from : name,
                               dir->module_to_wide != NULL && !profiles[w / DIRECTIONS].bmp ? dir->module_to_wide
                               : dir->module_to != NULL                                     ? dir->module_to
                                                                                            : name);
        if (n < 0 || (size_t)n >= sizeof path) return ICV_GSTEP_NOCONV;
        void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (lib == NULL) return ICV_GSTEP_NOCONV; /* iconv_open: EINVAL, conversion unsupported */
        /* Object to function pointer through memcpy: ISO C has no cast. */
        void *sym[3] = {dlsym(lib, "_icv_open_attr"), dlsym(lib, "_icv_iconv"), dlsym(lib, "_icv_close")};
        if (sym[0] == NULL || sym[1] == NULL || sym[2] == NULL) {
            dlclose(lib);
            return ICV_GSTEP_NOCONV;
        }
        memcpy(&m->open_attr, &sym[0], sizeof sym[0]);
        memcpy(&m->conv, &sym[1], sizeof sym[1]);
        memcpy(&m->close, &sym[2], sizeof sym[2]);
        m->lib = lib;
    }
    for (int mode = 0; mode < MODES; ++mode) {
        if (m->reserve[mode] != NULL || (mode & MODE_TRANSLIT)) continue;
        generic_iconv_state *h = open_handle(dir, m, mode);
        if (h == NULL) return ICV_GSTEP_NOMEM;
        if (!list_locked(m, h)) {
            m->close(h);
            return ICV_GSTEP_NOMEM;
        }
        m->reserve[mode] = h;
    }
    return ICV_GSTEP_OK;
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
