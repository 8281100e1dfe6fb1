// Leaks and allocation faults of opening and closing handles.
//
// This executable defines malloc, calloc and free itself (passing through
// to the C library's) so that the n-th allocation of an open can be made to
// fail.  Only allocations whose caller lies in this executable's own text
// (the module's objects are linked into it) count as the module's; those
// the dynamic loader makes while opening the transliteration library pass
// through unless a test asks for every allocation.  dlopen and dlclose are
// counted the same way.  Sanitizer builds bring their own allocator, so
// there the fault tests and the counts are skipped (LeakSanitizer checks
// the cycles instead).
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "generic_iconv/translit_path.h"
#include "rel_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define REL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define REL_SANITIZED 1
#endif

#ifndef REL_SANITIZED
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void __libc_free(void *);
extern char __executable_start;
extern char etext;
}

namespace inj {

std::atomic<bool> armed{false};
bool every_caller = false; // count the loader's allocations too
long fail_at = 0;          // 1-based count of the allocation to fail; 0: none
long calls = 0;
constexpr size_t kSlots = 256;
void *live[kSlots]; // blocks the module allocated while armed and has not freed
size_t overflow = 0;

bool counted(const void *caller) {
    const auto *c = static_cast<const char *>(caller);
    return every_caller || (c >= &__executable_start && c < &etext);
}

bool from_module(const void *caller) {
    const auto *c = static_cast<const char *>(caller);
    return c >= &__executable_start && c < &etext;
}

// True when this allocation is to fail.
bool fail_now(const void *caller) {
    if (!armed.load(std::memory_order_relaxed) || !counted(caller)) return false;
    return ++calls == fail_at;
}

void track(void *p, const void *caller) {
    if (p == nullptr || !armed.load(std::memory_order_relaxed) || !from_module(caller)) return;
    for (void *&s : live)
        if (s == nullptr) {
            s = p;
            return;
        }
    ++overflow;
}

void untrack(void *p) {
    if (p == nullptr) return;
    for (void *&s : live)
        if (s == p) s = nullptr;
}

size_t outstanding() {
    size_t n = overflow;
    for (void *s : live) n += s != nullptr;
    return n;
}

void arm(long n, bool all_callers) {
    for (void *&s : live) s = nullptr;
    overflow = 0;
    calls = 0;
    fail_at = n;
    every_caller = all_callers;
    armed = true;
}

void disarm() { armed = false; }

} // namespace inj

