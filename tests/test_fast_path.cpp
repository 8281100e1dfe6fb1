// The loop specialised for this module's pair, with its plain runs, against
// the generic per-character loop through the descriptors: random inputs,
// flags, output rooms and input chunkings, compared in every observable
// effect of every call.
#include <gtest/gtest.h>

#include <random>

#include "encodings/ucs_common.h"
#include "generic_iconv/conversion_loop.h"
#include "support.h"

using namespace icvtest;

namespace {

size_t generic_call(generic_iconv_state *st, char **ip, size_t *il, char **op, size_t *ol) {
    if (ip == nullptr || *ip == nullptr) return icv::generic_iconv_reset(st, op, ol);
    return icv::convert(st, icv::descriptor_ops(st), ip, il, op, ol);
}

struct snapshot {
    size_t ret;
    int err_no;
    size_t in_used, out_used;
    bytes out;
    int32_t err;
    size_t nonid, restore_len, held_len;
    uint32_t word;
    int32_t raw_restored;
    uint32_t restore_buf[6];
    bool operator==(const snapshot &) const = default;
};

snapshot run(generic_iconv_state *st, bool generic, const bytes &in, size_t from, size_t len, size_t room,
             bool flush) {
    std::vector<char> buf(room + 16, '\x5A');
    char *ip = const_cast<char *>(in.data()) + from, *op = buf.data();
    size_t il = len, ol = room;
    errno = 4321;
    size_t r;
    if (flush)
        r = generic ? generic_call(st, nullptr, nullptr, &op, &ol) : _generic_iconv(st, nullptr, nullptr, &op, &ol);
    else
        r = generic ? generic_call(st, &ip, &il, &op, &ol) : _generic_iconv(st, &ip, &il, &op, &ol);
    snapshot s{r, errno, len - il, room - ol, bytes(buf.data(), room - ol), st->err, st->nonid_count,
               st->restore_len, st->held_len, static_cast<icv::unicode_udata *>(st->from_enc_udata)->endian,
               st->raw_restored, {}};
    // Entries past restore_len mean nothing.
    memcpy(s.restore_buf, st->restore_buf, std::min<size_t>(st->restore_len, 6) * sizeof *s.restore_buf);
    for (size_t i = room; i < buf.size(); ++i) EXPECT_EQ(buf[i], '\x5A');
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
        snapshot s = run(&st, generic, in, 0, 2, 32, false);
        EXPECT_EQ(s.ret, 0u);
        EXPECT_EQ(st.held_len, 2u);
        s = run(&st, generic, in, 2, 4, 32, false);
        EXPECT_EQ(s.out, "IL--ABIL--CDIL--00IL--D8"); // held bytes rendered once
        EXPECT_EQ(st.held_len, 0u);
        _generic_iconv_close(&st);
    }
}

const uint32_t alphabet[] = {'A', 'b', ' ', '\n', 'I', 'L', 'N', '-', '7', 'e', 0, 0xFEFF, 0xFFFE, 0xD800,
                             0xE9, 0x20AC, 0xA2, 0x3000, 0x4E00, 0x5140, 0x9F98, 0xFF64, 0xFFFD, 0x0414};

TEST(FastPath, AgreesWithThePerCharacterLoopInEveryEffect) {
    std::mt19937 rng(99);
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const int bits[] = {STR_NULL_DISCARD, ILLEGAL_REPLACE_CHAR, ILLEGAL_DISCARD, ILLEGAL_REPLACE_HEX,
                        ILLEGAL_RESTORE_HEX, NON_ID_DISCARD, NON_ID_REPLACE_HEX, NON_ID_RESTORE_HEX};
    for (int iter = 0; iter < 4000; ++iter) {
        // Long plain stretches (where runs and their SIMD blocks apply)
        // broken by every kind of character.
        bytes in;
        const size_t n = below(120);
        const bool ascii_heavy = below(2) != 0;
        for (size_t i = 0; i < n; ++i) {
            const size_t k = below(10);
            uint32_t u = k < 7 ? (ascii_heavy ? 'a' + static_cast<uint32_t>(below(26)) : 0x4E00 + static_cast<uint32_t>(below(0x5000)))
                               : alphabet[below(std::size(alphabet))];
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
            const snapshot fast = run(&a, false, in, pos, len, room, flush);
            const snapshot slow = run(&b, true, in, pos, len, room, flush);
            ASSERT_TRUE(fast == slow) << "iteration " << iter << " step " << step << " flags " << flags
                                      << " input " << hex(in) << "\nfast out " << hex(fast.out) << " ret "
                                      << fast.ret << "\nslow out " << hex(slow.out) << " ret " << slow.ret;
            pos += fast.in_used;
            if (pos == in.size() && !flush) break;
        }
        _generic_iconv_close(&a);
        _generic_iconv_close(&b);
    }
}

} // namespace
