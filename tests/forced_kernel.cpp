// Linked into every test program (never into the module, which takes no
// settings from the environment): ICV_TEST_KERNEL=portable, sse2, avx2 or
// avx512 makes the module's conversions in that program use the kernel
// named, so that the whole suite can run on each.  The choice made at load
// runs first, at a constructor priority of its own.  ICV_TEST_KERNEL=list
// prints the kernels this build holds that this processor runs, one a line,
// and exits: what tools/ci/kernels.sh runs the suite with.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "big5_kernels/kernels.h"

namespace {

const bool forced = [] {
    using namespace icv::big5_kernels;
    const char *name = getenv("ICV_TEST_KERNEL");
    if (name == nullptr || *name == '\0') return false;
    if (strcmp(name, "list") == 0) {
        for (size_t i = 0; i < built_kernels_count; ++i)
            if (runs_here(*built_kernels[i])) printf("%s\n", built_kernels[i]->name);
        exit(0);
    }
    for (size_t i = 0; i < built_kernels_count; ++i) {
        if (strcmp(built_kernels[i]->name, name) != 0) continue;
        if (!runs_here(*built_kernels[i])) {
            fprintf(stderr, "ICV_TEST_KERNEL=%s: this processor cannot run that kernel\n", name);
            abort();
        }
        chosen_kernel = built_kernels[i];
        return true;
    }
    fprintf(stderr, "ICV_TEST_KERNEL=%s: no such kernel in this build\n", name);
    abort();
}();

} // namespace
