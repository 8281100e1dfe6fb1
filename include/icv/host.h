/*
 * Host layer for conversion modules: opens a conversion by codeset names,
 * loads the module file "FROM@TO.so" from a module directory and drives its
 * six entry points (_icv_open, _icv_open_attr, _icv_iconv, _icv_iconvstr,
 * _icv_iconvctl, _icv_close).
 *
 * Module directory: the one passed by the caller, or, when that is null, the
 * directory compiled in at build time (icvh_default_moddir).  Nothing is
 * taken from the environment.
 *
 * Codeset names: matched case-insensitively against a small alias table
 * (UCS-2LE, UCS2LE, UNICODELITTLE for "UCS-2LE"; BIG5, BIG-5, BIG-FIVE,
 * BIGFIVE, CN-BIG5, CSBIG5 for "BIG5"; CP950, MS950, WINDOWS-950,
 * BIG5-CP950 for "CP950"; UTF-8, UTF8, CSUTF8 for "UTF-8"); any other name
 * is used as given.  A
 * name must be 1 to ICVH_NAME_MAX printable ASCII characters without '/',
 * '\\', '@', spaces or "..", or the call fails with EINVAL before any file
 * is looked at.  The target name may carry the suffixes "//IGNORE" (adds
 * ILLEGAL_DISCARD | NON_ID_DISCARD) and "//TRANSLIT" (adds
 * NON_ID_TRANSLITERATE), in any order and case.
 *
 * errno of a failed open: EINVAL for a refused name or suffix, ENOENT when
 * the directory has no module for the pair, ENOEXEC when the file is not a
 * loadable module or lacks one of the six entry points, otherwise what the
 * system or the module's open reported (ENOMEM).  icvh_error() then gives a
 * sentence for people.
 *
 * Modules are loaded once (dlopen RTLD_NOW | RTLD_LOCAL) and shared by all
 * handles; every function may be called from any thread.  A handle is used
 * by one thread at a time, as with iconv(3).
 */
#ifndef ICV_HOST_H
#define ICV_HOST_H

#include <stddef.h>

#include "export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest codeset name accepted, suffixes not included. */
#define ICVH_NAME_MAX 64

/* An open conversion. */
typedef struct icvh_conv icvh_conv;

/* The compiled-in module directory (absolute). */
ICV_API const char *icvh_default_moddir(void);

/* Opens a conversion from codeset `from` to codeset `to`, looking in
 * `moddir` (null: the default).  Flags from the target's suffixes select
 * _icv_open_attr; without them _icv_open is used.  Null and errno on
 * failure. */
ICV_API icvh_conv *icvh_open(const char *from, const char *to, const char *moddir);

/* As icvh_open, always through _icv_open_attr, with `flags` ORed with the
 * suffix flags. */
ICV_API icvh_conv *icvh_open_attr(const char *from, const char *to, const char *moddir, int flags);

/* The module's _icv_iconv: result and errno unchanged.  A null inbuf (or
 * *inbuf) resets, writing pending output when outbuf is given.  A null
 * handle gives (size_t)-1 with EBADF. */
