/*
 * Host layer: finds a module file by codeset names, loads it once per
 * process and hands out conversion handles on it.
 */
#define _GNU_SOURCE
#include "icv/host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "icv/generic_iconv.h"

#ifndef ICVH_DEFAULT_MODDIR
#error "ICVH_DEFAULT_MODDIR must name the installed module directory"
#endif

/* Room for a base name, "//TRANSLIT//IGNORE" and some slack. */
#define ICVH_FULL_NAME_MAX (ICVH_NAME_MAX + 64)

/* These signatures are the contract with the modules: dlsym returns bare addresses, so nothing
   checks that a module's entry points really have these types. Changing one here means changing
   the modules too. */
typedef void *(*open_fn)(void);
typedef void *(*open_attr_fn)(int, void *);
typedef size_t (*iconv_fn)(void *, char **, size_t *, char **, size_t *);
typedef size_t (*iconvstr_fn)(const char *, size_t *, char *, size_t *, int);
typedef int (*ctl_fn)(void *, int, int *);
typedef void (*close_fn)(void *);

/* One loaded module file. Entries sit in the modules list while at least one reference is held,
   and the function pointers are usable only for that long, since the last release unloads the
   code. */
struct icvh_module {
    struct icvh_module *next;
    char *path; /* real path of the file: the key modules are shared by */
    void *dl;
    /* Counts open conversion handles plus icvh_iconvstr calls in progress; changed only under
       modules_lock. */
    size_t refs;
    open_fn open;
    open_attr_fn open_attr;
    iconv_fn iconv;
    iconvstr_fn iconvstr;
    ctl_fn ctl;
    close_fn close;
};

/* A handle for callers. It owns one reference on mod, which keeps the module's code mapped until
   icvh_close gives it back. */
struct icvh_conv {
    struct icvh_module *mod;
    void *cd;
};

/* Guards the modules list and the refs of its entries. Conversions run without it, relying on the
   reference they hold, so threads do not wait for each other while converting. */
static pthread_mutex_t modules_lock = PTHREAD_MUTEX_INITIALIZER;
static struct icvh_module *modules;

/* Each thread has its own buffer, so one thread's failure cannot overwrite another's message. */
static _Thread_local char last_error[PATH_MAX + 256];

/* Records a message for icvh_error and sets errno to err. */
__attribute__((format(printf, 2, 3))) static void fail(int err, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(last_error, sizeof last_error, fmt, ap);
    va_end(ap);
    /* Set last, because the formatting above may itself change errno. */
    errno = err;
}

const char *icvh_default_moddir(void) { return ICVH_DEFAULT_MODDIR; }

/* Returns the calling thread's buffer, not a copy: the next recorded failure on that thread
   overwrites it. Success does not clear it, so it means something only after a call that recorded
   a failure. */
const char *icvh_error(void) { return last_error; }

/* Folds ASCII letters only, so name matching does not depend on the process locale as tolower
   would. */
static int ascii_lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

/* Compares without regard to ASCII case. a need not end in a null byte, which lets callers match a
   slice of a longer string, such as the "UTF-8" in "UTF-8//IGNORE". */
static int name_eq(const char *a, size_t alen, const char *b) {
    size_t blen = strlen(b);
    if (alen != blen) return 0;
    for (size_t i = 0; i < alen; i++)
        if (ascii_lower((unsigned char)a[i]) != ascii_lower((unsigned char)b[i])) return 0;
    return 1;
}

/* Maps an accepted spelling, matched in any case, to the one used in module file names. */
struct alias {
    const char *name;
    const char *canonical;
};

