// A program of the engine alone (a preparer's, a test's) has no loop
// specialised for a pair: every handle takes the generic loop.  A module
// that binds a pair defines these again, and its definitions win.  Kept out
// of generic_iconv.cpp so that the compiler there never takes the empty
// defaults for the module's own.
#include "generic_iconv/engine.h"

namespace icv {
__attribute__((weak)) extern const specialised_loop specialised_loops[] = {{nullptr, nullptr, nullptr}};
__attribute__((weak)) extern const size_t specialised_loops_count = 0;
} // namespace icv
