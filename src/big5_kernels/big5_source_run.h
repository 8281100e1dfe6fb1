// Runs of plain characters read from Big5 (ASCII, and double-byte codes of
// the profile's table that the target writes as they are) written as UTF-8,
// UCS-2LE, UTF-16LE or UCS-4: the same
// characters, bytes and handle state as the per-character step, sixteen
// ASCII bytes at a time and each double-byte code through the direct index
// with no call.  Only for modules that carry the full table.  Where the
// handle drops illegal input or writes an ASCII substitute or escapes for
// it, the run does so too and goes on, so that input dense with illegal
// bytes stays in the run.
#ifndef ICV_BIG5_SOURCE_RUN_H
#define ICV_BIG5_SOURCE_RUN_H

#if defined(ICV_X86_KERNELS)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encodings/BIG5/big5_profile.h"
#include "encodings/run_stops.h"
#include "encodings/ucs_common.h"
#include "escape_prefixes.h"
#include "icv/generic_iconv.h"

namespace icv::big5_run {

// A double-byte code's place in the profile's decode index is
// lead_rows[lead] + trail_positions[trail]: the lead's row and the trail's
// position among the 157 trails.  A byte that is no lead or no trail has
// NO_PLACE, so that the sum of any pair with one is past the index.
constexpr uint16_t NO_PLACE = 0x8000;
template <unsigned LeadMin>
constexpr std::array<uint16_t, 256> lead_rows = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        t[b] = b >= LeadMin && b <= 0xFE ? static_cast<uint16_t>((b - LeadMin) * 157) : NO_PLACE;
    return t;
}();
constexpr std::array<uint16_t, 256> trail_positions = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        t[b] = b >= 0x40 && b <= 0x7E   ? static_cast<uint16_t>(b - 0x40)
               : b >= 0xA1 && b <= 0xFE ? static_cast<uint16_t>(b - 0xA1 + 63)
                                        : NO_PLACE;
    return t;
}();

// Sixteen input bytes: whether any is non-ASCII or, with Stopping, one of
// one of the three stops (an unused one, 0xFFFF, is the byte 0xFF here,
// never ASCII, so it ends nothing a high bit does not); the position of
// the first such; the block's bytes written as they are or widened to
// UCS-2LE.  SSE2 on x86-64, plain words elsewhere.
#if defined(ICV_X86_KERNELS)
struct block {
    __m128i v;
    static block load(const unsigned char *p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))}; }
    friend block operator|(block a, block b) { return {_mm_or_si128(a.v, b.v)}; }
};
struct stop_set {
    __m128i s0, s1, s2;
    explicit stop_set(const run_stops &stops)
        : s0(_mm_set1_epi8(static_cast<char>(stops.unit[0]))), s1(_mm_set1_epi8(static_cast<char>(stops.unit[1]))),
          s2(_mm_set1_epi8(static_cast<char>(stops.unit[2]))) {}
};
// A bit per byte, in input order.
template <bool Stopping>
unsigned run_enders(block b, const stop_set &s) {
    if constexpr (!Stopping) {
        return static_cast<unsigned>(_mm_movemask_epi8(b.v));
    } else {
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b.v, s.s0), _mm_cmpeq_epi8(b.v, s.s1)),
                                         _mm_or_si128(_mm_cmpeq_epi8(b.v, s.s2), b.v));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
    }
}
inline void store_bytes(block b, unsigned char *o) { _mm_storeu_si128(reinterpret_cast<__m128i *>(o), b.v); }
inline void store_widened(block b, unsigned char *o) {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi8(b.v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16), _mm_unpackhi_epi8(b.v, zero));
}
// Each byte as a 32-bit value, in host order (little-endian on x86).
inline void store_widened4(block b, unsigned char *o) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(b.v, zero), hi = _mm_unpackhi_epi8(b.v, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16), _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 32), _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 48), _mm_unpackhi_epi16(hi, zero));
}
#else
struct block {
    unsigned char b[16];
    static block load(const unsigned char *p) {
        block k;
        memcpy(k.b, p, 16);
        return k;
    }
    friend block operator|(block x, block y) {
        for (int i = 0; i < 16; ++i) x.b[i] |= y.b[i];
        return x;
    }
};
struct stop_set {
    run_stops stops;
    explicit stop_set(const run_stops &s) : stops(s) {}
};
template <bool Stopping>
unsigned run_enders(block k, const stop_set &s) {
    uint64_t w[2];
    memcpy(w, k.b, 16);
    const bool all_ascii = ((w[0] | w[1]) & 0x8080808080808080u) == 0;
    if (all_ascii && !Stopping) return 0;
    unsigned m = 0;
    for (unsigned i = 0; i < 16; ++i) {
        const unsigned c = k.b[i];
        if (c >= 0x80 || (Stopping && s.stops.stops_at(c))) m |= 1u << i;
    }
    return m;
}
inline void store_bytes(block k, unsigned char *o) { memcpy(o, k.b, 16); }
inline void store_widened(block k, unsigned char *o) {
    for (int i = 0; i < 16; ++i) {
        o[2 * i] = k.b[i];
        o[2 * i + 1] = 0;
    }
}
inline void store_widened4(block k, unsigned char *o) {
    for (int i = 0; i < 16; ++i) {
        const uint32_t v = k.b[i];
        memcpy(o + 4 * i, &v, 4);
    }
}
#endif

