// Big5 codeset unit: ASCII in single bytes, everything else as a lead byte
// (0xA1-0xFE in strict Big5, from 0x81 in other profiles) and a trail byte
// 0x40-0x7E or 0xA1-0xFE, and in some profiles a few single bytes above
// 0x7F.  The inc is the bytes packed first byte most significant.  The
// operations are inline templates on the profile (big5_profile.h) so that a
// loop specialised for a pair can inline them.
#ifndef ICV_BIG5_H
#define ICV_BIG5_H

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "encodings/BIG5/big5_profile.h"
#include "encodings/BIG5/big5_tables.h"
#include "encodings/encoding_common.h"
#include "encodings/table_search.h"
#include "escape_prefixes.h"
#include "icv/generic_iconv.h"
#include "zh_TW.BIG5/dense_big5.h"

extern "C" ICV_API const encoding_desc big5_desc;

namespace icv::big5 {

inline int32_t ascii_hex_to_int(uint32_t c) { return hex_digit_value(c); }

constexpr bool is_lead(unsigned b) { return b >= 0xA1 && b <= 0xFE; }
constexpr bool is_trail(unsigned b) { return big5_is_trail(b); }

// The strict 13,710-code table of this unit.
struct strict_profile {
    static constexpr const char *name = "BIG5";
    static constexpr unsigned lead_min = 0xA1;
    static constexpr bool sorted_decode = true;
    static constexpr bool has_singles = false;
    static constexpr big5_encoding encoding = {page_index, pages};
    static const code_pair *single_encode() { return nullptr; }
    static constexpr size_t single_encode_len = 0;
    static const uint32_t *single_decode() { return nullptr; }
    static const uint16_t *decode_index() { return big5::decode_index; }
    static constexpr size_t decode_index_len = DECODE_INDEX_LEN;
    static const uint64_t *code_bits() { return big5::code_bits; }
};

// Wrappers of the locale's dense wide-character pair.
inline int big5_to_wc(uint32_t *wc, const char *mb, size_t len) { return __mbtowc_dense_big5(nullptr, wc, mb, len); }
inline int wc_to_big5(char *mb, uint32_t wc) { return __wctomb_dense_big5(nullptr, mb, wc); }

// Whether a profile writes code points its pages leave out (beyond the
// BMP, the first characters of its two-character codes) from a sorted
// table, encode_rest().
template <class P>
concept has_encode_rest = requires {
    P::encode_rest_len;
};

// The profile's code for a code point >= 0x80, 0 for none: a two-byte code
// from the pages (plane 2's beyond the BMP), else from the rest of its
// table, else one of its single bytes.
template <class P>
inline uint32_t profile_lookup(uint32_t u) {
    if (u > 0xFFFF) { // no single byte is beyond the BMP
        if constexpr (requires { P::plane2; }) return big5_plane2_code(P::plane2, u);
        return 0;
    }
    const uint32_t code = P::encoding.pages[P::encoding.page_index[u >> 8]][u & 0xFF];
    if (code != 0) return code;
    if constexpr (has_encode_rest<P>) {
        if (const code_pair *e = table_search(P::encode_rest(), P::encode_rest_len, u)) return e->value;
    }
    if constexpr (P::has_singles) {
        const code_pair *s = P::single_encode();
        for (size_t i = 0; i < P::single_encode_len; ++i)
            if (s[i].key == u) return s[i].value;
    }
    return 0;
}

// The code point of a double-byte inc, 0 when the profile has none.
template <class P>
inline uint32_t double_to_ucs4(uint32_t inc) {
    if constexpr (P::sorted_decode) {
        const code_pair *e = table_search(big5_unicode_tab, big5_unicode_tab_len, inc);
        return e == nullptr ? 0 : e->value;
    } else {
        const unsigned lead = inc >> 8, trail = inc & 0xFF;
        if (!big5_is_lead<P>(lead) || !big5_is_trail(trail)) return 0;
        return P::decode_index()[(lead - P::lead_min) * 157 + big5_trail_position(trail)];
    }
}

// Whether lead and trail (both in range) make a code of the profile.
template <class P>
inline bool has_code(unsigned lead, unsigned trail) {
    const size_t place = (lead - P::lead_min) * 157 + big5_trail_position(trail);
    if constexpr (P::sorted_decode)
        return (P::code_bits()[place >> 6] >> (place & 63) & 1) != 0;
    else
        return P::decode_index()[place] != 0;
}

// Whether a profile writes its two-character codes: then the composition
// on input of its modules hands over the code's marker (0xFFFF0000 | code,
// as its decoding index holds it) for the two characters.
template <class P>
constexpr bool writes_sequences() {
    if constexpr (requires { P::writes_sequences; })
        return P::writes_sequences;
    else
        return false;
}

template <class P = strict_profile>
inline int32_t ucs4_to_big5_inc(uint32_t *inc, const uint32_t *ucs4, size_t /*ucs4_len*/) {
    const uint32_t v = ucs4[0];
    if (v < 0x80) {
        *inc = v;
        return 4;
    }
    if constexpr (writes_sequences<P>()) {
        if (v >= COMPOSE_MARKER_MIN) {
            if (double_to_ucs4<P>(v & 0xFFFF) != v) return 0;
            *inc = v & 0xFFFF;
            return 4;
        }
    }
    const uint32_t code = profile_lookup<P>(v);
    if (code == 0) return 0;
    *inc = code;
    return 4;
}

inline int32_t output_big5_char(generic_iconv_state *st, uint32_t inc, char *out, size_t left) {
    const inc_bytes mb = inc_to_mb(inc);
    if (mb.len > left) {
        st->err = E2BIG;
        return 0;
    }
    memcpy(out, mb.b, mb.len);
    return static_cast<int32_t>(mb.len);
}

// A lead byte followed by a byte with which it makes no character of the
// profile is one illegal sequence of two bytes, unless that byte is ASCII:
// then the lead alone is illegal and the ASCII byte is read again as a
// character of its own, so that a stray lead never swallows a quote, an
// angle bracket or a line feed.
template <class P = strict_profile>
inline int32_t read_big5_char(generic_iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT_MSG(st != nullptr && inbuf != nullptr && inbytesleft != 0,
                   "st != NULL && inbuf != NULL && inbytesleft != 0");
    const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
    const unsigned b0 = b[0];
    if (b0 < MSB) {
        *inc = b0;
        return 1;
    }
    if constexpr (P::has_singles) {
        if (P::single_decode()[b0 - MSB] != 0) {
            *inc = b0;
            return 1;
        }
    }
    if (!big5_is_lead<P>(b0)) {
        st->err = EILSEQ;
        return 1;
    }
    if (inbytesleft < 2) {
        st->err = EINVAL;
        return 0;
    }
    const unsigned b1 = b[1];
    if (b1 < MSB) {
        // An ASCII trail makes a character only where the table has one.
        if (!big5_is_trail(b1) || !has_code<P>(b0, b1)) {
            st->err = EILSEQ;
            return 1;
        }
    } else if (!big5_is_trail(b1)) {
        st->err = EILSEQ;
        return 2;
    }
    *inc = b0 << 8 | b1;
    return 2;
}

inline int32_t read_big5_wchar(generic_iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT_MSG(st != nullptr && inbuf != nullptr && inbytesleft != 0,
                   "st != NULL && inbuf != NULL && inbytesleft != 0");
    if (inbytesleft < 4) {
        st->err = EINVAL;
        return 0;
    }
    uint32_t wc;
    memcpy(&wc, inbuf, 4);
    if (wc == 0) {
        *inc = 0;
        return 4;
    }
    char mb[2];
    const int n = wc_to_big5(mb, wc);
    if (n <= 0) {
        st->err = EILSEQ;
        return 4;
    }
    *inc = mb_to_inc(reinterpret_cast<const unsigned char *>(mb), static_cast<size_t>(n));
    return 4;
}

inline int32_t output_big5_wchar(generic_iconv_state *st, uint32_t inc, char *out, size_t left) {
    if (left < 4) {
        st->err = E2BIG;
        return 0;
    }
    const inc_bytes mb = inc_to_mb(inc);
    // The tables give only Big5 characters, but a preparer's hook or
    // composition table can hand over any inc.  One that is no Big5
    // character has no wide form: refused as illegal output, which fails
    // the character as illegal input does, rather than written wrong.
    const bool valid = mb.len == 1 ? mb.b[0] < MSB : mb.len == 2 && is_lead(mb.b[0]) && is_trail(mb.b[1]);
    if (!valid) {
        st->err = EILSEQ;
        return 0;
    }
    uint32_t wc = 0;
    big5_to_wc(&wc, reinterpret_cast<const char *>(mb.b), mb.len);
    memcpy(out, &wc, 4);
    return 4;
}

template <class P = strict_profile>
inline int32_t big5_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    const inc_bytes m = inc_to_mb(inc);
    const unsigned char *mb = m.b;
    const size_t len = m.len;
    if constexpr (P::has_singles)
        ICV_ASSERT_MSG(mb && (len == 1 || len == 2), "mb && (len == 1 || len == 2)");
    else
        ICV_ASSERT_MSG(mb && ((len == 1 && *mb < MSB) || len == 2), "mb && (len == 1 && *mb < MSB) || len == 2");
    uint32_t u;
    if (len == 1) {
        u = mb[0];
        if constexpr (P::has_singles) {
            if (u >= MSB) {
                u = P::single_decode()[u - MSB];
                if (u == 0) return 0;
            }
        }
    } else {
        u = double_to_ucs4<P>(inc);
        if (u == 0) return 0;
    }
    ucs4[0] = u;
    *ucs4_len = 4;
    return 4;
}

