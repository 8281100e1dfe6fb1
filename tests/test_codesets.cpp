// The codeset units on their own: UCS-2, Big5 (both directions and the
// wide-character side) and the dense wide-character pair.
#include <gtest/gtest.h>

#include <cerrno>

#include "encodings/BIG5/big5.h"
#include "encodings/UCS-2/ucs2.h"
// The units stand alone: none takes the entry points of a module.
#ifdef ICV_ICV_H
#error "a codeset unit includes icv/icv.h"
#endif
#include "support.h"

using namespace icvtest;

namespace {

// A handle record opened on a codeset pair, as a preparer makes one.
struct prepared {
    // The braces give a defined start to the fields the constructor leaves alone, such as the
    // flags, the hook and the private-data pointers.
    generic_iconv_state st{};
    // The pair and the wide modes have to be in the record before the open, which sets up each
    // codeset's private data from them. The check is an EXPECT because ASSERT cannot be used in a
    // constructor, so after a failed open the test body still runs.
    prepared(const encoding_desc *from, const encoding_desc *to, int from_wchar = 0, int to_wchar = 0) {
        st.from_enc = from;
        st.to_enc = to;
        st.from_wchar = from_wchar;
        st.to_wchar = to_wchar;
        EXPECT_EQ(_generic_iconv_open(&st), 1);
    }
    // Runs even when the open failed or an ASSERT left the test early, so the private data is
    // released on each path.
    ~prepared() { _generic_iconv_close(&st); }
};

// Both descriptors are held to the same answers, whatever codeset the character came from: the
// digit's value, or -1.
TEST(AsciiHexToInt, DigitsOfBothCasesOnly) {
    for (const encoding_desc *d : {&ucs2le_desc, &big5_desc}) {
        EXPECT_EQ(d->ascii_hex_to_int('0'), 0);
        EXPECT_EQ(d->ascii_hex_to_int('9'), 9);
        EXPECT_EQ(d->ascii_hex_to_int('F'), 15);
        EXPECT_EQ(d->ascii_hex_to_int('f'), 15);
        EXPECT_EQ(d->ascii_hex_to_int('a'), 10);
        // Most of these sit just outside a digit range: "/" and ":" around 0 to 9, "@" before A,
        // "`" before a, and the two g's after F. 0x130 has the low byte 0x30, so a check that cut
        // the inc to a byte would take it for "0".
        for (uint32_t c : {uint32_t{'g'}, uint32_t{'G'}, uint32_t{'/'}, uint32_t{':'}, uint32_t{'@'}, uint32_t{'`'},
                           uint32_t{0x80}, uint32_t{0x130}, uint32_t{0xFF10}, 0xFFFFFFFFu})
            EXPECT_EQ(d->ascii_hex_to_int(c), -1) << c;
    }
}

// One call of a codeset reader. `ret` is the number of bytes taken: illegal input still has a
// length, reported together with EILSEQ, while input cut off inside a character gives 0 and
// EINVAL.
struct read_case {
    bytes in;
    int32_t ret;
    int err;
    uint32_t inc; // expected when err is 0
};

TEST(Ucs2Read, Table) {
    // Low byte first: 0x00 0x4E is 0x4E00. The surrogate range is probed at both ends, 0xD800 and
    // 0xDFFF being illegal while their neighbours 0xD7FF and 0xE000 pass.
    const read_case cases[] = {
        {raw({0x41, 0}), 2, 0, 0x41},
        {raw({0, 0x4E}), 2, 0, 0x4E00},
        {raw({0xFF, 0xFE}), 2, 0, ICV_INC_NONE}, // byte-order mark: no character
        {raw({0xFE, 0xFF}), 2, EILSEQ, 0},       // reversed mark is U+FFFE
        {raw({0xFF, 0xFF}), 2, EILSEQ, 0},
        {raw({0xFD, 0xFF}), 2, 0, 0xFFFD},
        {raw({0x00, 0xD8}), 2, EILSEQ, 0},
        {raw({0xFF, 0xDF}), 2, EILSEQ, 0},
        {raw({0xFF, 0xD7}), 2, 0, 0xD7FF},
        {raw({0x00, 0xE0}), 2, 0, 0xE000},
        {raw({0x41}), 0, EINVAL, 0},
    };
    // Big5 is here only to complete the pair. The rows share this handle, so whatever state one
    // read leaves in the private data is there for the next.
    prepared p(&ucs2le_desc, &big5_desc);
    for (const read_case &c : cases) {
        // Cleared for each row, so that an error from the row before cannot be mistaken for this
        // one's.
        p.st.err = 0;
        // A marker value: after an error the reader must have left `inc` alone, so the marker has
        // to be still there.
        uint32_t inc = 0xDEADBEEF;
        EXPECT_EQ(icv::ucs2::read_ucs2_char(&p.st, c.in.data(), c.in.size(), &inc), c.ret) << hex(c.in);
        EXPECT_EQ(p.st.err, c.err) << hex(c.in);
        EXPECT_EQ(inc, c.err ? 0xDEADBEEF : c.inc) << hex(c.in);
    }
}

// Follows the endianness word through open, first read, reset and next read. Its low twelve bits
// are 0 after open, become 0x111 at the first character and return to 0 at the reset.
TEST(Ucs2, EndiannessWordLifecycle) {
    prepared p(&ucs2le_desc, &big5_desc);
    ASSERT_NE(p.st.from_enc_udata, nullptr);
    EXPECT_EQ(p.st.to_enc_udata, nullptr); // Big5 has no private data
    // Points into the private block, so it may be used after the reset only because that keeps the
    // same block.
    auto *word = &static_cast<icv::unicode_udata *>(p.st.from_enc_udata)->endian;
    *word |= 0xABC000; // bits above the fields are never touched
    EXPECT_EQ(*word & 0xFFF, 0u);
    uint32_t inc;
    // The literal's terminating null is the second byte, so the two bytes 0x41 0x00 make one whole
    // character.
    icv::ucs2::read_ucs2_char(&p.st, "A", 2, &inc);
    EXPECT_EQ(*word, 0xABC111u);
    void *block = p.st.from_enc_udata;
    reset(&p.st, SIZE_MAX);
    EXPECT_EQ(p.st.from_enc_udata, block); // the block is reused
    EXPECT_EQ(*word, 0xABC000u);
    icv::ucs2::read_ucs2_char(&p.st, "B", 2, &inc);
    EXPECT_EQ(*word, 0xABC111u);
}

// Covers the writer and both conversions between inc and UCS-4. The writer returns the bytes
// written, or 0 with the reason in `err`.
TEST(Ucs2, OutputSide) {
    prepared p(&big5_desc, &ucs2le_desc);
    char out[4] = {};
    EXPECT_EQ(icv::ucs2::output_ucs2_char(&p.st, 0x4E00, out, 1), 0);
    EXPECT_EQ(p.st.err, E2BIG);
    p.st.err = 0;
    EXPECT_EQ(icv::ucs2::output_ucs2_char(&p.st, 0x4E00, out, 2), 2);
    EXPECT_EQ(hex(bytes(out, 2)), "00 4E"); // little-endian, no byte-order mark

    uint32_t inc = 0;
    // Lengths passed with UCS-4 values are in bytes: 4 is one value, 8 is two. The result is the
    // number of bytes used, so 4 for the pair means that its second value was not consumed.
    const uint32_t fffd = 0xFFFD, two[2] = {0x41, 0x42};
    EXPECT_EQ(icv::ucs2::ucs4_to_ucs2_inc(&inc, &fffd, 4), 4);
    EXPECT_EQ(inc, 0xFFFDu);
    EXPECT_EQ(icv::ucs2::ucs4_to_ucs2_inc(&inc, two, 8), 4); // first of several
    EXPECT_EQ(inc, 0x41u);
    // One value too wide for 16 bits, two noncharacters and two surrogates. The answer 0 means
    // that there is no inc for the value.
    for (uint32_t v : {0x10000u, 0xFFFEu, 0xFFFFu, 0xDC00u, 0xD800u})
        EXPECT_EQ(icv::ucs2::ucs4_to_ucs2_inc(&inc, &v, 4), 0) << v;

    uint32_t u[1];
    size_t len = 0;
    // The "no character" inc gives -1, distinct from the 0 of a failed conversion, and `len` keeps
    // its earlier value.
    EXPECT_EQ(icv::ucs2::ucs2_inc_to_ucs4(u, &len, ICV_INC_NONE), -1);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(icv::ucs2::ucs2_inc_to_ucs4(u, &len, 0x4E00), 4);
    EXPECT_EQ(u[0], 0x4E00u);
    EXPECT_EQ(len, 4u);
}

TEST(Big5Read, Table) {
    // A lead is 0xA1 to 0xFE, a trail 0x40 to 0x7E or 0xA1 to 0xFE. For 0xA4 0x0A only one byte is
    // taken, so the line feed is read next as a character of its own; for 0xA4 0x80 both bytes go.
    const read_case cases[] = {
        {raw({0x41}), 1, 0, 0x41},
        {raw({0x00}), 1, 0, 0},
        {raw({0xA4, 0x40}), 2, 0, 0xA440},
        {raw({0xFE, 0xFE}), 2, 0, 0xFEFE},
        {raw({0xA1, 0x7E}), 2, 0, 0xA17E},
        {raw({0xA1, 0xA1}), 2, 0, 0xA1A1},
        // A lead takes a non-ASCII byte with it, never an ASCII one that
        // makes no code of the table.
        {raw({0xA4, 0x0A}), 1, EILSEQ, 0},
        {raw({0xA1, 0x5A}), 1, EILSEQ, 0},
        {raw({0xA4, 0x7F}), 1, EILSEQ, 0},
        {raw({0xA4, 0xFF}), 2, EILSEQ, 0},
        {raw({0xA4, 0x80}), 2, EILSEQ, 0},
        {raw({0x80}), 1, EILSEQ, 0},
        {raw({0xA0, 0x40}), 1, EILSEQ, 0},
        {raw({0xFF}), 1, EILSEQ, 0},
        {raw({0xA4}), 0, EINVAL, 0},
    };
    prepared p(&big5_desc, &ucs2le_desc);
    // Same contract as the UCS-2 reader: `err` is set only on failure, and `inc` is then left as
    // it was.
    for (const read_case &c : cases) {
        p.st.err = 0;
        uint32_t inc = 0xDEADBEEF;
        EXPECT_EQ(icv::big5::read_big5_char(&p.st, c.in.data(), c.in.size(), &inc), c.ret) << hex(c.in);
        EXPECT_EQ(p.st.err, c.err) << hex(c.in);
        EXPECT_EQ(inc, c.err ? 0xDEADBEEF : c.inc) << hex(c.in);
    }
}

TEST(Big5, WriteSideAndDecoding) {
    prepared p(&ucs2le_desc, &big5_desc);
    char out[2] = {};
    EXPECT_EQ(icv::big5::output_big5_char(&p.st, 0xA440, out, 1), 0);
    EXPECT_EQ(p.st.err, E2BIG);
    p.st.err = 0;
    // The inc is the two bytes as one number, lead in the high half, so 0xA440 goes out as 0xA4
    // and then 0x40.
    EXPECT_EQ(icv::big5::output_big5_char(&p.st, 0xA440, out, 2), 2);
    EXPECT_EQ(hex(bytes(out, 2)), "A4 40");
    EXPECT_EQ(icv::big5::output_big5_char(&p.st, 0, out, 1), 1); // the inc 0 is one byte

    uint32_t inc = 0;
    // One value beyond 16 bits, one within them that has no Big5 inc here, and one ASCII character
    // that keeps its value.
    const uint32_t beyond = 0x10000, euro = 0x20AC, a = 0x41;
    EXPECT_EQ(icv::big5::ucs4_to_big5_inc(&inc, &beyond, 4), 0);
    EXPECT_EQ(icv::big5::ucs4_to_big5_inc(&inc, &euro, 4), 0);
    EXPECT_EQ(icv::big5::ucs4_to_big5_inc(&inc, &a, 4), 4);
    EXPECT_EQ(inc, 0x41u);

    // Big5 reads as Unicode only in its ASCII part.
    uint32_t u[1];
    size_t len = 0;
    EXPECT_EQ(icv::big5::big5_inc_to_ucs4(u, &len, 0x41), 4);
    EXPECT_EQ(u[0], 0x41u);
    EXPECT_EQ(icv::big5::big5_inc_to_ucs4(u, &len, 0xA440), 0);
}

TEST(Big5, WideCharacterSide) {
    prepared p(&ucs2le_desc, &big5_desc);
    char out[4] = {};
    uint32_t wc;
    // A wide character takes four bytes whatever the inc, so room for three is refused and nothing
    // may be counted as written.
    EXPECT_EQ(icv::big5::output_big5_wchar(&p.st, 0xA140, out, 3), 0);
    EXPECT_EQ(p.st.err, E2BIG);
    p.st.err = 0;
    EXPECT_EQ(icv::big5::output_big5_wchar(&p.st, 0xA140, out, 4), 4);
    memcpy(&wc, out, 4);
    // 0xA140 is the first double-byte code and gets 256; single bytes keep their own value, which
    // leaves 128 to 255 unused.
    EXPECT_EQ(wc, 256u);
    EXPECT_EQ(icv::big5::output_big5_wchar(&p.st, 0x41, out, 4), 4);
    memcpy(&wc, out, 4);
    EXPECT_EQ(wc, 0x41u);

    // Passes the value through a byte buffer, as the engine's input would arrive, and clears `err`
    // so that each call is judged alone.
    auto read_wc = [&](uint32_t w, uint32_t *inc) {
        char in[4];
        memcpy(in, &w, 4);
        p.st.err = 0;
        return icv::big5::read_big5_wchar(&p.st, in, 4, inc);
    };
    uint32_t inc = 7;
    // 0x80 lies in the unused gap. All four bytes are still reported, so a caller can step over
    // the illegal character.
    EXPECT_EQ(read_wc(0x80, &inc), 4);
    EXPECT_EQ(p.st.err, EILSEQ);
    EXPECT_EQ(read_wc(0, &inc), 4);
    EXPECT_EQ(p.st.err, 0);
    EXPECT_EQ(inc, 0u);
    EXPECT_EQ(read_wc(319, &inc), 4);
    EXPECT_EQ(inc, 0xA1A1u);
    p.st.err = 0;
    // Three bytes are a cut-off wide character, which is EINVAL with nothing taken, not EILSEQ.
    EXPECT_EQ(icv::big5::read_big5_wchar(&p.st, "abc", 3, &inc), 0);
    EXPECT_EQ(p.st.err, EINVAL);
}

// Incs that are no Big5 character have no wide form: refused as illegal
// output, nothing written, errno untouched.
TEST(Big5, WideCharacterOutputOfIncsWithoutDenseForm) {
    prepared p(&ucs2le_desc, &big5_desc);
    // Among these are a lone lead (0xA1), trails below, between and above the valid ranges
    // (0xA130, 0xA17F, 0xA1FF), leads that are too low (0xA040, 0x4100) and values wider than 16
    // bits.
    for (uint32_t inc :
         {0x80u, 0xFFu, 0xA1u, 0xA130u, 0xA17Fu, 0xA1FFu, 0xA040u, 0x4100u, 0xA14041u, 0xFFFF0000u, 0xFFFFFFFFu}) {
        char out[8];
        // A known fill over the whole buffer, so that a stray write to any of the eight bytes
        // shows up.
        memset(out, 0x5A, sizeof out);
        p.st.err = 0;
        errno = 4321;
        EXPECT_EQ(icv::big5::output_big5_wchar(&p.st, inc, out, sizeof out), 0) << std::hex << inc;
        EXPECT_EQ(p.st.err, EILSEQ) << std::hex << inc;
        EXPECT_EQ(errno, 4321) << std::hex << inc;
        EXPECT_EQ(hex(bytes(out, sizeof out)), hex(bytes(8, '\x5A'))) << std::hex << inc;
    }
    // Starts from nonzero bytes, so the 0 read back below must really have been written.
    char out[4] = {1, 1, 1, 1};
    uint32_t wc = 7;
    p.st.err = 0;
    EXPECT_EQ(icv::big5::output_big5_wchar(&p.st, 0, out, 4), 4); // the null character is 0
    memcpy(&wc, out, 4);
    EXPECT_EQ(wc, 0u);
    EXPECT_EQ(p.st.err, 0);
}

TEST(DenseBig5, BytesToWideCharacters) {
    struct c {
        bytes in;
        int ret;
        uint32_t wc;
        int err; // errno after the call (preset to 0)
    };
    // Each lead has 157 trails, 63 from 0x40 and 94 from 0xA1, so the value is 256 + (lead - 0xA1)
    // * 157 + trail index. For 0xF9 0xD5 that is 256 + 88 * 157 + (63 + 52) = 14187. A lone lead
    // gives -1 but leaves errno at 0, unlike an illegal pair.
    const c cases[] = {
        {raw({0xA1, 0x40}), 2, 256, 0},
        {raw({0xA1, 0x7E}), 2, 318, 0},
        {raw({0xA1, 0xA1}), 2, 319, 0},
        {raw({0xF9, 0xD5}), 2, 14187, 0},
        {raw({0xFE, 0xFE}), 2, 15013, 0},
        {raw({0x41}), 1, 0x41, 0},
        {raw({0x00}), 0, 0, 0},
        {raw({0xA1}), -1, 0, 0},
        {raw({0xA1, 0x30}), -1, 0, EILSEQ},
        {raw({0xA1, 0x80}), -1, 0, EILSEQ},
        {raw({0xA1, 0xFF}), -1, 0, EILSEQ},
        {raw({0x80}), -1, 0, EILSEQ},
        {raw({0xFF}), -1, 0, EILSEQ},
        {raw({0xA0, 0xA1}), -1, 0, EILSEQ},
    };
    for (const c &k : cases) {
        uint32_t wc = 0xDEAD;
        errno = 0;
        EXPECT_EQ(__mbtowc_dense_big5(nullptr, &wc, k.in.data(), k.in.size()), k.ret) << hex(k.in);
        EXPECT_EQ(errno, k.err) << hex(k.in);
        // After -1 the output value is not examined.
        if (k.ret >= 0) {
            EXPECT_EQ(wc, k.wc) << hex(k.in);
        }
    }
    errno = 0;
    // A null string asks, as with mbtowc, whether the encoding has shift states; 0 says that it
    // has none, and the length is ignored.
    EXPECT_EQ(__mbtowc_dense_big5(nullptr, nullptr, nullptr, 2), 0);
    EXPECT_EQ(__mbtowc_dense_big5(nullptr, nullptr, "\xA1\x40", 0), -1); // n = 0: no byte examined
    EXPECT_EQ(__mbtowc_dense_big5(nullptr, nullptr, "\xA1\x40", 2), 2);  // null pwc is allowed
    EXPECT_EQ(errno, 0);
}

TEST(DenseBig5, WideCharactersToBytesAndRoundTrip) {
    char s[2];
    struct c {
        uint32_t wc;
        int ret;
        bytes out;
    };
    // The rows take both sides of each limit: 0x7F and 128, 255 and 256, 318 and 319 where the
    // trail jumps from 0x7E to 0xA1, and 15013 and 15014 at the end of the table.
    const c cases[] = {{256, 2, raw({0xA1, 0x40})},
                       {318, 2, raw({0xA1, 0x7E})},
                       {319, 2, raw({0xA1, 0xA1})},
                       {15013, 2, raw({0xFE, 0xFE})},
                       {0x7F, 1, raw({0x7F})},
                       {0, 1, raw({0})},
                       {128, -1, {}},
                       {255, -1, {}},
                       {15014, -1, {}},
                       {0xFFFFFFFF, -1, {}},
                       {0x80000000, -1, {}}};
    for (const c &k : cases) {
        errno = 0;
        EXPECT_EQ(__wctomb_dense_big5(nullptr, s, k.wc), k.ret) << k.wc;
        if (k.ret > 0) {
            EXPECT_EQ(hex(bytes(s, static_cast<size_t>(k.ret))), hex(k.out));
        }
        // Holds for the failing rows too: -1 comes back without errno being set, unlike the
        // opposite direction.
        EXPECT_EQ(errno, 0);
    }
    EXPECT_EQ(__wctomb_dense_big5(nullptr, nullptr, 256), 0);
    for (uint32_t wc = 0; wc <= 15013; ++wc) {
        // Jumps the gap from 128 to 255, whose values have no bytes and would fail the check on
        // `n`.
        if (wc == 128) wc = 256;
        const int n = __wctomb_dense_big5(nullptr, s, wc);
        uint32_t back = 0xDEAD;
        ASSERT_GT(n, 0) << wc;
        const int m = __mbtowc_dense_big5(nullptr, &back, s, static_cast<size_t>(n));
        // The null character is written as one byte but read back with the result 0, as mbtowc
        // does, so its two lengths differ.
        ASSERT_EQ(m, wc == 0 ? 0 : n) << wc;
        ASSERT_EQ(back, wc);
    }
}

// A wide-character target and a hook that answers with an inc the target
// cannot write (a composition marker, with no table to expand it): the
// call fails with EILSEQ at that character, as for illegal input, with what
// came before written; a call that succeeds leaves errno at 0.
int marker_hook(uint32_t *out, uint32_t inc) {
    *out = inc == 'M' ? 0xFFFF0000u : inc;
    return 1;
}

TEST(PreparedHandles, WideTargetRefusesAnIncWithoutWideForm) {
    // Filled in by hand because `prepared` opens in its constructor, leaving no chance to set the
    // hook and the flags first.
    generic_iconv_state st{};
    st.from_enc = &ucs2le_desc;
    st.to_enc = &big5_desc;
    st.to_wchar = 1;
    st.char_hook = marker_hook;
    st.flags = ILLEGAL_DISCARD | NON_ID_DISCARD; // they govern input, not this
    ASSERT_EQ(_generic_iconv_open(&st), 1);
    const bytes in = ascii16("aMb");
    char out[16], *ip = const_cast<char *>(in.data()), *op = out;
    size_t il = in.size(), ol = sizeof out;
    errno = 0;
    EXPECT_EQ(_generic_iconv(&st, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EILSEQ);
    // Only the "a" was written, as one four-byte wide character.
    EXPECT_EQ(op - out, 4);
    EXPECT_EQ(il, 4u); // at the "M"
    // The caller steps over the "M", two bytes of UCS-2. `op` and `ol` carry on from the failed
    // call, so the "b" lands right after the "a".
    ip += 2;
    il -= 2;
    // A nonzero start value, since the call itself has to bring errno to 0.
    errno = 1234;
    EXPECT_EQ(_generic_iconv(&st, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(op - out, 8);
    uint32_t w[2];
    memcpy(w, out, 8);
    EXPECT_EQ(w[0], uint32_t{'a'});
    EXPECT_EQ(w[1], uint32_t{'b'});
    _generic_iconv_close(&st);
}

// Through the engine: a preparer's handle in each wide-character mode, and
// one with identical codesets.
TEST(PreparedHandles, WideCharacterModesAndIdenticalCodesets) {
    {
        prepared p(&ucs2le_desc, &big5_desc, 0, 1);
        const bytes in = u16({0x41, 0x3000});
        char out[16];
        char *ip = const_cast<char *>(in.data()), *op = out;
        size_t il = in.size(), ol = sizeof out;
        EXPECT_EQ(_generic_iconv(&p.st, &ip, &il, &op, &ol), 0u);
        // Must hold before the copy below, which reads all eight bytes of `out`.
        ASSERT_EQ(op - out, 8);
        uint32_t w[2];
        memcpy(w, out, 8);
        EXPECT_EQ(w[0], 0x41u);
        // 256 is the wide form of 0xA140, the Big5 code that U+3000 was converted to on the way.
        EXPECT_EQ(w[1], 256u);
    }
    {
        prepared p(&big5_desc, &big5_desc);
        // Mixes single and double bytes and ends in a zero byte, which has to be copied like the
        // others and not end the input.
        const bytes in = raw({0x41, 0xA4, 0x40, 0xFE, 0xFE, 0x00});
        char out[16];
        char *ip = const_cast<char *>(in.data()), *op = out;
        size_t il = in.size(), ol = sizeof out;
        EXPECT_EQ(_generic_iconv(&p.st, &ip, &il, &op, &ol), 0u); // nothing is non-identical
        EXPECT_EQ(hex(bytes(out, static_cast<size_t>(op - out))), hex(in));
    }
    {
        // Big5 to UCS-2: double-byte codes have no Unicode value here, so they
        // are illegal input.
        prepared p(&big5_desc, &ucs2le_desc);
        const bytes in = raw({0x41, 0xA4, 0x40});
        char out[16];
        char *ip = const_cast<char *>(in.data()), *op = out;
        size_t il = in.size(), ol = sizeof out;
        EXPECT_EQ(_generic_iconv(&p.st, &ip, &il, &op, &ol), static_cast<size_t>(-1));
        EXPECT_EQ(errno, EILSEQ);
        EXPECT_EQ(hex(bytes(out, static_cast<size_t>(op - out))), "41 00");
        // The two bytes of 0xA440 remain: the input stops in front of the illegal character, with
        // the output before it kept.
        EXPECT_EQ(il, 2u);
    }
}

} // namespace
