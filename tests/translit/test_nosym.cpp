// A module whose transliteration path holds a library without the entry.
#include <gtest/gtest.h>

#include "generic_iconv/translit_path.h"
#include "tl_support.h"

namespace {

TEST(TranslitWithoutEntry, HeldUnusedAndReleasedByEachHandle) {
    ASSERT_STREQ(icv::translit_library_path, TL_NOSYM_PATH);
    ASSERT_FALSE(tl::loaded(TL_NOSYM_PATH));

    generic_iconv_state *a = _icv_open_attr(NON_ID_TRANSLITERATE, nullptr);
    generic_iconv_state *b = _icv_open_attr(NON_ID_TRANSLITERATE, nullptr);
    ASSERT_NE(a, ICV_OPEN_FAILED);
    ASSERT_NE(b, ICV_OPEN_FAILED);
    void *lib = a->translit_lib;
    EXPECT_NE(lib, nullptr);
    EXPECT_EQ(b->translit_lib, lib);
    EXPECT_EQ(a->translit_func, nullptr);
    EXPECT_TRUE(tl::loaded(TL_NOSYM_PATH));

    const icvtest::call c = icvtest::convert(a, tl::ucs2(u"a\u00E9"), 0, 64);
    EXPECT_EQ(c.out, "a?");
    EXPECT_EQ(c.ret, 2u);

    // Each handle gives back the reference it took.
    const size_t before = tl::times_closed(lib);
    _icv_close(a);
    EXPECT_EQ(tl::times_closed(lib), before + 1);
    _icv_close(b);
    EXPECT_EQ(tl::times_closed(lib), before + 2);
}

} // namespace
