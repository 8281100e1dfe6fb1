// The loops the siblings instantiate with their units' operations inline,
// against the generic per-character loop through the descriptors: random
// inputs, flags, output rooms, chunkings and flushes, compared in every
// observable effect of every call, for each pair.
#include <gtest/gtest.h>

#include <random>

#include "encodings/ucs_common.h"
#include "encodings/unit_ops.h"
#include "generic_iconv/conversion_loop.h"
#include "support.h"

namespace icv {
// This test binary has no module of its own: _generic_iconv is generic.
extern const specialised_loop specialised_loops[] = {{nullptr, nullptr, nullptr}};
extern const size_t specialised_loops_count = 0;
} // namespace icv

using namespace icvtest;

namespace {

struct snapshot {
    size_t ret;
    int err_no;
    size_t in_used, out_used;
    bytes out;
    int32_t err;
    size_t nonid, restore_len, held_len;
    uint32_t from_word, to_word;
    int32_t raw_restored;
    bool operator==(const snapshot &) const = default;
};

uint32_t word(void *udata) { return udata ? static_cast<icv::unicode_udata *>(udata)->endian : 0; }

template <class Ops>
snapshot run(generic_iconv_state *st, bool generic, const bytes &in, size_t from, size_t len, size_t room, bool flush) {
    std::vector<char> buf(room + 16, '\x5A');
    char *ip = const_cast<char *>(in.data()) + from, *op = buf.data();
    size_t il = len, ol = room;
    errno = 4321;
    size_t r;
    if (flush)
        r = icv::generic_iconv_reset(st, &op, &ol);
    else if (generic)
        r = icv::convert(st, icv::descriptor_ops(st), &ip, &il, &op, &ol);
    else
        r = icv::convert(st, Ops{}, &ip, &il, &op, &ol);
    snapshot s{r,
               errno,
               len - il,
               room - ol,
               bytes(buf.data(), room - ol),
               st->err,
               st->nonid_count,
               st->restore_len,
               st->held_len,
               word(st->from_enc_udata),
               word(st->to_enc_udata),
               st->raw_restored};
    for (size_t i = room; i < buf.size(); ++i) EXPECT_EQ(buf[i], '\x5A');
    return s;
}

const std::vector<bytes> ascii_pieces = {"A", "b", " ", "\n", "I", "L", "N", "-", "7", "e", bytes(1, '\0')};
const std::vector<bytes> utf8_pieces = {
    "\xEF\xBB\xBF", "\xC3\xA9", "\xE2\x82\xAC", "\xE4\xB8\x80", "\xE3\x80\x80", "\xEF\xBD\xA4", "\xF0\x9F\x98\x80",
    "\xEF\xBF\xBE", "\x80",     "\xC0\xAF",     "\xE4\xB8",     "\xED\xA0\x80", "\xFF",         "\xF4\x90\x80\x80"};
const std::vector<bytes> big5_pieces = {"\xA4\x40", "\xA1\x40", "\xF9\xDC", "\xC9\x4A", "\xA1\x5A", "\xFE\xFE",
                                        "\x80",     "\xFF",     "\xA0",     "\xA4\x0A", "\xA4"};

template <class Ops>
void compare(const encoding_desc *from, const encoding_desc *to, const std::vector<bytes> &own) {
    std::mt19937 rng(4242);
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const int bits[] = {STR_NULL_DISCARD,    ILLEGAL_REPLACE_CHAR, ILLEGAL_DISCARD,    ILLEGAL_REPLACE_HEX,
                        ILLEGAL_RESTORE_HEX, NON_ID_DISCARD,       NON_ID_REPLACE_HEX, NON_ID_RESTORE_HEX};
    for (int iter = 0; iter < 3000; ++iter) {
        bytes in;
        for (size_t i = 0, n = below(60); i < n; ++i) {
            const std::vector<bytes> &pool = below(2) ? ascii_pieces : own;
            in += pool[below(pool.size())];
        }
        int flags = 0;
        for (int b : bits)
            if (below(4) == 0) flags |= b;
        const bool string_mode = below(5) == 0;
        generic_iconv_state a{}, b{};
        for (generic_iconv_state *st : {&a, &b}) {
            st->from_enc = from;
            st->to_enc = to;
            st->flags = flags;
            st->via_iconvstr = string_mode;
            ASSERT_EQ(_generic_iconv_open(st), 1);
        }
        size_t pos = 0;
        for (int step = 0; step < 64 && pos <= in.size(); ++step) {
            const bool flush = below(8) == 0;
            const size_t len = std::min(in.size() - pos, below(3) ? in.size() : below(20));
            const size_t room = below(3) ? 1 + below(24) : 1 + below(400);
            const snapshot fast = run<Ops>(&a, false, in, pos, len, room, flush);
            const snapshot slow = run<Ops>(&b, true, in, pos, len, room, flush);
            ASSERT_TRUE(fast == slow) << "iteration " << iter << " step " << step << " flags " << flags << " input "
                                      << hex(in) << "\nfast out " << hex(fast.out) << " ret " << fast.ret
                                      << "\nslow out " << hex(slow.out) << " ret " << slow.ret;
            pos += fast.in_used;
            if (pos == in.size() && !flush) break;
        }
        _generic_iconv_close(&a);
        _generic_iconv_close(&b);
    }
}

TEST(SiblingFastPath, Big5ToUcs2le) {
    compare<icv::unit_pair_ops<icv::big5_unit, icv::ucs2_unit>>(&big5_desc, &ucs2le_desc, big5_pieces);
}
TEST(SiblingFastPath, Utf8ToBig5) {
    compare<icv::unit_pair_ops<icv::utf8_unit, icv::big5_unit>>(&utf8_desc, &big5_desc, utf8_pieces);
}
TEST(SiblingFastPath, Big5ToUtf8) {
    compare<icv::unit_pair_ops<icv::big5_unit, icv::utf8_unit>>(&big5_desc, &utf8_desc, big5_pieces);
}

} // namespace
