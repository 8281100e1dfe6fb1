// The UTF-8 side of the block kernels, on the UCS-2LE side of each: whole
// vectors of ASCII copied as they are, anything else decoded a chunk at a
// time into UCS-2LE (ASCII and the two- and three-byte forms, which are all
// the plain characters UTF-8 has) and converted by the kernel's own UCS-2LE
// blocks, then its tail, with the decoded characters' offsets mapping the
// units converted back to input bytes.  The UCS-2LE side decides every stop
// (unmappable, the mark, a mode's stop), so both inputs stop exactly where
// their per-character steps would.
//
// Included by each kernel file: everything here is in an unnamed namespace,
// built for that file's instruction set.
#ifndef ICV_BIG5_KERNELS_UTF8_BLOCKS_H
#define ICV_BIG5_KERNELS_UTF8_BLOCKS_H

#include <cstddef>
#include <cstdint>

#include "big5_kernels/plain_run.h"

namespace icv::big5_kernels {
namespace {

// Characters decoded at a time: a multiple of every kernel's block.
constexpr size_t utf8_chunk = 64;

// Decodes up to utf8_chunk characters from p into UCS-2LE at u, stopping
// before one that is not ASCII or a well-formed two- or three-byte form (no
// overlong form, no surrogate) and where fewer than three bytes are left.
// at[k] is the offset of character k from p; at[n] that of the first not
// decoded.  Without a branch on the kind of character: mixed text keeps
// changing it.
inline size_t decode_utf8(const unsigned char *p, const unsigned char *end, unsigned char *u, uint16_t *at) {
    const unsigned char *q = p;
    size_t n = 0;
    while (n < utf8_chunk && end - q >= 3) {
        const uint32_t b0 = q[0], b1 = q[1], b2 = q[2];
        const uint32_t v2 = (b0 & 0x1F) << 6 | (b1 & 0x3F);
        const uint32_t v3 = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
        const bool ascii = b0 < 0x80, two = b0 - 0xC2 < 0x1E, three = b0 - 0xE0 < 0x10;
        const bool c1 = (b1 & 0xC0) == 0x80, c2 = (b2 & 0xC0) == 0x80;
        const bool shaped = three & c2 & (v3 >= 0x800) & (v3 - 0xD800 >= 0x800);
        if (!(ascii | (c1 & (two | shaped)))) break;
        const uint32_t v = ascii ? b0 : three ? v3 : v2;
        u[2 * n] = static_cast<unsigned char>(v);
        u[2 * n + 1] = static_cast<unsigned char>(v >> 8);
        at[n] = static_cast<uint16_t>(q - p);
        q += 1 + !ascii + three;
        ++n;
    }
    at[n] = static_cast<uint16_t>(q - p);
    return n;
}

// ascii(p, n, o) copies the whole vectors of ASCII at p, within n bytes,
// that hold no stop (with Stopping) and returns the bytes copied; units is
// the kernel's UCS-2LE blocks, with their minimum sizes.
template <bool Stopping, class Where, class Ascii, class Units>
size_t utf8_run(const unsigned char *in, size_t inlen, unsigned char **out, size_t room, const stops &s, Ascii ascii,
                Units units, size_t units_min_in, size_t units_min_room) {
    const unsigned char *p = in;
    const unsigned char *const end = in + inlen;
    unsigned char *o = *out;
    unsigned char *const oend = o + room;
    alignas(64) unsigned char buf[2 * utf8_chunk];
    uint16_t at[utf8_chunk + 1];
    for (;;) {
        const size_t a = ascii(p, static_cast<size_t>(end - p < oend - o ? end - p : oend - o), o);
        p += a;
        o += a;
        const size_t n = decode_utf8(p, end, buf, at);
        if (n == 0) break;
        size_t left = static_cast<size_t>(oend - o), done = 0;
        if (2 * n >= units_min_in && left >= units_min_room) {
            unsigned char *const start = o;
            done = units(buf, 2 * n, &o, left, Stopping ? &s : nullptr);
            left -= static_cast<size_t>(o - start);
        }
        done += plain_tail<Stopping, Where>(buf + done, 2 * n - done, &o, &left, s);
        p += at[done / 2];
        if (done != 2 * n || n != utf8_chunk) break;
    }
    *out = o;
    return static_cast<size_t>(p - in);
}

} // namespace
} // namespace icv::big5_kernels

#endif