ICV_API size_t icvh_iconv(icvh_conv *cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

/* The module's _icv_iconvctl (requests CTL_* of icv.h): 0 or -1 with errno.
 * A null handle gives EBADF, a null arg EINVAL. */
ICV_API int icvh_ctl(icvh_conv *cd, int request, int *arg);

/* One-shot conversion of a whole array through the module's _icv_iconvstr;
 * names and moddir as for icvh_open, suffix flags ORed into `flags`.
 * *inlen and *outlen are updated as the module does.  Result: the module's,
 * or (size_t)-1 with errno (open failures as above). */
ICV_API size_t icvh_iconvstr(const char *from, const char *to, const char *moddir, const char *in, size_t *inlen,
                             char *out, size_t *outlen, int flags);

/* Closes the handle and releases its module.  0, or -1 with EBADF for a
 * null handle. */
ICV_API int icvh_close(icvh_conv *cd);

/* Called by icvh_list for each conversion; a non-zero result stops the
 * listing. */
typedef int (*icvh_list_fn)(const char *from, const char *to, void *ctx);

/* Calls fn for every module file "FROM@TO.so" in moddir (null: the
 * default), in byte order of the file names.  0, the first non-zero value
 * fn returned, or -1 with errno when the directory cannot be read. */
ICV_API int icvh_list(const char *moddir, icvh_list_fn fn, void *ctx);

/* Text describing the last failure of icvh_open, icvh_open_attr,
 * icvh_iconvstr or icvh_list in the calling thread ("" when none). */
ICV_API const char *icvh_error(void);

/* Canonical codeset name for `name` (alias table applied, suffixes of a
 * target removed) into buf; *flags (if not null) gets the suffix flags.
 * `is_target` non-zero allows suffixes.  0, or -1 with EINVAL (bad name,
 * buf too small). */
ICV_API int icvh_canonical_name(const char *name, int is_target, char *buf, size_t size, int *flags);

/* Which codesets an input needs: the input is decoded strictly under every
 * codeset the module directory can read (each FROM of a module file
 * "FROM@TO.so" that opens) and under ASCII, and each candidate records
 * whether it read everything without illegal or incomplete input.
 *
 * Candidates come narrowest first: ASCII, UTF-8, UCS-2LE, UTF-16LE, UCS-4,
 * BIG5, CP950, BIG5-HKSCS, BIG5-WEB, then any other codeset by name.  The
 * 16- and 32-bit forms are candidates only where a byte-order mark or the
 * null bytes make them plain (see the README).  A candidate that fits may
 * fit with a doubt: a Big5 profile that reads some codes only as private
 * use characters (U+E000-U+F8FF, planes 15 and 16), or a byte codeset that
 * reads null bytes in an input that is plainly 16- or 32-bit.  The chosen
 * candidate is the first that fits without doubt, else the first that fits.
 *
 * Memory stays bounded whatever the input's size; an input is fed in pieces
 * of any size. */

/* Most candidates one detection reports. */
#define ICVH_DETECT_MAX 16

/* Where a code stands: its byte offset from the start of the input, its
 * line and column (both from 1; lines end after a line feed, columns count
 * the characters the candidate decoded) and its first bytes. */
typedef struct icvh_place {
    unsigned long long offset;
    unsigned long long line;
    unsigned long long column;
    unsigned char bytes[8];
    unsigned len; /* bytes of the code (at most 8 are kept) */
} icvh_place;

/* How a candidate read the input. */
enum icvh_fit {
    ICVH_FAILS = 0,        /* illegal or incomplete input */
    ICVH_FITS = 1,         /* everything read */
    ICVH_FITS_PRIVATE = 2, /* everything read, some codes only as private use characters */
    ICVH_FITS_NULLS = 3,   /* everything read, with null bytes of a plainly 16- or 32-bit text */
};

typedef struct icvh_candidate {
    char codeset[ICVH_NAME_MAX + 1]; /* canonical name */
    int fit;                         /* enum icvh_fit */
    unsigned long long problems;     /* illegal sequences and incomplete characters */
    int first_incomplete;            /* the first problem is a character cut off by the end */
    icvh_place first_problem;        /* when problems > 0 */
    unsigned long long doubtful;     /* private use characters, or null bytes (see fit) */
    icvh_place first_doubtful;       /* when doubtful > 0 */
} icvh_candidate;

typedef struct icvh_detection {
    size_t count;             /* candidates, narrowest first */
    int chosen;               /* the index of the one the input needs; -1 when none fits */
    unsigned long long bytes; /* input length */
    icvh_candidate candidates[ICVH_DETECT_MAX];
} icvh_detection;

/* A detection in progress over one input after another. */
typedef struct icvh_detector icvh_detector;

/* Opens the candidates of `moddir` (null: the default).  Null and errno
 * (and icvh_error) when the directory cannot be read or memory is short. */
ICV_API icvh_detector *icvh_detector_open(const char *moddir);

/* Decodes the next len bytes of the current input under every candidate.
 * 0, or -1 with errno (EBADF for a null detector). */
ICV_API int icvh_detector_feed(icvh_detector *d, const char *buf, size_t len);

/* Ends the current input: fills *out and starts afresh for the next one.
 * 0, or -1 with errno. */
ICV_API int icvh_detector_end(icvh_detector *d, icvh_detection *out);

/* Closes the detector and its conversions. */
ICV_API void icvh_detector_close(icvh_detector *d);

/* The whole detection of one array: open, feed, end, close.  0 or -1 with
 * errno. */
ICV_API int icvh_detect(const char *moddir, const char *buf, size_t len, icvh_detection *out);

#ifdef __cplusplus
}
#endif

#endif