/* Every codeset may be a source or a target: modules exist both ways. */
static const struct alias aliases[] = {
    {"UCS-2LE", "UCS-2LE"},    {"UCS2LE", "UCS-2LE"},    {"UNICODELITTLE", "UCS-2LE"},
    {"BIG5", "BIG5"},          {"BIG-5", "BIG5"},        {"BIG-FIVE", "BIG5"},
    {"BIGFIVE", "BIG5"},       {"CN-BIG5", "BIG5"},      {"CSBIG5", "BIG5"},
    {"CP950", "CP950"},        {"MS950", "CP950"},       {"WINDOWS-950", "CP950"}, /* Microsoft's code page 950 */
    {"BIG5-CP950", "CP950"},   {"UTF-8", "UTF-8"},       {"UTF8", "UTF-8"},
    {"CSUTF8", "UTF-8"},       {"UTF-16LE", "UTF-16LE"}, {"UTF16LE", "UTF-16LE"},
    {"CSUTF16LE", "UTF-16LE"}, {"UCS-4", "UCS-4"},       {"UCS4", "UCS-4"}, /* in the host's byte order */
};
/* Big5-HKSCS:2008, and the web's big5 (the Encoding Standard's). */
static const struct alias hk_web_aliases[] = {
    {"BIG5-HKSCS", "BIG5-HKSCS"}, {"BIG5HKSCS", "BIG5-HKSCS"}, {"BIG5-HKSCS:2008", "BIG5-HKSCS"},
    {"BIG5-WEB", "BIG5-WEB"},     {"BIG5WEB", "BIG5-WEB"},     {"WEB-BIG5", "BIG5-WEB"},
};

/* A codeset name becomes part of a file name: only printable ASCII without
 * separators, spaces or '@' (which splits FROM@TO), and never "..". */
static int valid_base_name(const char *s, size_t len, const char **why) {
    if (len == 0) {
        *why = "is empty";
        return 0;
    }
    if (len > ICVH_NAME_MAX) {
        *why = "is too long";
        return 0;
    }
    for (size_t i = 0; i < len; i++) {
        /* Unsigned, so bytes from 0x80 up reach the c > 0x7e test instead of turning negative and
           being reported as control characters. */
        unsigned char c = (unsigned char)s[i];
        if (c < 0x20 || c == 0x7f) {
            *why = "holds a control character";
            return 0;
        }
        if (c == '/' || c == '\\') {
            *why = "holds a path separator";
            return 0;
        }
        if (c == ' ' || c == '@' || c > 0x7e) {
            *why = "holds a character not allowed in codeset names";
            return 0;
        }
        if (c == '.' && i + 1 < len && s[i + 1] == '.') {
            *why = "holds \"..\"";
            return 0;
        }
    }
    return 1;
}

/* Prints name for a message without letting control bytes reach a terminal. */
static const char *printable(const char *name, char *buf, size_t size) {
    size_t o = 0;
    /* Leaves room for a four-character escape and the final null byte. A buffer of four times the
       name's length plus 8 therefore holds even a name made only of escaped bytes; longer names
       are cut. */
    for (size_t i = 0; name[i] != '\0' && o + 5 < size; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c < 0x20 || c >= 0x7f)
            o += (size_t)snprintf(buf + o, size - o, "\\x%02X", c);
        else
            buf[o++] = (char)c;
    }
    buf[o] = '\0';
    return buf;
}

/* Splits off and parses "//IGNORE", "//TRANSLIT" (also comma separated);
 * returns the length of the base name, or -1 with the error recorded. */
