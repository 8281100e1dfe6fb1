// The UTF-16LE codeset unit on its own: pairs, lone and reversed
// surrogates, the cut-off pair and the marks in reading; every scalar value
// there and back; what the conversions from and to UCS-4 take (composition
// markers pass), and what writing refuses.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "encodings/UTF-16LE/utf16le.h"
#ifdef ICV_ICV_H
#error "a codeset unit includes icv/icv.h"
#endif
#include "support.h"

using namespace icvtest;

namespace {

// A handle's view of the unit: its private data made as at open.
struct unit_state {
    generic_iconv_state st{};
    unit_state() {
        EXPECT_EQ(utf16le_desc.init_udata(&st.from_enc_udata), 1);
        EXPECT_EQ(utf16le_desc.init_udata(&st.to_enc_udata), 1);
    }
    ~unit_state() {
        free(st.from_enc_udata);
        free(st.to_enc_udata);
    }
    int32_t read(const void *in, size_t n, uint32_t *inc) {
        st.err = 0;
        *inc = 0xDEADBEEF;
        return icv::utf16le::read_utf16le_char(&st, static_cast<const char *>(in), n, inc);
    }
};

TEST(Utf16leRead, Table) {
    const struct {
        bytes in;
        int32_t ret;
        int err;
        uint32_t inc; // expected when err is 0
    } cases[] = {
        {raw({0x41, 0x00}), 2, 0, 0x41},
        {raw({0x00, 0x4E, 0x41}), 2, 0, 0x4E00},
        {raw({0xFF, 0xFE}), 2, 0, ICV_INC_NONE}, // the mark: no character
        {raw({0xFE, 0xFF}), 2, 0, 0xFFFE},       // a noncharacter is a scalar value
        {raw({0xFF, 0xFF}), 2, 0, 0xFFFF},
        {raw({0xFF, 0xD7}), 2, 0, 0xD7FF},
        {raw({0x00, 0xE0}), 2, 0, 0xE000},
        {raw({0x00, 0xD8, 0x00, 0xDC}), 4, 0, 0x10000},
        {raw({0x3D, 0xD8, 0x00, 0xDE}), 4, 0, 0x1F600},
        {raw({0xFF, 0xDB, 0xFF, 0xDF}), 4, 0, 0x10FFFF},
        // A surrogate not paired is illegal on its own; the unit after it is
        // read again.
        {raw({0x00, 0xDC, 0x00, 0xD8}), 2, EILSEQ, 0}, // reversed pair
        {raw({0xFF, 0xDF}), 2, EILSEQ, 0},             // lone low at the end
        {raw({0x00, 0xD8, 0x00, 0xD8}), 2, EILSEQ, 0}, // high before high
        {raw({0x00, 0xD8, 0x41, 0x00}), 2, EILSEQ, 0},
        {raw({0x00, 0xD8, 0xFF, 0xFE}), 2, EILSEQ, 0},
        {raw({0x00, 0xDB, 0xFF, 0xDB, 0x00}), 2, EILSEQ, 0},
        // Cut off by the end of the input: nothing consumed.
        {raw({0x41}), 0, EINVAL, 0},
        {raw({0x00, 0xD8}), 0, EINVAL, 0},
        {raw({0x00, 0xD8, 0x00}), 0, EINVAL, 0},
    };
    unit_state u;
    for (const auto &c : cases) {
        uint32_t inc;
        EXPECT_EQ(u.read(c.in.data(), c.in.size(), &inc), c.ret) << hex(c.in);
        EXPECT_EQ(u.st.err, c.err) << hex(c.in);
        EXPECT_EQ(inc, c.err ? 0xDEADBEEF : c.inc) << hex(c.in);
    }
}

TEST(Utf16leRead, NeverClearsErrAndStoresNothingAfterOne) {
    unit_state u;
    u.st.err = E2BIG;
    uint32_t inc = 7;
    EXPECT_EQ(icv::utf16le::read_utf16le_char(&u.st, "\x3D\xD8\x00\xDE", 4, &inc), 4);
    EXPECT_EQ(u.st.err, E2BIG);
    EXPECT_EQ(inc, 7u);
}

// Every scalar value is written as the Unicode standard's code units and
// reads back whole; writing it needs exactly its bytes of room.
TEST(Utf16leWrite, EveryScalarValueThereAndBack) {
    unit_state u;
    for (uint32_t v = 0; v <= 0x10FFFF; ++v) {
        if (v >= 0xD800 && v <= 0xDFFF) continue;
        uint32_t inc = 0;
        ASSERT_EQ(icv::utf16le::ucs4_to_utf16le_inc(&inc, &v, 4), 4) << v;
        ASSERT_EQ(inc, v);
        unsigned char out[4];
        const size_t want = v < 0x10000 ? 2 : 4;
        u.st.err = 0;
        ASSERT_EQ(icv::utf16le::output_utf16le_char(&u.st, v, reinterpret_cast<char *>(out), want - 1), 0) << v;
        ASSERT_EQ(u.st.err, E2BIG);
        u.st.err = 0;
        ASSERT_EQ(icv::utf16le::output_utf16le_char(&u.st, v, reinterpret_cast<char *>(out), want),
                  static_cast<int32_t>(want));
        if (v >= 0x10000) {
            const uint32_t hi = out[0] | out[1] << 8, lo = out[2] | out[3] << 8;
            ASSERT_EQ(0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00), v);
            ASSERT_TRUE(hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) << v;
        }
        ASSERT_EQ(u.read(out, want, &inc), static_cast<int32_t>(want));
        ASSERT_EQ(inc, v == 0xFEFF ? ICV_INC_NONE : v);
    }
}

