// A Big5 profile: the tables that make one member of the Big5 family.  The
// unit's operations and the fast runs are templates on a profile type, so
// that one body of code serves every profile with the tables' addresses
// known at compile time; the block kernels, built once per instruction set,
// take the encoding half as a record.  Each table is reached through a
// function of its own, so that a module links only the tables of the paths
// it runs (UCS-2LE@BIG5 carries no decoding index).
#ifndef ICV_BIG5_PROFILE_H
#define ICV_BIG5_PROFILE_H

#include <cstddef>
#include <cstdint>

#include "icv/tables.h"

namespace icv {

// Unicode -> Big5 of a profile, for the kernels: the two-byte code of a BMP
// code point u >= 0x80 is pages[page_index[u >> 8]][u & 0xFF], 0 for none.
// The rows of U+4E00-U+9FFF are consecutive and not the last, so that a
// kernel can gather hanzi from one base.  Single-byte codes are never in the
// pages (the kernels write two bytes for every non-ASCII character).
struct big5_encoding {
    const uint8_t *page_index;
    const uint16_t (*pages)[256];
};

// The characters beyond the BMP that a profile writes (all of them in plane
// 2), the same way by the code point's second and low bytes: the code of
// U+2xxyy is pages[index[xx]][yy], 0 for none.  Apart from big5_encoding,
// which the UCS-2LE blocks take in registers and need none of this.
struct big5_plane2 {
    const uint8_t *index;
    const uint16_t (*pages)[256];
};

// The two-byte code of the code point v beyond U+FFFF, 0 for none.
inline uint32_t big5_plane2_code(const big5_plane2 &far, uint32_t v) {
    if ((v >> 16) != 2) return 0;
    return far.pages[far.index[(v >> 8) & 0xFF]][v & 0xFF];
}

// Dense place of a two-byte code's trail among the 157 trails, and whether a
// byte is a trail at all.
constexpr bool big5_is_trail(unsigned b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }
constexpr unsigned big5_trail_position(unsigned b) { return b <= 0x7E ? b - 0x40 : b - 0xA1 + 63; }

// A profile type provides:
//   name                    for messages and tests;
//   lead_min                the first lead byte (leads run to 0xFE);
//   encoding()              its big5_encoding record;
//   plane2                  its big5_plane2 record, for a profile that
//                           writes characters beyond the BMP (none else);
//   single_encode()/_len    single bytes >= 0x80 written for a code point,
//                           as {code point, byte} ascending (none: length 0);
//   single_decode()         128 code points of the bytes 0x80-0xFF, 0 for
//                           none (null when no such byte is a character);
//   decode_index()          the code point of lead L, trail T at
//                           (L - lead_min) * 157 + trail position, 0 for
//                           none; decode_index_len entries, of a type wide
//                           enough for the profile's code points (16 bits
//                           for a profile within the BMP, which keeps the
//                           decoding run's working set half the size);
//   sorted_decode           whether the unit's per-character path reads the
//                           sorted big5_unicode_tab instead of the index.
template <class P>
constexpr bool big5_is_lead(unsigned b) {
    return b >= P::lead_min && b <= 0xFE;
}

} // namespace icv

#endif