static long parse_suffixes(const char *name, size_t len, int *flags) {
    const char *sfx = NULL;
    /* Written as i + 1 < len because len - 1 would wrap around for an empty name. */
    for (size_t i = 0; i + 1 < len; i++)
        if (name[i] == '/' && name[i + 1] == '/') {
            sfx = name + i;
            break;
        }
    /* A single slash does not start a suffix. It stays in the base name, where valid_base_name
       rejects it. */
    if (sfx == NULL) return (long)len;
    const char *p = sfx;
    const char *end = name + len;
    while (p < end) {
        /* Past the first "//", slashes and commas are equal separators and empty items are
           skipped. "UTF-8//TRANSLIT//IGNORE" and "UTF-8//TRANSLIT,IGNORE" both return 5 with the
           same flags, and "UTF-8//" returns 5 with none. */
        if (*p == '/' || *p == ',') {
            p++;
            continue;
        }
        const char *q = p;
        while (q < end && *q != '/' && *q != ',') q++;
        if (name_eq(p, (size_t)(q - p), "IGNORE")) {
            *flags |= ILLEGAL_DISCARD | NON_ID_DISCARD;
        } else if (name_eq(p, (size_t)(q - p), "TRANSLIT")) {
            *flags |= NON_ID_TRANSLITERATE;
        } else {
            char shown[ICVH_FULL_NAME_MAX * 4 + 8];
            fail(EINVAL, "unknown suffix in codeset name \"%s\" (known: //IGNORE, //TRANSLIT)",
                 printable(name, shown, sizeof shown));
            return -1;
        }
        p = q;
    }
    return (long)(sfx - name);
}

/* Validates a name and writes its file-name spelling to buf: "big-5" becomes "BIG5". A name in
   neither alias table is kept as given, case included, so a module for an unlisted codeset can
   still be found. buf and flags are written only on success. */
int icvh_canonical_name(const char *name, int is_target, char *buf, size_t size, int *flags) {
    int f = 0;
    if (name == NULL) {
        fail(EINVAL, "codeset name is missing");
        return -1;
    }
    /* Looks one byte past the limit, enough to tell a name of exactly the maximum length from a
       longer one without scanning an unbounded string. */
    size_t len = strnlen(name, ICVH_FULL_NAME_MAX + 1);
    char shown[ICVH_FULL_NAME_MAX * 4 + 8];
    if (len > ICVH_FULL_NAME_MAX) {
        fail(EINVAL, "codeset name \"%.40s...\" is too long", printable(name, shown, sizeof shown));
        return -1;
    }
    long base = (long)len;
    /* Suffixes are understood on the target only. In a source name such as "BIG5//IGNORE" the
       slashes remain and the validity check refuses it. */
    if (is_target) {
        base = parse_suffixes(name, len, &f);
        if (base < 0) return -1;
    }
    const char *why = NULL;
    if (!valid_base_name(name, (size_t)base, &why)) {
        fail(EINVAL, "codeset name \"%s\" %s", printable(name, shown, sizeof shown), why);
        return -1;
    }
    const char *canon = NULL;
    for (size_t i = 0; i < sizeof aliases / sizeof *aliases && canon == NULL; i++)
        if (name_eq(name, (size_t)base, aliases[i].name)) canon = aliases[i].canonical;
    for (size_t i = 0; i < sizeof hk_web_aliases / sizeof *hk_web_aliases && canon == NULL; i++)
        if (name_eq(name, (size_t)base, hk_web_aliases[i].name)) canon = hk_web_aliases[i].canonical;
    size_t clen = canon != NULL ? strlen(canon) : (size_t)base;
    /* The extra byte is for the terminator: "UTF-8" needs a size of at least 6. */
    if (buf == NULL || clen + 1 > size) {
        fail(EINVAL, "no room for the codeset name");
        return -1;
    }
    memcpy(buf, canon != NULL ? canon : name, clen);
    buf[clen] = '\0';
    if (flags != NULL) *flags = f;
    return 0;
}

static void *sym(void *dl, const char *name) {
    dlerror();
    return dlsym(dl, name);
}

