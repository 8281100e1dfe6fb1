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
    // The same for UTF-8 input in windows of bytes decoded by their
    // classes, for inputs of utf8_windows_from bytes or more (null for a
    // kernel without them, whose runs are the portable loop's); as
    // utf8_blocks below, which calls it.
    size_t (*utf8_windows)(big5_encoding tab, const big5_plane2 *far, const unsigned char *in, size_t inlen,
                           unsigned char **out, size_t room, const stops *s);
};

// The portable kernel's UTF-8 loop, character by character: what no
// kernel does better (short inputs, the first bytes of a resumed run).
size_t portable_utf8_blocks(big5_encoding tab, const big5_plane2 *far, const unsigned char *in, size_t inlen,
                            unsigned char **out, size_t room, const stops *s);

// Where windows begin.  A call's first run starts with them once the input
// holds utf8_windows_from bytes (on shorter inputs of real text the
// portable loop was the faster: calls of 256 bytes ran a tenth slower in
// windows, of 512 as fast).  A run resumed after a character the step
// took (one Big5 lacks, say) may well stop again soon, and a window decoded
// for the few characters up to that stop costs more than converting them
// one by one: such a run goes through the portable loop for its first
// utf8_lead_in bytes, and windows follow only where nothing stopped it
// there.  So text with such characters every few words costs what that
// loop costs, whatever the kernel.
constexpr size_t utf8_windows_from = 384, utf8_lead_in = 256;

// UTF-8 input through kernel k: ASCII, two- and three-byte forms of table
// characters, and four-byte forms of those in far (the profile's plane 2,
// null for none), to the last byte.  It returns only before a character
// that is not plain (one cut off at the end among them) or where the room
// ends, so a caller's tail never has more to do than that.  resumed: the
// run begins after a character that the last one stopped before.
inline size_t utf8_blocks(const kernel &k, big5_encoding tab, const big5_plane2 *far, const unsigned char *in,
                          size_t inlen, unsigned char **out, size_t room, const stops *s, bool resumed) {
    const size_t lead_in = resumed ? utf8_lead_in : 0;
    if (k.utf8_windows == nullptr || inlen < lead_in + utf8_windows_from)
        return portable_utf8_blocks(tab, far, in, inlen, out, room, s);
    size_t lead = 0;
    if (resumed) {
        unsigned char *const start = *out;
        lead = portable_utf8_blocks(tab, far, in, lead_in, out, room, s);
        // Before a character, or by the room: so would the windows (a
        // character of up to four bytes cut off by the lead's end is
        // neither).
        if (lead + 3 < lead_in) return lead;
        room -= static_cast<size_t>(*out - start);
    }
    return lead + k.utf8_windows(tab, far, in + lead, inlen - lead, out, room, s);
}

// Every kernel this build holds, the portable one first.
extern const kernel *const built_kernels[];
extern const size_t built_kernels_count;

// Whether this processor (and its operating system) runs k.
bool runs_here(const kernel &k);

// The best kernel that runs here, set once when the module is loaded.
extern const kernel *chosen_kernel;

} // namespace icv::big5_kernels

#endif
