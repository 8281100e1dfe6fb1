// Every UCS-2 code unit, with no flag and with each single behaviour flag,
// against an expectation built from the committed table data and the
// conversion rules alone (rel::expect_unit), never from the module's own
// lookup.  Then the whole range in one call, and string conversions.
#include <gtest/gtest.h>

#include <sstream>

#include "rel_support.h"

namespace {

using rel::bytes;

const int kFlagSets[] = {0,
                         STR_NULL_DISCARD,
                         ILLEGAL_REPLACE_CHAR,
                         ILLEGAL_DISCARD,
                         ILLEGAL_REPLACE_HEX,
                         ILLEGAL_RESTORE_HEX,
                         NON_ID_DISCARD,
                         NON_ID_REPLACE_HEX,
                         NON_ID_RESTORE_HEX,
                         NON_ID_TRANSLITERATE};

constexpr size_t kMaxReported = 12;

std::string describe(uint32_t u, const char *what, const std::string &got, const std::string &want) {
    std::ostringstream s;
    s << "U+" << std::hex << std::uppercase << u << " " << what << ": got " << got << ", want " << want;
    return s.str();
}

class EveryUnit : public ::testing::TestWithParam<int> {};

TEST_P(EveryUnit, ConvertAndFlush) {
    const int flags = GetParam();
    rel::handle h(flags);
    ASSERT_NE(h.cd, ICV_OPEN_FAILED);
    // The library is taken only by a handle whose flags ask for it.
    ASSERT_EQ(h.cd->translit_func != nullptr, (flags & NON_ID_TRANSLITERATE) != 0)
        << "fixture transliteration library loaded or not as the flags say";
    std::vector<std::string> bad;
    size_t mismatches = 0;
    auto report = [&](std::string m) {
        if (++mismatches <= kMaxReported) bad.push_back(std::move(m));
    };
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
        const rel::expect e = rel::expect_unit(u, flags, true);
        char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
        char out[64];
        memset(out, 0x5A, sizeof out);
        char *ip = in, *op = out;
        size_t il = 2, ol = 32;
        errno = 12345;
        const size_t r = _icv_iconv(h.cd, &ip, &il, &op, &ol);
        const int err = errno;
        const bytes got(out, static_cast<size_t>(op - out));
        if (got != e.out) report(describe(u, "output", rel::hex(got), rel::hex(e.out)));
        if (r != e.ret) report(describe(u, "result", std::to_string(r), std::to_string(e.ret)));
        if (err != e.err) report(describe(u, "errno", std::to_string(err), std::to_string(e.err)));
        if (2 - il != e.consumed || ip != in + 2 - il)
            report(describe(u, "consumed", std::to_string(2 - il), std::to_string(e.consumed)));
        if (ol + got.size() != 32 || memcmp(out + 32, std::string(32, '\x5A').data(), 32) != 0)
            report(describe(u, "room", "overrun", "kept"));

        char fl[16];
        char *fp = fl;
        size_t fll = sizeof fl;
        errno = 12345;
        const size_t fr = _icv_iconv(h.cd, nullptr, nullptr, &fp, &fll);
        const bytes flushed(fl, static_cast<size_t>(fp - fl));
        if (fr != 0 || errno != 12345) report(describe(u, "flush result", std::to_string(fr), "0, errno kept"));
        if (flushed != e.flush) report(describe(u, "flush", rel::hex(flushed), rel::hex(e.flush)));
    }
    for (const std::string &m : bad) ADD_FAILURE() << m;
    EXPECT_EQ(mismatches, 0u) << "flags 0x" << std::hex << flags;
}

