/*
 * The generic conversion engine: the handle record and the three engine
 * entry points, for any module that prepares its own handles.
 *
 * Calling order for a preparer:
 *   1. allocate a zero-filled generic_iconv_state (calloc);
 *   2. set from_enc and to_enc; optionally flags, one of from_wchar and
 *      to_wchar, char_hook and the composition fields;
 *   3. call _generic_iconv_open; on 0 call _generic_iconv_close and free the
 *      record (errno is what the failing codeset set-up left, ENOMEM);
 *   4. call _generic_iconv any number of times;
 *   5. call _generic_iconv_close, then free the record.
 *
 * _generic_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft) follows POSIX
 * iconv.  It converts whole characters; each character's output is written
 * all or nothing, and *inbuf moves past a character only after its output is
 * written.  Result: nonid_count (input bytes of the characters that had no
 * identical counterpart in the target) on success, or (size_t)-1 with errno:
 *   E2BIG   the output room is too small for the next character;
 *   EILSEQ  illegal input, *inbuf at its first byte;
 *   EINVAL  the input ends inside a character, *inbuf at its first byte;
 *   EBADF   st is null.
 * A null inbuf or *inbuf is a reset: with an output buffer it first writes
 * what the handle still holds (pending escape characters, a pending
 * composition, the target's closing sequence); it then returns the codesets
 * to their initial state.  Result 0, or (size_t)-1 with E2BIG when the
 * pending output does not fit (it then stays pending).
 */
#ifndef ICV_GENERIC_ICONV_H
#define ICV_GENERIC_ICONV_H

#include <stddef.h>
#include <stdint.h>

#include "encoding.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ICV_API __attribute__((visibility("default")))
#else
#define ICV_API
#endif

/* Behaviour flags (bits of generic_iconv_state.flags). */
#define STR_NULL_DISCARD      0x0001 /* string mode: drop null characters */
#define ILLEGAL_REPLACE_CHAR  0x0002 /* illegal input -> target's substitute */
#define ILLEGAL_DISCARD       0x0100 /* illegal input dropped */
#define ILLEGAL_REPLACE_HEX   0x0200 /* illegal input -> "IL--" escapes */
#define ILLEGAL_RESTORE_HEX   0x0400 /* "IL--hh" in the input -> raw byte */
#define NON_ID_DISCARD        0x0800 /* non-identical characters dropped */
#define NON_ID_REPLACE_HEX    0x1000 /* non-identical -> "NI--" escapes */
#define NON_ID_RESTORE_HEX    0x2000 /* "NI--hh" in the input -> raw byte */
#define NON_ID_TRANSLITERATE  0x4000 /* ask the transliteration library */

/* compose_mode values. */
#define COMPOSE_ON_INPUT   0 /* sequences of source incs read as one inc */
#define COMPOSE_ON_OUTPUT  1 /* markers in the output expanded to sequences */

/* Output incs at or above this value are composition markers. */
#define COMPOSE_MARKER_MIN ((uint32_t)0xFFFF0000u)

/* One entry of a composition table.  On input, seq holds source incs and
 * value is the source inc that stands for them; on output, value is a marker
 * and seq the target incs written for it.  Only seq_len (1 to 4) elements
 * of seq count. */
typedef struct compose_entry {
    uint32_t seq[4];
    size_t seq_len;
    uint32_t value;
} compose_entry;

/* Per-handle character hook: converts one source inc straight into one
 * target inc stored at *out.  Returns -1 for an illegal character, 0 for a
 * character without an identical target, any other value on success. */
typedef int (*icv_char_hook)(uint32_t *out, uint32_t inc);

/* The transliteration library's entry "transliterate": writes at most 8 code
 * points to repl and their length in bytes to *repl_len, for the character
 * of ch_len bytes at ch.  Returns non-zero when it wrote a replacement. */
typedef int (*icv_translit_func)(uint32_t *repl, size_t *repl_len, const uint32_t *ch,
                                 size_t ch_len);

/* The conversion handle.  The zero value of every field means none or off.
 * Fields marked "preparer" are set before _generic_iconv_open and never
 * changed by the engine. */
