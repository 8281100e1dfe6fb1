// Records the handles the executable closes with dlclose, then closes them:
// the engine, linked into the executable, calls this definition, so a test
// sees that closing releases the library whatever the loader then keeps.
#include <dlfcn.h>

#include "tl_support.h"

namespace tl {
std::vector<void *> closed_handles;
}

extern "C" int dlclose(void *handle) noexcept {
    using close_fn = int (*)(void *);
    static const close_fn real = reinterpret_cast<close_fn>(dlsym(RTLD_NEXT, "dlclose"));
    tl::closed_handles.push_back(handle);
    return real(handle);
}
