// The AVX-512 kernel (BW and VBMI2): thirty-two characters a block, with no
// dependency from one character to the next.  A block is classified in
// masks, every character looked up at once (hanzi in one gather from the
// contiguous pages of the hanzi blocks, anything else from the two-level
// table), and the one- and two-byte results compacted in a register by a
// byte compress; masked stores write exactly the bytes converted.
// Everything below is built for the kernel's instruction sets; the module
// runs it only where the processor has them.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vbmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vbmi2")
// GCC 12 takes the intrinsics' deliberately undefined vectors for
// uninitialised ones.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "UCS-2LE%BIG5/kernels.h"
#include "encodings/BIG5/big5_tables.h"

namespace icv::ucs2le_big5 {

namespace {

constexpr uint32_t all = 0xFFFFFFFFu;

inline uint32_t unit_at(const unsigned char *p) { return p[0] | p[1] << 8; }

inline uint32_t lookup(uint32_t u) { return big5::pages[big5::page_index[u >> 8]][u & 0xFF]; }

template <bool Stopping>
size_t run(const unsigned char *in, size_t inlen, unsigned char **out, size_t room, const stops &s) {
    const unsigned char *p = in;
    const unsigned char *const end = in + inlen;
    unsigned char *o = *out;
    unsigned char *const oend = o + room;
    const __m512i ascii_end = _mm512_set1_epi16(0x80);
    const __m512i hanzi_first = _mm512_set1_epi16(0x4E00);
    const __m512i hanzi_span = _mm512_set1_epi16(0xA000 - 0x4E00);
    // Lead byte first: a byte swap within each 16-bit code.
    const __m512i swap = _mm512_set4_epi32(0x0E0F0C0D, 0x0A0B0809, 0x06070405, 0x02030001);
    const __m512i s0 = _mm512_set1_epi16(static_cast<short>(s.unit[0]));
    const __m512i s1 = _mm512_set1_epi16(static_cast<short>(s.unit[1]));
    const __m512i s2 = _mm512_set1_epi16(static_cast<short>(s.unit[2]));
    const uint16_t *const hanzi = big5::pages[big5::page_index[0x4E]];

    while (end - p >= 64 && oend - o >= 64) {
        __m512i v = _mm512_loadu_si512(p);
        __mmask32 ascii = _mm512_cmplt_epu16_mask(v, ascii_end);
        __mmask32 stop = 0;
        if (Stopping)
            stop = _mm512_cmpeq_epi16_mask(v, s0) | _mm512_cmpeq_epi16_mask(v, s1) | _mm512_cmpeq_epi16_mask(v, s2);
        if (ascii == all && stop == 0) {
            // Long ASCII stretches stay in this loop.
            for (;;) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm512_cvtepi16_epi8(v));
                p += 64;
                o += 32;
                if (end - p < 64 || oend - o < 64) break;
                v = _mm512_loadu_si512(p);
                if (_mm512_cmplt_epu16_mask(v, ascii_end) != all) break;
                if (Stopping && (_mm512_cmpeq_epi16_mask(v, s0) | _mm512_cmpeq_epi16_mask(v, s1) |
                                 _mm512_cmpeq_epi16_mask(v, s2)) != 0)
                    break;
            }
            continue;
        }
        const __mmask32 wide = ~ascii;
        __m512i codes;
        const __m512i d = _mm512_sub_epi16(v, hanzi_first);
        const __mmask32 hz = _mm512_cmplt_epu16_mask(d, hanzi_span);
        if ((hz | ascii) == all) {
            // Each gathered word's upper half belongs to the next entry and
            // is dropped; the hanzi pages are not the table's last.
            const __m512i lo = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(d));
            const __m512i hi = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(d, 1));
            const __m512i glo = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), static_cast<__mmask16>(hz), lo, hanzi, 2);
            const __m512i ghi =
                _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), static_cast<__mmask16>(hz >> 16), hi, hanzi, 2);
            codes = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(glo)), _mm512_cvtepi32_epi16(ghi), 1);
        } else {
            alignas(64) uint16_t t[32];
            for (int k = 0; k < 32; ++k) t[k] = static_cast<uint16_t>(lookup(unit_at(p + 2 * k)));
            codes = _mm512_load_si512(t);
        }
        const __mmask32 ok = (ascii | _mm512_test_epi16_mask(codes, codes)) & ~stop;
        const __m512i words = _mm512_mask_blend_epi16(wide, v, _mm512_shuffle_epi8(codes, swap));
        if (ok == all && ascii == 0) {
            _mm512_storeu_si512(o, words);
            o += 64;
            p += 64;
            continue;
        }
        // The characters before the first one that is not plain.
        const uint32_t take = ok == all ? all : _bzhi_u32(all, static_cast<unsigned>(__builtin_ctz(~ok)));
        if (take == 0) break;
        const uint64_t keep = _pdep_u64(take, 0x5555555555555555u) | _pdep_u64(take & wide, 0xAAAAAAAAAAAAAAAAu);
        const unsigned n = static_cast<unsigned>(__builtin_popcountll(keep));
        _mm512_mask_storeu_epi8(o, _bzhi_u64(~uint64_t{0}, n), _mm512_maskz_compress_epi8(keep, words));
        o += n;
        p += 2 * static_cast<unsigned>(__builtin_popcount(take));
        if (take != all) break;
    }
    *out = o;
    return static_cast<size_t>(p - in);
}

size_t blocks(const unsigned char *in, size_t inlen, unsigned char **out, size_t room, const stops *s) {
    return s != nullptr ? run<true>(in, inlen, out, room, *s)
                        : run<false>(in, inlen, out, room, stops{{0xFFFF, 0xFFFF, 0xFFFF}});
}

} // namespace

extern const kernel avx512_kernel = {
    .name = "avx512",
    .blocks = blocks,
    .min_in = 64,
    .min_room = 64,
};

} // namespace icv::ucs2le_big5

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