// All units in order in one call: the concatenation of the single results,
// up to the first unit that ends the call.  A lone escape start inside the
// input is text, since the next unit does not continue it.
TEST_P(EveryUnit, WholeRangeInOneCall) {
    const int flags = GetParam();
    rel::handle h(flags);
    bytes in, want;
    size_t want_ret = 0, want_used = 0;
    int want_err = 0;
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
        in.push_back(static_cast<char>(u & 0xFF));
        in.push_back(static_cast<char>(u >> 8));
        if (want_err != 0) continue;
        const rel::expect e = rel::expect_unit(u, flags, true);
        if (e.err != 0) {
            want_err = e.err;
            continue;
        }
        want += e.out + e.flush;
        want_ret += e.ret;
        want_used += 2;
    }
    std::vector<char> out(in.size() * 8);
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    errno = 0;
    const size_t r = _icv_iconv(h.cd, &ip, &il, &op, &ol);
    EXPECT_EQ(errno, want_err);
    EXPECT_EQ(r, want_err ? static_cast<size_t>(-1) : want_ret);
    EXPECT_EQ(in.size() - il, want_used);
    const bytes got(out.data(), static_cast<size_t>(op - out.data()));
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "first difference at output byte "
                             << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
}

INSTANTIATE_TEST_SUITE_P(Flags, EveryUnit, ::testing::ValuesIn(kFlagSets), [](const ::testing::TestParamInfo<int> &i) {
    std::ostringstream s;
    s << "f" << std::hex << std::setw(4) << std::setfill('0') << i.param;
    return s.str();
});

// String conversions of every unit: as on an ordinary handle with only the
// two low flag bits, except that the null character ends the string or,
// with STR_NULL_DISCARD, is dropped.
TEST(StringMode, EveryUnit) {
    // Keeps the fixture library loaded so that each temporary handle only
    // takes a reference to it.
    rel::handle keep(0);
    const int flag_sets[] = {0, STR_NULL_DISCARD, ILLEGAL_REPLACE_CHAR, STR_NULL_DISCARD | ILLEGAL_REPLACE_CHAR,
                             0xFFFF};
    for (int flags : flag_sets) {
        size_t mismatches = 0;
        for (uint32_t u = 0; u <= 0xFFFF; ++u) {
            rel::expect e = rel::expect_unit(u, flags & 3, false);
            if (u == 0) e = {{}, 0, 0, (flags & STR_NULL_DISCARD) ? 2u : 0u, {}};
            const char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
            char out[32];
            size_t il = 2, ol = sizeof out;
            errno = 0;
            const size_t r = _icv_iconvstr(in, &il, out, &ol, flags);
            const bytes got(out, sizeof out - ol);
            const bool ok = got == e.out && r == e.ret && (e.err == 0 || errno == e.err) && 2 - il == e.consumed;
            if (!ok && ++mismatches <= kMaxReported)
                ADD_FAILURE() << describe(u, "string conversion", rel::hex(got) + " r=" + std::to_string(r),
                                          rel::hex(e.out) + " r=" + std::to_string(e.ret))
                              << " flags 0x" << std::hex << flags;
        }
        EXPECT_EQ(mismatches, 0u) << "flags 0x" << std::hex << flags;
    }
}

TEST(StringMode, NullCharacter) {
    struct null_case {
        int flags;
        size_t ret;
        size_t left;
        bytes out;
    };
    const bytes in = rel::u16({'A', 0, 'B'});
    const null_case cases[] = {{0, 0, 4, "A"}, {STR_NULL_DISCARD, 0, 0, "AB"}};
    for (const null_case &c : cases) {
        char out[8];
        size_t il = in.size(), ol = sizeof out;
        errno = 0;
        EXPECT_EQ(_icv_iconvstr(in.data(), &il, out, &ol, c.flags), c.ret) << c.flags;
        EXPECT_EQ(errno, 0) << c.flags;
        EXPECT_EQ(il, c.left) << c.flags;
        EXPECT_EQ(bytes(out, sizeof out - ol), c.out) << c.flags;
    }
    // On an ordinary handle the null character is the byte 00.
    rel::handle h(STR_NULL_DISCARD);
    char out[8];
    char *ip = const_cast<char *>(in.data()), *op = out;
    size_t il = in.size(), ol = sizeof out;
    EXPECT_EQ(_icv_iconv(h.cd, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(bytes(out, static_cast<size_t>(op - out)), bytes("A\0B", 3));
}

} // namespace
