// UCS-2 codeset unit: 16-bit code values, little-endian, no surrogates.
// The operations are inline so that a loop specialised for this unit can
// inline them; the descriptor ucs2le_desc points at the same functions.
#ifndef ICV_UCS2_H
#define ICV_UCS2_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encodings/encoding_common.h"
#include "encodings/ucs_common.h"
#include "icv/generic_iconv.h"

extern "C" ICV_API const encoding_desc ucs2le_desc;

namespace icv::ucs2 {

inline int32_t ascii_hex_to_int(uint32_t c) { return hex_digit_value(c); }

inline int32_t init_unicode_udata(void **p) {
    if (*p == nullptr) {
        void *block = malloc(sizeof(unicode_udata));
        if (block == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        // Start from a defined word; only the low 12 bits are ever read.
        memset(block, 0, sizeof(unicode_udata));
        *p = block;
    }
    static_cast<unicode_udata *>(*p)->endian &= ~ENDIAN_FIELDS;
    return 1;
}

inline bool is_illegal_unit(uint32_t c) { return c >= 0xFFFE || (c >= 0xD800 && c <= 0xDFFF); }

inline int32_t read_ucs2_char(generic_iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT_MSG(st != nullptr && inbuf != nullptr && inbytesleft != 0,
                   "st != NULL && inbuf != NULL && inbytesleft != 0");
    if (inbytesleft < 2) {
        st->err = EINVAL;
        return 0;
    }
    uint32_t *word = &static_cast<unicode_udata *>(st->from_enc_udata)->endian;
    if ((*word & ENDIAN_ASSIGNED) == 0) set_endianness(word, inbuf);
    const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
    const uint32_t c = (*word & LITTLE_ENDIAN_F) ? b[0] | b[1] << 8 : b[0] << 8 | b[1];
    if (c == 0xFEFF) {
        *inc = ICV_INC_NONE;
        return 2;
    }
    if (is_illegal_unit(c)) {
        st->err = EILSEQ;
        return 2;
    }
    if (st->err == 0) *inc = c;
    return 2;
}

inline int32_t output_ucs2_char(generic_iconv_state *st, uint32_t inc, char *out, size_t left) {
    // Only code units reach here through ucs4_to_ucs2_inc; anything else (a
    // marker no table expanded) is refused as a failed write, taken back and
    // not reported as E2BIG, rather than written cut to 16 bits.
    if (inc > 0xFFFF) return 0;
    uint32_t *word = &static_cast<unicode_udata *>(st->to_enc_udata)->endian;
    if ((*word & ENDIAN_ASSIGNED) == 0) assign_endianness(word);
    const bool little = (*word & LITTLE_ENDIAN_F) != 0;
    auto put16 = [little](char *o, uint32_t v) {
        o[little ? 0 : 1] = static_cast<char>(v & 0xFF);
        o[little ? 1 : 0] = static_cast<char>(v >> 8 & 0xFF);
    };
    if (*word & BOM_DONE) {
        if (left < 2) {
            st->err = E2BIG;
            return 0;
        }
        put16(out, inc);
        return 2;
    }
    if (left < 4) {
        st->err = E2BIG;
        return 0;
    }
    put16(out, 0xFEFF);
    *word = (*word & ~BOM_DONE) | 0x100;
    put16(out + 2, inc);
    return 4;
}

inline int32_t ucs2_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    if (inc == ICV_INC_NONE) return -1;
    ucs4[0] = inc;
    *ucs4_len = 4;
    return 4;
}

// Converts the first character of ucs4_len bytes; more than one character
// may be offered (a transliteration's remaining replacement).  A
// composition marker (a source's code for two characters) passes through
// as it is, for the handle's composition table to expand on output.
inline int32_t ucs4_to_ucs2_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len) {
    ICV_ASSERT(ucs4_len >= sizeof(uint32_t));
    const uint32_t v = ucs4[0];
    if (is_illegal_unit(v) && v < COMPOSE_MARKER_MIN) return 0;
    *inc = v;
    return 4;
}

} // namespace icv::ucs2

