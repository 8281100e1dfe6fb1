// UCS-4 codeset unit: one 32-bit code value per character in the host's
// byte order, the form glibc's gconv calls INTERNAL.  The inc is the code
// value itself.
//
// Reading takes four bytes at a time: a value above U+10FFFF or a surrogate
// (U+D800 to U+DFFF) is illegal input of four bytes; fewer than four bytes
// left is EINVAL with nothing consumed.  The mark U+FEFF is read as "no
// character" wherever it stands, as the UCS-2 and UTF-8 units read theirs,
// so that text reads the same in every Unicode form; writing never adds a
// mark.  Noncharacters such as U+FFFE are scalar values, read and written
// like any other.  There is no private state: the byte order is the host's.
//
// Composition markers (COMPOSE_MARKER_MIN and above) pass through the
// conversions to and from UCS-4 unchanged, for the engine to expand; the
// output operation never writes one as text.
//
// The operations are inline so that a loop specialised for this unit can
// inline them; the descriptor ucs4_desc points at the same functions.
#ifndef ICV_UCS4_H
#define ICV_UCS4_H

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "encodings/encoding_common.h"
#include "icv/generic_iconv.h"

extern "C" ICV_API const encoding_desc ucs4_desc;

namespace icv::ucs4 {

inline constexpr size_t WIDTH = 4;

inline int32_t ascii_hex_to_int(uint32_t c) { return hex_digit_value(c); }

constexpr bool is_scalar(uint32_t v) { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

inline uint32_t load(const void *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline void store(void *p, uint32_t v) { memcpy(p, &v, sizeof v); }

inline int32_t read_ucs4_char(generic_iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT_MSG(st != nullptr && inbuf != nullptr && inbytesleft != 0,
                   "st != NULL && inbuf != NULL && inbytesleft != 0");
    if (inbytesleft < WIDTH) {
        st->err = EINVAL;
        return 0;
    }
    const uint32_t c = load(inbuf);
    if (c == 0xFEFF) {
        *inc = ICV_INC_NONE;
        return WIDTH;
    }
    if (!is_scalar(c)) {
        st->err = EILSEQ;
        return WIDTH;
    }
    if (st->err == 0) *inc = c;
    return WIDTH;
}

inline int32_t output_ucs4_char(generic_iconv_state *st, uint32_t inc, char *out, size_t left) {
    // Only scalar values reach here through ucs4_to_ucs4_inc; anything else
    // (a marker left unexpanded, a preparer's hook) is refused as a failed
    // write, taken back and not reported as E2BIG.
    if (!is_scalar(inc)) return 0;
    if (left < WIDTH) {
        st->err = E2BIG;
        return 0;
    }
    store(out, inc);
    return WIDTH;
}

inline int32_t ucs4_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    if (inc == ICV_INC_NONE) return -1;
    ucs4[0] = inc;
    *ucs4_len = 4;
    return 4;
}

// Converts the first character of ucs4_len bytes; more than one character
// may be offered (a transliteration's remaining replacement).  Markers pass
// unchanged.
inline int32_t ucs4_to_ucs4_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len) {
    ICV_ASSERT(ucs4_len >= sizeof(uint32_t));
    const uint32_t v = ucs4[0];
    if (!is_scalar(v) && v < COMPOSE_MARKER_MIN) return 0;
    *inc = v;
    return 4;
}

} // namespace icv::ucs4

namespace icv {

// The unit as a pair's operations see it (pair_ops.h; see ucs2_unit for
// what each member means).
struct ucs4_unit {
    static constexpr bool ascii_bytes = false;
    static constexpr size_t ascii_width = ucs4::WIDTH;
    // The bytes before the first null character (a zero value), within n.
    static size_t bytes_before_null(const char *in, size_t n) {
        size_t i = 0;
        while (n - i >= ucs4::WIDTH && ucs4::load(in + i) != 0) i += ucs4::WIDTH;
        return n - i >= ucs4::WIDTH ? i : n;
    }
    static void put_ascii(generic_iconv_state *, const unsigned char *in, size_t n, char *out) {
        for (size_t i = 0; i < n; ++i) ucs4::store(out + ucs4::WIDTH * i, in[i]);
    }
    static size_t plain_put(generic_iconv_state *, uint32_t v, char *out, size_t room) {
        if (room < ucs4::WIDTH || !ucs4::is_scalar(v)) return 0;
        ucs4::store(out, v);
        return ucs4::WIDTH;
    }
    static int32_t read(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc) {
        return ucs4::read_ucs4_char(st, in, left, inc);
    }
    static int32_t output(generic_iconv_state *st, uint32_t inc, char *out, size_t left) {
        return ucs4::output_ucs4_char(st, inc, out, left);
    }
    static int32_t to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) { return ucs4::ucs4_inc_to_ucs4(ucs4, len, inc); }
    static int32_t from_ucs4(uint32_t *inc, const uint32_t *ucs4, size_t len) {
        return ucs4::ucs4_to_ucs4_inc(inc, ucs4, len);
    }
};

} // namespace icv

#endif