/* Loads (or finds loaded) the module for the pair; called under the lock. */
static struct icvh_module *acquire_locked(const char *file, const char *from, const char *to, const char *dir) {
    char real[PATH_MAX];
    /* Resolving links first lets several file names that lead to one file share a single list
       entry. */
    if (realpath(file, real) == NULL) {
        int e = errno;
        if (e == ENOENT || e == ENOTDIR)
            fail(ENOENT, "no conversion from %s to %s in %s", from, to, dir);
        else
            fail(e, "cannot open module %s: %s", file, strerror(e));
        return NULL;
    }
    /* A module already in the list is reused before any stat or dlopen, at the cost of one more
       reference. */
    for (struct icvh_module *m = modules; m != NULL; m = m->next)
        if (strcmp(m->path, real) == 0) {
            m->refs++;
            return m;
        }
    struct stat sb;
    if (stat(real, &sb) != 0) {
        int e = errno;
        fail(e, "cannot open module %s: %s", file, strerror(e));
        return NULL;
    }
    if (!S_ISREG(sb.st_mode)) {
        fail(ENOEXEC, "module %s is not a regular file", file);
        return NULL;
    }
    struct icvh_module *m = calloc(1, sizeof *m);
    char *path = strdup(real);
    if (m == NULL || path == NULL) {
        free(m);
        free(path);
        fail(ENOMEM, "out of memory loading module %s", file);
        return NULL;
    }
    m->path = path;
    /* RTLD_NOW makes unresolved symbols fail here rather than in the middle of a conversion.
       RTLD_LOCAL matters because every module exports the same six names, which must not become
       visible to one another. The resolved path is absolute, so no library search takes place. */
    m->dl = dlopen(real, RTLD_NOW | RTLD_LOCAL);
    if (m->dl == NULL) {
        const char *msg = dlerror();
        fail(ENOEXEC, "cannot load module %s: %s", file, msg != NULL ? msg : "unknown error");
        free(m->path);
        free(m);
        return NULL;
    }
    /* The order must match the p[0] to p[5] copies below. */
    static const char *const names[6] = {"_icv_open",     "_icv_open_attr", "_icv_iconv",
                                         "_icv_iconvstr", "_icv_iconvctl",  "_icv_close"};
    void *p[6];
    for (int i = 0; i < 6; i++) {
        p[i] = sym(m->dl, names[i]);
        if (p[i] == NULL) {
            fail(ENOEXEC, "module %s lacks the entry point %s", file, names[i]);
            /* Undone by hand rather than through release, because the module is not yet in the
               list and holds no reference. */
            dlclose(m->dl);
            free(m->path);
            free(m);
            return NULL;
        }
    }
    /* Object and function pointers share a representation on every
     * platform with dlsym; memcpy keeps the conversion well defined. */
    memcpy(&m->open, &p[0], sizeof p[0]);
    memcpy(&m->open_attr, &p[1], sizeof p[1]);
    memcpy(&m->iconv, &p[2], sizeof p[2]);
    memcpy(&m->iconvstr, &p[3], sizeof p[3]);
    memcpy(&m->ctl, &p[4], sizeof p[4]);
    memcpy(&m->close, &p[5], sizeof p[5]);
    /* This first reference belongs to the caller. The entry is linked in only once it is complete,
       so a later lookup cannot find a half-filled one. */
    m->refs = 1;
    m->next = modules;
    modules = m;
    return m;
}

/* Resolves the names and returns the pair's module with one reference. */
static struct icvh_module *acquire(const char *from, const char *to, const char *moddir, int *flags) {
    char f[ICVH_NAME_MAX + 1], t[ICVH_NAME_MAX + 1];
    if (icvh_canonical_name(from, 0, f, sizeof f, NULL) != 0) return NULL;
    if (icvh_canonical_name(to, 1, t, sizeof t, flags) != 0) return NULL;
    const char *dir = moddir != NULL ? moddir : ICVH_DEFAULT_MODDIR;
    /* An empty directory would otherwise produce a path at the root, such as "/BIG5@UTF-8.so". */
    if (dir[0] == '\0') {
        fail(EINVAL, "module directory is empty");
        return NULL;
    }
    char file[PATH_MAX];
    int n = snprintf(file, sizeof file, "%s/%s@%s.so", dir, f, t);
    /* snprintf returns the length it wanted to write, so a value of sizeof file or more means the
       path was cut and would name some other file. */
    if (n < 0 || (size_t)n >= sizeof file) {
        fail(ENAMETOOLONG, "module directory name is too long");
        return NULL;
    }
    pthread_mutex_lock(&modules_lock);
    struct icvh_module *m = acquire_locked(file, f, t, dir);
    /* Keeps the errno set by a failed load from being changed by the unlock. */
    int e = errno;
    pthread_mutex_unlock(&modules_lock);
    errno = e;
    return m;
}

