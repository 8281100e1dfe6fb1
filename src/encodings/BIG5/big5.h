// Big5 codeset unit: ASCII in single bytes, everything else as a lead byte
// 0xA1-0xFE and a trail byte 0x40-0x7E or 0xA1-0xFE.  The inc is the bytes
// packed first byte most significant.  The operations are inline so that a
// loop specialised for this unit can inline them.
#ifndef ICV_BIG5_H
#define ICV_BIG5_H

#include <cerrno>
#include <cstring>

#include "encodings/BIG5/big5_tables.h"
#include "encodings/encoding_common.h"
#include "encodings/table_search.h"
#include "icv/generic_iconv.h"
#include "zh_TW.BIG5/dense_big5.h"

extern "C" ICV_API const encoding_desc big5_desc;

namespace icv::big5 {

inline int32_t ascii_hex_to_int(uint32_t c) { return hex_digit_value(c); }

constexpr bool is_lead(unsigned b) { return b >= 0xA1 && b <= 0xFE; }
constexpr bool is_trail(unsigned b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

// Wrappers of the locale's dense wide-character pair.
inline int big5_to_wc(uint32_t *wc, const char *mb, size_t len) { return __mbtowc_dense_big5(nullptr, wc, mb, len); }
inline int wc_to_big5(char *mb, uint32_t wc) { return __wctomb_dense_big5(nullptr, mb, wc); }

inline int32_t ucs4_to_big5_inc(uint32_t *inc, const uint32_t *ucs4, size_t /*ucs4_len*/) {
    const uint32_t v = ucs4[0];
    if (v < 0x80) {
        *inc = v;
        return 4;
    }
    const uint32_t code = direct_lookup(v);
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

inline int32_t read_big5_char(generic_iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
    int32_t ret_len;
    if (b[0] < MSB) {
        ret_len = 1;
    } else if (!is_lead(b[0])) {
        st->err = EILSEQ;
        return 1;
    } else if (inbytesleft < 2) {
        st->err = EINVAL;
        return 0;
    } else if (is_trail(b[1])) {
        ret_len = 2;
    } else {
        // The rejected trail byte goes with its lead, even an ASCII one.
        st->err = EILSEQ;
        return 2;
    }
    if (st->err == 0) {
        ICV_ASSERT(ret_len);
        *inc = mb_to_inc(b, static_cast<size_t>(ret_len));
    }
    return ret_len;
}

inline int32_t read_big5_wchar(generic_iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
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

inline int32_t big5_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    const inc_bytes m = inc_to_mb(inc);
    const unsigned char *mb = m.b;
    const size_t len = m.len;
    ICV_ASSERT_MSG(mb && ((len == 1 && *mb < MSB) || len == 2), "mb && (len == 1 && *mb < MSB) || len == 2");
    if (len == 1) {
        ucs4[0] = mb[0];
        *ucs4_len = 4;
        return 4;
    }
    const code_pair *e = table_search(big5_unicode_tab, big5_unicode_tab_len, inc);
    if (e == nullptr) return 0;
    ucs4[0] = e->value;
    *ucs4_len = 4;
    return 4;
}

} // namespace icv::big5

#endif
