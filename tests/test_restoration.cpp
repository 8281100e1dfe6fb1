// Escapes recognised across calls: the split matrix, pending characters
// written as text, their flush, and restore flags cleared while characters
// are pending.
#include <gtest/gtest.h>

#include "support.h"

using namespace icvtest;

namespace {

constexpr size_t FAIL = static_cast<size_t>(-1);

// Converts the pieces in successive calls on one handle.
bytes convert_pieces(generic_iconv_state *cd, const std::vector<bytes> &pieces) {
    bytes out;
    for (const bytes &p : pieces) {
        const call c = convert(cd, p, 0, 64);
        EXPECT_EQ(c.ret, 0u);
        EXPECT_EQ(c.used, p.size()); // pending characters count as taken
        out += c.out;
    }
    return out;
}

TEST(Restoration, EscapeSplitAfterEachOfItsFirstFiveCharacters) {
    const std::string text = "xIL--41y";
    for (size_t cut = 2; cut <= 6; ++cut) {
        handle h(ILLEGAL_RESTORE_HEX);
        SCOPED_TRACE("cut after " + text.substr(0, cut));
        const call first = convert(h.cd, ascii16(text.substr(0, cut)), 0, 64);
        EXPECT_EQ(first.out, "x"); // the escape's characters wait in the handle
        EXPECT_EQ(h->restore_len, cut - 1);
        const call second = convert(h.cd, ascii16(text.substr(cut)), 0, 64);
        EXPECT_EQ(second.out, "Ay");
        EXPECT_EQ(h->raw_restored, 1);
    }
}

// A cut inside a character of an escape fails the call with EINVAL, as any
// cut-off character does; the characters accepted before it stay pending,
// so the caller's next call, from where this one stopped, restores the byte.
TEST(Restoration, EscapeCutInsideACharacter) {
    const bytes in = ascii16("IL--41") + ascii16("y");
    for (size_t cut = 1; cut < 12; cut += 2) {
        handle h(ILLEGAL_RESTORE_HEX);
        SCOPED_TRACE("cut after byte " + std::to_string(cut));
        const call first = convert(h.cd, in.substr(0, cut), 0, 64);
        EXPECT_EQ(first.ret, FAIL);
        EXPECT_EQ(first.err, EINVAL);
        EXPECT_EQ(first.out, "");
        EXPECT_EQ(first.used, cut - 1);
        EXPECT_EQ(h->restore_len, (cut - 1) / 2);
        const call second = convert(h.cd, in, first.used, 64);
        EXPECT_EQ(second.ret, 0u);
        EXPECT_EQ(second.out, "Ay");
    }
}

TEST(Restoration, OddByteAfterAPendingFragment) {
    handle h(ILLEGAL_RESTORE_HEX);
    EXPECT_EQ(convert(h.cd, ascii16("IL-"), 0, 64).ret, 0u);
    const bytes rest = ascii16("-41");
    const call first = convert(h.cd, rest.substr(0, 1), 0, 64);
    EXPECT_EQ(first.err, EINVAL);
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.used, 0u);
    EXPECT_EQ(h->restore_len, 3u);
    EXPECT_EQ(convert(h.cd, rest, 0, 64).out, "A");
}

// A string has no next call: a cut-off character after an escape's
// beginning is illegal input there, and the fragment is text.
TEST(Restoration, CutOffCharacterInStringModeIsIllegal) {
    generic_iconv_state st{};
    st.from_enc = &ucs2le_desc;
    st.to_enc = &big5_desc;
    st.flags = ILLEGAL_RESTORE_HEX | ILLEGAL_REPLACE_CHAR;
    st.via_iconvstr = 1;
    ASSERT_EQ(_generic_iconv_open(&st), 1);
    const bytes in = ascii16("IL") + raw({0x2D});
    char out[16], *ip = const_cast<char *>(in.data()), *op = out;
    size_t il = in.size(), ol = sizeof out;
    EXPECT_EQ(_generic_iconv(&st, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(bytes(out, static_cast<size_t>(op - out)), "IL?");
    EXPECT_EQ(il, 0u);
    EXPECT_EQ(st.restore_len, 0u);
    _generic_iconv_close(&st);
}

TEST(Restoration, EscapeOverThreeCalls) {
    handle h(NON_ID_RESTORE_HEX);
    EXPECT_EQ(hex(convert_pieces(h.cd, {ascii16("NI"), ascii16("--"), ascii16("4e")})), "4E");
}

TEST(Restoration, PendingFragmentThatFailsIsWrittenAsText) {
    // The new call's first character is converted as text without being
    // tried as the start of an escape, so "IL--41" is not recognised here.
    handle h(ILLEGAL_RESTORE_HEX);
    EXPECT_EQ(convert_pieces(h.cd, {ascii16("IL"), ascii16("IL--41")}), "ILIL--41");
    handle one(ILLEGAL_RESTORE_HEX);
    EXPECT_EQ(convert(one.cd, ascii16("ILIL--41"), 0, 64).out, "ILA");
}

TEST(Restoration, PendingTextThatDoesNotFitStaysPending) {
    handle h(ILLEGAL_RESTORE_HEX);
    convert(h.cd, ascii16("IL-"), 0, 64);
    call c = convert(h.cd, ascii16("xy"), 0, 2);
    EXPECT_EQ(c.ret, static_cast<size_t>(-1));
    EXPECT_EQ(c.err, E2BIG);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.used, 0u);
    EXPECT_EQ(h->restore_len, 3u);
    c = convert(h.cd, ascii16("xy"), 0, 64);
    EXPECT_EQ(c.out, "IL-xy");
    EXPECT_EQ(h->restore_len, 0u);
}

TEST(Restoration, OneByteOfRoomIsEnoughForARestoredByte) {
    handle h(ILLEGAL_RESTORE_HEX);
    const call c = convert(h.cd, ascii16("IL--41"), 0, 1);
    EXPECT_EQ(c.ret, 0u);
    EXPECT_EQ(c.out, "A");
}

TEST(Restoration, PendingCharactersSurviveAResetWithoutOutput) {
    handle h(ILLEGAL_RESTORE_HEX);
    convert(h.cd, ascii16("IL--"), 0, 64);
    reset(h.cd, SIZE_MAX);
    EXPECT_EQ(convert(h.cd, ascii16("4a"), 0, 64).out, "J");
}

TEST(Restoration, FlushWritesPendingEvenWithFlagsCleared) {
    handle h(ILLEGAL_RESTORE_HEX);
    convert(h.cd, ascii16("IL-"), 0, 64);
    h->flags = 0;
    const call r = reset(h.cd, 8);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.out, "IL-");
}

// Pending escape characters are consumed input: when the restore flags are
// cleared while some are pending, the next call writes them as text before
// anything else, in order, and keeps them on E2BIG.
TEST(Restoration, FlagsClearedWhileCharactersArePending) {
    handle h(ILLEGAL_RESTORE_HEX | NON_ID_DISCARD);
    convert(h.cd, ascii16("IL-"), 0, 64);
    int flags = NON_ID_DISCARD;
    ASSERT_EQ(_icv_iconvctl(h.cd, CTL_SET_FLAGS, &flags), 0);
    call c = convert(h.cd, ascii16("-41"), 0, 2);
    EXPECT_EQ(c.err, E2BIG);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(h->restore_len, 3u);
    c = convert(h.cd, ascii16("-41"), 0, 64);
    EXPECT_EQ(c.ret, 0u);
    EXPECT_EQ(c.out, "IL--41"); // no flag: nothing is restored
    EXPECT_EQ(h->restore_len, 0u);
    EXPECT_EQ(convert(h.cd, u16({0xE9, 0x41}), 0, 64).out, "A");
}

TEST(Restoration, ReplacementEscapeNeverHalfWritten) {
    // Room for "A" and part of the 12-byte escape: nothing of the escape is
    // written, and the next call writes it whole.
    handle h(NON_ID_REPLACE_HEX);
    const bytes in = u16({0x41, 0xE9});
    call c = convert(h.cd, in, 0, 8);
    EXPECT_EQ(c.err, E2BIG);
    EXPECT_EQ(c.out, "A");
    EXPECT_EQ(c.used, 2u);
    c = convert(h.cd, in, 2, 12);
    EXPECT_EQ(c.ret, 2u);
    EXPECT_EQ(c.out, "NI--E9NI--00");
}

} // namespace