// Every code point a profile decodes to is at least U+0080 and outside the
// surrogates: two or three UTF-8 bytes in the BMP, four beyond it (for a
// profile whose index holds code points beyond the BMP).
//
// Each writer says which of the values of a 32-bit index it writes as they
// are (plain): never a marker of a code that stands for two characters,
// which the step expands.
template <class P>
struct utf8_writer {
    static constexpr bool beyond_bmp = sizeof(*P::decode_index()) > sizeof(uint16_t);
    static constexpr size_t ascii_width = 1, max_width = beyond_bmp ? 4 : 3;
    static constexpr bool plain(uint32_t v) { return v < COMPOSE_MARKER_MIN; }
    static void ascii16(block b, unsigned char *o) { store_bytes(b, o); }
    // Exactly n < 16 bytes, in at most two overlapping moves.
    static void ascii_short(const unsigned char *in, size_t n, unsigned char *o) {
        if (n >= 8) {
            memcpy(o, in, 8);
            memcpy(o + n - 8, in + n - 8, 8);
        } else if (n >= 4) {
            memcpy(o, in, 4);
            memcpy(o + n - 4, in + n - 4, 4);
        } else {
            for (size_t i = 0; i < n; ++i) o[i] = in[i];
        }
    }
    static void ascii_one(unsigned char c, unsigned char *o) { o[0] = c; }
    static size_t put(uint32_t v, unsigned char *o) {
        if (v < 0x800) {
            o[0] = static_cast<unsigned char>(0xC0 | v >> 6);
            o[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
            return 2;
        }
        if (!beyond_bmp || v < 0x10000) {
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
    static void wrote(generic_iconv_state *) {}
};

// The byte order is decided at the first character written, as the unit's
// output operation does.  UCS-2 has no code point beyond the BMP: the step
// takes such a character (non-identical).
struct ucs2le_writer {
    static constexpr size_t ascii_width = 2, max_width = 2;
    static constexpr bool plain(uint32_t v) { return v <= 0xFFFF; }
    static void ascii16(block b, unsigned char *o) { store_widened(b, o); }
    // Exactly 2n bytes for n < 16 characters.
    static void ascii_short(const unsigned char *in, size_t n, unsigned char *o) {
#if defined(ICV_X86_KERNELS)
        if (n >= 8) {
            // Two overlapping widened moves of eight characters.
            const __m128i zero = _mm_setzero_si128();
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in));
            const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + n - 8));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi8(a, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 2 * (n - 8)), _mm_unpacklo_epi8(b, zero));
            return;
        }
#endif
        if (n > 8) {
            for (size_t i = 0; i < n; ++i) ascii_one(in[i], o + 2 * i);
            return;
        }
        // Up to four overlapping moves of two characters, or one.
        if (n >= 2) {
            const uint32_t a = in[0] | static_cast<uint32_t>(in[1]) << 16,
                           b = in[n - 2] | static_cast<uint32_t>(in[n - 1]) << 16;
            if (n > 4) {
                const uint32_t c = in[2] | static_cast<uint32_t>(in[3]) << 16,
                               d = in[n - 4] | static_cast<uint32_t>(in[n - 3]) << 16;
                store_le32(o + 4, c);
                store_le32(o + 2 * (n - 4), d);
            }
            store_le32(o, a);
            store_le32(o + 2 * (n - 2), b);
        } else if (n == 1) {
            ascii_one(in[0], o);
        }
    }
    static void ascii_one(unsigned char c, unsigned char *o) {
        o[0] = c;
        o[1] = 0;
    }
    static void store_le32(unsigned char *o, uint32_t v) {
        o[0] = static_cast<unsigned char>(v);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v >> 16);
        o[3] = static_cast<unsigned char>(v >> 24);
    }
    // One 16-bit store on a little-endian host.
    static size_t put(uint32_t v, unsigned char *o) {
        if constexpr (std::endian::native == std::endian::little) {
            const auto u = static_cast<uint16_t>(v);
            memcpy(o, &u, 2);
        } else {
            o[0] = static_cast<unsigned char>(v & 0xFF);
            o[1] = static_cast<unsigned char>(v >> 8);
        }
        return 2;
    }
    static void wrote(generic_iconv_state *st) {
        uint32_t *word = &static_cast<unicode_udata *>(st->to_enc_udata)->endian;
        if ((*word & ENDIAN_ASSIGNED) == 0) assign_endianness(word);
    }
};

