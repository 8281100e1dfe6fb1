// Property tests on random inputs and random flag sets: one call against
// many calls with small output rooms, and (without restore flags) against
// input split across calls at character boundaries.
#include <gtest/gtest.h>

#include <random>

#include "support.h"

using namespace icvtest;

namespace {

// Code units chosen to reach every path: ASCII, escape characters, table
// characters, unmappable ones, illegal units, the byte-order mark, null.
const uint32_t alphabet[] = {'A',    'z',    '\n',   'I',    'L',    'N',    '-',    '-',    '4',    '1',
                             'f',    'G',    0x0000, 0xFEFF, 0xFFFE, 0xFFFF, 0xD800, 0xDFFF, 0x00E9, 0x20AC,
                             0x00A2, 0x3000, 0x4E00, 0x9F98, 0xFA0C, 0xFF64, 0xFFFD, 0x0410, 0x0414};
const int flag_bits[] = {STR_NULL_DISCARD,    ILLEGAL_REPLACE_CHAR, ILLEGAL_DISCARD,
                         ILLEGAL_REPLACE_HEX, ILLEGAL_RESTORE_HEX,  NON_ID_DISCARD,
                         NON_ID_REPLACE_HEX,  NON_ID_RESTORE_HEX,   NON_ID_TRANSLITERATE};

struct generator {
    std::mt19937 rng;
    explicit generator(unsigned seed) : rng(seed) {}
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

    bytes input() {
        bytes in;
        const size_t n = below(40);
        for (size_t i = 0; i < n; ++i) {
            if (below(8) == 0) { // an escape, whole or damaged
                std::string e = below(2) ? "IL--" : "NI--";
                e += "0123456789ABCDEFabcdefG"[below(23)];
                e += "0123456789ABCDEFabcdefG"[below(23)];
                in += ascii16(e.substr(0, 1 + below(6)));
            } else {
                in += u16({alphabet[below(std::size(alphabet))]});
            }
        }
        if (below(6) == 0) in.push_back('\x41'); // a character cut off at the end
        return in;
    }
    int flags() {
        int f = 0;
        for (int b : flag_bits)
            if (below(3) == 0) f |= b;
        return f;
    }
};

outcome one_call(int flags, const bytes &in) {
    handle h(flags);
    return convert_in_rooms(h.cd, in, in.size() * 6 + 16);
}

TEST(Property, SmallOutputRoomsGiveTheOutputOfOneCall) {
    generator g(20261220);
    for (int iter = 0; iter < 3000; ++iter) {
        const int flags = g.flags();
        const bytes in = g.input();
        const outcome whole = one_call(flags, in);
        ASSERT_LE(whole.calls, 1u);
        handle h(flags);
        // Rooms vary from call to call.
        outcome o{{}, 0, 0, 0, 0, false};
        size_t pos = 0, extra = 0;
        for (int guard = 0; guard < 10000; ++guard) {
            const size_t room = 1 + g.below(13) + extra;
            const call c = convert(h.cd, in, pos, room);
            ASSERT_GE(c.err, 0) << "wrote past the room or miscounted";
            o.out += c.out;
            pos += c.used;
            extra = c.err == E2BIG && c.used == 0 && c.out.empty() ? extra + 1 : 0;
            if (c.ret != static_cast<size_t>(-1)) {
                o.status = 0;
                break;
            }
            o.status = c.err;
            if (c.err != E2BIG) break;
        }
        SCOPED_TRACE("flags " + std::to_string(flags) + " input " + hex(in));
        ASSERT_EQ(hex(o.out), hex(whole.out));
        ASSERT_EQ(o.status, whole.status);
        ASSERT_EQ(in.size() - pos, whole.in_left);
    }
}

TEST(Property, InputSplitAtCharacterBoundariesGivesTheOutputOfOneCall) {
    generator g(7);
    for (int iter = 0; iter < 3000; ++iter) {
        const int flags = g.flags() & ~(ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX);
        const bytes in = g.input();
        const outcome whole = one_call(flags, in);
        handle h(flags);
        bytes out;
        size_t pos = 0;
        int status = 0;
        while (pos < in.size()) {
            size_t len = 2 * (1 + g.below(6));
            if (pos + len > in.size()) len = in.size() - pos;
            const bytes piece = in.substr(pos, len);
            const outcome o = convert_in_rooms(h.cd, piece, 64);
            out += o.out;
            status = o.status;
            pos += len - o.in_left;
            if (status != 0) break;
        }
        SCOPED_TRACE("flags " + std::to_string(flags) + " input " + hex(in));
        ASSERT_EQ(hex(out), hex(whole.out));
        ASSERT_EQ(status, whole.status);
        ASSERT_EQ(in.size() - pos, whole.in_left);
    }
}

// Feeds `in` in calls that end at the given cuts (the last is in.size()).
// A call that fails with EINVAL before the end (a cut inside a character)
// is resumed from where it stopped, as a caller passes the rest.
outcome convert_at_cuts(int flags, const bytes &in, const std::vector<size_t> &cuts) {
    handle h(flags);
    outcome o{{}, 0, 0, 0, 0, false};
    size_t pos = 0;
    for (size_t cut : cuts) {
        if (cut < pos) continue;
        const outcome c = convert_in_rooms(h.cd, in.substr(pos, cut - pos), 64);
        o.out += c.out;
        o.status = c.status;
        pos = cut - c.in_left;
        if (c.status != 0 && !(c.status == EINVAL && cut < in.size())) break;
    }
    o.in_left = in.size() - pos;
    return o;
}

// Cuts inside characters, restore flags included: the cut-off bytes given
// again with the rest must not change the output, so calls cut at random
// bytes give the output of calls cut at the character boundaries before
// those bytes.  (Without restore flags the boundaries themselves give the
// output of one call, above.)
TEST(Property, InputCutInsideCharactersGivesTheOutputOfCutsAtBoundaries) {
    generator g(2026);
    for (int iter = 0; iter < 3000; ++iter) {
        const int flags = g.flags() | (g.below(2) ? ILLEGAL_RESTORE_HEX : NON_ID_RESTORE_HEX);
        const bytes in = g.input();
        std::vector<size_t> cuts, even;
        for (size_t at = 1 + g.below(12); at < in.size(); at += 1 + g.below(12)) {
            cuts.push_back(at);
            even.push_back(at & ~size_t{1});
        }
        cuts.push_back(in.size());
        even.push_back(in.size());
        const outcome odd = convert_at_cuts(flags, in, cuts);
        const outcome aligned = convert_at_cuts(flags, in, even);
        SCOPED_TRACE("flags " + std::to_string(flags) + " input " + hex(in));
        ASSERT_EQ(hex(odd.out), hex(aligned.out));
        ASSERT_EQ(odd.status, aligned.status);
        ASSERT_EQ(odd.in_left, aligned.in_left);
    }
}

} // namespace
