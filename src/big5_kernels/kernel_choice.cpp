// Chooses the kernel of the plain runs' blocks once, when the module is
// loaded, from what the processor and the operating system support: the
// widest kernel that runs here.
#include <iterator>

#include "big5_kernels/kernels.h"

#if defined(ICV_X86_KERNELS)
#include <cpuid.h>
#endif

namespace icv::big5_kernels {

extern const kernel portable_kernel;
#if defined(ICV_X86_KERNELS)
extern const kernel sse2_kernel, avx2_kernel, avx512_kernel;
#endif

extern const kernel *const built_kernels[] = {
    &portable_kernel,
#if defined(ICV_X86_KERNELS)
    &sse2_kernel,
    &avx2_kernel,
    &avx512_kernel,
#endif
};
extern const size_t built_kernels_count = std::size(built_kernels);

namespace {

#if defined(ICV_X86_KERNELS)
struct features {
    bool avx2 = false;   // with BMI1, BMI2 and POPCNT
    bool avx512 = false; // F, BW, VBMI and VBMI2, with the above
};

features detect() {
    features f;
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
    const bool popcnt = (c >> 23 & 1) != 0;
    // The operating system saves the vector registers only if it says so.
    if ((c >> 27 & 1) == 0 || __get_cpuid_max(0, nullptr) < 7) return f;
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    const bool ymm = (lo & 0x06) == 0x06;
    const bool zmm = (lo & 0xE6) == 0xE6;
    __cpuid_count(7, 0, a, b, c, d);
    f.avx2 = ymm && popcnt && (b >> 5 & 1) && (b >> 3 & 1) && (b >> 8 & 1);
    f.avx512 = f.avx2 && zmm && (b >> 16 & 1) && (b >> 30 & 1) && (c >> 1 & 1) && (c >> 6 & 1);
    return f;
}
#endif

} // namespace

bool runs_here(const kernel &k) {
#if defined(ICV_X86_KERNELS)
    if (&k == &avx512_kernel) return detect().avx512;
    if (&k == &avx2_kernel) return detect().avx2;
#endif
    (void)k;
    return true;
}

const kernel *chosen_kernel = &portable_kernel;

namespace {
// Before any constructor of default priority, so that nothing converts
// with the portable kernel on a processor that has a better one.
__attribute__((constructor(101))) void choose_kernel() {
    for (size_t i = built_kernels_count; i-- > 0;)
        if (runs_here(*built_kernels[i])) {
            chosen_kernel = built_kernels[i];
            return;
        }
}
} // namespace

} // namespace icv::big5_kernels