// What a profile writes for a character without an identical one: "?".
inline constexpr uint32_t substitute[] = {0x3F};

// The descriptor of a profile: the unit's operations on its table.  Only
// strict Big5 has a wide-character form (the locale's dense form is its).
template <class P>
constexpr encoding_desc profile_desc() {
    constexpr bool wide = std::is_same_v<P, strict_profile>;
    return {
        .non_id_chars = substitute,
        .non_id_chars_len = sizeof substitute,
        .non_id_prefix = NON_ID_ESCAPE_PREFIX,
        .non_id_prefix_len = sizeof NON_ID_ESCAPE_PREFIX,
        .illegal_prefix = ILLEGAL_ESCAPE_PREFIX,
        .illegal_prefix_len = sizeof ILLEGAL_ESCAPE_PREFIX,
        .ascii_hex_to_int = ascii_hex_to_int,
        .init_udata = nullptr,
        .save_udata = nullptr,
        .restore_udata = nullptr,
        .read_char = read_big5_char<P>,
        .read_wchar = wide ? read_big5_wchar : nullptr,
        .output_char = output_big5_char,
        .output_wchar = wide ? output_big5_wchar : nullptr,
        .reset_output = nullptr,
        .inc_to_ucs4 = big5_inc_to_ucs4<P>,
        .ucs4_to_inc = ucs4_to_big5_inc<P>,
    };
}

} // namespace icv::big5

