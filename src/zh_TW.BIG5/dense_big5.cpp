// The Big5 locale's dense wide-character pair.  Every well-formed code has a
// value, assigned or not: ASCII is itself, lead L and trail T give
// 256 + (L - 0xA1) * 157 + trail position.  No table is consulted.
#include <cerrno>

#include "icv/icv.h"

extern "C" ICV_API int __mbtowc_dense_big5(void *, uint32_t *pwc, const char *s, size_t n) {
    if (s == nullptr) return 0; // no shift states
    if (n == 0) return -1;
    const auto *b = reinterpret_cast<const unsigned char *>(s);
    const unsigned b0 = b[0];
    if (b0 <= 0x7F) {
        if (pwc) *pwc = b0;
        return b0 != 0;
    }
    if (b0 < 0xA1 || b0 > 0xFE) {
        errno = EILSEQ;
        return -1;
    }
    if (n < 2) return -1; // incomplete: errno left alone
    const unsigned b1 = b[1];
    uint32_t wc;
    if (b1 >= 0x40 && b1 <= 0x7E)
        wc = b0 * 157 + b1 - 25085;
    else if (b1 >= 0xA1 && b1 <= 0xFE)
        wc = b0 * 157 + b1 - 25119;
    else {
        errno = EILSEQ;
        return -1;
    }
    if (pwc) *pwc = wc;
    return 2;
}

extern "C" ICV_API int __wctomb_dense_big5(void *, char *s, uint32_t wc) {
    if (s == nullptr) return 0;
    if (wc == 0xFFFFFFFFu) return -1;
    if (wc <= 0x7F) {
        s[0] = static_cast<char>(wc);
        return 1;
    }
    const uint32_t d = wc - 256; // wraps for 128..255, rejected below
    if (d > 14757) return -1;
    unsigned t = 0x40 + d % 157;
    if (t > 0x7E) t += 0x22; // position 63 is trail 0xA1
    s[0] = static_cast<char>(0xA1 + d / 157);
    s[1] = static_cast<char>(t);
    return 2;
}
