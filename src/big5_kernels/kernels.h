// The block kernels of the plain runs into Big5, one per instruction set,
// and the one chosen for this process; every module that writes Big5 from
// UCS-2LE or UTF-8 links them.  A kernel converts whole blocks of plain
// characters; the character-exact tails of the modules do the rest.
// Kernel sources keep their helpers in unnamed namespaces: they are built
// for instruction sets the processor may lack, so nothing they define may be
// shared with (and picked by the linker for) code built for the baseline.
#ifndef ICV_BIG5_KERNELS_H
#define ICV_BIG5_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "encodings/BIG5/big5_profile.h"
#include "encodings/run_stops.h"

namespace icv::big5_kernels {

// The stops of a run (run_stops.h); unused slots hold 0xFFFF, which is
// never a plain character.
using stops = run_stops;

struct kernel {
    const char *name;
    // tab: the target profile's Unicode -> Big5 pages, taken by value so
    // that the kernel keeps them in registers (no store through out can
    // change them).  Converts the plain characters from in while the input
    // holds min_in bytes and the room min_room, and stops before the first
    // character that is anything else (with s, also before the units in
    // *s).  Returns the input bytes converted and advances *out.  Every byte
    // of the room past the new *out is left as it was.
    size_t (*blocks)(big5_encoding tab, const unsigned char *in, size_t inlen, unsigned char **out, size_t room,
                     const stops *s);
    size_t min_in, min_room;
    // The same for UTF-8 input: ASCII, two- and three-byte forms of table
    // characters, and four-byte forms of those in far (the profile's plane
    // 2, null for none), to the last byte.  It returns only before a
    // character that is not plain (one cut off at the end among them) or
    // where the room ends, so a caller's tail never has more to do than
    // that; utf8_min_in and utf8_min_room are the least it is called with.
    size_t (*utf8_blocks)(big5_encoding tab, const big5_plane2 *far, const unsigned char *in, size_t inlen,
                          unsigned char **out, size_t room, const stops *s);
    size_t utf8_min_in, utf8_min_room;
};

// The portable kernel's UTF-8 entry, to which the others hand what they
// do no better (short inputs, the first bytes of a run).
size_t portable_utf8_blocks(big5_encoding tab, const big5_plane2 *far, const unsigned char *in, size_t inlen,
                            unsigned char **out, size_t room, const stops *s);

// Every kernel this build holds, the portable one first.
extern const kernel *const built_kernels[];
extern const size_t built_kernels_count;

// Whether this processor (and its operating system) runs k.
bool runs_here(const kernel &k);

// The best kernel that runs here, set once when the module is loaded.
extern const kernel *chosen_kernel;

} // namespace icv::big5_kernels

#endif