namespace icv {

// The unit as a pair's operations see it (pair_ops.h): whether it reads
// ASCII as single bytes (ascii_bytes) and the bytes it writes an ASCII
// character as (ascii_width) with put_ascii; plain_char, the code point and
// length of a non-ASCII character that reads as one with no problem (0 for
// any other); plain_put, the bytes of a code point with an identical
// character here, written when they fit (0 written otherwise), doing what
// the output operation decides at the first character; and the four
// operations.
// A Big5 profile as a unit; big5_unit is strict Big5.
template <class P>
struct big5_profile_unit {
    using profile = P;
    static constexpr bool ascii_bytes = true;
    static constexpr size_t ascii_width = 1;
    // The bytes before the first null character (a zero byte), within n.
    static size_t bytes_before_null(const char *in, size_t n) { return n > PTRDIFF_MAX ? strlen(in) : strnlen(in, n); }
    static void put_ascii(generic_iconv_state *, const unsigned char *in, size_t n, char *out) { memcpy(out, in, n); }
    // A double-byte code of the table, through its direct-index form (so
    // only in a module that reads Big5 and carries that index).
    // A code that stands for two characters is not plain (the step writes
    // its marker's expansion).
    static size_t plain_char(const unsigned char *b, size_t left, uint32_t *v) {
        if (left < 2 || !big5_is_lead<P>(b[0]) || !big5_is_trail(b[1])) return 0;
        *v = P::decode_index()[(b[0] - P::lead_min) * 157 + big5_trail_position(b[1])];
        return *v != 0 && *v < COMPOSE_MARKER_MIN ? 2 : 0;
    }
    // Two-byte codes only: a single-byte one is left to the step.
    static size_t plain_put(generic_iconv_state *, uint32_t v, char *out, size_t room) {
        if (v > 0xFFFF || room < 2) return 0;
        const uint32_t code = P::encoding.pages[P::encoding.page_index[v >> 8]][v & 0xFF];
        if (code == 0) return 0;
        out[0] = static_cast<char>(code >> 8);
        out[1] = static_cast<char>(code & 0xFF);
        return 2;
    }
    static int32_t read(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc) {
        return big5::read_big5_char<P>(st, in, left, inc);
    }
    static int32_t output(generic_iconv_state *st, uint32_t inc, char *out, size_t left) {
        return big5::output_big5_char(st, inc, out, left);
    }
    static int32_t to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) {
        return big5::big5_inc_to_ucs4<P>(ucs4, len, inc);
    }
    static int32_t from_ucs4(uint32_t *inc, const uint32_t *ucs4, size_t len) {
        return big5::ucs4_to_big5_inc<P>(inc, ucs4, len);
    }
};
using big5_unit = big5_profile_unit<big5::strict_profile>;

} // namespace icv

#endif
