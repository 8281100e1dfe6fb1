// The loop specialised for this module's pair, with its plain runs, against
// the generic per-character loop through the descriptors: random inputs,
// flags, output rooms and input chunkings, compared in every observable
// effect of every call, the whole output buffer included, for the module's
// own choice of kernel and for every kernel this processor runs.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "big5_kernels/kernels.h"
#include "encodings/pair_ops.h"
#include "encodings/ucs_common.h"
#include "generic_iconv/conversion_loop.h"
#include "support.h"

using namespace icvtest;
using icv::big5_kernels::kernel;

namespace icv::big5_kernels {
// Failure messages name the kernel, not its address.
void PrintTo(const kernel *k, std::ostream *os) { *os << k->name; }
} // namespace icv::big5_kernels

namespace {

// The generic loop; the module's entry (with the kernel chosen at load);
// the specialised loop with a kernel named.
enum class path { generic, module, kernel };

size_t call(generic_iconv_state *st, path how, const kernel *k, char **ip, size_t *il, char **op, size_t *ol) {
    if (ip == nullptr || *ip == nullptr)
        return how == path::module ? _generic_iconv(st, ip, il, op, ol) : icv::generic_iconv_reset(st, op, ol);
    switch (how) {
    case path::generic: return icv::convert(st, icv::descriptor_ops(st), ip, il, op, ol);
    case path::module: return _generic_iconv(st, ip, il, op, ol);
    case path::kernel: break;
    }
    return icv::convert(st, icv::pair_ops<icv::ucs2_unit, icv::big5_unit>{.kern = k}, ip, il, op, ol);
}

struct snapshot {
    size_t ret;
    int err_no;
    size_t in_used, out_used;
    bytes buffer; // all of it, the room and past it
    int32_t err;
    size_t nonid, restore_len, held_len;
    uint32_t word;
    int32_t raw_restored;
    uint32_t restore_buf[6];
    bool operator==(const snapshot &) const = default;
};

// The buffer starts as the sentinel fill (its bytes all differ from their
// neighbours, so that a byte put back in the wrong place shows); room is
// what the call is offered of it.
snapshot run(generic_iconv_state *st, path how, const kernel *k, const bytes &in, size_t from, size_t len, size_t room,
             bool flush, const bytes &fill) {
    bytes buf = fill.substr(0, room + 16);
    char *ip = const_cast<char *>(in.data()) + from, *op = buf.data();
    size_t il = len, ol = room;
    errno = 4321;
    const size_t r = flush ? call(st, how, k, nullptr, nullptr, &op, &ol) : call(st, how, k, &ip, &il, &op, &ol);
    snapshot s{r,
               errno,
               len - il,
               room - ol,
               buf,
               st->err,
               st->nonid_count,
               st->restore_len,
               st->held_len,
               static_cast<icv::unicode_udata *>(st->from_enc_udata)->endian,
               st->raw_restored,
               {}};
    // Entries past restore_len mean nothing.
    memcpy(s.restore_buf, st->restore_buf, std::min<size_t>(st->restore_len, 6) * sizeof *s.restore_buf);
    return s;
}

// A byte-order mark completes no character: bytes a preparer holds for the
// next escape survive it, in both loops.
TEST(FastPath, HeldBytesSurviveAByteOrderMark) {
    for (bool generic : {false, true}) {
        SCOPED_TRACE(generic ? "per-character loop" : "specialised loop");
        generic_iconv_state st{};
        st.from_enc = &ucs2le_desc;
        st.to_enc = &big5_desc;
        st.flags = ILLEGAL_REPLACE_HEX;
        ASSERT_EQ(_generic_iconv_open(&st), 1);
        st.held_bytes[0] = 0xAB;
        st.held_bytes[1] = 0xCD;
        st.held_len = 2;
        const bytes in = raw({0xFF, 0xFE, 0x00, 0xD8, 0x00, 0xD8});
        const path how = generic ? path::generic : path::module;
        const bytes fill(48, '\x5A');
        snapshot s = run(&st, how, nullptr, in, 0, 2, 32, false, fill);
        EXPECT_EQ(s.ret, 0u);
        EXPECT_EQ(st.held_len, 2u);
        s = run(&st, how, nullptr, in, 2, 4, 32, false, fill);
        EXPECT_EQ(s.buffer.substr(0, s.out_used), "IL--ABIL--CDIL--00IL--D8"); // held bytes rendered once
        EXPECT_EQ(st.held_len, 0u);
        _generic_iconv_close(&st);
    }
}

const uint32_t alphabet[] = {'A',  'b',    ' ',    '\n',   'I',    'L',    'N',    '-',
                             '7',  'e',    0,      0xFEFF, 0xFFFE, 0xD800, 0xE9,   0x20AC,
                             0xA2, 0x3000, 0x4E00, 0x5140, 0x9F98, 0xFF64, 0xFFFD, 0x0414};

// Punctuation of the pages text uses beside the hanzi (general, CJK and
// fullwidth), with characters of those pages the table lacks and the last
// of a page.
const uint32_t punctuation[] = {0x2014, 0x2026, 0x201C, 0x201D, 0x2025, 0x20AC, 0x20FF, 0x3001,
                                0x3002, 0x300C, 0x300D, 0x3010, 0x30FF, 0xFF08, 0xFF09, 0xFF0C,
                                0xFF1A, 0xFF1F, 0xFF01, 0xFF5E, 0xFFE3, 0xFF00, 0xFFFF};

void agrees_with_the_per_character_loop(path how, const kernel *k) {
    std::mt19937 rng(99);
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const int bits[] = {STR_NULL_DISCARD,    ILLEGAL_REPLACE_CHAR, ILLEGAL_DISCARD,    ILLEGAL_REPLACE_HEX,
                        ILLEGAL_RESTORE_HEX, NON_ID_DISCARD,       NON_ID_REPLACE_HEX, NON_ID_RESTORE_HEX};
    for (int iter = 0; iter < 4000; ++iter) {
        // Long plain stretches (where runs and their blocks apply) broken by
        // every kind of character.  Mixed text changes kind every character
        // or two, like real text, with punctuation or without; the hanzi
        // blocks hold characters the table lacks, too.
        bytes in;
        const size_t n = below(160);
        const size_t kind = below(4);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t letter = 'a' + static_cast<uint32_t>(below(26));
            const uint32_t hanzi = 0x4E00 + static_cast<uint32_t>(below(0xA000 - 0x4E00));
            const uint32_t u = below(10) >= 7  ? alphabet[below(std::size(alphabet))]
                               : kind == 0     ? letter
                               : kind == 1     ? hanzi
                               : kind == 2     ? (below(2) ? letter : hanzi)
                               : below(6) == 0 ? punctuation[below(std::size(punctuation))]
                                               : (below(2) ? letter : hanzi);
            in += u16({u});
        }
        if (below(5) == 0) in.push_back('\x41');
        int flags = 0;
        for (int b : bits)
            if (below(4) == 0) flags |= b;
        const bool string_mode = below(5) == 0;

        generic_iconv_state a{}, b{};
        for (generic_iconv_state *st : {&a, &b}) {
            st->from_enc = &ucs2le_desc;
            st->to_enc = &big5_desc;
            st->flags = flags;
            st->via_iconvstr = string_mode;
            ASSERT_EQ(_generic_iconv_open(st), 1);
        }
        size_t pos = 0;
        for (int step = 0; step < 64 && pos <= in.size(); ++step) {
            const bool flush = below(8) == 0;
            const size_t len = std::min(in.size() - pos, below(3) ? in.size() : below(40));
            const size_t room = below(3) ? 1 + below(24) : 1 + below(400);
            bytes fill(room + 16, '\0');
            for (size_t i = 0; i < fill.size(); ++i) fill[i] = static_cast<char>(0x5A + 7 * i);
            const snapshot fast = run(&a, how, k, in, pos, len, room, flush, fill);
            const snapshot slow = run(&b, path::generic, nullptr, in, pos, len, room, flush, fill);
            ASSERT_TRUE(fast == slow) << "iteration " << iter << " step " << step << " flags " << flags << " room "
                                      << room << " input " << hex(in) << "\nfast buffer " << hex(fast.buffer) << " ret "
                                      << fast.ret << " out " << fast.out_used << "\nslow buffer " << hex(slow.buffer)
                                      << " ret " << slow.ret << " out " << slow.out_used;
            pos += fast.in_used;
            if (pos == in.size() && !flush) break;
        }
        _generic_iconv_close(&a);
        _generic_iconv_close(&b);
    }
}

