// UTF-16LE codeset unit: 16-bit code units, low byte first, characters
// beyond the BMP as surrogate pairs.  The inc is the code point.
//
// A high surrogate followed by a low one is one character of 4 bytes.  A
// surrogate that is not so paired (a lone one, or a low surrogate before a
// high one) is an illegal sequence of its own 2 bytes, and the unit after
// it is read again.  A high surrogate whose partner would lie past the end
// of the input is EINVAL with nothing consumed.  The mark FF FE (U+FEFF) is
// read as "no character" wherever it stands, as the UCS-2 unit reads it,
// and writing never adds one.  Noncharacters such as U+FFFE are scalar
// values and read and written like any other (as in the UTF-8 unit).
//
// Composition markers (COMPOSE_MARKER_MIN and above) pass through the
// conversions to and from UCS-4 unchanged: a Big5 profile that decodes a
// code to two characters gives a marker, which the engine expands on
// output; a marker is never written as text.
//
// The operations are inline so that a loop specialised for this unit can
// inline them; the descriptor utf16le_desc points at the same functions.
#ifndef ICV_UTF16LE_H
#define ICV_UTF16LE_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "encodings/UCS-2/ucs2.h"
#include "encodings/encoding_common.h"
#include "encodings/ucs_common.h"
#include "icv/generic_iconv.h"

extern "C" ICV_API const encoding_desc utf16le_desc;

namespace icv::utf16le {

inline int32_t ascii_hex_to_int(uint32_t c) { return hex_digit_value(c); }

// The private data is the UCS-2 unit's endianness word, decided the same way.
inline int32_t init_unicode_udata(void **p) { return ucs2::init_unicode_udata(p); }

constexpr bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr bool is_scalar(uint32_t v) { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

inline uint32_t unit_at(const unsigned char *b, bool little) {
    return little ? b[0] | static_cast<uint32_t>(b[1]) << 8 : static_cast<uint32_t>(b[0]) << 8 | b[1];
}

inline int32_t read_utf16le_char(generic_iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT_MSG(st != nullptr && inbuf != nullptr && inbytesleft != 0,
                   "st != NULL && inbuf != NULL && inbytesleft != 0");
    if (inbytesleft < 2) {
        st->err = EINVAL;
        return 0;
    }
    uint32_t *word = &static_cast<unicode_udata *>(st->from_enc_udata)->endian;
    if ((*word & ENDIAN_ASSIGNED) == 0) set_endianness(word, inbuf);
    const bool little = (*word & LITTLE_ENDIAN_F) != 0;
    const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
    const uint32_t c = unit_at(b, little);
    if (c == 0xFEFF) {
        *inc = ICV_INC_NONE;
        return 2;
    }
    if (is_high_surrogate(c)) {
        if (inbytesleft < 4) {
            st->err = EINVAL;
            return 0;
        }
        const uint32_t c2 = unit_at(b + 2, little);
        if (!is_low_surrogate(c2)) {
            st->err = EILSEQ;
            return 2;
        }
        if (st->err == 0) *inc = 0x10000 + ((c - 0xD800) << 10) + (c2 - 0xDC00);
        return 4;
    }
    if (is_low_surrogate(c)) {
        st->err = EILSEQ;
        return 2;
    }
    if (st->err == 0) *inc = c;
    return 2;
}

// The bytes of a scalar value, low byte first; 0 for anything else.
inline size_t encode_utf16le(uint32_t v, unsigned char *o) {
    if (v < 0x10000) {
        if (v >= 0xD800 && v <= 0xDFFF) return 0;
        o[0] = static_cast<unsigned char>(v & 0xFF);
        o[1] = static_cast<unsigned char>(v >> 8);
        return 2;
    }
    if (v > 0x10FFFF) return 0;
    const uint32_t hi = 0xD800 + ((v - 0x10000) >> 10), lo = 0xDC00 + ((v - 0x10000) & 0x3FF);
    o[0] = static_cast<unsigned char>(hi & 0xFF);
    o[1] = static_cast<unsigned char>(hi >> 8);
    o[2] = static_cast<unsigned char>(lo & 0xFF);
    o[3] = static_cast<unsigned char>(lo >> 8);
    return 4;
}

// As the UCS-2 unit writes: the byte order decided at the first character,
// a mark only where the word says one is due (never, with the constants of
// assign_endianness).  An inc that is no scalar value (a marker that was
// not expanded, a preparer's hook's answer) has no bytes here: EILSEQ,
// nothing written.
inline int32_t output_utf16le_char(generic_iconv_state *st, uint32_t inc, char *out, size_t left) {
    uint32_t *word = &static_cast<unicode_udata *>(st->to_enc_udata)->endian;
    if ((*word & ENDIAN_ASSIGNED) == 0) assign_endianness(word);
    unsigned char u[4];
    const size_t n = encode_utf16le(inc, u);
    if (n == 0) {
        st->err = EILSEQ;
        return 0;
    }
    const size_t mark = (*word & BOM_DONE) ? 0 : 2;
    if (left < mark + n) {
        st->err = E2BIG;
        return 0;
    }
    if (mark != 0) {
        out[0] = static_cast<char>(0xFF);
        out[1] = static_cast<char>(0xFE);
        *word = (*word & ~BOM_DONE) | 0x100;
    }
    memcpy(out + mark, u, n);
    return static_cast<int32_t>(mark + n);
}

inline int32_t utf16le_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    if (inc == ICV_INC_NONE) return -1;
    ucs4[0] = inc;
    *ucs4_len = 4;
    return 4;
}

// Converts the first character of ucs4_len bytes; more than one character
// may be offered (a transliteration's remaining replacement).
inline int32_t ucs4_to_utf16le_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len) {
    ICV_ASSERT(ucs4_len >= sizeof(uint32_t));
    const uint32_t v = ucs4[0];
    if (!is_scalar(v) && v < COMPOSE_MARKER_MIN) return 0;
    *inc = v;
    return 4;
}

} // namespace icv::utf16le

