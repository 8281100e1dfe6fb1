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
 *   EILSEQ  illegal input, *inbuf at its first byte; also a character
 *           whose target inc the target cannot write (below);
 *   EINVAL  the input ends inside a character, *inbuf at its first byte;
 *           when that character could go on with a hexadecimal escape
 *           being restored, the escape's characters before it stay pending
 *           (their input taken), so that the next call, given the cut-off
 *           bytes again with the rest, goes on with the escape;
 *   EBADF   st is null.
 * A null handle is reported the same way at every engine entry: errno EBADF,
 * and (size_t)-1 from _generic_iconv, 0 from _generic_iconv_open, nothing
 * done by _generic_iconv_close.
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
#include "export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Behaviour flags (bits of generic_iconv_state.flags). */
#define STR_NULL_DISCARD     0x0001 /* string mode: drop null characters */
#define ILLEGAL_REPLACE_CHAR 0x0002 /* illegal input -> target's substitute */
#define ILLEGAL_DISCARD      0x0100 /* illegal input dropped */
#define ILLEGAL_REPLACE_HEX  0x0200 /* illegal input -> "IL--" escapes */
#define ILLEGAL_RESTORE_HEX  0x0400 /* "IL--hh" in the input -> raw byte */
#define NON_ID_DISCARD       0x0800 /* non-identical characters dropped */
#define NON_ID_REPLACE_HEX   0x1000 /* non-identical -> "NI--" escapes */
#define NON_ID_RESTORE_HEX   0x2000 /* "NI--hh" in the input -> raw byte */
#define NON_ID_TRANSLITERATE 0x4000 /* ask the transliteration library */

/*
 * Extension points for a preparer: a composition table and a character
 * hook.  Both belong to the preparer, which sets them before the first
 * conversion call and keeps them valid for the handle's life; the engine only
 * reads them and never frees them.  Handles of this module itself use
 * neither.
 *
 * Composition on input (compose_tab set, compose_mode COMPOSE_ON_INPUT).  A
 * conversion step reads characters while they match the beginning of a table
 * sequence.  The table is searched from its first entry and the first entry
 * whose seq begins with what was read decides: exactly that long, the step
 * goes on with its value as the character read (the rest of the step, hook
 * included, sees only the value); longer, one more character is read; no
 * such entry, the step goes on with its first character alone and the
 * others are read again.  Entries are never compared for length: A placed
 * before A B hides A B, and A B placed before A makes a lone A wait for the
 * next character.  When the input ends inside a sequence, the call takes all
 * the input and holds the sequence in compose_buf/compose_len: the next call
 * continues it; a flush with an output buffer writes its characters one by
 * one as they stand (E2BIG, still held, when they do not fit); a reset
 * without an output buffer keeps it.
 *
 * How this engine decides where those rules leave room.  Every input
 * character is consumed exactly once, no character is both converted alone
 * and held, and nothing consumed is dropped:
 *  - A sequence held from an earlier call that fails to continue (the next
 *    character does not match, is illegal, or is a byte-order mark) is
 *    written first, as the flush would write it, and the step starts afresh
 *    at the new character, which may begin an escape or another sequence.
 *    If the held characters do not fit, the call fails with E2BIG and they
 *    stay held.  They are not read again, so such a split can change the
 *    output: with A B C -> X and B D -> Y, "A B" then "D" gives A B D where
 *    one call gives A Y.  A table in which no character inside a sequence
 *    (after its first, before its last) begins a sequence has no such case.
 *  - Within a call, a read that fails or a byte-order mark after the first
 *    character of a step ends the sequence like a mismatch: the first
 *    character goes on alone, and the failing one is read again by a later
 *    step, which reports or handles it in the usual way.
 *  - A character cut off by the end of the input (EINVAL; not in string
 *    mode, where it is illegal) does not end a sequence: the characters
 *    before it are taken and held and the call fails with EINVAL at the
 *    cut-off bytes, so that passing them again with the rest of the
 *    character continues the sequence.
 *  - A sequence completed with characters held from an earlier call keeps
 *    them held until its output is written: when it fails with E2BIG, or
 *    its value is illegal and the call ends with EILSEQ, they are still
 *    held, and the next call reads the new characters again.
 *  - A composed character counts as one for the rules of problem
 *    characters; its input bytes (rendered by hexadecimal replacement,
 *    counted as non-identical) are those of its sequence read in this call.
 *  - A held sequence is continued or written before an escape of
 *    hexadecimal restoration is looked for, so output keeps input order.
 *  - Held characters must convert: written ahead of a new character or by
 *    the flush, each goes through the hook (or else UCS-4) and a character
 *    with no target, or held characters at a flush of a handle whose source
 *    and target are the same codeset, is a broken invariant (the process
 *    aborts).  A table should hold only convertible source characters, and
 *    no null character (the hook would be given it there).
 *
 * Expansion on output (compose_tab set, compose_mode COMPOSE_ON_OUTPUT).
 * Wherever the engine writes target incs (converted characters, replacements
 * of problem characters, transliterations, pending escape text, the flush),
 * an inc at or above COMPOSE_MARKER_MIN is replaced by the seq of the first
 * entry whose value it is, written without looking for markers in it; a
 * marker with no entry, or whose first entry has seq_len 0, writes nothing
 * and is no error.  An expansion is part of its input character's output:
 * written whole or, with E2BIG, not at all.  Without expansion a marker is
 * written as the inc it is.  Any other compose_mode, or a null compose_tab,
 * uses the table for neither.
 *
 * The character hook (char_hook) replaces the route through UCS-4 of a
 * character read: -1 makes it illegal (ILLEGAL_DISCARD, ILLEGAL_REPLACE_CHAR,
 * ILLEGAL_REPLACE_HEX, else EILSEQ), 0 non-identical (counted, then
 * NON_ID_DISCARD, NON_ID_REPLACE_HEX, NON_ID_TRANSLITERATE, else the
 * substitute), any other value stores the one target inc at *out.  The
 * conversion step never calls it with the null character or a byte-order
 * mark, nor when source and target are the same codeset (incs are copied).
 * It also converts held characters (pending escape text, held sequences),
 * and there it must succeed.
 *
 * An inc that the hook or an expansion gives the target may be one the
 * target cannot write at all (for Big5's wide-character form: anything but
 * ASCII and a lead and trail byte pair, a marker without a table to expand
 * it among them).  The target's output operation then records EILSEQ, and
 * the conversion call fails with EILSEQ at that character, whatever the
 * flags (they govern problem input): nothing of it is written, what came
 * before is, and the caller may step over it as over illegal input.
 */