/* Drops one reference and unloads the module with the last. Counting, unlinking and dlclose share
   one locked section, so a concurrent acquire cannot pick up an entry that is about to go. errno
   is preserved, so callers can clean up on error paths. */
static void release(struct icvh_module *m) {
    int e = errno;
    pthread_mutex_lock(&modules_lock);
    if (--m->refs == 0) {
        /* Walking the address of each link lets the head and the inner entries be unlinked by the
           same assignment. */
        for (struct icvh_module **pp = &modules; *pp != NULL; pp = &(*pp)->next)
            if (*pp == m) {
                *pp = m->next;
                break;
            }
        dlclose(m->dl);
        free(m->path);
        free(m);
    }
    pthread_mutex_unlock(&modules_lock);
    errno = e;
}

/* Accepts both failure conventions: a null pointer and the (void *)-1 that iconv_open uses. */
static int open_failed(void *cd) { return cd == NULL || cd == (void *)(intptr_t)-1; }

/* Shared by both open calls. On success the reference from acquire passes to the new handle; on
   each failure after that it is released here. */
static icvh_conv *open_common(const char *from, const char *to, const char *moddir, int flags, int force_attr) {
    int sfx = 0;
    struct icvh_module *m = acquire(from, to, moddir, &sfx);
    if (m == NULL) return NULL;
    icvh_conv *c = malloc(sizeof *c);
    if (c == NULL) {
        release(m);
        fail(ENOMEM, "out of memory");
        return NULL;
    }
    /* Cleared so that a module which fails without setting errno is reported as EINVAL, not with a
       stale value from earlier work. */
    errno = 0;
    /* The plain entry point serves only when there is nothing to pass. "UTF-8//IGNORE" given to
       icvh_open has a nonzero sfx and goes through open_attr, while icvh_open_attr does so even
       with flags of 0. */
    void *cd = (force_attr || sfx != 0) ? m->open_attr(flags | sfx, NULL) : m->open();
    if (open_failed(cd)) {
        int e = errno != 0 ? errno : EINVAL;
        free(c);
        release(m);
        fail(e, "the module for %s to %s could not open a conversion: %s", from, to, strerror(e));
        return NULL;
    }
    c->mod = m;
    c->cd = cd;
    return c;
}

icvh_conv *icvh_open(const char *from, const char *to, const char *moddir) {
    return open_common(from, to, moddir, 0, 0);
}

icvh_conv *icvh_open_attr(const char *from, const char *to, const char *moddir, int flags) {
    return open_common(from, to, moddir, flags, 1);
}

/* A null handle sets errno only and records no message, so icvh_error still shows whatever came
   before. Otherwise the result and errno are the module's own. */
size_t icvh_iconv(icvh_conv *cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    if (cd == NULL) {
        errno = EBADF;
        return (size_t)-1;
    }
    return cd->mod->iconv(cd->cd, inbuf, inbytesleft, outbuf, outbytesleft);
}

int icvh_ctl(icvh_conv *cd, int request, int *arg) {
    if (cd == NULL) {
        errno = EBADF;
        return -1;
    }
    if (arg == NULL) {
        errno = EINVAL;
        return -1;
    }
    return cd->mod->ctl(cd->cd, request, arg);
}

/* One-shot conversion without a handle. The module is held only for the call, so if nobody else
   uses it, it is loaded and unloaded each time; an open handle on the same module avoids that.
   Flags from the target's suffix are added to the caller's. */
size_t icvh_iconvstr(const char *from, const char *to, const char *moddir, const char *in, size_t *inlen, char *out,
                     size_t *outlen, int flags) {
    if (in == NULL || inlen == NULL || out == NULL || outlen == NULL) {
        fail(EINVAL, "null argument");
        return (size_t)-1;
    }
    int sfx = 0;
    struct icvh_module *m = acquire(from, to, moddir, &sfx);
    if (m == NULL) return (size_t)-1;
    size_t r = m->iconvstr(in, inlen, out, outlen, flags | sfx);
    release(m);
    return r;
}

