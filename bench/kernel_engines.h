// The module with each of its block kernels forced in turn: the module's
// objects linked into the benchmark, their kernel pointer set before every
// run of the engine.  The dlopen'ed module keeps its own choice.
#ifndef ICV_BENCH_KERNEL_ENGINES_H
#define ICV_BENCH_KERNEL_ENGINES_H

#include <memory>
#include <string>
#include <vector>

#include "engines.h"

namespace bench {

struct KernelEngine {
    std::string kernel; // its name, e.g. "avx2"
    std::unique_ptr<Engine> engine;
};

// One engine per kernel that runs on this processor; flags as for
// make_module_engine.
std::vector<KernelEngine> make_kernel_engines(int flags);

// The kernel the module chose when it was loaded.
std::string chosen_kernel_name();

} // namespace bench

#endif
