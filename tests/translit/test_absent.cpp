// A module built with a transliteration path where no file exists.
#include <gtest/gtest.h>
#include <unistd.h>

#include "generic_iconv/translit_path.h"
#include "tl_support.h"

namespace {

using icvtest::convert;
using icvtest::handle;

TEST(TranslitAbsent, OpeningSucceedsSilentlyWithoutIt) {
    ASSERT_STREQ(icv::translit_library_path, TL_ABSENT_PATH);
    // Without this check, a file left at that path would have the test exercise a library that is
    // present.
    ASSERT_NE(access(TL_ABSENT_PATH, F_OK), 0);
    // An arbitrary value that must survive the open, so a failed attempt to load the library
    // leaves no trace in errno for the caller.
    errno = 4321;
    handle h(NON_ID_TRANSLITERATE);
    ASSERT_NE(h.cd, ICV_OPEN_FAILED);
    EXPECT_EQ(errno, 4321);
    EXPECT_EQ(h->translit_lib, nullptr);
    EXPECT_EQ(h->translit_func, nullptr);
}

TEST(TranslitAbsent, ClosingClosesNothing) {
    const size_t before = tl::closed_handles.size();
    _icv_close(_icv_open_attr(NON_ID_TRANSLITERATE, nullptr));
    EXPECT_EQ(tl::closed_handles.size(), before);
}

TEST(TranslitAbsent, FlagChangesNothing) {
    const icvtest::bytes in = tl::ucs2(u"a\u00E9\u20ACb");
    for (int flags : {0, NON_ID_TRANSLITERATE}) {
        handle h(flags);
        const icvtest::call c = convert(h.cd, in, 0, 64);
        EXPECT_EQ(c.out, "a??b");
        // Two characters of two bytes are replaced, so the count is 4 with the flag or without it.
        EXPECT_EQ(c.ret, 4u);
    }
    handle h;
    int on = 1;
    ASSERT_EQ(_icv_iconvctl(h.cd, CTL_SET_TRANSLITERATE, &on), 0);
    int got = 0;
    ASSERT_EQ(_icv_iconvctl(h.cd, CTL_GET_TRANSLITERATE, &got), 0);
    // The request succeeds and the flag reads back as set even though no library backs it.
    EXPECT_EQ(got, 1);
    EXPECT_EQ(convert(h.cd, in, 0, 64).out, "a??b");
}

} // namespace