TEST(Utf16leWrite, MarkersPassAndNothingElseThatIsNoScalarValue) {
    // Composition markers go through both conversions as they are, for the
    // engine to expand; surrogates and values above U+10FFFF have no form.
    for (uint32_t v : {COMPOSE_MARKER_MIN, COMPOSE_MARKER_MIN + 3, 0xFFFFFFFEu}) {
        uint32_t inc = 0, ucs4[1] = {0};
        size_t len = 0;
        EXPECT_EQ(icv::utf16le::ucs4_to_utf16le_inc(&inc, &v, 4), 4) << v;
        EXPECT_EQ(inc, v);
        EXPECT_EQ(icv::utf16le::utf16le_inc_to_ucs4(ucs4, &len, v), 4);
        EXPECT_EQ(ucs4[0], v);
    }
    for (uint32_t v : {0xD800u, 0xDFFFu, 0x110000u, COMPOSE_MARKER_MIN - 1}) {
        uint32_t inc = 7;
        EXPECT_EQ(icv::utf16le::ucs4_to_utf16le_inc(&inc, &v, 4), 0) << v;
        EXPECT_EQ(inc, 7u);
    }
    // Written, a marker or a surrogate is EILSEQ with nothing written.
    unit_state u;
    char out[8];
    for (uint32_t v : {COMPOSE_MARKER_MIN, 0xDC00u, 0x110000u}) {
        memset(out, 0x5A, sizeof out);
        u.st.err = 0;
        EXPECT_EQ(icv::utf16le::output_utf16le_char(&u.st, v, out, sizeof out), 0) << v;
        EXPECT_EQ(u.st.err, EILSEQ);
        EXPECT_EQ(out[0], 0x5A);
    }
}

TEST(Utf16leDescriptor, SameShapeAsTheOtherUnits) {
    const encoding_desc &d = utf16le_desc;
    ASSERT_EQ(d.non_id_chars_len, 4u);
    EXPECT_EQ(d.non_id_chars[0], uint32_t{'?'});
    ASSERT_EQ(d.non_id_prefix_len, 16u);
    ASSERT_EQ(d.illegal_prefix_len, 16u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d.non_id_prefix[i], uint32_t("NI--"[i]));
        EXPECT_EQ(d.illegal_prefix[i], uint32_t("IL--"[i]));
    }
    EXPECT_EQ(d.ascii_hex_to_int('f'), 15);
    EXPECT_EQ(d.ascii_hex_to_int(0xFF10), -1);
    EXPECT_EQ(d.read_char, icv::utf16le::read_utf16le_char);
    EXPECT_EQ(d.save_udata, nullptr);
    EXPECT_EQ(d.restore_udata, nullptr);
    EXPECT_EQ(d.read_wchar, nullptr);
    EXPECT_EQ(d.output_wchar, nullptr);
    EXPECT_EQ(d.reset_output, nullptr);
    // A reset keeps the block and undecides the byte order; the first read
    // decides it again, little-endian.
    void *p = nullptr;
    ASSERT_EQ(d.init_udata(&p), 1);
    auto *w = static_cast<icv::unicode_udata *>(p);
    w->endian = 0x111 | 0x5000;
    void *same = p;
    ASSERT_EQ(d.init_udata(&p), 1);
    EXPECT_EQ(p, same);
    EXPECT_EQ(w->endian, 0x5000u);
    free(p);
}

} // namespace
