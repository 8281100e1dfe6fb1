// The UTF-8 side of the block kernels, on the UCS-2LE side of each: whole
// vectors of ASCII copied as they are, anything else decoded a chunk at a
// time into UCS-2LE, windows of 64 bytes through masks of their bytes'
// classes that the kernel computes in vectors (ASCII and the two- and
// three-byte forms), and converted by the kernel's own UCS-2LE blocks, then
// its tail, with the decoded characters' offsets mapping the units
// converted back to input bytes.  The UCS-2LE side decides every stop
// (unmappable, the mark, a mode's stop), so both inputs stop exactly where
// their per-character steps would.  Into a profile that writes characters
// beyond the BMP (all in plane 2), their four-byte forms are plain too:
// each stands in the UCS-2LE units as a hanzi of the same width, whose code
// is then overwritten with the character's own, so that they end neither a
// window nor a run.  Kernels without byte shuffles (the portable one and
// SSE2) convert UTF-8 character by character instead, with ASCII vectors in
// between.
//
// Included by each kernel file: everything here is in an unnamed namespace,
// built for that file's instruction set.
#ifndef ICV_BIG5_KERNELS_UTF8_BLOCKS_H
#define ICV_BIG5_KERNELS_UTF8_BLOCKS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "big5_kernels/plain_run.h"

