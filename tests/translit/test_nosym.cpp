// A module whose transliteration path holds a library without the entry.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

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

// A string conversion's handle never transliterates, so it takes no
// reference to the library.
TEST(TranslitWithoutEntry, StringConversionTakesNoReference) {
    const size_t before = tl::closed_handles.size();
    const icvtest::bytes in = tl::ucs2(u"a\u00E9");
    char out[8];
    size_t il = in.size(), ol = sizeof out;
    EXPECT_EQ(_icv_iconvstr(in.data(), &il, out, &ol, NON_ID_TRANSLITERATE | ILLEGAL_REPLACE_CHAR), 2u);
    EXPECT_EQ(icvtest::bytes(out, sizeof out - ol), "a?");
    EXPECT_EQ(tl::closed_handles.size(), before);
}

// A handle opened without the transliteration flag takes the library when a
// control request first sets the flag, once however often it is set again,
// and gives back that one reference at close.
TEST(TranslitWithoutEntry, ReferenceTakenWhenTheFlagIsFirstSet) {
    const size_t before = tl::closed_handles.size();
    generic_iconv_state *h = _icv_open();
    ASSERT_NE(h, ICV_OPEN_FAILED);
    EXPECT_EQ(h->translit_lib, nullptr);
    int on = 1, off = 0, flags = NON_ID_TRANSLITERATE | ILLEGAL_DISCARD;
    ASSERT_EQ(_icv_iconvctl(h, CTL_SET_TRANSLITERATE, &on), 0);
    void *lib = h->translit_lib;
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(h->translit_func, nullptr);
    const size_t lib_closed = tl::times_closed(lib);
    ASSERT_EQ(_icv_iconvctl(h, CTL_SET_TRANSLITERATE, &off), 0);
    ASSERT_EQ(_icv_iconvctl(h, CTL_SET_FLAGS, &flags), 0);
    ASSERT_EQ(_icv_iconvctl(h, CTL_SET_TRANSLITERATE, &on), 0);
    EXPECT_EQ(h->translit_lib, lib);
    const icvtest::call c = icvtest::convert(h, tl::ucs2(u"a\u00E9"), 0, 64);
    EXPECT_EQ(c.out, "a?");
    _icv_close(h);
    EXPECT_EQ(tl::closed_handles.size(), before + 1);
    EXPECT_EQ(tl::times_closed(lib), lib_closed + 1);

    // Without the flag nothing is taken, and so nothing given back.
    generic_iconv_state *plain = _icv_open_attr(NON_ID_DISCARD, nullptr);
    ASSERT_NE(plain, ICV_OPEN_FAILED);
    EXPECT_EQ(plain->translit_lib, nullptr);
    _icv_close(plain);
    EXPECT_EQ(tl::closed_handles.size(), before + 1);
}

int target_inits = 0;
int32_t init_fails_after_allocating(void **p) {
    *p = malloc(16);
    errno = ENOMEM;
    return -1;
}
int32_t init_counted(void **) {
    ++target_inits;
    return 1;
}

// The source's set-up fails at open: the target's is not tried, the library
// is opened all the same, and close releases both.
TEST(TranslitWithoutEntry, SourceInitFailingStillOpensTheLibrary) {
    encoding_desc source = ucs2le_desc;
    source.init_udata = init_fails_after_allocating;
    encoding_desc target = big5_desc;
    target.init_udata = init_counted;
    generic_iconv_state st{};
    st.from_enc = &source;
    st.to_enc = &target;
    errno = 0;
    EXPECT_EQ(_generic_iconv_open(&st), 0);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(target_inits, 0);
    EXPECT_NE(st.from_enc_udata, nullptr);
    EXPECT_EQ(st.to_enc_udata, nullptr);
    void *lib = st.translit_lib;
    ASSERT_NE(lib, nullptr);
    const size_t before = tl::times_closed(lib);
    _generic_iconv_close(&st);
    EXPECT_EQ(tl::times_closed(lib), before + 1);
    EXPECT_EQ(st.from_enc_udata, nullptr);
    EXPECT_EQ(st.translit_lib, nullptr);
}

} // namespace
