/*
 * The UCS-2LE to Big5 conversion module ("UCS-2LE@BIG5"): the six entry
 * points a host conversion framework calls, and the data and functions the
 * module exports for other modules built on the engine.
 *
 * Calling order: _icv_open or _icv_open_attr first; then any number of
 * _icv_iconv and _icv_iconvctl calls in any order; _icv_close last.
 * _icv_iconvstr stands alone.
 */
#ifndef ICV_ICV_H
#define ICV_ICV_H

#include <stddef.h>
#include <stdint.h>

#include "encoding.h"
#include "generic_iconv.h"
#include "tables.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Control requests of _icv_iconvctl; the argument points at an int. */
#define CTL_GET_FLAGS         1 /* *arg = flags */
#define CTL_GET_DISCARD       2 /* *arg = 1 if either discard bit (0x0900) is set */
#define CTL_GET_TRANSLITERATE 3 /* *arg = 1 if NON_ID_TRANSLITERATE is set */
#define CTL_SET_FLAGS         4 /* flags = *arg, all 32 bits */
#define CTL_SET_DISCARD       5 /* *arg != 0 sets both discard bits, 0 clears them */
#define CTL_SET_TRANSLITERATE 6 /* *arg != 0 sets NON_ID_TRANSLITERATE, 0 clears it */
#define CTL_GET_VALUE         7 /* *arg = ctl_value */

/* Value returned by a failed open: the pointer with all bits set. */
#define ICV_OPEN_FAILED ((generic_iconv_state *)(intptr_t)-1)

/* Opens a handle with no behaviour flags, or ICV_OPEN_FAILED (errno ENOMEM).
 * The transliteration library is opened into the handle when its flags
 * first ask for NON_ID_TRANSLITERATE (here, by _icv_open_attr or by a
 * CTL_SET_* request); a missing library is no error. */
ICV_API generic_iconv_state *_icv_open(void);
/* As _icv_open, then stores flags whole in the handle.  reserved is unused. */
ICV_API generic_iconv_state *_icv_open_attr(int flags, void *reserved);
/* Forwards to _generic_iconv unchanged. */
ICV_API size_t _icv_iconv(generic_iconv_state *cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                          size_t *outbytesleft);
/* One-shot conversion of a whole array on a temporary handle in string mode:
 * a null character ends the string (STR_NULL_DISCARD drops it instead) and a
 * character cut off at the end is illegal input.  Only the two low flag bits
 * (STR_NULL_DISCARD, ILLEGAL_REPLACE_CHAR) are honoured.  *inlen and *outlen
 * are updated to the input not converted and the room left; the array
 * pointers are not changed.  Result: the count, or (size_t)-1 with errno. */
ICV_API size_t _icv_iconvstr(const char *inarray, size_t *inlen, char *outarray, size_t *outlen, int flags);
/* Control requests above: 0 on success; -1 with ENOTSUP for an unknown
 * request (the handle unchanged), EBADF for a null handle, EINVAL for a null
 * argument. */
ICV_API int _icv_iconvctl(generic_iconv_state *cd, int request, int *arg);
/* Releases the handle; a null handle sets errno to EBADF. */
ICV_API void _icv_close(generic_iconv_state *cd);

/* The two codeset descriptors. */
ICV_API extern const encoding_desc ucs2le_desc;
ICV_API extern const encoding_desc big5_desc;

/* Mapping tables (pair type and lengths in tables.h). */
/* Unicode code point -> Big5 code (lead * 256 + trail). */
ICV_API extern const code_pair unicode_big5_tab[UNICODE_BIG5_TAB_LEN];
/* Big5 code -> Unicode; this module holds only the entry (0, 0). */
ICV_API extern const code_pair big5_unicode_tab[BIG5_UNICODE_TAB_LEN];

/* Dense wide-character form of the Big5 locale (zh_TW.BIG5): ASCII is its
 * own value, a double-byte code L T is 256 + (L - 0xA1) * 157 + position of
 * T (0..62 for 0x40..0x7E, 63..156 for 0xA1..0xFE).  The locale argument is
 * not used.  mbtowc: bytes used (1 or 2), 0 for a null s or a NUL byte, -1
 * (errno EILSEQ for a malformed code, unchanged when n is too short).
 * wctomb: bytes stored (1 or 2), 0 for a null s, -1 for no such character. */
ICV_API int __mbtowc_dense_big5(void *locale, uint32_t *pwc, const char *s, size_t n);
ICV_API int __wctomb_dense_big5(void *locale, char *s, uint32_t wc);

#ifdef __cplusplus
}
#endif

#endif
