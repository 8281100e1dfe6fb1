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

// ASCII units that end a run because a mode gives them a meaning of their
// own: the null character in string mode, the first character of an escape
// prefix under a restore flag.  Unused slots hold 0xFFFF, which is never a
// plain character.
struct stops {
    uint16_t unit[3];
};

inline bool holds_stop(__m128i v0, __m128i v1, const stops &s) {
    __m128i hit = _mm_setzero_si128();
    for (uint16_t u : s.unit) {
        const __m128i x = _mm_set1_epi16(static_cast<short>(u));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi16(v0, x), _mm_cmpeq_epi16(v1, x)));
    }
    return _mm_movemask_epi8(hit) != 0;
}

inline bool is_stop(uint32_t u, const stops &s) {
    return u == s.unit[0] || u == s.unit[1] || u == s.unit[2];
}

// Returns the input bytes converted; *out and *room advance past what it
// wrote.  With Stopping, the units in s end the run as well.
template <bool Stopping>
size_t plain_run(const unsigned char *in, size_t inlen, unsigned char **out, size_t *room, const stops &s) {
    const unsigned char *p = in;
    const unsigned char *const end = in + (inlen & ~size_t{1});
    unsigned char *o = *out;
    unsigned char *const oend = o + *room;
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();

    // Blocks of sixteen characters, while the room holds the most sixteen
    // can write.  An all-ASCII block packs in one step, an all-wide block
    // goes through the table in a tight loop, and a mixed one goes
    // character by character without branching on the kind of character.
    while (end - p >= 32 && oend - o >= 32) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        const int a0 = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v0, high), zero));
        const int a1 = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v1, high), zero));
        if ((a0 & a1) == 0xFFFF) {
            if (Stopping && holds_stop(v0, v1, s)) goto mixed;
            __m128i w0 = v0, w1 = v1;
            // Long ASCII stretches stay in this loop.
            for (;;) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(w0, w1));
                p += 32;
                o += 16;
                if (end - p < 32 || oend - o < 32) break;
                w0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                w1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
                const __m128i hi = _mm_and_si128(_mm_or_si128(w0, w1), high);
                if (_mm_movemask_epi8(_mm_cmpeq_epi16(hi, zero)) != 0xFFFF) break;
                if (Stopping && holds_stop(w0, w1, s)) break;
            }
            continue;
        }
        if ((a0 | a1) == 0) {
            for (int k = 0; k < 16; ++k) {
                const uint32_t t = big5::direct_lookup(load_unit(p));
                if (t == 0) goto done; // unmappable, illegal or a mark
                o[0] = static_cast<unsigned char>(t >> 8);
                o[1] = static_cast<unsigned char>(t);
                o += 2;
                p += 2;
            }
            continue;
        }
    mixed:
        for (int k = 0; k < 16; ++k) {
            const uint32_t u = load_unit(p);
            // All masks, no branches: whether a character is ASCII is what
            // mixed text keeps changing, and a mispredicted branch costs
            // more than the table load done for ASCII too.  Every table code
            // has two bytes, so the width comes from the unit, which keeps
            // the output position independent of the table loads.
            const uint32_t wide = (u >> 7) != 0;
            const uint32_t mask = 0u - wide;
            const uint32_t t = big5::direct_lookup(u);
            if (__builtin_expect((t | ~mask) == 0, 0)) goto done; // unmappable, illegal or a mark
            if (Stopping && __builtin_expect(is_stop(u, s), 0)) goto done;
            // Two bytes are stored either way (lead and trail, or the ASCII
            // byte and a zero that the next character overwrites or that lies
            // past the output, inside the room).
            const uint32_t pair = ((t >> 8 | t << 8) & mask) | (u & ~mask);
            o[0] = static_cast<unsigned char>(pair);
            o[1] = static_cast<unsigned char>(pair >> 8);
            o += 1 + wide;
            p += 2;
        }
    }
    // The rest, within the exact room.
    while (p != end) {
        const uint32_t u = load_unit(p);
        if (u < 0x80) {
            if ((Stopping && is_stop(u, s)) || o == oend) break;
            *o++ = static_cast<unsigned char>(u);
        } else {
            const uint32_t code = big5::direct_lookup(u);
            if (code == 0 || oend - o < 2) break;
            o[0] = static_cast<unsigned char>(code >> 8);
            o[1] = static_cast<unsigned char>(code);
            o += 2;
        }
        p += 2;
    }
done:
    *room -= static_cast<size_t>(o - *out);
    *out = o;
    return static_cast<size_t>(p - in);
}

} // namespace icv::ucs2le_big5

#endif