// UCS-4 in host order: one 32-bit store per character, no private state.
struct ucs4_writer {
    static constexpr size_t ascii_width = 4, max_width = 4;
    static constexpr bool plain(uint32_t v) { return v < COMPOSE_MARKER_MIN; }
    static void ascii16(block b, unsigned char *o) { store_widened4(b, o); }
    static void ascii_short(const unsigned char *in, size_t n, unsigned char *o) {
        for (size_t i = 0; i < n; ++i) ascii_one(in[i], o + 4 * i);
    }
    static void ascii_one(unsigned char c, unsigned char *o) { put(c, o); }
    static size_t put(uint32_t v, unsigned char *o) {
        memcpy(o, &v, 4);
        return 4;
    }
    static void wrote(generic_iconv_state *) {}
};

// UTF-16LE: every BMP code point a profile decodes to is UCS-2LE's, so the
// UCS-2LE writer's bytes; a profile whose index holds code points beyond
// the BMP writes those as a surrogate pair, and its widest character is
// then 4 bytes.
template <class P>
struct utf16le_writer {
    static constexpr bool beyond_bmp = sizeof(*P::decode_index()) > sizeof(uint16_t);
    static constexpr size_t ascii_width = 2, max_width = beyond_bmp ? 4 : 2;
    static constexpr bool plain(uint32_t v) { return v < COMPOSE_MARKER_MIN; }
    static void ascii16(block b, unsigned char *o) { ucs2le_writer::ascii16(b, o); }
    static void ascii_short(const unsigned char *in, size_t n, unsigned char *o) {
        ucs2le_writer::ascii_short(in, n, o);
    }
    static void ascii_one(unsigned char c, unsigned char *o) { ucs2le_writer::ascii_one(c, o); }
    static size_t put(uint32_t v, unsigned char *o) {
        if (!beyond_bmp || v < 0x10000) return ucs2le_writer::put(v, o);
        ucs2le_writer::put(0xD800 + ((v - 0x10000) >> 10), o);
        ucs2le_writer::put(0xDC00 + ((v - 0x10000) & 0x3FF), o + 2);
        return 4;
    }
    static void wrote(generic_iconv_state *st) { ucs2le_writer::wrote(st); }
};

// What the run does at an illegal sequence (a byte that starts no
// character, a lead with a byte that makes no code of the table),
// as the per-character step does for the handle's flags: stop before it
// for the step, drop it, write the substitute, an ASCII character, or
// write "IL--hh" for each of its bytes.  A lead cut off by the end of the
// input is always left to the step.
struct illegal_rule {
    enum { stop, drop, replace, hex } action;
    unsigned char substitute;
};

