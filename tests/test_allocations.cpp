// Allocation accounting: opening makes exactly the handle and the UCS-2
// private data, conversion and reset calls allocate nothing, closing frees
// both; a string conversion, on a handle of its own storage, allocates
// nothing at all.  malloc and friends are interposed in this executable; only calls
// made from this executable's own code (the module's objects are linked
// into it) are counted, so the loader's work behind dlopen is not.
#include <gtest/gtest.h>

#include <atomic>

#include "encodings/ucs_common.h"
#include "generic_iconv/engine.h"
#include "support.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
extern char __executable_start[];
extern char etext[];
}

namespace {

// The string conversion's storage holds the private data of every unit.
static_assert(sizeof(icv::unicode_udata) <= icv::UDATA_BLOCK_BYTES);

std::atomic<bool> counting{false};
std::atomic<int> allocs{0}, frees{0};

void note(void *caller, std::atomic<int> &counter) {
    if (counting.load(std::memory_order_relaxed) && caller >= static_cast<void *>(__executable_start) &&
        caller < static_cast<void *>(etext))
        counter.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

extern "C" void *malloc(size_t n) {
    note(__builtin_return_address(0), allocs);
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t m) {
    note(__builtin_return_address(0), allocs);
    return __libc_calloc(n, m);
}
extern "C" void *realloc(void *p, size_t n) {
    note(__builtin_return_address(0), allocs);
    return __libc_realloc(p, n);
}
extern "C" void free(void *p) {
    if (p) note(__builtin_return_address(0), frees);
    __libc_free(p);
}

using namespace icvtest;

namespace {

struct window {
    window() {
        allocs = 0;
        frees = 0;
        counting = true;
    }
    ~window() { counting = false; }
};

TEST(Allocations, OpenConvertResetClose) {
    const bytes in = u16({0x41, 0x4E00, 0xE9, 0xD800, 0xFEFF}) + ascii16("IL--41IL-");
    std::vector<char> out(256);
    generic_iconv_state *cd;
    {
        window w;
        cd = _icv_open_attr(ILLEGAL_REPLACE_HEX | ILLEGAL_RESTORE_HEX, nullptr);
        counting = false;
        EXPECT_EQ(allocs, 2); // the handle and the UCS-2 private data
    }
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    {
        window w;
        for (size_t room : {size_t{1}, size_t{3}, size_t{256}}) {
            char *ip = const_cast<char *>(in.data()), *op = out.data();
            size_t il = in.size(), ol = room;
            _icv_iconv(cd, &ip, &il, &op, &ol);
            op = out.data();
            ol = out.size();
            _icv_iconv(cd, nullptr, nullptr, &op, &ol);
            _icv_iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        int flags = 0;
        _icv_iconvctl(cd, CTL_GET_FLAGS, &flags);
        counting = false;
        EXPECT_EQ(allocs, 0);
        EXPECT_EQ(frees, 0);
    }
    {
        window w;
        _icv_close(cd);
        counting = false;
        EXPECT_EQ(frees, 2);
        EXPECT_EQ(allocs, 0);
    }
    {
        window w;
        size_t il = in.size(), ol = out.size();
        EXPECT_NE(_icv_iconvstr(in.data(), &il, out.data(), &ol, ILLEGAL_REPLACE_CHAR), static_cast<size_t>(-1));
        counting = false;
        EXPECT_EQ(il, 0u);
        EXPECT_EQ(allocs, 0);
        EXPECT_EQ(frees, 0);
    }
}

} // namespace