namespace icv::big5_kernels {
namespace {

// Characters decoded at a time, a multiple of every kernel's block: the
// least at the start of a run, doubled after each chunk the blocks took
// whole up to the most, so that a run that soon stops decodes little past
// the stop and a long one seldom pays for a chunk's end (the ascii step,
// the blocks' call and tail, the characters of the last block decoded
// again).  Runs that stop soon mostly go through the portable loop first
// (utf8_blocks), so windows start at 256: calls of 512 bytes of real text
// ran a twelfth faster than from 64.
constexpr size_t utf8_chunk_least = 256, utf8_chunk_most = 1024;
// Characters of plane 2 a chunk holds at most.
constexpr size_t utf8_far_most = 128;
// Bytes decoded at a time by their classes.
constexpr size_t utf8_window = 64;

// The classes of a window's bytes, bit k for byte k.
struct byte_classes {
    uint64_t ascii, cont, lead2, lead3; // 00-7F, 80-BF, C2-DF, E0-EF
    uint64_t e0, ed, below_a0;          // E0, ED, 80-9F
};

// For the portable kernel, which classifies no windows.  Any other
// classify has classes(w, cand), which returns the classes of the window
// at w and stores in cand[k] the character that a character beginning at
// byte k would be, decoded as ASCII, two or three bytes by its first byte,
// and compact(cand, starts, u, at, base), which stores in UCS-2LE at u the
// candidates of the bits of starts in order, their offsets plus base at at,
// and returns how many.

// compact one character at a time.
inline size_t compact_one_by_one(const uint16_t *cand, uint64_t starts, unsigned char *u, uint16_t *at, size_t base) {
    size_t n = 0;
    for (; starts != 0; starts &= starts - 1, ++n) {
        const unsigned q = static_cast<unsigned>(__builtin_ctzll(starts));
        u[2 * n] = static_cast<unsigned char>(cand[q]);
        u[2 * n + 1] = static_cast<unsigned char>(cand[q] >> 8);
        at[n] = static_cast<uint16_t>(base + q);
    }
    return n;
}
struct no_classes {};

// The decoded character in UCS-2LE at u[2n], its offset at[n]; without a
// branch on the kind of character, which mixed text keeps changing.
inline void put_unit(const unsigned char *q, unsigned char *u, uint16_t *at, size_t n, size_t offset) {
    const uint32_t b0 = q[0], b1 = q[1], b2 = q[2];
    const uint32_t v2 = (b0 & 0x1F) << 6 | (b1 & 0x3F);
    const uint32_t v3 = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
    const uint32_t one = 0u - (b0 < 0x80), three = 0u - (b0 >= 0xE0);
    const uint32_t v = (b0 & one) | (v3 & three & ~one) | (v2 & ~three & ~one);
    u[2 * n] = static_cast<unsigned char>(v);
    u[2 * n + 1] = static_cast<unsigned char>(v >> 8);
    at[n] = static_cast<uint16_t>(offset);
}

// A character of plane 2 at p (F0 A0..AF and two continuations: U+20000
// to U+2FFFF, where a profile's characters beyond the BMP all lie) that
// the profile writes: its code written at o, when the room takes it, and
// 4 returned; 0, with nothing written, for anything else.  The runs take
// these as plain characters, as they take the BMP ones of the pages.
__attribute__((noinline)) inline size_t plane2_char(const big5_plane2 *far, const unsigned char *p,
                                                    const unsigned char *end, unsigned char *o,
                                                    const unsigned char *oend) {
    if (far == nullptr || end - p < 4 || oend - o < 2) return 0;
    const uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
    if (b0 != 0xF0 || (b1 & 0xF0) != 0xA0 || (b2 & 0xC0) != 0x80 || (b3 & 0xC0) != 0x80) return 0;
    const uint32_t t = far->pages[far->index[(b1 & 0x0F) << 4 | (b2 & 0x3F) >> 2]][(b2 & 0x03) << 6 | (b3 & 0x3F)];
    if (t == 0) return 0;
    o[0] = static_cast<unsigned char>(t >> 8);
    o[1] = static_cast<unsigned char>(t);
    return 4;
}

// A character of plane 2 that the windows decoded: unit, its place among
// the decoded units, stands in for it as U+4E00 (a hanzi every profile
// writes as two bytes, as it writes this character); ascii, the ASCII
// units before it, gives its code's place in the output of the units;
// code, what goes there.
struct plane2_unit {
    uint16_t unit, ascii, code;
};
constexpr uint16_t plane2_stand_in = 0x4E00;

// Decodes into UCS-2LE at u the characters from p that are ASCII or
// well-formed two- or three-byte forms (no overlong form, no surrogate),
// at[k] being the offset of character k from p and at[n] that of the first
// not decoded.  Whole windows go by their classes while 66 bytes are left
// (a character's three bytes read at any of the window's offsets), the rest
// one character at a time while three bytes are left.  In the windows also
// (with Far) the characters of plane 2 in p2, each as plane2_stand_in with
// its entry in far (*far_n of them, at most utf8_far_most).  Stops once it
// holds chunk characters or more (or far could not take another window's),
// with *more set, or before a character it does not decode.
template <bool Far, class Classify>
size_t decode_utf8(const big5_plane2 *p2, const unsigned char *p, const unsigned char *end, size_t chunk,
                   unsigned char *u, uint16_t *at, Classify classify, bool *more, plane2_unit *far, size_t *far_n) {
    size_t n = 0, base = 0, ascii_n = 0;
    *more = false;
    *far_n = 0;
    if constexpr (!std::is_same_v<Classify, no_classes>) {
        while (n < chunk && *far_n + utf8_window / 4 <= utf8_far_most &&
               end - (p + base) >= static_cast<ptrdiff_t>(utf8_window + 2)) {
            const unsigned char *const w = p + base;
            alignas(64) uint16_t cand[utf8_window];
            const byte_classes c = classify.classes(w, cand);
            const uint64_t lead3 = c.ascii | c.lead2 | c.lead3;
            // Four-byte forms: plane 2 characters with a code, from the
            // first byte that begins no shorter form to the first such byte
            // that is not one of them.
            uint64_t lead4 = 0;
            uint16_t codes[utf8_window / 4];
            if constexpr (Far) {
                size_t k = 0;
                for (uint64_t odd = ~(lead3 | c.cont); odd != 0; odd &= odd - 1) {
                    const unsigned q = static_cast<unsigned>(__builtin_ctzll(odd));
                    const unsigned char *const x = w + q;
                    if (end - x < 4 || x[0] != 0xF0 || (x[1] & 0xF0) != 0xA0 || (x[2] & 0xC0) != 0x80 ||
                        (x[3] & 0xC0) != 0x80)
                        break;
                    const uint16_t t = p2->pages[p2->index[(x[1] & 0x0F) << 4 | (x[2] & 0x3F) >> 2]]
                                                [(x[2] & 0x03) << 6 | (x[3] & 0x3F)];
                    if (t == 0) break;
                    lead4 |= uint64_t{1} << q;
                    codes[k++] = t;
                }
            }
            const uint64_t lead = lead3 | lead4;
            const uint64_t expect = c.lead2 << 1 | c.lead3 << 1 | c.lead3 << 2 | lead4 << 1 | lead4 << 2 | lead4 << 3;
            // Continuations where none belongs or missing, bytes that begin
            // no plain character, and second bytes out of their lead's range.
            const uint64_t err =
                (expect ^ c.cont) | ~(lead | c.cont) | (c.e0 << 1 & c.below_a0) | (c.ed << 1 & c.cont & ~c.below_a0);
            unsigned cut = err != 0 ? static_cast<unsigned>(__builtin_ctzll(err)) : 64;
            uint64_t starts = cut == 64 ? lead : lead & ((uint64_t{1} << cut) - 1);
            // Everything below cut is well formed but the last character
            // there, which may reach past it: into the next window, or into
            // the fault.
            if (starts != 0) {
                const unsigned z = 63 - static_cast<unsigned>(__builtin_clzll(starts));
                const unsigned len = 1 + static_cast<unsigned>(c.lead2 >> z & 1) +
                                     2 * static_cast<unsigned>(c.lead3 >> z & 1) +
                                     3 * static_cast<unsigned>(lead4 >> z & 1);
                if (z + len > cut) {
                    cut = z;
                    starts &= ~(uint64_t{1} << z);
                }
            }
            const size_t got = classify.compact(cand, starts, u + 2 * n, at + n, base);
            // The stand-ins, over what compact made of the four-byte forms'
            // first bytes (the first of lead4 are those kept).
            size_t k = 0;
            for (uint64_t f = lead4 & starts; f != 0; f &= f - 1, ++k) {
                const uint64_t below = (f & (0 - f)) - 1;
                const size_t unit = n + static_cast<size_t>(__builtin_popcountll(starts & below));
                u[2 * unit] = static_cast<unsigned char>(plane2_stand_in);
                u[2 * unit + 1] = static_cast<unsigned char>(plane2_stand_in >> 8);
                far[*far_n] = {static_cast<uint16_t>(unit),
                               static_cast<uint16_t>(
                                   ascii_n + static_cast<size_t>(__builtin_popcountll(starts & c.ascii & below))),
                               codes[k]};
                ++*far_n;
            }
            ascii_n += static_cast<size_t>(__builtin_popcountll(starts & c.ascii));
            n += got;
            base += cut;
            if (err != 0) {
                at[n] = static_cast<uint16_t>(base);
                return n;
            }
        }
        if (n >= chunk || *far_n + utf8_window / 4 > utf8_far_most) {
            at[n] = static_cast<uint16_t>(base);
            *more = true;
            return n;
        }
    }
    const unsigned char *q = p + base;
    while (n < chunk && end - q >= 3) {
        const uint32_t b0 = q[0], b1 = q[1], b2 = q[2];
        const bool ascii = b0 < 0x80, two = b0 - 0xC2 < 0x1E, three = b0 - 0xE0 < 0x10;
        const bool c1 = (b1 & 0xC0) == 0x80, c2 = (b2 & 0xC0) == 0x80;
        const uint32_t v3 = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
        const bool shaped = three & c2 & (v3 >= 0x800) & (v3 - 0xD800 >= 0x800);
        if (!(ascii | (c1 & (two | shaped)))) break;
        put_unit(q, u, at, n++, static_cast<size_t>(q - p));
        q += 1 + !ascii + three;
    }
    at[n] = static_cast<uint16_t>(q - p);
    *more = n == chunk;
    return n;
}

// Without windows: character by character to the last byte, with ascii (as
// below) between the characters.  Faster than decoding into UCS-2LE first where no vector
// shuffles build the candidates.  Inlined into its callers: a short call
// is mostly this loop, and a call and its saved registers cost a short call
// more than the code they save.
template <bool Stopping, bool Far, class Ascii>
__attribute__((always_inline)) inline size_t utf8_direct(big5_encoding tab, const big5_plane2 *p2,
                                                         const unsigned char *in, size_t inlen, unsigned char **out,
                                                         size_t room, const stops &s, Ascii ascii) {
    const unsigned char *p = in;
    const unsigned char *const end = in + inlen;
    unsigned char *o = *out;
    unsigned char *const oend = o + room;
    while (end - p >= 3) {
        uint32_t b0 = p[0];
        if (b0 < 0x80) {
            // Whole words or vectors of ASCII only where ASCII begins: in
            // text of other characters, trying costs more than it gains.
            const size_t most = static_cast<size_t>(end - p < oend - o ? end - p : oend - o);
            size_t a = 0;
            if constexpr (Stopping) {
                a = ascii(p, most, o);
            } else if (most >= 8) {
                // A word first: most runs of ASCII in other text are
                // short, and only a run that fills it goes on in vectors.
                uint64_t w;
                memcpy(&w, p, sizeof w);
                const uint64_t high = w & 0x8080808080808080u;
                if (high == 0) {
                    memcpy(o, &w, sizeof w);
                    a = 8 + ascii(p + 8, most - 8, o + 8);
                } else {
                    // The one to seven ASCII bytes before the next other
                    // character, written exactly (two overlapping words of
                    // four, or three single bytes), and that character read
                    // next without asking again what kind it is: mixed
                    // text would mispredict that at every change.
                    const size_t n =
                        static_cast<size_t>(std::endian::native == std::endian::little ? __builtin_ctzll(high)
                                                                                       : __builtin_clzll(high)) >>
                        3;
                    if (n >= 4) {
                        memcpy(o, p, 4);
                        memcpy(o + n - 4, p + n - 4, 4);
                    } else {
                        o[0] = p[0];
                        o[n >> 1] = p[n >> 1];
                        o[n - 1] = p[n - 1];
                    }
                    p += n;
                    o += n;
                    if (end - p < 3) continue;
                    b0 = p[0];
                    goto other;
                }
            }
            if (a != 0) {
                p += a;
                o += a;
                continue;
            }
            if (o == oend || (Stopping && (b0 == s.unit[0] || b0 == s.unit[1] || b0 == s.unit[2]))) goto done;
            *o++ = static_cast<unsigned char>(b0);
            ++p;
            continue;
        }
    other: // reached from the ASCII words, with b0 read again
        __attribute__((unused));
        const uint32_t b1 = p[1], b2 = p[2];
        if ((b1 & 0xC0) != 0x80) goto done;
        uint32_t v;
        size_t len;
        if (b0 - 0xC2 < 0x1E) {
            v = (b0 & 0x1F) << 6 | (b1 & 0x3F);
            len = 2;
        } else {
            v = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
            if (b0 - 0xE0 >= 0x10 || (b2 & 0xC0) != 0x80 || v < 0x800 || v - 0xD800 < 0x800) {
                // Not a three-byte form: perhaps a character of plane 2.
                if constexpr (Far) {
                    if (const size_t w = plane2_char(p2, p, end, o, oend); w != 0) {
                        p += w;
                        o += 2;
                        continue;
                    }
                }
                goto done;
            }
            len = 3;
        }
        const uint32_t t = tab.pages[tab.page_index[v >> 8]][v & 0xFF];
        if (t == 0 || oend - o < 2) goto done; // unmappable, the mark, or no room
        o[0] = static_cast<unsigned char>(t >> 8);
        o[1] = static_cast<unsigned char>(t);
        o += 2;
        p += len;
    }
    // The last one or two bytes: ASCII, or a two-byte form (a three-byte
    // one is cut off there, which is not plain).
    while (p != end) {
        const uint32_t b0 = p[0];
        if (b0 < 0x80) {
            if (o == oend || (Stopping && (b0 == s.unit[0] || b0 == s.unit[1] || b0 == s.unit[2]))) break;
            *o++ = static_cast<unsigned char>(b0);
            ++p;
            continue;
        }
        if (end - p < 2 || b0 - 0xC2 >= 0x1E || (p[1] & 0xC0) != 0x80) break;
        const uint32_t v = (b0 & 0x1F) << 6 | (p[1] & 0x3Fu);
        const uint32_t t = tab.pages[tab.page_index[v >> 8]][v & 0xFF];
        if (t == 0 || oend - o < 2) break;
        o[0] = static_cast<unsigned char>(t >> 8);
        o[1] = static_cast<unsigned char>(t);
        o += 2;
        p += 2;
    }
done:
    *out = o;
    return static_cast<size_t>(p - in);
}

// ascii(p, n, o) copies the whole vectors of ASCII at p, within n bytes,
// that hold no stop (with Stopping) and returns the bytes copied; classify
// gives a window's byte_classes (no_classes for none); units is the
// kernel's UCS-2LE blocks, with their minimum sizes (units_min_in being the
// bytes of one block).
// Not inlined: its working storage (aligned for the vectors) would be set
// up by every call of the caller, short ones included.
template <bool Stopping, bool Far, class Where, class Ascii, class Classify, class Units>
__attribute__((noinline)) size_t utf8_run(big5_encoding tab, const big5_plane2 *p2, const unsigned char *in,
                                          size_t inlen, unsigned char **out, size_t room, const stops &s, Ascii ascii,
                                          Classify classify, Units units, size_t units_min_in, size_t units_min_room) {
    const unsigned char *p = in;
    const unsigned char *const end = in + inlen;
    unsigned char *o = *out;
    unsigned char *const oend = o + room;
    // With room for the sixteen bytes a vector compaction may store past
    // the characters it keeps.
    alignas(64) unsigned char buf[2 * (utf8_chunk_most + utf8_window) + 16];
    uint16_t at[utf8_chunk_most + utf8_window + 8];
    plane2_unit far[utf8_far_most];
    size_t chunk = utf8_chunk_least;
    for (;;) {
        const size_t a = ascii(p, static_cast<size_t>(end - p < oend - o ? end - p : oend - o), o);
        p += a;
        o += a;
        if (end - p < static_cast<ptrdiff_t>(utf8_window + 2)) {
            // Too little for a window: character by character.
            p += utf8_direct<Stopping, Far>(tab, p2, p, static_cast<size_t>(end - p), &o, static_cast<size_t>(oend - o),
                                            s, ascii);
            break;
        }
        bool more;
        size_t far_n;
        const size_t n = decode_utf8<Far>(p2, p, end, chunk, buf, at, classify, &more, far, &far_n);
        if (n == 0) {
            // Before a character of plane 2 (the windows decode none), or
            // one the run does not take.
            const size_t w = Far ? plane2_char(p2, p, end, o, oend) : 0;
            if (w == 0) break;
            p += w;
            o += 2;
            continue;
        }
        // While more follows, whole blocks only: the characters after the
        // last block are decoded again with the next chunk rather than
        // converted one by one.
        const size_t whole = more ? 2 * n / units_min_in * units_min_in : 2 * n;
        size_t left = static_cast<size_t>(oend - o), done = 0;
        unsigned char *const start = o;
        if (whole >= units_min_in && left >= units_min_room) {
            done = units(tab, buf, whole, &o, left, Stopping ? &s : nullptr);
            left -= static_cast<size_t>(o - start);
        }
        const bool all_blocks = more && done == whole;
        if (!all_blocks) done += plain_tail<Stopping, Where>(tab, buf + done, 2 * n - done, &o, &left, s);
        // The codes of the characters of plane 2 converted, where their
        // stand-ins' went: one byte for each ASCII unit before, two for
        // each other.
        for (size_t i = 0; Far && i < far_n && far[i].unit < done / 2; ++i) {
            unsigned char *const d = start + 2 * far[i].unit - far[i].ascii;
            d[0] = static_cast<unsigned char>(far[i].code >> 8);
            d[1] = static_cast<unsigned char>(far[i].code);
        }
        p += at[done / 2];
        if (!more) {
            if (done != 2 * n) break;
            // Decoded to a character of plane 2, which the run takes and
            // goes on in windows after, to another character it does not
            // take, or to the last two bytes or fewer, which are converted
            // here.
            if (const size_t w = Far ? plane2_char(p2, p, end, o, oend) : 0; w != 0) {
                p += w;
                o += 2;
                continue;
            }
            p += utf8_direct<Stopping, Far>(tab, p2, p, static_cast<size_t>(end - p), &o, static_cast<size_t>(oend - o),
                                            s, ascii);
            break;
        }
        if (!all_blocks && done != 2 * n) break;
        if (chunk < utf8_chunk_most) chunk *= 2;
    }
    *out = o;
    return static_cast<size_t>(p - in);
}

} // namespace
} // namespace icv::big5_kernels

#endif
