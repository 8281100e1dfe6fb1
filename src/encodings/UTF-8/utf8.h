// UTF-8 codeset unit.  The inc is the Unicode scalar value itself.
//
// Reading is strict: overlong forms, surrogates, values above U+10FFFF and
// stray continuation bytes are illegal.  An illegal sequence is the maximal
// subpart of a well-formed sequence that the input begins with, at least one
// byte (the length the Unicode standard recommends for substitution), so
// each such subpart is dropped, replaced or escaped on its own and the byte
// that breaks it is read again: E0 80 is two illegal sequences of one byte,
// E4 B8 41 one of two bytes followed by "A".  A well-formed beginning cut
// off by the end of the input is EINVAL with nothing consumed.
//
// The mark EF BB BF (U+FEFF) is read as "no character" wherever it stands,
// as the UCS-2 unit reads FF FE: text converted between the Unicode forms
// and Big5 then sees the same characters whichever form it came in, and a
// mark at the start of a UTF-8 file (which has no byte order to tell) never
// reaches the output.  Writing never adds a mark.  Noncharacters such as
// U+FFFE are scalar values and read and written like any other.
//
// The operations are inline so that a loop specialised for this unit can
// inline them; the descriptor utf8_desc points at the same functions.
#ifndef ICV_UTF8_H
#define ICV_UTF8_H

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "encodings/encoding_common.h"
#include "icv/generic_iconv.h"

extern "C" ICV_API const encoding_desc utf8_desc;

namespace icv::utf8 {

inline int32_t ascii_hex_to_int(uint32_t c) { return hex_digit_value(c); }

constexpr bool is_scalar(uint32_t v) { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

inline int32_t read_utf8_char(generic_iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT_MSG(st != nullptr && inbuf != nullptr && inbytesleft != 0,
                   "st != NULL && inbuf != NULL && inbytesleft != 0");
    const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
    const unsigned b0 = b[0];
    if (b0 < MSB) {
        if (st->err == 0) *inc = b0;
        return 1;
    }
    // Length and the range of the second byte, which alone rules out
    // overlong forms, surrogates and values above U+10FFFF.
    size_t len;
    unsigned lo = 0x80, hi = 0xBF;
    uint32_t c;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        st->err = EILSEQ; // a continuation byte, C0, C1 or F5 to FF
        return 1;
    }
    for (size_t i = 1; i < len; ++i) {
        if (i == inbytesleft) {
            st->err = EINVAL;
            return 0;
        }
        const unsigned bi = b[i];
        if (bi < lo || bi > hi) {
            st->err = EILSEQ;
            return static_cast<int32_t>(i);
        }
        c = c << 6 | (bi & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    if (c == 0xFEFF) {
        *inc = ICV_INC_NONE;
        return 3;
    }
    if (st->err == 0) *inc = c;
    return static_cast<int32_t>(len);
}

// Bytes of a scalar value; 0 for anything else.
inline size_t encode_utf8(uint32_t v, unsigned char *o) {
    if (v < 0x80) {
        o[0] = static_cast<unsigned char>(v);
        return 1;
    }
    if (v < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | v >> 6);
        o[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        return 2;
    }
    if (!is_scalar(v)) return 0;
    if (v < 0x10000) {
        o[0] = static_cast<unsigned char>(0xE0 | v >> 12);
        o[1] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        return 3;
    }
    o[0] = static_cast<unsigned char>(0xF0 | v >> 18);
    o[1] = static_cast<unsigned char>(0x80 | (v >> 12 & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    return 4;
}

inline int32_t output_utf8_char(generic_iconv_state *st, uint32_t inc, char *out, size_t left) {
    unsigned char mb[4];
    const size_t n = encode_utf8(inc, mb);
    // Only scalar values reach here through ucs4_to_utf8_inc; anything else
    // (a preparer's hook or marker) is refused as a failed write, taken back
    // and not reported as E2BIG, rather than written as malformed UTF-8.
    if (n == 0) return 0;
    if (n > left) {
        st->err = E2BIG;
        return 0;
    }
    memcpy(out, mb, n);
    return static_cast<int32_t>(n);
}

inline int32_t utf8_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    if (inc == ICV_INC_NONE) return -1;
    ucs4[0] = inc;
    *ucs4_len = 4;
    return 4;
}

// Converts the first character of ucs4_len bytes; more than one character
// may be offered (a transliteration's remaining replacement).  A
// composition marker (a source's code for two characters) passes through
// as it is, for the handle's composition table to expand on output.
inline int32_t ucs4_to_utf8_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len) {
    ICV_ASSERT(ucs4_len >= sizeof(uint32_t));
    const uint32_t v = ucs4[0];
    if (!is_scalar(v) && v < COMPOSE_MARKER_MIN) return 0;
    *inc = v;
    return 4;
}

} // namespace icv::utf8

namespace icv {

// The unit as a pair's operations see it (pair_ops.h): whether it reads
// ASCII as single bytes (ascii_bytes) and the bytes it writes an ASCII
// character as (ascii_width) with put_ascii; plain_char, the code point and
// length of a non-ASCII character that reads as one with no problem (0 for
// any other); plain_put, the bytes of a code point with an identical
// character here, written when they fit (0 written otherwise), doing what
// the output operation decides at the first character; and the four
// operations.
struct utf8_unit {
    static constexpr bool ascii_bytes = true;
    static constexpr size_t ascii_width = 1;
    // The bytes before the first null character (a zero byte), within n.
    static size_t bytes_before_null(const char *in, size_t n) { return n > PTRDIFF_MAX ? strlen(in) : strnlen(in, n); }
    static void put_ascii(generic_iconv_state *, const unsigned char *in, size_t n, char *out) { memcpy(out, in, n); }
    // Two- and three-byte forms, the mark excepted (it stands for nothing).
    static size_t plain_char(const unsigned char *b, size_t left, uint32_t *v) {
        const unsigned b0 = b[0];
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            if (left < 2 || (b[1] & 0xC0) != 0x80) return 0;
            *v = (b0 & 0x1F) << 6 | (b[1] & 0x3F);
            return 2;
        }
        if (b0 < 0xE0 || b0 > 0xEF || left < 3) return 0;
        const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
        if (b[1] < lo || b[1] > hi || (b[2] & 0xC0) != 0x80) return 0;
        *v = (b0 & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F);
        return *v == 0xFEFF ? 0 : 3;
    }
    static size_t plain_put(generic_iconv_state *, uint32_t v, char *out, size_t room) {
        unsigned char mb[4];
        const size_t n = utf8::encode_utf8(v, mb);
        if (n == 0 || n > room) return 0;
        memcpy(out, mb, n);
        return n;
    }
    static int32_t read(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc) {
        return utf8::read_utf8_char(st, in, left, inc);
    }
    static int32_t output(generic_iconv_state *st, uint32_t inc, char *out, size_t left) {
        return utf8::output_utf8_char(st, inc, out, left);
    }
    static int32_t to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) { return utf8::utf8_inc_to_ucs4(ucs4, len, inc); }
    static int32_t from_ucs4(uint32_t *inc, const uint32_t *ucs4, size_t len) {
        return utf8::ucs4_to_utf8_inc(inc, ucs4, len);
    }
};

} // namespace icv

#endif
