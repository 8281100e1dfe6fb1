// The UTF-8 codeset unit on its own: strict reading with maximal-subpart
// illegal sequences, checked against an oracle built from the encoder over
// every scalar value; writing every scalar value; the descriptor.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "encodings/UTF-8/utf8.h"
#ifdef ICV_ICV_H
#error "a codeset unit includes icv/icv.h"
#endif
#include "support.h"

using namespace icvtest;

namespace {

struct read_case {
    bytes in;
    int32_t ret;
    int err;
    uint32_t inc; // expected when err is 0
};

int32_t read(generic_iconv_state *st, const void *in, size_t n, uint32_t *inc) {
    st->err = 0;
    *inc = 0xDEADBEEF;
    return icv::utf8::read_utf8_char(st, static_cast<const char *>(in), n, inc);
}
int32_t read(generic_iconv_state *st, const bytes &in, uint32_t *inc) { return read(st, in.data(), in.size(), inc); }

TEST(Utf8Read, Table) {
    const read_case cases[] = {
        {raw({0x41}), 1, 0, 0x41},
        {raw({0x00}), 1, 0, 0},
        {raw({0x7F, 0x80}), 1, 0, 0x7F},
        {raw({0xC2, 0x80}), 2, 0, 0x80},
        {raw({0xDF, 0xBF}), 2, 0, 0x7FF},
        {raw({0xE0, 0xA0, 0x80}), 3, 0, 0x800},
        {raw({0xE4, 0xB8, 0x80}), 3, 0, 0x4E00},
        {raw({0xED, 0x9F, 0xBF}), 3, 0, 0xD7FF},
        {raw({0xEE, 0x80, 0x80}), 3, 0, 0xE000},
        {raw({0xEF, 0xBF, 0xBE}), 3, 0, 0xFFFE},       // a noncharacter is a scalar value
        {raw({0xEF, 0xBB, 0xBF}), 3, 0, ICV_INC_NONE}, // the mark: no character
        {raw({0xF0, 0x90, 0x80, 0x80}), 4, 0, 0x10000},
        {raw({0xF4, 0x8F, 0xBF, 0xBF}), 4, 0, 0x10FFFF},
        // Maximal subparts: one illegal sequence up to the byte that breaks it.
        {raw({0x80}), 1, EILSEQ, 0}, // stray continuation
        {raw({0xBF, 0x80}), 1, EILSEQ, 0},
        {raw({0xC0, 0x80}), 1, EILSEQ, 0}, // overlong lead
        {raw({0xC1, 0xBF}), 1, EILSEQ, 0},
        {raw({0xF5, 0x80, 0x80, 0x80}), 1, EILSEQ, 0}, // above U+10FFFF
        {raw({0xFF}), 1, EILSEQ, 0},
        {raw({0xE0, 0x80, 0x80}), 1, EILSEQ, 0},       // overlong three-byte form
        {raw({0xED, 0xA0, 0x80}), 1, EILSEQ, 0},       // surrogate D800
        {raw({0xF0, 0x80, 0x80, 0x80}), 1, EILSEQ, 0}, // overlong four-byte form
        {raw({0xF4, 0x90, 0x80, 0x80}), 1, EILSEQ, 0}, // U+110000
        {raw({0xC2, 0x41}), 1, EILSEQ, 0},
        {raw({0xE4, 0xB8, 0x41}), 2, EILSEQ, 0},
        {raw({0xE4, 0xB8, 0xE4}), 2, EILSEQ, 0},
        {raw({0xF0, 0x90, 0x80, 0x0A}), 3, EILSEQ, 0},
        // Cut off by the end of the input: nothing consumed.
        {raw({0xC2}), 0, EINVAL, 0},
        {raw({0xE4, 0xB8}), 0, EINVAL, 0},
        {raw({0xF0, 0x90, 0x80}), 0, EINVAL, 0},
        {raw({0xEF, 0xBB}), 0, EINVAL, 0},
        // ... but a beginning already broken is illegal, not cut off.
        {raw({0xE0, 0x80}), 1, EILSEQ, 0},
        {raw({0xF4, 0x90}), 1, EILSEQ, 0},
    };
    generic_iconv_state st{};
    for (const read_case &c : cases) {
        uint32_t inc;
        EXPECT_EQ(read(&st, c.in, &inc), c.ret) << hex(c.in);
        EXPECT_EQ(st.err, c.err) << hex(c.in);
        EXPECT_EQ(inc, c.err ? 0xDEADBEEF : c.inc) << hex(c.in);
    }
}

TEST(Utf8Read, NeverClearsErrAndStoresNothingAfterOne) {
    generic_iconv_state st{};
    st.err = E2BIG;
    uint32_t inc = 7;
    EXPECT_EQ(icv::utf8::read_utf8_char(&st, "\xE4\xB8\x80", 3, &inc), 3);
    EXPECT_EQ(st.err, E2BIG);
    EXPECT_EQ(inc, 7u);
}

// Every scalar value encodes to the bytes of the Unicode standard's table
// and reads back whole; every one-, two- and three-byte input (and every
// four-byte one beginning with a valid three-byte prefix) reads as the
// oracle says: the longest beginning that is a prefix of an encoding,
// illegal when shorter than that encoding, EINVAL when the input ends
// inside it.
TEST(Utf8Read, AgreesWithTheEncoderEverywhere) {
    std::vector<uint8_t> prefix1(256), prefix2(1 << 16);
    std::vector<bool> prefix3(1 << 24);
    generic_iconv_state st{};
    for (uint32_t v = 0; v <= 0x10FFFF; ++v) {
        if (v >= 0xD800 && v <= 0xDFFF) continue;
        unsigned char b[4];
        const size_t n = icv::utf8::encode_utf8(v, b);
        ASSERT_EQ(n, v < 0x80 ? 1u : v < 0x800 ? 2u : v < 0x10000 ? 3u : 4u);
        prefix1[b[0]] = 1;
        if (n > 1) prefix2[b[0] << 8 | b[1]] = 1;
        if (n > 2) prefix3[b[0] << 16 | b[1] << 8 | b[2]] = true;
        uint32_t inc;
        const int32_t r = read(&st, b, n, &inc);
        ASSERT_EQ(r, static_cast<int32_t>(n)) << v;
        ASSERT_EQ(inc, v == 0xFEFF ? ICV_INC_NONE : v);
    }
    auto len_of = [](unsigned b0) { return b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4; };
    for (uint32_t x = 0; x < (1u << 24); ++x) {
        const unsigned char b[3] = {static_cast<unsigned char>(x >> 16), static_cast<unsigned char>(x >> 8),
                                    static_cast<unsigned char>(x)};
        for (size_t avail = 1; avail <= 3; ++avail) {
            if (avail < 3 && (x & ((1u << (8 * (3 - avail))) - 1)) != 0) continue;
            size_t k = 0; // longest beginning that is a prefix of an encoding
            if (prefix1[b[0]]) k = 1;
            if (k == 1 && avail >= 2 && prefix2[b[0] << 8 | b[1]]) k = 2;
            if (k == 2 && avail >= 3 && prefix3[x]) k = 3;
            int32_t want_ret;
            int want_err;
            if (k == 0) {
                want_ret = 1, want_err = EILSEQ;
            } else if (static_cast<int>(k) == len_of(b[0])) {
                want_ret = static_cast<int32_t>(k), want_err = 0;
            } else if (k == avail) {
                want_ret = 0, want_err = EINVAL;
            } else {
                want_ret = static_cast<int32_t>(k), want_err = EILSEQ;
            }
            uint32_t inc;
            const int32_t r = read(&st, b, avail, &inc);
            if (r != want_ret || st.err != want_err) {
                ADD_FAILURE() << hex(bytes(reinterpret_cast<const char *>(b), avail)) << ": " << r << " " << st.err;
                return;
            }
        }
        if (prefix3[x] && len_of(b[0]) == 4) {
            for (unsigned b3 = 0; b3 < 256; ++b3) {
                const unsigned char in[4] = {b[0], b[1], b[2], static_cast<unsigned char>(b3)};
                uint32_t inc;
                const bool cont = b3 >= 0x80 && b3 <= 0xBF;
                const int32_t r = read(&st, in, 4, &inc);
                if (r != (cont ? 4 : 3) || st.err != (cont ? 0 : EILSEQ)) {
                    ADD_FAILURE() << hex(bytes(reinterpret_cast<const char *>(in), 4));
                    return;
                }
            }
        }
    }
}

TEST(Utf8Write, EveryScalarValueAndNothingElse) {
    uint32_t inc;
    for (uint32_t v :
         {0u, 0x41u, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFEFFu, 0xFFFEu, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        inc = 0;
        EXPECT_EQ(icv::utf8::ucs4_to_utf8_inc(&inc, &v, 4), 4) << v;
        EXPECT_EQ(inc, v);
    }
    for (uint32_t v : {0xD800u, 0xDFFFu, 0x110000u, 0xFFFEFFFFu}) {
        inc = 7;
        EXPECT_EQ(icv::utf8::ucs4_to_utf8_inc(&inc, &v, 4), 0) << v;
        EXPECT_EQ(inc, 7u);
    }
    // A composition marker passes through, for the handle's table to expand.
    for (uint32_t v : {0xFFFF0000u, 0xFFFF8862u, 0xFFFFFFFFu}) {
        inc = 7;
        EXPECT_EQ(icv::utf8::ucs4_to_utf8_inc(&inc, &v, 4), 4) << v;
        EXPECT_EQ(inc, v);
    }
    generic_iconv_state st{};
    char out[8] = {};
    EXPECT_EQ(icv::utf8::output_utf8_char(&st, 0x4E00, out, 3), 3);
    EXPECT_EQ(hex(bytes(out, 3)), "E4 B8 80");
    EXPECT_EQ(icv::utf8::output_utf8_char(&st, 0x1F600, out, 3), 0);
    EXPECT_EQ(st.err, E2BIG);
    st.err = 0;
    EXPECT_EQ(icv::utf8::output_utf8_char(&st, 0x1F600, out, 4), 4);
    EXPECT_EQ(hex(bytes(out, 4)), "F0 9F 98 80");
    // Not a scalar value: refused, not E2BIG, nothing written.
    memset(out, 0x5A, sizeof out);
    EXPECT_EQ(icv::utf8::output_utf8_char(&st, 0xD800, out, 8), 0);
    EXPECT_EQ(icv::utf8::output_utf8_char(&st, 0xFFFF0001u, out, 8), 0);
    EXPECT_EQ(st.err, 0);
    EXPECT_EQ(out[0], 0x5A);
}

TEST(Utf8Descriptor, SameShapeAsTheOtherUnits) {
    const encoding_desc &d = utf8_desc;
    ASSERT_EQ(d.non_id_chars_len, 4u);
    EXPECT_EQ(d.non_id_chars[0], uint32_t{'?'});
    ASSERT_EQ(d.non_id_prefix_len, 16u);
    ASSERT_EQ(d.illegal_prefix_len, 16u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d.non_id_prefix[i], uint32_t("NI--"[i]));
        EXPECT_EQ(d.illegal_prefix[i], uint32_t("IL--"[i]));
    }
    EXPECT_EQ(d.ascii_hex_to_int('f'), 15);
    EXPECT_EQ(d.ascii_hex_to_int('G'), -1);
    EXPECT_EQ(d.ascii_hex_to_int(0xFF10), -1);
    EXPECT_EQ(d.init_udata, nullptr);
    EXPECT_EQ(d.save_udata, nullptr);
    EXPECT_EQ(d.restore_udata, nullptr);
    EXPECT_EQ(d.read_wchar, nullptr);
    EXPECT_EQ(d.output_wchar, nullptr);
    EXPECT_EQ(d.reset_output, nullptr);
    uint32_t u[1] = {0};
    size_t len = 0;
    EXPECT_EQ(d.inc_to_ucs4(u, &len, 0x1F600), 4);
    EXPECT_EQ(u[0], 0x1F600u);
    EXPECT_EQ(len, 4u);
    EXPECT_LT(d.inc_to_ucs4(u, &len, ICV_INC_NONE), 0);
}

} // namespace
