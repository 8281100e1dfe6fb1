// Splitting the input across calls, with small output rooms, gives the
// output of one call.
//
// The exception (a sequence left pending at a split that fails to continue
// is written as it stands, where one call would read its later characters
// again) cannot show with the tables made here: no character inside a
// sequence, after its first and before its last, begins a sequence, so a
// later character read again goes out alone either way.  The tables use
// neither "I" nor escape material, so hexadecimal restoration, which runs
// before composition, meets them only at the edges.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "preparer.h"

namespace {

using icvtest::bytes;
using icvtest::hex;
using icvtest::put16;
constexpr size_t FAIL = static_cast<size_t>(-1);

struct generated {
    std::vector<compose_entry> tab;
    prep_params params{};
    bytes in;
    std::vector<size_t> cuts; // byte offsets where a call ends
    std::string describe() const {
        std::string s = "table:";
        for (const compose_entry &e : tab) {
            s += ' ';
            for (size_t i = 0; i < e.seq_len; ++i) s += static_cast<char>(e.seq[i]);
            s += "->" + std::to_string(e.value);
        }
        s += "\nflags " + std::to_string(params.flags) + " hook " + std::to_string(params.hook);
        s += "\ninput " + hex(in) + "\ncuts";
        for (size_t c : cuts) s += ' ' + std::to_string(c);
        return s;
    }
};

generated generate(uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const std::string firsts = "abc", inner = "defg", any = "abcdefg";
    const uint32_t values[] = {0x4E00, 0x4E59, 0x4E01, 0x2013, 0x2026, 0x3000, 'x', 'y'};
    generated g;
    const size_t n = 1 + pick(5);
    for (size_t i = 0; i < n; ++i) {
        compose_entry e{};
        e.seq_len = 1 + pick(4);
        e.seq[0] = static_cast<unsigned char>(firsts[pick(firsts.size())]);
        for (size_t k = 1; k + 1 < e.seq_len; ++k) e.seq[k] = static_cast<unsigned char>(inner[pick(inner.size())]);
        if (e.seq_len > 1) e.seq[e.seq_len - 1] = static_cast<unsigned char>(any[pick(any.size())]);
        e.value = values[pick(std::size(values))];
        g.tab.push_back(e);
    }
    const int32_t flag_sets[] = {0, ILLEGAL_DISCARD, ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX,
                                 ILLEGAL_RESTORE_HEX | ILLEGAL_DISCARD, NON_ID_DISCARD};
    const int32_t flags = flag_sets[pick(std::size(flag_sets))];
    const bool restoring = (flags & ILLEGAL_RESTORE_HEX) != 0;
    const bool illegal_ok = (flags & (ILLEGAL_DISCARD | ILLEGAL_REPLACE_HEX)) != 0;
    g.params = {0, flags, static_cast<int>(pick(2)), COMPOSE_ON_INPUT, nullptr, 0};

    const size_t len = pick(32);
    for (size_t i = 0; i < len; ++i) {
        const size_t r = pick(20);
        if (r < 12)
            put16(g.in, static_cast<unsigned char>(any[pick(any.size())]));
        else if (r == 12)
            put16(g.in, 0xFEFF); // byte-order mark: no character
        else if (r == 13)
            put16(g.in, 0x00E9); // no Big5 counterpart
        else if (r == 14)
            put16(g.in, 0x4E00);
        else if (r == 15)
            put16(g.in, 0);
        else if (r == 16 && illegal_ok)
            put16(g.in, 0xD800);
        else if (r == 17 && restoring)
            for (char c : std::string("IL--42")) put16(g.in, static_cast<unsigned char>(c));
        // A stray "I" left pending by one call would keep an escape at the
        // start of the next from being tried: restoration's own exception.
        else if (restoring)
            put16(g.in, static_cast<unsigned char>("L-4 "[pick(4)]));
        else
            put16(g.in, static_cast<unsigned char>("IL-4 "[pick(5)]));
    }
    // A cut inside a character is what a streaming caller meets; restoration
    // ends an escape at such a cut, so then only character boundaries.
    const size_t step = restoring ? 2 : 1;
    for (size_t off = step; off < g.in.size(); off += step)
        if (pick(3) == 0) g.cuts.push_back(off);
    return g;
}

struct result {
    bytes out;
};

// A call on `in` from `pos` with `room` bytes; advances pos, appends output.
size_t call(generic_iconv_state *st, const bytes &in, size_t &pos, size_t room, result &res, int &err) {
    std::vector<char> inbuf(in.begin() + static_cast<ptrdiff_t>(pos), in.end());
    std::vector<char> out(room + 1);
    char *ip = inbuf.data(), *op = out.data();
    size_t il = inbuf.size(), ol = room;
    const size_t r = _generic_iconv(st, &ip, &il, &op, &ol);
    err = errno;
    pos += static_cast<size_t>(ip - inbuf.data());
    res.out.append(out.data(), static_cast<size_t>(op - out.data()));
    return r;
}

void flush_all(generic_iconv_state *st, std::mt19937 &rng, result &res) {
    for (size_t room = rng() % 4;; ++room) {
        std::vector<char> out(room + 1);
        char *op = out.data();
        size_t ol = room;
        const size_t r = _generic_iconv(st, nullptr, nullptr, &op, &ol);
        res.out.append(out.data(), static_cast<size_t>(op - out.data()));
        if (r != FAIL) return;
        ASSERT_EQ(errno, E2BIG);
        ASSERT_EQ(op, out.data()) << "a failed flush wrote";
    }
}

result whole(const generated &g) {
    generic_iconv_state *st = cpp_preparer.open(&g.params);
    result res;
    size_t pos = 0;
    int err = 0;
    std::mt19937 rng(1);
    EXPECT_NE(call(st, g.in, pos, 64 + 32 * g.in.size(), res, err), FAIL) << "errno " << err;
    EXPECT_EQ(pos, g.in.size());
    flush_all(st, rng, res);
    cpp_preparer.close(st);
    return res;
}

// As a streaming caller: each piece after what the previous call left, small
// and varying output rooms, a room grown while nothing fits.
result streamed(const generated &g, uint32_t seed) {
    std::mt19937 rng(seed);
    generic_iconv_state *st = cpp_preparer.open(&g.params);
    result res;
    bytes carry;
    std::vector<size_t> ends = g.cuts;
    ends.push_back(g.in.size());
    size_t from = 0;
    size_t room = 1;
    for (size_t end : ends) {
        const bytes piece = carry + g.in.substr(from, end - from);
        from = end;
        size_t pos = 0;
        while (pos < piece.size()) {
            const size_t before_pos = pos, before_out = res.out.size();
            int err = 0;
            const size_t r = call(st, piece, pos, room, res, err);
            const bool stuck = r == FAIL && err == E2BIG && pos == before_pos && res.out.size() == before_out;
            room = stuck ? room + 1 : 1 + rng() % 8;
            if (r != FAIL) {
                EXPECT_EQ(pos, piece.size());
                break;
            }
            if (err == EINVAL) break; // the cut-off character goes with the next piece
            if (err != E2BIG) {
                ADD_FAILURE() << "errno " << err << " at " << pos;
                cpp_preparer.close(st);
                return res;
            }
        }
        carry = piece.substr(pos);
    }
    EXPECT_TRUE(carry.empty());
    flush_all(st, rng, res);
    cpp_preparer.close(st);
    return res;
}

TEST(ComposeSplit, SameAsOneCall) {
    for (uint32_t seed = 0; seed < 600; ++seed) {
        generated g = generate(seed);
        g.params.tab = g.tab.data();
        g.params.tab_len = g.tab.size();
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + g.describe());
        const result one = whole(g);
        const result split = streamed(g, seed);
        ASSERT_EQ(hex(split.out), hex(one.out));
    }
}

} // namespace
