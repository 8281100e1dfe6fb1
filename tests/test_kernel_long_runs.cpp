// Runs of ASCII long enough for the kernels to stream their output past the
// caches: each kernel, from UCS-2LE (blocks and tail) and from UTF-8, on
// megabytes of ASCII with a character it must stop before at the start,
// inside or near the end, the output at every alignment and the room cut
// short; the output is the ASCII up to the stop and no byte past it changes.
// And megabytes of mixed text with such a run inside, against the tail.
#include <gtest/gtest.h>

#include <string>

#include "big5_kernels/kernels.h"
#include "big5_kernels/plain_run.h"
#include "encodings/BIG5/big5.h"

using icv::big5_kernels::kernel;

namespace icv::big5_kernels {
void PrintTo(const kernel *k, std::ostream *os) { *os << k->name; }
} // namespace icv::big5_kernels

namespace {

constexpr size_t length = (size_t{1} << 21) + 77; // characters

struct long_case {
    size_t stop_at;   // the character Big5 lacks (U+AC00) there; length for none
    size_t misalign;  // of the output
    size_t room_less; // room short of the whole output by this much
};

// A stop just inside the first streamed line and right after it, deep in
// the run, near the end; the output at odd offsets; rooms cut anywhere.
constexpr long_case cases[] = {
    {length, 0, 0},  {length, 1, 0},      {length, 13, 0},     {length, 31, 0}, {40, 3, 0},     {130, 0, 0},
    {1500003, 7, 0}, {length - 5, 17, 0}, {length, 5, 700001}, {length, 0, 33}, {length, 9, 1}, {1048700, 2, 0},
};

class LongRuns : public testing::TestWithParam<const kernel *> {};

std::string ascii_text() {
    std::string t(length, '\0');
    for (size_t i = 0; i < length; ++i) t[i] = static_cast<char>('!' + i * 7 % 90);
    return t;
}

// Converts with f(in, out, room) into a buffer at misalign, checks what it
// reports and wrote against the ASCII text up to the stop and the room.
template <class Convert>
void check(const long_case &c, const std::string &text, size_t in_unit, Convert f) {
    const size_t want = std::min(c.stop_at, length - c.room_less);
    const size_t room = length - c.room_less;
    std::string buf(room + c.misalign + 64, '\0');
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<char>(0x80 + i * 13 % 127);
    const std::string fill = buf;
    auto *o = reinterpret_cast<unsigned char *>(buf.data()) + c.misalign;
    unsigned char *const start = o;
    const size_t used = f(&o, room);
    SCOPED_TRACE(testing::Message() << "stop " << c.stop_at << " misalign " << c.misalign << " room " << room);
    ASSERT_EQ(used, want * in_unit);
    ASSERT_EQ(static_cast<size_t>(o - start), want);
    EXPECT_TRUE(buf.compare(0, c.misalign, fill, 0, c.misalign) == 0);
    EXPECT_TRUE(buf.compare(c.misalign, want, text, 0, want) == 0);
    EXPECT_TRUE(buf.compare(c.misalign + want, std::string::npos, fill, c.misalign + want, std::string::npos) == 0);
}

TEST_P(LongRuns, FromUcs2leStopWhereTheTailWould) {
    const kernel &k = *GetParam();
    if (!icv::big5_kernels::runs_here(k)) GTEST_SKIP() << "this processor lacks the instructions";
    const std::string text = ascii_text();
    for (const long_case &c : cases) {
        std::string in(2 * length, '\0');
        for (size_t i = 0; i < length; ++i) in[2 * i] = text[i];
        if (c.stop_at < length) in[2 * c.stop_at + 1] = '\xAC';
        check(c, text, 2, [&](unsigned char **o, size_t room) {
            return icv::big5_kernels::plain_run<false>(icv::big5::strict_profile::encoding, k,
                                                       reinterpret_cast<const unsigned char *>(in.data()), in.size(), o,
                                                       &room, icv::run_stops{});
        });
    }
}

TEST_P(LongRuns, FromUtf8StopBeforeTheCharacter) {
    const kernel &k = *GetParam();
    if (!icv::big5_kernels::runs_here(k)) GTEST_SKIP() << "this processor lacks the instructions";
    const std::string text = ascii_text();
    for (const long_case &c : cases) {
        std::string in = text;
        if (c.stop_at < length) in.replace(c.stop_at, 1, "\xEA\xB0\x80");
        check(c, text, 1, [&](unsigned char **o, size_t room) {
            return icv::big5_kernels::utf8_blocks(k, icv::big5::strict_profile::encoding, nullptr,
                                                  reinterpret_cast<const unsigned char *>(in.data()), in.size(), o,
                                                  room, nullptr, false);
        });
    }
}

// Megabytes of text that changes between mixed stretches and a long run of
// ASCII (which the kernels take in pieces and stream), ending before a
// character Big5 lacks: the same output as the per-character tail's.
TEST_P(LongRuns, FromUcs2leMixedTextInPiecesAsTheTail) {
    const kernel &k = *GetParam();
    if (!icv::big5_kernels::runs_here(k)) GTEST_SKIP() << "this processor lacks the instructions";
    std::string in;
    const auto put = [&in](size_t u) {
        in.push_back(static_cast<char>(u & 0xFF));
        in.push_back(static_cast<char>(u >> 8));
    };
    for (size_t i = 0; i < 70001; ++i) put(i % 7 < 3 ? 'a' + i % 26 : 0x4E00 + i % 0x5000);
    for (size_t i = 0; i < 1500007; ++i) put('!' + i % 90);
    for (size_t i = 0; i < 200003; ++i) put(i % 3 == 0 ? 0x3001 : i % 3 == 1 ? 'x' : 0x6587);
    put(0xAC00);
    for (size_t i = 0; i < 99; ++i) put('z');
    const icv::big5_encoding tab = icv::big5::strict_profile::encoding;
    const auto *src = reinterpret_cast<const unsigned char *>(in.data());
    for (size_t misalign : {0, 3}) {
        std::string want(in.size() + 64, '\x5A'), got = want;
        auto *w = reinterpret_cast<unsigned char *>(want.data()) + misalign;
        auto *g = reinterpret_cast<unsigned char *>(got.data()) + misalign;
        size_t wroom = in.size(), groom = in.size();
        const size_t wn = icv::big5_kernels::plain_tail<false>(tab, src, in.size(), &w, &wroom, icv::run_stops{});
        const size_t gn = icv::big5_kernels::plain_run<false>(tab, k, src, in.size(), &g, &groom, icv::run_stops{});
        ASSERT_EQ(gn, wn) << "misalign " << misalign;
        ASSERT_EQ(groom, wroom);
        EXPECT_TRUE(got == want) << "misalign " << misalign;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, LongRuns,
                         testing::ValuesIn(icv::big5_kernels::built_kernels,
                                           icv::big5_kernels::built_kernels + icv::big5_kernels::built_kernels_count),
                         [](const testing::TestParamInfo<const kernel *> &i) { return std::string(i.param->name); });

} // namespace