TEST(FastPath, AgreesWithThePerCharacterLoopInEveryEffect) {
    agrees_with_the_per_character_loop(path::module, nullptr);
}

class EveryKernel : public testing::TestWithParam<const kernel *> {};

TEST_P(EveryKernel, AgreesWithThePerCharacterLoopInEveryEffect) {
    if (!icv::big5_kernels::runs_here(*GetParam())) GTEST_SKIP() << "this processor lacks the instructions";
    agrees_with_the_per_character_loop(path::kernel, GetParam());
}

// A run that ends on a one-byte character just before an illegal one: the
// byte after the output is the fill's, through the module and each kernel.
TEST_P(EveryKernel, LeavesTheRoomPastTheOutputAsItWas) {
    if (!icv::big5_kernels::runs_here(*GetParam())) GTEST_SKIP() << "this processor lacks the instructions";
    const bytes in = u16({'b', 0x4E00, 'b', 0xD800}) + ascii16(std::string(60, 'c'));
    for (path how : {path::module, path::kernel}) {
        generic_iconv_state st{};
        st.from_enc = &ucs2le_desc;
        st.to_enc = &big5_desc;
        ASSERT_EQ(_generic_iconv_open(&st), 1);
        bytes buf(64 + 16, '\x5A');
        char *ip = const_cast<char *>(in.data()), *op = buf.data();
        size_t il = in.size(), ol = 64;
        EXPECT_EQ(call(&st, how, GetParam(), &ip, &il, &op, &ol), static_cast<size_t>(-1));
        EXPECT_EQ(errno, EILSEQ);
        EXPECT_EQ(hex(buf), hex(raw({0x62, 0xA4, 0x40, 0x62}) + bytes(76, '\x5A')));
        _generic_iconv_close(&st);
    }
}

INSTANTIATE_TEST_SUITE_P(FastPath, EveryKernel,
                         testing::ValuesIn(icv::big5_kernels::built_kernels,
                                           icv::big5_kernels::built_kernels + icv::big5_kernels::built_kernels_count),
                         [](const testing::TestParamInfo<const kernel *> &i) { return std::string(i.param->name); });

// Without a kernel forced for the test run, the module takes the widest
// kernel that runs here.
TEST(FastPath, ChoosesTheWidestKernelThatRunsHere) {
    const char *forced = getenv("ICV_TEST_KERNEL");
    const kernel *best = nullptr;
    for (size_t i = 0; i < icv::big5_kernels::built_kernels_count; ++i)
        if (icv::big5_kernels::runs_here(*icv::big5_kernels::built_kernels[i]))
            best = icv::big5_kernels::built_kernels[i];
    ASSERT_NE(best, nullptr);
    if (forced != nullptr && *forced != '\0')
        EXPECT_STREQ(icv::big5_kernels::chosen_kernel->name, forced);
    else
        EXPECT_EQ(icv::big5_kernels::chosen_kernel, best);
}

} // namespace