/* compose_mode values. */
#define COMPOSE_ON_INPUT  0 /* sequences of source incs read as one inc */
#define COMPOSE_ON_OUTPUT 1 /* markers in the output expanded to sequences */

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
typedef int (*icv_translit_func)(uint32_t *repl, size_t *repl_len, const uint32_t *ch, size_t ch_len);

/* The conversion handle.  The zero value of every field means none or off.
 * Fields marked "preparer" are set before _generic_iconv_open and never
 * changed by the engine. */
struct generic_iconv_state {
    int32_t err;                      /* error of the call in progress: 0, EINVAL, EILSEQ, E2BIG */
    int32_t flags;                    /* behaviour flags */
    size_t nonid_count;               /* result of the last successful call */
    int32_t from_wchar;               /* preparer: source read with read_wchar */
    int32_t to_wchar;                 /* preparer: target written with output_wchar */
    int32_t ctl_value;                /* preparer: reported by CTL_GET_VALUE */
    const encoding_desc *from_enc;    /* preparer: source codeset */
    const encoding_desc *to_enc;      /* preparer: target codeset */
    int32_t raw_restored;             /* 1 once restoration wrote a raw byte */
    icv_translit_func translit_func;  /* "transliterate", or null */
    icv_char_hook char_hook;          /* preparer: character hook, or null */
    void *from_enc_udata;             /* source codeset's private data (owned) */
    void *to_enc_udata;               /* target codeset's private data (owned) */
    void *translit_lib;               /* dlopen handle of the library (owned) */
    int32_t via_iconvstr;             /* 1: one-shot string conversion */
    int32_t compose_mode;             /* preparer: COMPOSE_ON_INPUT / COMPOSE_ON_OUTPUT */
    const compose_entry *compose_tab; /* preparer: composition table, or null */
    size_t compose_tab_len;           /* preparer: entries of compose_tab (>= 1 when set) */
    uint32_t compose_buf[4];          /* source incs of an incomplete composition */
    size_t compose_len;
    uint32_t restore_buf[6]; /* source incs of an incomplete escape */
    size_t restore_len;
    unsigned char held_bytes[24]; /* bytes an escape renders when held_len != 0 */
    size_t held_len;
};

ICV_API int _generic_iconv_open(generic_iconv_state *st);
ICV_API size_t _generic_iconv(generic_iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                              size_t *outbytesleft);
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