int icvh_close(icvh_conv *cd) {
    if (cd == NULL) {
        errno = EBADF;
        return -1;
    }
    int e = errno;
    /* The module's close must run before release, which may unmap the very code being called. The
       handle is freed last because release still reads cd->mod. */
    cd->mod->close(cd->cd);
    release(cd->mod);
    free(cd);
    errno = e;
    return 0;
}

static int cmp_names(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

/* "FROM@TO.so" with two acceptable names: the '@' position, or 0. */
static size_t module_file_split(const char *name) {
    size_t len = strlen(name);
    if (len < 6 || strcmp(name + len - 3, ".so") != 0) return 0;
    const char *at = memchr(name, '@', len - 3);
    if (at == NULL) return 0;
    size_t a = (size_t)(at - name);
    const char *why;
    /* Empty halves are refused, so a valid split is at least 1 and 0 is free to mean no match. A
       second '@' fails too, since names may not contain one. */
    if (!valid_base_name(name, a, &why) || !valid_base_name(at + 1, len - 3 - a - 1, &why)) return 0;
    return a;
}

/* Calls fn for each module file in name order. A nonzero result from fn stops the walk and becomes
   the return value. The strings passed are freed before this returns, so fn must copy what it
   wants to keep. */
int icvh_list(const char *moddir, icvh_list_fn fn, void *ctx) {
    const char *dir = moddir != NULL ? moddir : ICVH_DEFAULT_MODDIR;
    if (fn == NULL) {
        fail(EINVAL, "no function to call");
        return -1;
    }
    DIR *d = opendir(dir);
    if (d == NULL) {
        int e = errno;
        fail(e, "cannot read module directory %s: %s", dir, strerror(e));
        return -1;
    }
    char **names = NULL;
    size_t n = 0, cap = 0;
    int no_memory = 0;
    struct dirent *ent;
    while ((ent = readdir(d)) != NULL) {
        if (module_file_split(ent->d_name) == 0) continue;
        struct stat sb;
        /* Flags of 0 follow symbolic links, so a link to a regular file is listed while a dangling
           link or a directory is skipped. */
        if (fstatat(dirfd(d), ent->d_name, &sb, 0) != 0 || !S_ISREG(sb.st_mode)) continue;
        if (n == cap) {
            size_t ncap = cap != 0 ? cap * 2 : 16;
            char **nn = realloc(names, ncap * sizeof *names);
            /* On failure realloc leaves the old array intact, so names still points to it and the
               cleanup at the end frees it. */
            if (nn == NULL) {
                no_memory = 1;
                break;
            }
            names = nn;
            cap = ncap;
        }
        if ((names[n] = strdup(ent->d_name)) == NULL) {
            no_memory = 1;
            break;
        }
        /* Counted only after the copy succeeded, so the loops below meet no null entry. */
        n++;
    }
    closedir(d);
    int result = 0;
    if (no_memory) {
        fail(ENOMEM, "out of memory listing %s", dir);
        result = -1;
    } else {
        /* The guard also keeps a null names, as left by an empty directory, away from qsort. */
        if (n > 1) qsort(names, n, sizeof *names, cmp_names);
        for (size_t i = 0; i < n && result == 0; i++) {
            char *from = names[i];
            /* Splits the copy in place: in "BIG5@UTF-8.so" a is 4, so from becomes "BIG5", and
               cutting three characters off "UTF-8.so" leaves "UTF-8". */
            size_t a = module_file_split(from);
            char *to = from + a + 1;
            from[a] = '\0';
            to[strlen(to) - 3] = '\0';
            result = fn(from, to, ctx);
        }
    }
    for (size_t i = 0; i < n; i++) free(names[i]);
    free(names);
    return result;
}
