// The example modules on the engine, loaded by codeset names through the
// host layer as any host would load them.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "bytes.h"
#include "icv/host.h"
#include "icv/icv.h"

namespace {

using icvtest::bytes;
using icvtest::hex;
constexpr size_t FAIL = static_cast<size_t>(-1);

bytes u(std::u16string_view s) { return icvtest::u16(s); }

struct conv {
    icvh_conv *cd;
    conv(const char *to, int flags = 0, const char *dir = EXAMPLE_MODULE_DIR)
        : cd(icvh_open_attr("UCS-2LE", to, dir, flags)) {}
    ~conv() {
        if (cd) icvh_close(cd);
    }
    conv(const conv &) = delete;
    conv &operator=(const conv &) = delete;

    // One call with `room` bytes of output; the result and what was written.
    size_t call(const bytes &in, size_t &used, bytes &out, size_t room = 256) {
        std::vector<char> ib(in.begin(), in.end()), ob(room + 1);
        char *ip = ib.data(), *op = ob.data();
        size_t il = ib.size(), ol = room;
        const size_t r = icvh_iconv(cd, &ip, &il, &op, &ol);
        used = static_cast<size_t>(ip - ib.data());
        out.append(ob.data(), static_cast<size_t>(op - ob.data()));
        return r;
    }
    bytes flush() {
        char ob[64], *op = ob;
        size_t ol = sizeof ob;
        EXPECT_EQ(icvh_iconv(cd, nullptr, nullptr, &op, &ol), 0u);
        return bytes(ob, static_cast<size_t>(op - ob));
    }
    // Converts all of `in` in one call and flushes.
    bytes all(const bytes &in, size_t *ret = nullptr) {
        bytes out;
        size_t used = 0;
        const size_t r = call(in, used, out);
        EXPECT_NE(r, FAIL) << "errno " << errno;
        EXPECT_EQ(used, in.size());
        if (ret) *ret = r;
        return out + flush();
    }
};

struct text_case {
    std::u16string in;
    bytes out;
};

TEST(ExampleTypo, ComposesPunctuation) {
    const std::vector<text_case> cases = {
        {u"a--b", "a\xA1\x56"
                  "b"},
        {u"wait...", "wait\xA1\x4B"},
        {u"x->y<-z", "x\xA1\xF7"
                     "y\xA1\xF6"
                     "z"},
        {u"1<=2>=0!=3", "1\xA1\xD8"
                        "2\xA1\xD9"
                        "0\xA1\xDA"
                        "3"},
        {u"-.->", "-.\xA1\xF7"},
        {u"a-", "a-"}, // left open at the end: the flush writes it
        {u"..", ".."},
        {u"\u4E00--", "\xA4\x40\xA1\x56"},
    };
    conv c("BIG5-TYPO");
    ASSERT_NE(c.cd, nullptr) << icvh_error();
    for (const text_case &t : cases) EXPECT_EQ(hex(c.all(u(t.in))), hex(t.out));
}

TEST(ExampleTypo, AnySplitGivesTheSameText) {
    const bytes in = u(u"a--b...c->d<=e!=f..g<-");
    conv whole("BIG5-TYPO");
    ASSERT_NE(whole.cd, nullptr) << icvh_error();
    const bytes expected = whole.all(in);
    for (size_t cut = 1; cut < in.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        conv c("BIG5-TYPO");
        bytes out;
        size_t used = 0;
        // A cut inside a character ends the first call with EINVAL; the
        // caller carries the byte over, as a streaming converter does.
        const size_t r = c.call(in.substr(0, cut), used, out);
        EXPECT_TRUE(r != FAIL || (errno == EINVAL && cut % 2 == 1));
        size_t used2 = 0;
        EXPECT_NE(c.call(in.substr(used), used2, out), FAIL);
        EXPECT_EQ(hex(out + c.flush()), hex(expected));
    }
}

TEST(ExampleTypo, StringConversionWritesOpenSequence) {
    const bytes in = u(u"ok...-");
    char out[32];
    size_t inlen = in.size(), outlen = sizeof out;
    ASSERT_EQ(icvh_iconvstr("UCS-2LE", "BIG5-TYPO", EXAMPLE_MODULE_DIR, in.data(), &inlen, out, &outlen, 0), 0u);
    EXPECT_EQ(inlen, 0u);
    EXPECT_EQ(hex(bytes(out, sizeof out - outlen)), hex("ok\xA1\x4B-"));
}

TEST(ExampleSpelled, HookAndExpansion) {
    conv c("BIG5-SPELLED");
    ASSERT_NE(c.cd, nullptr) << icvh_error();
    size_t ret = 0;
    EXPECT_EQ(c.all(u(u"\u2122 \u00BD+\u00BC")), "(TM) 1/2+1/4");
    EXPECT_EQ(hex(c.all(u(u"\u4E00\u00E9"), &ret)), hex("\xA4\x40?")); // é has no Big5 code
    EXPECT_EQ(ret, 2u);

    bytes out;
    size_t used = 0;
    EXPECT_EQ(c.call(u(u"x\uE000"), used, out), FAIL); // private use: illegal
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(out, "x");
}

TEST(ExampleSpelled, ExpansionIsWrittenWhole) {
    conv c("BIG5-SPELLED");
    ASSERT_NE(c.cd, nullptr) << icvh_error();
    bytes out;
    size_t used = 0;
    EXPECT_EQ(c.call(u(u"\u00BD"), used, out, 2), FAIL);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(out, "");
    EXPECT_EQ(c.call(u(u"\u00BD"), used, out, 3), 0u);
    EXPECT_EQ(out, "1/2");
}

TEST(ExampleSpelled, IllegalFlagsApplyToTheHook) {
    conv c("BIG5-SPELLED", ILLEGAL_REPLACE_HEX);
    ASSERT_NE(c.cd, nullptr) << icvh_error();
    EXPECT_EQ(c.all(u(u"x\uE000")), "xIL--00IL--E0");
}

// Loading the examples must not change the module they are built on: its
// own handles still have no composition table and no hook.  (Without the
// module binding its own entry points at link time, its _icv_open_attr would
// call the _icv_open of an example loaded before it.)
TEST(ExampleModules, LeaveTheBaseModuleAlone) {
    conv typo("BIG5-TYPO"), spelled("BIG5-SPELLED");
    ASSERT_NE(typo.cd, nullptr) << icvh_error();
    ASSERT_NE(spelled.cd, nullptr) << icvh_error();
    EXPECT_EQ(hex(typo.all(u(u"--"))), hex("\xA1\x56"));
    for (int flags : {0, ILLEGAL_DISCARD}) {
        conv base("BIG5", flags, BASE_MODULE_DIR);
        ASSERT_NE(base.cd, nullptr) << icvh_error();
        EXPECT_EQ(base.all(u(u"--\u2122")), "--?");
    }
}

} // namespace
