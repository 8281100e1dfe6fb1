// The block kernels of this module's plain runs, one per instruction set,
// and the one chosen for this process.  A kernel converts whole blocks of
// plain characters; the character-exact tail in plain_run.h does the rest.
// Kernel sources keep their helpers in unnamed namespaces: they are built
// for instruction sets the processor may lack, so nothing they define may be
// shared with (and picked by the linker for) code built for the baseline.
#ifndef ICV_UCS2LE_BIG5_KERNELS_H
#define ICV_UCS2LE_BIG5_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace icv::ucs2le_big5 {

// ASCII units that end a run because a mode gives them a meaning of their
// own: the null character in string mode, the first character of an escape
// prefix under a restore flag.  Unused slots hold 0xFFFF, which is never a
// plain character.
struct stops {
    uint16_t unit[3];
};

struct kernel {
    const char *name;
    // Converts the plain characters from in while the input holds min_in
    // bytes and the room min_room, and stops before the first character
    // that is anything else (with s, also before the units in *s).  Returns
    // the input bytes converted and advances *out.  Every byte of the room
    // past the new *out is left as it was.
    size_t (*blocks)(const unsigned char *in, size_t inlen, unsigned char **out, size_t room, const stops *s);
    size_t min_in, min_room;
};

// Every kernel this build holds, the portable one first.
extern const kernel *const built_kernels[];
extern const size_t built_kernels_count;

// Whether this processor (and its operating system) runs k.
bool runs_here(const kernel &k);

// The best kernel that runs here, set once when the module is loaded.
extern const kernel *chosen_kernel;

} // namespace icv::ucs2le_big5

#endif