struct generic_iconv_state {
    int32_t err;                  /* error of the call in progress: 0, EINVAL, EILSEQ, E2BIG */
    int32_t flags;                /* behaviour flags */
    size_t nonid_count;           /* result of the last successful call */
    int32_t from_wchar;           /* preparer: source read with read_wchar */
    int32_t to_wchar;             /* preparer: target written with output_wchar */
    int32_t ctl_value;            /* preparer: reported by CTL_GET_VALUE */
    const encoding_desc *from_enc;   /* preparer: source codeset */
    const encoding_desc *to_enc;     /* preparer: target codeset */
    int32_t raw_restored;         /* 1 once restoration wrote a raw byte */
    icv_translit_func translit_func; /* "transliterate", or null */
    icv_char_hook char_hook;      /* preparer: character hook, or null */
    void *from_enc_udata;         /* source codeset's private data (owned) */
    void *to_enc_udata;           /* target codeset's private data (owned) */
    void *translit_lib;           /* dlopen handle of the library (owned) */
    int32_t via_iconvstr;         /* 1: one-shot string conversion */
    int32_t compose_mode;         /* preparer: COMPOSE_ON_INPUT / COMPOSE_ON_OUTPUT */
    const compose_entry *compose_tab; /* preparer: composition table, or null */
    size_t compose_tab_len;       /* preparer: entries of compose_tab (>= 1 when set) */
    uint32_t compose_buf[4];      /* source incs of an incomplete composition */
    size_t compose_len;
    uint32_t restore_buf[6];      /* source incs of an incomplete escape */
    size_t restore_len;
    unsigned char held_bytes[24]; /* bytes an escape renders when held_len != 0 */
    size_t held_len;
};

ICV_API int _generic_iconv_open(generic_iconv_state *st);
ICV_API size_t _generic_iconv(generic_iconv_state *st, char **inbuf, size_t *inbytesleft,
                              char **outbuf, size_t *outbytesleft);
ICV_API void _generic_iconv_close(generic_iconv_state *st);

/* The record layouts are part of the interface: pin them on LP64. */
#if defined(__LP64__)
#ifdef __cplusplus
#define ICV_LAYOUT_ASSERT(c, m) static_assert(c, m)
#else
#define ICV_LAYOUT_ASSERT(c, m) _Static_assert(c, m)
#endif
ICV_LAYOUT_ASSERT(offsetof(generic_iconv_state, nonid_count) == 8, "nonid_count");
ICV_LAYOUT_ASSERT(offsetof(generic_iconv_state, from_enc) == 32, "from_enc");
ICV_LAYOUT_ASSERT(offsetof(generic_iconv_state, raw_restored) == 48, "raw_restored");
ICV_LAYOUT_ASSERT(offsetof(generic_iconv_state, translit_func) == 56, "translit_func");
ICV_LAYOUT_ASSERT(offsetof(generic_iconv_state, translit_lib) == 88, "translit_lib");
ICV_LAYOUT_ASSERT(offsetof(generic_iconv_state, via_iconvstr) == 96, "via_iconvstr");
ICV_LAYOUT_ASSERT(offsetof(generic_iconv_state, compose_tab) == 104, "compose_tab");
ICV_LAYOUT_ASSERT(offsetof(generic_iconv_state, compose_buf) == 120, "compose_buf");
ICV_LAYOUT_ASSERT(offsetof(generic_iconv_state, restore_buf) == 144, "restore_buf");
ICV_LAYOUT_ASSERT(offsetof(generic_iconv_state, held_bytes) == 176, "held_bytes");
ICV_LAYOUT_ASSERT(offsetof(generic_iconv_state, held_len) == 200, "held_len");
ICV_LAYOUT_ASSERT(sizeof(generic_iconv_state) == 208, "generic_iconv_state size");
ICV_LAYOUT_ASSERT(offsetof(compose_entry, seq_len) == 16, "seq_len");
ICV_LAYOUT_ASSERT(offsetof(compose_entry, value) == 24, "value");
ICV_LAYOUT_ASSERT(sizeof(compose_entry) == 32, "compose_entry size");
ICV_LAYOUT_ASSERT(offsetof(encoding_desc, ascii_hex_to_int) == 48, "ascii_hex_to_int");
ICV_LAYOUT_ASSERT(offsetof(encoding_desc, ucs4_to_inc) == 128, "ucs4_to_inc");
ICV_LAYOUT_ASSERT(sizeof(encoding_desc) == 136, "encoding_desc size");
#undef ICV_LAYOUT_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif
