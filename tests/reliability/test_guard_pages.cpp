// Output room and input that end exactly at an inaccessible page: a write
// past the room or a read past the input faults instead of going unnoticed.
// Every kind of write is tried with each room too small (E2BIG, pointers
// after the last whole character, nothing of the next one written) and with
// exactly enough room.
#include <gtest/gtest.h>

#include "rel_support.h"

namespace {

using rel::a16;
using rel::bytes;
using rel::guarded;
using rel::u16;

// Output and input lengths after each character, in order.
struct boundary {
    size_t out, in;
};

struct write_case {
    const char *name;
    int flags;
    bytes in;
    bytes out;
    size_t ret;
    std::vector<boundary> chars;
};

const std::vector<write_case> &write_cases() {
    static const std::vector<write_case> cases = {
        {"big5 pair", 0, u16({0x4E00}), "\xA4\x40", 0, {{2, 2}}},
        {"pair after ascii", 0, u16({'A', 0x4E00}), "A\xA4\x40", 0, {{1, 2}, {3, 4}}},
        {"substitute for non-identical", 0, u16({0x00E9}), "?", 2, {{1, 2}}},
        {"substitute for illegal", ILLEGAL_REPLACE_CHAR, u16({0xD800}), "?", 0, {{1, 2}}},
        {"NI escape", NON_ID_REPLACE_HEX, u16({'A', 0x00E9}), "ANI--E9NI--00", 2, {{1, 2}, {13, 4}}},
        {"IL escape", ILLEGAL_REPLACE_HEX, u16({0xFFFE}), "IL--FEIL--FF", 0, {{12, 2}}},
        {"restored bytes", ILLEGAL_RESTORE_HEX, a16("IL--A4IL--40"), "\xA4\x40", 0, {{1, 12}, {2, 24}}},
        {"restored byte between text", NON_ID_RESTORE_HEX, a16("xNI--41y"), "xAy", 0, {{1, 2}, {2, 14}, {3, 16}}},
        {"transliteration", NON_ID_TRANSLITERATE, u16({0x20AC}), "EUR", 2, {{3, 2}}},
        {"transliteration with a pair", NON_ID_TRANSLITERATE, u16({0x00BD}), "\xA4\x40/2", 2, {{4, 2}}},
        {"longest transliteration", NON_ID_TRANSLITERATE, u16({0x2603}), "SNOWMAN!", 2, {{8, 2}}},
    };
    return cases;
}

TEST(GuardPages, EveryRoomUpToTheGuard) {
    guarded inpage, outpage;
    for (const write_case &c : write_cases()) {
        for (size_t room = 0; room <= c.out.size(); ++room) {
            SCOPED_TRACE(::testing::Message() << c.name << ", room " << room);
            rel::handle h(c.flags);
            ASSERT_NE(h.cd, ICV_OPEN_FAILED);
            char *in0 = inpage.place(c.in);
            char *out0 = outpage.tail(room);
            memset(out0, 0x5A, room);
            char *ip = in0, *op = out0;
            size_t il = c.in.size(), ol = room;
            errno = 0;
            const size_t r = _icv_iconv(h.cd, &ip, &il, &op, &ol);
            if (room == c.out.size()) {
                EXPECT_EQ(r, c.ret);
                EXPECT_EQ(errno, 0);
                EXPECT_EQ(il, 0u);
                EXPECT_EQ(ip, in0 + c.in.size());
                EXPECT_EQ(ol, 0u);
                EXPECT_EQ(rel::hex(bytes(out0, room)), rel::hex(c.out));
                continue;
            }
            boundary b{0, 0};
            for (const boundary &x : c.chars)
                if (x.out <= room) b = x;
            EXPECT_EQ(r, static_cast<size_t>(-1));
            EXPECT_EQ(errno, E2BIG);
            EXPECT_EQ(ip, in0 + b.in);
            EXPECT_EQ(il, c.in.size() - b.in);
            EXPECT_EQ(op, out0 + b.out);
            EXPECT_EQ(ol, room - b.out);
            EXPECT_EQ(rel::hex(bytes(out0, b.out)), rel::hex(c.out.substr(0, b.out)));
            // The room past *outbuf is scratch: a character that did not fit
            // may have been begun there, and only the pointers tell.
        }
    }
}

// Escape characters pending at the end of the input are written by a reset
// with an output buffer, all or nothing.
TEST(GuardPages, FlushOfPendingEscape) {
    struct flush_case {
        int flags;
        const char *text;
    };
    const flush_case cases[] = {
        {ILLEGAL_RESTORE_HEX, "IL-"}, {NON_ID_RESTORE_HEX, "NI--4"}, {ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, "I"}};
    guarded inpage, outpage;
    for (const flush_case &c : cases) {
        SCOPED_TRACE(c.text);
        rel::handle h(c.flags);
        const bytes in = a16(c.text);
        char *ip = inpage.place(in);
        size_t il = in.size();
        char big[16];
        char *op = big;
        size_t ol = sizeof big;
        ASSERT_EQ(_icv_iconv(h.cd, &ip, &il, &op, &ol), 0u);
        EXPECT_EQ(il, 0u);
        EXPECT_EQ(op, big); // held, not written yet

        const size_t need = strlen(c.text);
        for (size_t room = 0; room <= need; ++room) {
            SCOPED_TRACE(room);
            char *out0 = outpage.tail(room);
            memset(out0, 0x5A, room);
            char *fp = out0;
            size_t fl = room;
            errno = 0;
            const size_t r = _icv_iconv(h.cd, nullptr, nullptr, &fp, &fl);
            if (room < need) {
                EXPECT_EQ(r, static_cast<size_t>(-1));
                EXPECT_EQ(errno, E2BIG);
                EXPECT_EQ(fp, out0);
                EXPECT_EQ(fl, room);
            } else {
                EXPECT_EQ(r, 0u);
                EXPECT_EQ(errno, 0);
                EXPECT_EQ(fl, 0u);
                EXPECT_EQ(bytes(out0, room), bytes(c.text));
            }
        }
    }
}

// Pending escape characters that turn out to be text are written as one
// group before the next character.
TEST(GuardPages, PendingTextBeforeNextCharacter) {
    guarded inpage, outpage;
    for (size_t room = 0; room <= 4; ++room) {
        SCOPED_TRACE(room);
        rel::handle h(ILLEGAL_RESTORE_HEX);
        const bytes first = a16("IL-"), second = a16("x");
        char big[8];
        char *ip = inpage.place(first), *op = big;
        size_t il = first.size(), ol = sizeof big;
        ASSERT_EQ(_icv_iconv(h.cd, &ip, &il, &op, &ol), 0u);
        ASSERT_EQ(op, big);

        char *in0 = inpage.place(second);
        char *out0 = outpage.tail(room);
        memset(out0, 0x5A, room);
        ip = in0;
        il = second.size();
        op = out0;
        ol = room;
        const size_t r = _icv_iconv(h.cd, &ip, &il, &op, &ol);
        const size_t written = room < 3 ? 0 : room == 3 ? 3 : 4;
        EXPECT_EQ(rel::hex(bytes(out0, static_cast<size_t>(op - out0))), rel::hex(bytes("IL-x", written)));
        EXPECT_EQ(ol, room - written);
        if (room < 4) {
            EXPECT_EQ(r, static_cast<size_t>(-1));
            EXPECT_EQ(errno, E2BIG);
            EXPECT_EQ(ip, in0);
        } else {
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(il, 0u);
        }
    }
}

// Input that ends at the guard: a cut-off character is left unread, and an
// escape being recognised is never read past the end.
TEST(GuardPages, InputEndsAtGuard) {
    struct in_case {
        const char *name;
        int flags;
        bytes in;
        bytes out;
        int err;
        size_t left;
    };
    const std::vector<in_case> cases = {
        {"odd byte alone", 0, bytes("\x41", 1), "", EINVAL, 1},
        {"odd byte after a character", 0, bytes("\x41\x00\x41", 3), "A", EINVAL, 1},
        {"odd byte after a pair", 0, bytes("\x00\x4E\x4E", 3), "\xA4\x40", EINVAL, 1},
        // The escape's characters stay pending for the rest of the last one.
        {"odd byte inside an escape", ILLEGAL_RESTORE_HEX, a16("IL--4") + "\x34", "", EINVAL, 1},
        {"escape prefix at the end", ILLEGAL_RESTORE_HEX, a16("aIL-"), "a", 0, 0},
        {"whole escape at the end", NON_ID_RESTORE_HEX, a16("NI--7e"), "\x7E", 0, 0},
        {"illegal unit at the end", 0, u16({'A', 0xDFFF}), "A", EILSEQ, 2},
    };
    guarded inpage;
    for (const in_case &c : cases) {
        SCOPED_TRACE(c.name);
        rel::handle h(c.flags);
        char out[64];
        char *in0 = inpage.place(c.in);
        char *ip = in0, *op = out;
        size_t il = c.in.size(), ol = sizeof out;
        errno = 0;
        const size_t r = _icv_iconv(h.cd, &ip, &il, &op, &ol);
        EXPECT_EQ(rel::hex(bytes(out, static_cast<size_t>(op - out))), rel::hex(c.out));
        EXPECT_EQ(il, c.left);
        EXPECT_EQ(ip, in0 + c.in.size() - c.left);
        if (c.err == 0) {
            EXPECT_EQ(r, 0u);
        } else {
            EXPECT_EQ(r, static_cast<size_t>(-1));
            EXPECT_EQ(errno, c.err);
        }
    }
}

// Long plain runs, where the block kernels work, with both the input and
// every room near the output's size ending at a guard: mixed ASCII, hanzi
// and other table characters, in stretches of each kind and alternating.
TEST(GuardPages, PlainRunsEndAtGuards) {
    std::vector<uint32_t> hanzi; // every 37th hanzi of the table
    for (uint32_t u = 0x4E00, n = 0; u < 0xA000 && hanzi.size() < 120; ++u)
        if (rel::table_codes()[u] != 0 && n++ % 37 == 0) hanzi.push_back(u);
    bytes in;
    for (int i = 0; i < 40; ++i) in += a16("plain text ");
    for (uint32_t i = 0; i < 40; ++i) in += u16({hanzi[i]});
    for (uint32_t i = 0; i < 40; ++i) in += u16({i % 2 ? 'x' : hanzi[40 + i], 0x3001});
    for (uint32_t i = 0; i < 40; ++i) in += u16({'a' + i % 26, hanzi[80 + i], 0xFF0C, '0' + i % 10});
    bytes want;
    {
        rel::handle h;
        std::vector<char> big(in.size() * 2);
        char *ip = const_cast<char *>(in.data()), *op = big.data();
        size_t il = in.size(), ol = big.size();
        ASSERT_EQ(_icv_iconv(h.cd, &ip, &il, &op, &ol), 0u);
        want.assign(big.data(), static_cast<size_t>(op - big.data()));
    }
    guarded inpage, outpage;
    char *const in0 = inpage.place(in);
    for (size_t room = want.size() - 80; room <= want.size(); ++room) {
        SCOPED_TRACE(room);
        rel::handle h;
        char *const out0 = outpage.tail(room);
        char *ip = in0, *op = out0;
        size_t il = in.size(), ol = room;
        const size_t r = _icv_iconv(h.cd, &ip, &il, &op, &ol);
        const int err = errno;
        const size_t written = static_cast<size_t>(op - out0);
        EXPECT_EQ(rel::hex(bytes(out0, written)), rel::hex(want.substr(0, written)));
        if (room == want.size()) {
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(il, 0u);
        } else {
            EXPECT_EQ(r, static_cast<size_t>(-1));
            EXPECT_EQ(err, E2BIG);
            EXPECT_LT(room - written, 2u); // only a pair that did not fit is left
        }
    }
}

// The same for string conversions, whose input and output both end at a
// guard.  An output room used up with input left is E2BIG even in string
// mode, so the rooms leave what the case needs and no less.
TEST(GuardPages, StringConversionAtGuards) {
    struct str_case {
        int flags;
        bytes in;
        size_t room;
        bytes out;
        size_t ret;
        int err;
        size_t left;
    };
    const std::vector<str_case> cases = {
        {0, bytes("\x41\x00\x42", 3), 2, "A", static_cast<size_t>(-1), EINVAL, 1},
        {ILLEGAL_REPLACE_CHAR, bytes("\x41\x00\x42", 3), 2, "A?", 0, 0, 0},
        {0, bytes("\x41\x00\x00\x00", 4), 2, "A", 0, 0, 2},
        {STR_NULL_DISCARD, bytes("\x41\x00\x00\x00", 4), 2, "A", 0, 0, 0},
        {0, bytes("\x41\x00\x00\x00", 4), 1, "A", static_cast<size_t>(-1), E2BIG, 2},
        {0, u16({0x4E00, 0x00E9}), 3, "\xA4\x40?", 2, 0, 0},
        {0, u16({0x4E00, 0x00E9}), 2, "\xA4\x40", static_cast<size_t>(-1), E2BIG, 2},
    };
    guarded inpage, outpage;
    for (const str_case &c : cases) {
        SCOPED_TRACE(::testing::Message() << rel::hex(c.in) << " flags " << c.flags << " room " << c.room);
        char *in0 = inpage.place(c.in);
        char *out0 = outpage.tail(c.room);
        size_t il = c.in.size(), ol = c.room;
        errno = 0;
        const size_t r = _icv_iconvstr(in0, &il, out0, &ol, c.flags);
        EXPECT_EQ(r, c.ret);
        if (c.err != 0) {
            EXPECT_EQ(errno, c.err);
        }
        EXPECT_EQ(il, c.left);
        EXPECT_EQ(ol, c.room - c.out.size());
        EXPECT_EQ(rel::hex(bytes(out0, c.out.size())), rel::hex(c.out));
    }
}

} // namespace
