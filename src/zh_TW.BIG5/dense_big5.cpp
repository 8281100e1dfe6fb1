// The Big5 locale's dense wide-character pair.  Every well-formed code has a
// value, assigned or not: ASCII is itself, lead L and trail T give
// 256 + (L - 0xA1) * 157 + trail position.  No table is consulted.
#include <cerrno>

#include "zh_TW.BIG5/dense_big5.h"

namespace {
// Lead bytes 0xA1-0xFE; trail bytes 0x40-0x7E (positions 0-62) then
// 0xA1-0xFE (positions 63-156).
constexpr unsigned FIRST_LEAD = 0xA1, LEADS = 0xFE - 0xA1 + 1;
constexpr unsigned LOW_TRAIL = 0x40, LOW_TRAILS = 0x7E - 0x40 + 1;
constexpr unsigned HIGH_TRAIL = 0xA1, TRAILS = LOW_TRAILS + (0xFE - 0xA1 + 1);
// The first double-byte character's value: 0-127 are ASCII, 128-255 unused.
constexpr uint32_t FIRST_DOUBLE = 256;
static_assert(TRAILS == 157 && FIRST_DOUBLE + LEADS * TRAILS - 1 == 15013);
} // namespace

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
        wc = FIRST_DOUBLE + (b0 - FIRST_LEAD) * TRAILS + (b1 - LOW_TRAIL);
    else if (b1 >= 0xA1 && b1 <= 0xFE)
        wc = FIRST_DOUBLE + (b0 - FIRST_LEAD) * TRAILS + LOW_TRAILS + (b1 - HIGH_TRAIL);
    else {
        errno = EILSEQ;
        return -1;
    }
    if (pwc) *pwc = wc;
    return 2;
}

extern "C" ICV_API int __wctomb_dense_big5(void *, char *s, uint32_t wc) {
    if (s == nullptr) return 0;
    if (wc <= 0x7F) {
        s[0] = static_cast<char>(wc);
        return 1;
    }
    // Wraps for 128..255, and takes -1 and every value above the last far
    // past it: all rejected here.
    const uint32_t d = wc - FIRST_DOUBLE;
    if (d > LEADS * TRAILS - 1) return -1;
    unsigned t = LOW_TRAIL + d % TRAILS;
    if (t > 0x7E) t += HIGH_TRAIL - (0x7E + 1); // position 63 is trail 0xA1
    s[0] = static_cast<char>(FIRST_LEAD + d / TRAILS);
    s[1] = static_cast<char>(t);
    return 2;
}