namespace icv {

// The unit as a pair's operations see it (pair_ops.h): whether it reads
// ASCII as single bytes (ascii_bytes) and the bytes it writes an ASCII
// character as (ascii_width) with put_ascii; plain_char, the code point and
// length of a non-ASCII character that reads as one with no problem (0 for
// any other); plain_put, the bytes of a code point with an identical
// character here, written when they fit (0 written otherwise), doing what
// the output operation decides at the first character; and the four
// operations.
struct ucs2_unit {
    static constexpr bool ascii_bytes = false;
    static constexpr size_t ascii_width = 2;
    // The bytes before the first null character (a zero unit), within n.
    // The length may be larger than the string's storage, so no page past
    // the null character's is touched: with SSE2, aligned 16-byte blocks
    // from the one that holds the first unit (whose bytes outside the
    // string the sanitizers are not to check); else, or at an odd
    // address, a unit at a time.
    __attribute__((no_sanitize("address", "thread"))) static size_t bytes_before_null(const char *in, size_t n) {
#if defined(__SSE2__)
        if ((reinterpret_cast<uintptr_t>(in) & 1) == 0 && n >= 2) {
            // o: the offset from in of the string's first byte in the block,
            // lo: its offset in the block.  Lanes outside the string are
            // masked off (so that what they hold, defined or not, decides
            // nothing).
            size_t o = 0;
            unsigned lo = static_cast<unsigned>(reinterpret_cast<uintptr_t>(in) & 15);
            for (;;) {
                const size_t in_block = 16 - lo;
                unsigned valid = 0xFFFFu << lo;
                if (n - o < in_block) valid &= (1u << (lo + (n - o))) - 1;
                const unsigned zeros = zero_units(in + o - lo) & valid;
                if (zeros != 0) {
                    const size_t i = o + static_cast<size_t>(__builtin_ctz(zeros)) - lo;
                    return n - i >= 2 ? i : n;
                }
                o += in_block;
                lo = 0;
                if (o > n || n - o < 2) return n;
            }
        }
#endif
        for (size_t i = 0; n - i >= 2; i += 2) {
            uint16_t u;
            memcpy(&u, in + i, sizeof u);
            if (u == 0) return i;
        }
        return n;
    }
#if defined(__SSE2__)
    // A bit pair for each zero unit of the aligned block.
    __attribute__((no_sanitize("address", "thread"))) static unsigned zero_units(const char *block) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(block));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())));
    }
#endif
    static void put_ascii(generic_iconv_state *st, const unsigned char *in, size_t n, char *out) {
        uint32_t *word = &static_cast<unicode_udata *>(st->to_enc_udata)->endian;
        if ((*word & ENDIAN_ASSIGNED) == 0) assign_endianness(word);
        for (size_t i = 0; i < n; ++i) {
            out[2 * i] = static_cast<char>(in[i]);
            out[2 * i + 1] = 0;
        }
    }
    // Code points read from Big5: none a surrogate or U+FFFE/U+FFFF, so all
    // in the BMP written as they are; one beyond it is left to the step.
    static size_t plain_put(generic_iconv_state *st, uint32_t v, char *out, size_t room) {
        if (room < 2 || v > 0xFFFF) return 0;
        uint32_t *word = &static_cast<unicode_udata *>(st->to_enc_udata)->endian;
        if ((*word & ENDIAN_ASSIGNED) == 0) assign_endianness(word);
        out[0] = static_cast<char>(v & 0xFF);
        out[1] = static_cast<char>(v >> 8);
        return 2;
    }
    static int32_t read(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc) {
        return ucs2::read_ucs2_char(st, in, left, inc);
    }
    static int32_t output(generic_iconv_state *st, uint32_t inc, char *out, size_t left) {
        return ucs2::output_ucs2_char(st, inc, out, left);
    }
    static int32_t to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) { return ucs2::ucs2_inc_to_ucs4(ucs4, len, inc); }
    static int32_t from_ucs4(uint32_t *inc, const uint32_t *ucs4, size_t len) {
        return ucs2::ucs4_to_ucs2_inc(inc, ucs4, len);
    }
};

} // namespace icv

#endif
