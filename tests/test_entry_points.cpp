// The module's entry points, the handle's lifecycle, the reset and flush,
// and one-shot string conversions.
#include <gtest/gtest.h>

#include "generic_iconv/engine.h"
#include "support.h"

using namespace icvtest;

namespace {

constexpr size_t FAIL = static_cast<size_t>(-1);

TEST(Open, HandleStartsPlainAndOwnsUcs2Data) {
    handle h;
    ASSERT_NE(h.cd, ICV_OPEN_FAILED);
    EXPECT_EQ(h->from_enc, &ucs2le_desc);
    EXPECT_EQ(h->to_enc, &big5_desc);
    EXPECT_EQ(h->flags, 0);
    // The UCS-2 side keeps its byte-order state in this block; Big5 has no private data, so its
    // pointer stays null.
    EXPECT_NE(h->from_enc_udata, nullptr);
    EXPECT_EQ(h->to_enc_udata, nullptr);
    EXPECT_EQ(h->char_hook, nullptr);
    EXPECT_EQ(h->compose_tab, nullptr);
    EXPECT_EQ(h->via_iconvstr, 0);
    // The library path of this build does not exist here: no library, no
    // entry, and opening still succeeds.
    EXPECT_EQ(h->translit_lib, nullptr);
    EXPECT_EQ(h->translit_func, nullptr);
}

TEST(Open, AttrStoresAllBits) {
    // The value goes in as a negative int and is compared as unsigned below. Bits that match no
    // known flag must come back too.
    handle h(static_cast<int>(0xDEADBEEF));
    int v = 0;
    ASSERT_EQ(_icv_iconvctl(h.cd, CTL_GET_FLAGS, &v), 0);
    EXPECT_EQ(static_cast<uint32_t>(v), 0xDEADBEEFu);
}

// The record belongs to the test, not to the library, so it can still be inspected after the
// close. Close must release the private block and also set the pointers to null.
TEST(Close, ReleasesWhatTheHandleOwns) {
    generic_iconv_state st{};
    st.from_enc = &ucs2le_desc;
    st.to_enc = &big5_desc;
    ASSERT_EQ(_generic_iconv_open(&st), 1);
    EXPECT_NE(st.from_enc_udata, nullptr);
    _generic_iconv_close(&st);
    EXPECT_EQ(st.from_enc_udata, nullptr);
    EXPECT_EQ(st.to_enc_udata, nullptr);
}

// Every entry that takes a handle reports a null one with EBADF.
TEST(Close, NullHandleIsEbadf) {
    // Errno is cleared before each call, so every EBADF below is known to come from the call just
    // made.
    errno = 0;
    _icv_close(nullptr);
    EXPECT_EQ(errno, EBADF);
    char buf[4], *ip = buf, *op = buf;
    size_t il = 2, ol = 4;
    errno = 0;
    EXPECT_EQ(_icv_iconv(nullptr, &ip, &il, &op, &ol), FAIL);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(il, 2u);
    errno = 0;
    EXPECT_EQ(_generic_iconv(nullptr, &ip, &il, &op, &ol), FAIL);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    // Null input pointers ask for a reset, and the handle is checked on that path as well.
    EXPECT_EQ(_generic_iconv(nullptr, nullptr, nullptr, &op, &ol), FAIL); // a reset too
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(ip, buf);
    EXPECT_EQ(op, buf);
    errno = 0;
    _generic_iconv_close(nullptr);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    // Open reports failure as 0, the reverse of the usual convention; 1 is success.
    EXPECT_EQ(_generic_iconv_open(nullptr), 0);
    EXPECT_EQ(errno, EBADF);
}

TEST(Control, Requests) {
    handle h;
    int v = -1;
    int set = ILLEGAL_DISCARD;
    ASSERT_EQ(_icv_iconvctl(h.cd, CTL_SET_FLAGS, &set), 0);
    EXPECT_EQ(_icv_iconvctl(h.cd, CTL_GET_DISCARD, &v), 0);
    // One of the two discard flags is enough for the answer 1.
    EXPECT_EQ(v, 1);
    // Unrelated high bits and a hex flag are set next to both discard flags, to show that turning
    // discard off clears those two bits and nothing else.
    set = 0x7FFF0000 | NON_ID_REPLACE_HEX | NON_ID_DISCARD | ILLEGAL_DISCARD;
    _icv_iconvctl(h.cd, CTL_SET_FLAGS, &set);
    int zero = 0;
    EXPECT_EQ(_icv_iconvctl(h.cd, CTL_SET_DISCARD, &zero), 0);
    EXPECT_EQ(h->flags, 0x7FFF0000 | NON_ID_REPLACE_HEX);
    EXPECT_EQ(_icv_iconvctl(h.cd, CTL_GET_DISCARD, &v), 0);
    EXPECT_EQ(v, 0);
    // Any nonzero argument means on; the value 7 itself must not leak into the flags.
    int seven = 7;
    EXPECT_EQ(_icv_iconvctl(h.cd, CTL_SET_DISCARD, &seven), 0);
    // 0x0900 is the two discard flags together: switching discard on sets both, for illegal and
    // for non-identical characters.
    EXPECT_EQ(h->flags & 0x0900, 0x0900);

    h->flags = 0;
    EXPECT_EQ(_icv_iconvctl(h.cd, CTL_SET_TRANSLITERATE, &seven), 0);
    EXPECT_EQ(h->flags, NON_ID_TRANSLITERATE);
    EXPECT_EQ(_icv_iconvctl(h.cd, CTL_GET_TRANSLITERATE, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(_icv_iconvctl(h.cd, CTL_SET_TRANSLITERATE, &zero), 0);
    EXPECT_EQ(h->flags, 0);
    EXPECT_EQ(_icv_iconvctl(h.cd, CTL_GET_TRANSLITERATE, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(_icv_iconvctl(h.cd, CTL_GET_VALUE, &v), 0);
    EXPECT_EQ(v, 0);
    // Written straight into the record, because the requests tried here only read it.
    h->ctl_value = 42; // a preparer's value
    EXPECT_EQ(_icv_iconvctl(h.cd, CTL_GET_VALUE, &v), 0);
    EXPECT_EQ(v, 42);
}

TEST(Control, UnknownRequestsAndBadArguments) {
    handle h(0x1234);
    // An unknown request must leave both the caller's variable and the flags alone, which the
    // values 99 and 0x1234 make visible.
    for (int req : {0, 8, -1, 1000}) {
        int v = 99;
        errno = 0;
        EXPECT_EQ(_icv_iconvctl(h.cd, req, &v), -1) << req;
        EXPECT_EQ(errno, ENOTSUP);
        EXPECT_EQ(v, 99);
        EXPECT_EQ(h->flags, 0x1234);
    }
    int v = 0;
    errno = 0;
    EXPECT_EQ(_icv_iconvctl(nullptr, CTL_GET_FLAGS, &v), -1);
    EXPECT_EQ(errno, EBADF);
    // Errno still holds EBADF from the call above, so EINVAL can only come from this one.
    EXPECT_EQ(_icv_iconvctl(h.cd, CTL_GET_FLAGS, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Control, SetDiscardDropsBothKinds) {
    handle h(0x0900);
    // The surrogate is dropped without being counted, while U+00E9 is dropped and counted as
    // non-identical, which gives the 2 returned.
    const call c = convert(h.cd, u16({0x41, 0xD800, 0xE9, 0x42}), 0, 16);
    EXPECT_EQ(c.out, "AB");
    EXPECT_EQ(c.ret, 2u);
}

TEST(Conversion, EmptyInputAndFullOutput) {
    handle h;
    const bytes in = ascii16("AB");
    char out[4];
    char *ip = const_cast<char *>(in.data()), *op = out;
    size_t il = 0, ol = sizeof out;
    // Even a call with no input at all clears errno when it succeeds.
    errno = 77;
    EXPECT_EQ(_icv_iconv(h.cd, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(ip, in.data());
    EXPECT_EQ(op, out);
    il = in.size();
    // With input waiting and no room the call fails before it takes anything, so the caller can
    // repeat it with a larger buffer.
    ol = 0;
    EXPECT_EQ(_icv_iconv(h.cd, &ip, &il, &op, &ol), FAIL);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(il, in.size());
}

TEST(Conversion, E2bigLeavesPositionsAtTheCharacter) {
    handle h;
    const bytes in = u16({0x41, 0x4E00});
    call c = convert(h.cd, in, 0, 2); // "A" fits, the pair then has one byte
    EXPECT_EQ(c.ret, FAIL);
    EXPECT_EQ(c.err, E2BIG);
    EXPECT_EQ(c.out, "A");
    EXPECT_EQ(c.used, 2u);
    // Room runs out exactly while only a byte-order mark is left.
    c = convert(h.cd, raw({0x41, 0, 0xFF, 0xFE}), 0, 1);
    EXPECT_EQ(c.ret, FAIL);
    EXPECT_EQ(c.err, E2BIG);
    // The mark would write nothing, yet it stays unread: a full output stops the call before the
    // next character is looked at.
    EXPECT_EQ(c.used, 2u);
}

TEST(Conversion, EscapeDoesNotFitThenFits) {
    handle h(NON_ID_REPLACE_HEX);
    const bytes in = u16({0xE9});
    // Each of the character's two input bytes becomes a six-byte escape, so 12 bytes are needed.
    // With 11 nothing is written and nothing consumed, not even the first escape that would have
    // fitted.
    call c = convert(h.cd, in, 0, 11);
    EXPECT_EQ(c.ret, FAIL);
    EXPECT_EQ(c.err, E2BIG);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.used, 0u);
    c = convert(h.cd, in, 0, 12);
    EXPECT_EQ(c.ret, 2u);
    EXPECT_EQ(c.out, "NI--E9NI--00");
}

TEST(Conversion, FailedCallsCountIsNotCarriedOver) {
    handle h;
    // U+00E9 is counted before the surrogate makes the call fail. The next call on the same handle
    // has to start its count from zero.
    call c = convert(h.cd, u16({0xE9, 0xD800}), 0, 16);
    EXPECT_EQ(c.ret, FAIL);
    c = convert(h.cd, u16({0x41}), 0, 16);
    EXPECT_EQ(c.ret, 0u);
}

TEST(Reset, FreshHandleWritesNothing) {
    handle h;
    call r = reset(h.cd, 8);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.out, "");
    r = reset(h.cd, 0); // no room and nothing pending
    EXPECT_EQ(r.ret, 0u);
    r = reset(h.cd, SIZE_MAX);
    EXPECT_EQ(r.ret, 0u);
}

TEST(Reset, KeepsCountAndErrnoOnSuccess) {
    handle h;
    EXPECT_EQ(convert(h.cd, u16({0xE9}), 0, 4).ret, 2u);
    // A reset differs from a conversion here: on success it leaves errno as it found it.
    errno = 1234;
    char out[4], *op = out;
    size_t ol = sizeof out;
    EXPECT_EQ(_icv_iconv(h.cd, nullptr, nullptr, &op, &ol), 0u);
    EXPECT_EQ(errno, 1234);
    // The count of the last conversion stays readable after the reset; the next conversion call is
    // what restarts it.
    EXPECT_EQ(h->nonid_count, 2u);
}

// A flush after a conversion call that failed with E2BIG must not report
// that old E2BIG when its own writing fits: the caller would then write the
// flushed bytes twice.
TEST(Reset, StaleE2bigOfAnEarlierCallDoesNotFailTheFlush) {
    handle h(ILLEGAL_RESTORE_HEX);
    // The call succeeds with no output: "IL-" may still become an escape, so the handle holds it
    // back.
    EXPECT_EQ(convert(h.cd, ascii16("IL-"), 0, 8).ret, 0u);
    // The pending "IL-" does not fit one byte: the call fails with E2BIG and
    // err keeps that value.
    EXPECT_EQ(convert(h.cd, u16({0x4E00}), 0, 1).err, E2BIG);
    EXPECT_EQ(h->err, E2BIG);
    const call r = reset(h.cd, 8);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.out, "IL-");
    EXPECT_EQ(h->restore_len, 0u);
}

TEST(Reset, FlushOfPendingEscapeCharacters) {
    handle h(ILLEGAL_RESTORE_HEX);
    EXPECT_EQ(convert(h.cd, ascii16("IL-"), 0, 8).ret, 0u);
    EXPECT_EQ(h->restore_len, 3u);
    // Two bytes cannot take the three pending characters. The flush writes all of them or none, so
    // a second try with enough room neither loses nor repeats any.
    call r = reset(h.cd, 2);
    EXPECT_EQ(r.ret, FAIL);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(h->restore_len, 3u);
    r = reset(h.cd, 3);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.out, "IL-");
    EXPECT_EQ(h->restore_len, 0u);
}

TEST(Reset, WithoutOutputKeepsPendingCharacters) {
    handle h(ILLEGAL_RESTORE_HEX);
    EXPECT_EQ(convert(h.cd, ascii16("IL-"), 0, 8).ret, 0u);
    // SIZE_MAX makes this a reset without an output buffer. There is nowhere to write the
    // fragment, so it stays pending and the next input may continue it.
    EXPECT_EQ(reset(h.cd, SIZE_MAX).ret, 0u);
    const call c = convert(h.cd, ascii16("-41"), 0, 8);
    EXPECT_EQ(c.ret, 0u);
    // "IL-" from the first call and "-41" from this one join to "IL--41", the escape for byte
    // 0x41.
    EXPECT_EQ(c.out, "A");
}

// String conversions: the input holds "A", a null character and "B".
struct str_case {
    const char *name;
    int flags;
    bytes in;
    // Room and in_left are in bytes; in_left is what the call must report as unread.
    size_t room;
    bytes out;
    size_t ret;
    int err;
    size_t in_left;
};

// Found by googletest when it prints a parameter, so a failure shows the row's name and not a dump
// of its bytes.
void PrintTo(const str_case &c, std::ostream *os) { *os << c.name; }

class StringMode : public ::testing::TestWithParam<str_case> {};

TEST_P(StringMode, Iconvstr) {
    const str_case &c = GetParam();
    // The eight bytes past the stated room hold a sentinel, so a write beyond the limit is caught.
    std::vector<char> out(c.room + 8, '\x5A');
    size_t il = c.in.size(), ol = c.room;
    errno = 999;
    const size_t r = _icv_iconvstr(c.in.data(), &il, out.data(), &ol, c.flags);
    EXPECT_EQ(r, c.ret);
    // Errno is compared only on failure; for a successful row the err field carries no
    // expectation.
    if (c.ret == FAIL) {
        EXPECT_EQ(errno, c.err);
    }
    EXPECT_EQ(il, c.in_left);
    EXPECT_EQ(hex(bytes(out.data(), c.room - ol)), hex(c.out));
    for (size_t i = c.room; i < out.size(); ++i) ASSERT_EQ(out[i], '\x5A');
}

const bytes a_nul_b = u16({0x41, 0, 0x42});

// The in_left of the first row is 4 because the null that ends the string is itself left unread,
// along with "B". The row with 0xFFFF shows which flags count: the null is skipped and the illegal
// and cut-off characters become question marks, although discard and hex bits are set too. In the
// row with room 1 the full buffer is noticed before the null is seen, hence E2BIG.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringMode,
    ::testing::Values(
        str_case{"null_ends_string", 0, a_nul_b, 16, "A", 0, 0, 4},
        str_case{"null_discarded", STR_NULL_DISCARD, a_nul_b, 16, "AB", 0, 0, 0},
        str_case{"full_before_null_is_e2big", 0, a_nul_b, 1, "A", FAIL, E2BIG, 4},
        str_case{"cut_off_is_einval", 0, raw({0x41, 0, 0x42, 0, 0x43}), 16, "AB", FAIL, EINVAL, 1},
        str_case{"cut_off_replaced", ILLEGAL_REPLACE_CHAR, raw({0x41, 0, 0x42, 0, 0x43}), 16, "AB?", 0, 0, 0},
        str_case{"illegal_is_eilseq", 0, u16({0x41, 0xD800, 0x42}), 16, "A", FAIL, EILSEQ, 4},
        str_case{"illegal_replaced", ILLEGAL_REPLACE_CHAR, u16({0x41, 0xD800, 0x42}), 16, "A?B", 0, 0, 0},
        str_case{"unmappable_counted", 0, u16({0xE9, 0x4E00}), 16, raw({0x3F, 0xA4, 0x40}), 2, 0, 0},
        str_case{"only_low_two_flags", 0xFFFF, u16({0x41, 0xE9, 0, 0xD800, 0x42}) + raw({0x43}), 16, "A??B?", 2, 0, 0},
        str_case{"empty_input", 0, bytes(), 16, "", 0, 0, 0},
        str_case{"e2big_midway", 0, ascii16("ABCD"), 2, "AB", FAIL, E2BIG, 4}),
    [](const ::testing::TestParamInfo<str_case> &i) { return std::string(i.param.name); });

// The string's end is found wherever the text and its null character lie
// in memory (the search goes a block at a time from an aligned address,
// its first block holding bytes before the string, zero ones here), and
// whatever length comes with it: a length past the null character, up to
// the end of the buffer or far beyond it, an odd length, or one that ends
// before it.
TEST(StringModeEngine, EndAtTheNullAtEveryOffsetAndLength) {
    alignas(16) char buf[96];
    for (size_t at = 0; at < 18; ++at)
        for (size_t units = 0; units < 24; ++units) {
            memset(buf, 'x', sizeof buf); // no zero unit after the string,
            memset(buf, 0, at);           // only zero bytes before it
            bytes want;
            for (size_t i = 0; i < units; ++i) {
                buf[at + 2 * i] = static_cast<char>('a' + i % 26);
                buf[at + 2 * i + 1] = 0;
                want += static_cast<char>('a' + i % 26);
            }
            buf[at + 2 * units] = buf[at + 2 * units + 1] = 0;
            const size_t text = 2 * units;
            for (size_t given : {text + 2, text + 3, sizeof buf - at, size_t{1} << 40, text, text - (units != 0)}) {
                size_t il = given, ol = 64;
                char out[64];
                const size_t r = _icv_iconvstr(buf + at, &il, out, &ol, 0);
                const bool cut = given == text - 1 && units != 0;
                ASSERT_EQ(r, cut ? FAIL : 0u) << at << " " << units << " " << given;
                ASSERT_EQ(bytes(out, 64 - ol), cut ? want.substr(0, units - 1) : want) << at << " " << units;
                ASSERT_EQ(il, given - (cut ? text - 2 : text)) << at << " " << units << " " << given;
            }
        }
}

TEST(StringModeEngine, OrdinaryHandleWritesTheNull) {
    handle h;
    // Without string mode the null is an ordinary character and the input after it is converted as
    // well.
    EXPECT_EQ(hex(convert(h.cd, a_nul_b, 0, 8).out), "41 00 42");
    handle r(ILLEGAL_REPLACE_CHAR);
    EXPECT_EQ(convert(r.cd, u16({0x41, 0xD800, 0x42}), 0, 8).out, "A?B");
}

TEST(StringModeEngine, CutOffWithHexRendersNoBytes) {
    // A preparer's string handle with the hex flag: the cut-off character has
    // no bytes of its own to render, and the rest of the input is consumed.
    generic_iconv_state st{};
    st.from_enc = &ucs2le_desc;
    st.to_enc = &big5_desc;
    st.flags = ILLEGAL_REPLACE_HEX;
    // Marks the record as a string handle. An ordinary handle stops at a cut-off character with
    // EINVAL, while this one treats it as illegal input and applies the flag.
    st.via_iconvstr = 1;
    ASSERT_EQ(_generic_iconv_open(&st), 1);
    const bytes in = raw({0x41, 0, 0x42});
    char out[16], *ip = const_cast<char *>(in.data()), *op = out;
    size_t il = in.size(), ol = sizeof out;
    EXPECT_EQ(_generic_iconv(&st, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(bytes(out, static_cast<size_t>(op - out)), "A");
    EXPECT_EQ(il, 0u);
    _generic_iconv_close(&st);
}

// What a caller changes in the record between two calls on one handle (the
// flags, directly or by a control request, the hook, the composition
// table) governs the very next call, in whichever direction it goes: a
// call on a handle that no mode touches takes a shortcut, and its next
// call must see a mode set since, and the shortcut again once the mode is
// cleared.  The text is long enough for the block kernels' runs.
int a_to_z(uint32_t *out, uint32_t inc) {
    if (inc >= 0x80) return 0;
    *out = inc == 'A' ? 'Z' : inc;
    return 1;
}

TEST(Conversion, ChangesBetweenCallsGovernTheNextCall) {
    static const compose_entry ab_is_x[] = {{{'A', 'B', 0, 0}, 2, 'X'}};
    std::string pairs, zb, xs;
    for (int i = 0; i < 16; ++i) pairs += "AB", zb += "ZB", xs += "X";
    const bytes in = ascii16(pairs) + u16({0x4E2D, 0xE9}) + ascii16("IL--41AB");
    const bytes plain = pairs + "\xA4\xA4?IL--41AB";
    handle h;
    int v;
    struct change {
        const char *what;
        void (*apply)(generic_iconv_state *, int *);
        bytes out;
    };
    const change steps[] = {
        {"none", [](generic_iconv_state *, int *) {}, plain},
        {"NON_ID_DISCARD in the record", [](generic_iconv_state *st, int *) { st->flags = NON_ID_DISCARD; },
         pairs + "\xA4\xA4IL--41AB"},
        {"ILLEGAL_RESTORE_HEX in the record", [](generic_iconv_state *st, int *) { st->flags = ILLEGAL_RESTORE_HEX; },
         pairs + "\xA4\xA4?AAB"},
        {"flags cleared by CTL_SET_FLAGS",
         [](generic_iconv_state *st, int *x) {
             *x = 0;
             _icv_iconvctl(st, CTL_SET_FLAGS, x);
         },
         plain},
        {"NON_ID_REPLACE_HEX by CTL_SET_FLAGS",
         [](generic_iconv_state *st, int *x) {
             *x = NON_ID_REPLACE_HEX;
             _icv_iconvctl(st, CTL_SET_FLAGS, x);
         },
         pairs + "\xA4\xA4NI--E9NI--00IL--41AB"},
        {"flags cleared in the record", [](generic_iconv_state *st, int *) { st->flags = 0; }, plain},
        {"a hook", [](generic_iconv_state *st, int *) { st->char_hook = a_to_z; }, zb + "??IL--41ZB"},
        {"no hook", [](generic_iconv_state *st, int *) { st->char_hook = nullptr; }, plain},
        {"a composition table",
         [](generic_iconv_state *st, int *) {
             st->compose_tab = ab_is_x;
             st->compose_tab_len = 1;
         },
         xs + "\xA4\xA4?IL--41X"},
        {"expansion instead", [](generic_iconv_state *st, int *) { st->compose_mode = COMPOSE_ON_OUTPUT; }, plain},
        {"no table", [](generic_iconv_state *st, int *) { st->compose_tab = nullptr; }, plain},
    };
    for (const change &c : steps) {
        c.apply(h.cd, &v);
        const call r = convert(h.cd, in, 0, 256);
        EXPECT_EQ(hex(r.out), hex(c.out)) << "after " << c.what;
        EXPECT_EQ(r.used, in.size()) << "after " << c.what;
    }
}

} // namespace

// The module's own loop is the one _generic_iconv finds for the pair: the
// engine's empty default (for programs of the engine alone) gives way to it.
TEST(FastPath, TheModulesPairHasItsSpecialisedLoop) {
    ASSERT_EQ(icv::specialised_loops_count, 1u);
    EXPECT_EQ(icv::specialised_loops[0].from, &ucs2le_desc);
    EXPECT_EQ(icv::specialised_loops[0].to, &big5_desc);
    EXPECT_NE(icv::specialised_loops[0].convert, nullptr);
}