// Converts from p while the characters are plain (or illegal, as the rule
// says) and fit; returns where it stopped, *o_ advanced past what it wrote.
template <class P, class W, bool Stopping>
const unsigned char *convert_run(const unsigned char *p, const unsigned char *end, unsigned char **o_,
                                 unsigned char *oend, const run_stops &stops, illegal_rule illegal) {
    unsigned char *o = *o_;
    // The step takes an illegal sequence only with output room left, even
    // one it drops (room for the substitute when it writes one); its length
    // is 1 or 2 bytes, and its escapes are written whole or not at all.
    const size_t illegal_room = illegal.action == illegal_rule::stop      ? SIZE_MAX
                                : illegal.action == illegal_rule::replace ? W::ascii_width
                                : illegal.action == illegal_rule::hex     ? 6 * W::ascii_width
                                                                          : 1;
    auto take_illegal = [&](size_t len) {
        if (static_cast<size_t>(oend - o) < illegal_room * (illegal.action == illegal_rule::hex ? len : 1))
            return false;
        if (illegal.action == illegal_rule::replace) {
            W::ascii_one(illegal.substitute, o);
            o += W::ascii_width;
        } else if (illegal.action == illegal_rule::hex) {
            static constexpr char digits[] = "0123456789ABCDEF";
            for (size_t k = 0; k < len; ++k) {
                const unsigned char escape[6] = {static_cast<unsigned char>(ILLEGAL_ESCAPE_PREFIX[0]),
                                                 static_cast<unsigned char>(ILLEGAL_ESCAPE_PREFIX[1]),
                                                 static_cast<unsigned char>(ILLEGAL_ESCAPE_PREFIX[2]),
                                                 static_cast<unsigned char>(ILLEGAL_ESCAPE_PREFIX[3]),
                                                 static_cast<unsigned char>(digits[p[k] >> 4]),
                                                 static_cast<unsigned char>(digits[p[k] & 0xF])};
                for (unsigned char c : escape) {
                    W::ascii_one(c, o);
                    o += W::ascii_width;
                }
            }
        }
        p += len;
        return true;
    };
    static_assert(NO_PLACE >= P::decode_index_len);
    constexpr const std::array<uint16_t, 256> &rows = lead_rows<P::lead_min>;
    const auto *const index = P::decode_index();
    const stop_set s(stops);
    while (p < end) {
        const unsigned b0 = *p;
        if (b0 < 0x80) {
            if (Stopping && stops.stops_at(b0)) break;
            // Sixteen bytes at a time where they and their output fit: all
            // of them when all are plain ASCII, else those before the first
            // that is not (at least this one).  A lone ASCII byte, as
            // between double-byte codes or illegal bytes, goes on its own.
            if (end - p > 1 && p[1] < 0x80 && end - p >= 16 && static_cast<size_t>(oend - o) >= 16 * W::ascii_width) {
                const block v = block::load(p);
                const unsigned m = run_enders<Stopping>(v, s);
                if (m == 0) {
                    W::ascii16(v, o);
                    p += 16;
                    o += 16 * W::ascii_width;
                    // Long ASCII stretches: 64 bytes per test.
                    while (end - p >= 64 && static_cast<size_t>(oend - o) >= 64 * W::ascii_width) {
                        const block a = block::load(p), b = block::load(p + 16), c = block::load(p + 32),
                                    d = block::load(p + 48);
                        unsigned hit;
                        if constexpr (Stopping)
                            hit = run_enders<true>(a, s) | run_enders<true>(b, s) | run_enders<true>(c, s) |
                                  run_enders<true>(d, s);
                        else
                            hit = run_enders<false>(a | b | c | d, s);
                        if (hit != 0) break;
                        W::ascii16(a, o);
                        W::ascii16(b, o + 16 * W::ascii_width);
                        W::ascii16(c, o + 32 * W::ascii_width);
                        W::ascii16(d, o + 48 * W::ascii_width);
                        p += 64;
                        o += 64 * W::ascii_width;
                    }
                } else {
                    const unsigned n = static_cast<unsigned>(__builtin_ctz(m));
                    W::ascii_short(p, n, o);
                    p += n;
                    o += n * W::ascii_width;
                }
                continue;
            }
            if (static_cast<size_t>(oend - o) < W::ascii_width) break;
            W::ascii_one(static_cast<unsigned char>(b0), o);
            ++p;
            o += W::ascii_width;
            continue;
        }
        if (!big5_is_lead<P>(b0)) {
            if constexpr (P::has_singles) {
                const uint32_t v = P::single_decode()[b0 - 0x80];
                if (v != 0) {
                    if (static_cast<size_t>(oend - o) < W::max_width) break;
                    o += W::put(v, o);
                    ++p;
                    continue;
                }
            }
            // A byte that starts no character is illegal on its own.
            if (take_illegal(1)) continue;
            break;
        }
        // A stretch of double-byte codes of the table, with the input and
        // the room for the widest output tested once for all of it.
        const unsigned char *const stretch = p;
        size_t k = std::min(static_cast<size_t>(end - p) / 2, static_cast<size_t>(oend - o) / W::max_width);
        for (; k != 0; --k) {
            const size_t place = size_t{rows[p[0]]} + trail_positions[p[1]];
            if (place >= P::decode_index_len) break;
            const uint32_t v = index[place];
            if (v == 0 || (sizeof(*index) > sizeof(uint16_t) && !W::plain(v))) break;
            o += W::put(v, o);
            p += 2;
        }
        // Not a code of the table, where the stretch ended or could not
        // begin: illegal, the lead with the byte after it, or the lead alone
        // when that byte is ASCII (read again as a character of its own).  A
        // code of the table stops the stretch only where it would fit only
        // if the widest would not, or where the target does not write it as
        // it is (a code point beyond UCS-2, a code that stands for two
        // characters), and is left to the step, as is a lead cut off by the
        // end.  After a stretch, an illegal sequence is taken here, and the
        // loop goes on with the next stretch (anything else there it takes
        // as at any other byte).
        if (p != stretch) {
            // (With k left, there are two bytes at p.)
            if (k == 0 || p[0] < 0x80) continue;
            if (!big5_is_lead<P>(p[0])) {
                if constexpr (P::has_singles) {
                    if (P::single_decode()[p[0] - 0x80] != 0) continue;
                }
                if (take_illegal(1)) continue;
                break;
            }
        } else if (end - p < 2) {
            break;
        }
        const size_t place = size_t{rows[p[0]]} + trail_positions[p[1]];
        const uint32_t v = place >= P::decode_index_len ? 0 : index[place];
        if (v == 0 && take_illegal(p[1] < 0x80 ? 1 : 2)) continue;
        if (p != stretch) continue;
        break;
    }
    *o_ = o;
    return p;
}

} // namespace icv::big5_run

#endif
