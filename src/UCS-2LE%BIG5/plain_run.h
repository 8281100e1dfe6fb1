// Converts a run of plain characters, ASCII and characters of the Big5
// table, as a unit.  The bytes, positions and handle state it leaves are
// exactly those the per-character step leaves after the same characters:
// neither unit has private state to checkpoint, plain characters touch no
// flag, count or error, and the run stops before the first character that
// is anything else or does not fit, for the step to handle.
#ifndef ICV_PLAIN_RUN_H
#define ICV_PLAIN_RUN_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encodings/BIG5/big5_tables.h"

namespace icv::ucs2le_big5 {

inline uint32_t load_unit(const unsigned char *p) { return p[0] | p[1] << 8; }

// Returns the input bytes converted; *out and *room advance past what it
// wrote.  stop_at_null: a null character ends the run (string mode).
inline size_t plain_run(const unsigned char *in, size_t inlen, unsigned char **out, size_t *room,
                        bool stop_at_null) {
    const unsigned char *p = in;
    const unsigned char *const end = in + (inlen & ~size_t{1});
    unsigned char *o = *out;
    unsigned char *const oend = o + *room;
    while (p != end) {
        uint32_t u = load_unit(p);
        if (u < 0x80) {
            if (u == 0 && stop_at_null) break;
            // Sixteen ASCII units pack into sixteen bytes at a time.
            const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
            while (end - p >= 32 && oend - o >= 16) {
                const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
                const __m128i hi = _mm_and_si128(_mm_or_si128(v0, v1), high);
                if (_mm_movemask_epi8(_mm_cmpeq_epi16(hi, _mm_setzero_si128())) != 0xFFFF) break;
                if (stop_at_null) {
                    const __m128i z = _mm_setzero_si128();
                    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v0, z), _mm_cmpeq_epi16(v1, z))) != 0) break;
                }
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(v0, v1));
                p += 32;
                o += 16;
            }
            // The rest of the ASCII, one unit at a time.
            while (p != end && o != oend) {
                u = load_unit(p);
                if (u >= 0x80 || (u == 0 && stop_at_null)) break;
                *o++ = static_cast<unsigned char>(u);
                p += 2;
            }
            if (p == end || o == oend || u < 0x80) break;
        }
        // Table characters until the next ASCII one.
        while (p != end && oend - o >= 2) {
            u = load_unit(p);
            if (u < 0x80) break;
            const uint32_t code = big5::direct_lookup(u);
            if (code == 0) goto done; // unmappable, illegal or a byte-order mark
            o[0] = static_cast<unsigned char>(code >> 8);
            o[1] = static_cast<unsigned char>(code);
            o += 2;
            p += 2;
        }
        if (p == end || oend - o < 2 || u >= 0x80) break;
    }
done:
    *room -= static_cast<size_t>(o - *out);
    *out = o;
    return static_cast<size_t>(p - in);
}

} // namespace icv::ucs2le_big5

#endif
