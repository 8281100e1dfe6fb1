/*
 * Codeset descriptor: how the conversion engine drives one codeset.
 *
 * The engine knows no codeset.  Each codeset unit describes itself through
 * one constant `encoding_desc`: three short UCS-4 strings and a table of
 * operations.  A conversion handle points at two descriptors (source and
 * target) and keeps one private-data pointer for each.
 *
 * The inc is a codeset's internal code for one character, an unsigned
 * 32-bit value.  For a multibyte codeset it is the character's bytes packed
 * first byte most significant (Big5 A1 40 is 0xA140, an ASCII byte is its own
 * value); for UCS-2 it is the code value.  A source inc of ICV_INC_NONE
 * (all bits set) means that bytes were consumed without a character.
 *
 * UCS-4 strings are arrays of uint32_t code points in host byte order, not
 * terminated, with their length counted in BYTES (4 per character).
 *
 * Error convention: operations that take the handle report a failure only by
 * storing an errno value in `st->err` and returning a byte count (0 on
 * failure).  They never clear `err` and never set errno; `init_udata` is the
 * one exception (it sets errno to ENOMEM).
 */
#ifndef ICV_ENCODING_H
#define ICV_ENCODING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct generic_iconv_state generic_iconv_state;

/* A source inc that stands for no character (bytes consumed, nothing to
 * convert: the UCS-2 byte-order mark). */
#define ICV_INC_NONE ((uint32_t)0xFFFFFFFFu)

typedef struct encoding_desc {
    /* Substitute text written for a character that cannot be converted when
     * this codeset is the target.  Each character's inc must equal its UCS-4
     * value in this codeset. */
    const uint32_t *non_id_chars;
    size_t non_id_chars_len; /* bytes */
    /* Escape prefixes recognised in the input when this codeset is the
     * source.  Compared directly with source incs; always four characters
     * (the length fields hold 16 and are not read by the engine). */
    const uint32_t *non_id_prefix;
    size_t non_id_prefix_len;
    const uint32_t *illegal_prefix;
    size_t illegal_prefix_len;

    /* Value 0..15 of a hexadecimal-digit inc ("0"-"9", "A"-"F", "a"-"f"),
     * -1 for any other value.  Required. */
    int32_t (*ascii_hex_to_int)(uint32_t c);

    /* Creates the private data when *p is null (malloc), and in every case
     * puts it into its initial state.  Returns > 0, or <= 0 with errno set
     * (ENOMEM).  May be null: the codeset has no private data. */
    int32_t (*init_udata)(void **p);
    /* Checkpoint and rollback of the private data.  May be null. */
    void (*save_udata)(void *u);
    void (*restore_udata)(void *u);

    /* Reads one character from `left` (never 0) bytes at `in`.
     *   valid:      stores the inc, returns its length in bytes (>= 1);
     *   illegal:    err = EILSEQ, returns the length of the illegal sequence,
     *               the cell is not written;
     *   cut off:    err = EINVAL, returns 0, nothing consumed;
     *   no char:    stores ICV_INC_NONE, returns its length.
     * Required. */
    int32_t (*read_char)(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc);
    /* The same for the codeset's wide-character form: one 32-bit wide
     * character in host byte order per call, 4 bytes (EINVAL when fewer are
     * left).  May be null in a codeset never opened in wide-character mode. */
    int32_t (*read_wchar)(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc);

    /* Writes one inc at `out` with `left` bytes of room.  Returns the bytes
     * written (> 0), or 0 with err = E2BIG and nothing written when it does
     * not fit.  Required. */
    int32_t (*output_char)(generic_iconv_state *st, uint32_t inc, char *out, size_t left);
    /* The same in the wide-character form (4 bytes).  May be null. */
    int32_t (*output_wchar)(generic_iconv_state *st, uint32_t inc, char *out, size_t left);
    /* Writes what returns the target to its initial state; returns the bytes
     * written, err = E2BIG when they do not fit.  May be null. */
    int32_t (*reset_output)(generic_iconv_state *st, char *out, size_t left);

    /* inc to UCS-4: stores the code point in ucs4[0], 4 in *ucs4_len and
     * returns 4; returns <= 0 and writes nothing when the inc has no Unicode
     * value (the engine then treats the character as illegal).  Required. */
    int32_t (*inc_to_ucs4)(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc);
    /* UCS-4 to inc: converts the first of the ucs4_len bytes (a multiple of
     * 4) of characters into exactly one inc and returns 4; returns 0 and
     * writes nothing when the character has no identical inc here.
     * Required. */
    int32_t (*ucs4_to_inc)(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len);
} encoding_desc;

#ifdef __cplusplus
}
#endif

#endif