namespace icv {

// The unit as a pair's operations see it (pair_ops.h; see ucs2_unit).  Its
// BMP characters are UCS-2LE's, so into a Big5 profile the UCS-2LE block
// kernels read it as they stand: they stop at every surrogate and at the
// mark, none of which has a Big5 code, and leave them to the step.
struct utf16le_unit {
    static constexpr bool ascii_bytes = false;
    static constexpr size_t ascii_width = 2;
    static size_t bytes_before_null(const char *in, size_t n) { return ucs2_unit::bytes_before_null(in, n); }
    static void put_ascii(generic_iconv_state *st, const unsigned char *in, size_t n, char *out) {
        ucs2_unit::put_ascii(st, in, n, out);
    }
    // Code points read from a Big5 profile: scalar values other than the
    // mark, two bytes in the BMP and four beyond it.
    static size_t plain_put(generic_iconv_state *st, uint32_t v, char *out, size_t room) {
        unsigned char u[4];
        const size_t n = utf16le::encode_utf16le(v, u);
        if (n == 0 || n > room) return 0;
        uint32_t *word = &static_cast<unicode_udata *>(st->to_enc_udata)->endian;
        if ((*word & ENDIAN_ASSIGNED) == 0) assign_endianness(word);
        memcpy(out, u, n);
        return n;
    }
    static int32_t read(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc) {
        return utf16le::read_utf16le_char(st, in, left, inc);
    }
    static int32_t output(generic_iconv_state *st, uint32_t inc, char *out, size_t left) {
        return utf16le::output_utf16le_char(st, inc, out, left);
    }
    static int32_t to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) {
        return utf16le::utf16le_inc_to_ucs4(ucs4, len, inc);
    }
    static int32_t from_ucs4(uint32_t *inc, const uint32_t *ucs4, size_t len) {
        return utf16le::ucs4_to_utf16le_inc(inc, ucs4, len);
    }
};

} // namespace icv

#endif
