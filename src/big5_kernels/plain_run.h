// Converts a run of plain characters, ASCII and characters of the Big5
// table, as a unit.  The bytes, positions and handle state it leaves are
// exactly those the per-character step leaves after the same characters:
// neither unit has private state to checkpoint, plain characters touch no
// flag, count or error, the run stops before the first character that is
// anything else or does not fit, for the step to handle, and no byte of the
// room past what it reports written changes.
#ifndef ICV_PLAIN_RUN_H
#define ICV_PLAIN_RUN_H

#include <cstddef>
#include <cstdint>

#include "big5_kernels/kernels.h"

namespace icv::big5_kernels {

// Character by character within the exact room: what the blocks leave, and
// all of a call whose room or input is too small for a block.  The kernels
// use it too, on UCS-2LE they decoded from UTF-8, each with a Where type of
// its own unnamed namespace: built for an instruction set the processor may
// lack, their copy must never be the one the rest of the module calls (so
// it calls no other inline function either).
template <bool Stopping, class Where = void>
inline size_t plain_tail(big5_encoding tab, const unsigned char *in, size_t inlen, unsigned char **out, size_t *room,
                         const stops &s) {
    const unsigned char *p = in;
    const unsigned char *const end = in + (inlen & ~size_t{1});
    unsigned char *o = *out;
    unsigned char *const oend = o + *room;
    while (p != end) {
        const uint32_t u = p[0] | p[1] << 8;
        if (u < 0x80) {
            if ((Stopping && (u == s.unit[0] || u == s.unit[1] || u == s.unit[2])) || o == oend) break;
            *o++ = static_cast<unsigned char>(u);
        } else {
            const uint32_t code = tab.pages[tab.page_index[u >> 8]][u & 0xFF];
            if (code == 0 || oend - o < 2) break;
            o[0] = static_cast<unsigned char>(code >> 8);
            o[1] = static_cast<unsigned char>(code);
            o += 2;
        }
        p += 2;
    }
    *room -= static_cast<size_t>(o - *out);
    *out = o;
    return static_cast<size_t>(p - in);
}

// Returns the input bytes converted; *out and *room advance past what it
// wrote.  With Stopping, the units in s end the run as well.  k is the
// kernel for the blocks; small calls never reach it.
template <bool Stopping>
inline size_t plain_run(big5_encoding tab, const kernel &k, const unsigned char *in, size_t inlen, unsigned char **out,
                        size_t *room, const stops &s) {
    size_t done = 0;
    if (inlen >= k.min_in && *room >= k.min_room) {
        unsigned char *const start = *out;
        const size_t whole = inlen & ~size_t{1};
        done = k.blocks(tab, in, whole, out, *room, Stopping ? &s : nullptr);
        *room -= static_cast<size_t>(*out - start);
        // Stopped by a character, not by the sizes: the tail would stop there too.
        if (whole - done >= k.min_in && *room >= k.min_room) return done;
    }
    return done + plain_tail<Stopping>(tab, in + done, inlen - done, out, room, s);
}

} // namespace icv::big5_kernels

#endif