extern "C" void *malloc(size_t n) {
    const void *caller = __builtin_return_address(0);
    if (inj::fail_now(caller)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = __libc_malloc(n);
    inj::track(p, caller);
    return p;
}

extern "C" void *calloc(size_t n, size_t size) {
    const void *caller = __builtin_return_address(0);
    if (inj::fail_now(caller)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = __libc_calloc(n, size);
    inj::track(p, caller);
    return p;
}

extern "C" void free(void *p) {
    inj::untrack(p);
    __libc_free(p);
}

// References to the transliteration library the module's code took and gave
// back: the loader may keep the library mapped (RTLD_NODELETE), so only the
// calls tell whether every handle dropped its reference.
namespace refs {
std::atomic<long> opened{0}, closed{0};
}

extern "C" void *dlopen(const char *file, int mode) {
    static auto real = reinterpret_cast<void *(*)(const char *, int)>(dlsym(RTLD_NEXT, "dlopen"));
    void *h = real(file, mode);
    if (h != nullptr && inj::from_module(__builtin_return_address(0))) ++refs::opened;
    return h;
}

extern "C" int dlclose(void *h) {
    static auto real = reinterpret_cast<int (*)(void *)>(dlsym(RTLD_NEXT, "dlclose"));
    if (inj::from_module(__builtin_return_address(0))) ++refs::closed;
    return real(h);
}
#endif

namespace {

size_t resident_kib() {
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

// The resident set says something only on the plain allocator: ASan's
// quarantine and valgrind's freed-block queue grow it on purpose, and those
// runs check leaks themselves.
bool rss_meaningful() {
#ifdef REL_SANITIZED
    return false;
#else
    return getenv("REL_UNDER_VALGRIND") == nullptr;
#endif
}

// Opens, converts a little (transliteration included) and closes.
void cycle() {
    generic_iconv_state *cd = _icv_open_attr(NON_ID_TRANSLITERATE, nullptr);
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    char in[] = "\xAC\x20"
                "A\x00"
                "\x00\x4E";
    char out[16];
    char *ip = in, *op = out;
    size_t il = 6, ol = sizeof out;
    ASSERT_EQ(_icv_iconv(cd, &ip, &il, &op, &ol), 2u);
    _icv_close(cd);
}

TEST(Leaks, HundredThousandOpenCloseCycles) {
    // One handle keeps the library loaded, so that the cycles measure the
    // module's own allocations and the library's reference counting.
    generic_iconv_state *keep = _icv_open_attr(NON_ID_TRANSLITERATE, nullptr);
    ASSERT_NE(keep, ICV_OPEN_FAILED);
    ASSERT_NE(keep->translit_lib, nullptr) << "fixture library " << icv::translit_library_path;
    for (int i = 0; i < 1000; ++i) cycle();
    const size_t rss0 = resident_kib();
    const size_t heap0 = rss_meaningful() ? mallinfo2().uordblks : 0;
    for (int i = 0; i < 100000; ++i) {
        cycle();
        if (HasFatalFailure()) return;
    }
    const size_t rss1 = resident_kib();
    if (rss_meaningful()) {
        EXPECT_EQ(mallinfo2().uordblks, heap0) << "heap bytes in use changed over the cycles";
    }
    if (rss_meaningful()) {
        EXPECT_LT(rss1, rss0 + 1024) << "resident set grew from " << rss0 << " to " << rss1 << " KiB";
    }
    _icv_close(keep);
#ifndef REL_SANITIZED
    // Every handle gave its reference back.
    EXPECT_GE(refs::opened.load(), 101001);
    EXPECT_EQ(refs::opened.load(), refs::closed.load()) << "library references not given back";
#endif
}

// Without a handle keeping it, every open loads the library and every close
// unloads it.
TEST(Leaks, LoadAndUnloadCycles) {
    for (int i = 0; i < 200; ++i) cycle();
    const size_t rss0 = resident_kib();
    for (int i = 0; i < 3000; ++i) {
        cycle();
        if (HasFatalFailure()) return;
    }
    if (rss_meaningful()) {
        EXPECT_LT(resident_kib(), rss0 + 1024);
    }
}

#ifndef REL_SANITIZED
// Opens with the n-th allocation failing; the handle or the failure value.
generic_iconv_state *open_failing_at(long n, bool every_caller, size_t *left) {
    errno = 0;
    inj::arm(n, every_caller);
    generic_iconv_state *cd = _icv_open_attr(NON_ID_TRANSLITERATE, nullptr);
    *left = inj::outstanding();
    inj::disarm();
    return cd;
}

TEST(Faults, EachAllocationOfOpenFails) {
    cycle(); // first-use allocations of the loader out of the way
    size_t left = 0;
    generic_iconv_state *cd = open_failing_at(0, false, &left);
    const long allocations = inj::calls;
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    EXPECT_EQ(left, 2u) << "the handle and the UCS-2 private data";
    _icv_close(cd);
    ASSERT_EQ(allocations, 2) << "open allocates the handle (calloc) and the UCS-2 data (malloc)";

    for (long n = 1; n <= allocations; ++n) {
        SCOPED_TRACE(n);
        cd = open_failing_at(n, false, &left);
        const int err = errno;
        EXPECT_EQ(cd, ICV_OPEN_FAILED);
        EXPECT_EQ(err, ENOMEM);
        EXPECT_EQ(left, 0u) << "blocks left allocated by a failed open";
        if (cd != ICV_OPEN_FAILED) _icv_close(cd);
    }
    // One allocation more than open makes: nothing fails.
    cd = open_failing_at(allocations + 1, false, &left);
    EXPECT_NE(cd, ICV_OPEN_FAILED);
    if (cd != ICV_OPEN_FAILED) _icv_close(cd);
}

// A string conversion's handle is its own storage: no failing allocation
// can stop it.
TEST(Faults, StringConversionNeedsNoAllocation) {
    const rel::bytes in = rel::a16("AB");
    char out[8];
    size_t il = in.size(), ol = sizeof out;
    inj::arm(1, false);
    const size_t r = _icv_iconvstr(in.data(), &il, out, &ol, 0);
    const size_t left = inj::outstanding();
    inj::disarm();
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(il, 0u);
    EXPECT_EQ(std::string(out, sizeof out - ol), "AB");
    EXPECT_EQ(left, 0u);
}

// Failures inside the loader while it opens the transliteration library
// leave the handle without transliteration, never without a handle.
TEST(Faults, LoaderAllocationsFail) {
    cycle();
    size_t left = 0;
    generic_iconv_state *cd = open_failing_at(0, true, &left);
    const long allocations = inj::calls;
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    _icv_close(cd);
    for (long n = 3; n <= allocations; ++n) {
        SCOPED_TRACE(n);
        cd = open_failing_at(n, true, &left);
        ASSERT_NE(cd, ICV_OPEN_FAILED) << "errno " << errno;
        EXPECT_EQ(left, 2u);
        _icv_close(cd);
        inj::arm(0, false);
        cycle(); // still usable afterwards
        inj::disarm();
    }
}
#else
TEST(Faults, NeedsTheSystemAllocator) { GTEST_SKIP() << "sanitizer build: allocator not interposed"; }
#endif

} // namespace
