// The Big5 -> Unicode table of the modules that read Big5: exactly the
// inverse of unicode_big5_tab, its direct-index form the same, and what the
// Big5 unit reads through it for every well-formed double-byte code.
#include <gtest/gtest.h>

#include <map>

#include "encodings/BIG5/big5.h"

namespace {

TEST(Big5UnicodeFull, InverseOfTheUnicodeTable) {
    // Fatal checks, because the loop below indexes big5_unicode_tab once per entry of the inverse.
    ASSERT_EQ(icv::big5::big5_unicode_tab_len, size_t{BIG5_UNICODE_FULL_TAB_LEN});
    ASSERT_EQ(icv::big5::big5_unicode_tab_len, size_t{UNICODE_BIG5_TAB_LEN});
    std::map<uint32_t, uint32_t> inverse;
    // emplace refuses a repeated key, so two code points sharing one Big5 code fail here.
    for (const code_pair &p : unicode_big5_tab) EXPECT_TRUE(inverse.emplace(p.value, p.key).second);
    size_t i = 0;
    // The map iterates in ascending code order, so matching index by index also requires
    // big5_unicode_tab to be sorted by code.
    for (const auto &[code, u] : inverse) {
        EXPECT_EQ(big5_unicode_tab[i].key, code);
        EXPECT_EQ(big5_unicode_tab[i].value, u);
        ++i;
    }
    EXPECT_EQ(i, icv::big5::big5_unicode_tab_len);
}

TEST(Big5UnicodeFull, EveryWellFormedCode) {
    std::map<uint32_t, uint32_t> inverse;
    for (const code_pair &p : unicode_big5_tab) inverse.emplace(p.value, p.key);
    size_t found = 0;
    for (uint32_t lead = 0xA1; lead <= 0xFE; ++lead)
        for (uint32_t trail = 0x40; trail <= 0xFE; ++trail) {
            if (!icv::big5::is_trail(trail)) continue;
            const uint32_t code = lead << 8 | trail;
            // The marker shows whether a failed lookup leaves the output untouched.
            uint32_t u[1] = {0xDEADBEEF};
            size_t len = 0;
            const int32_t r = icv::big5::big5_inc_to_ucs4(u, &len, code);
            // Trails 0x40-0x7E give 0-62 and 0xA1-0xFE give 63-156, hence 157 slots per lead:
            // 0xA440 is 3 * 157 + 0 = 471.
            const unsigned pos = trail <= 0x7E ? trail - 0x40 : trail - 0xA1 + 63;
            const uint16_t indexed = icv::big5::decode_index[(lead - 0xA1) * 157 + pos];
            auto it = inverse.find(code);
            // An absent code must hold 0 in the index.
            EXPECT_EQ(indexed, it == inverse.end() ? 0u : it->second) << std::hex << code;
            if (it == inverse.end()) {
                EXPECT_EQ(r, 0) << std::hex << code;
                EXPECT_EQ(u[0], 0xDEADBEEF);
            } else {
                ++found;
                EXPECT_EQ(r, 4) << std::hex << code;
                EXPECT_EQ(u[0], it->second) << std::hex << code;
                EXPECT_EQ(len, 4u);
            }
        }
    // Fails if a table code lies outside the scanned leads and trails, which the loop alone would
    // miss.
    EXPECT_EQ(found, size_t{UNICODE_BIG5_TAB_LEN});
}

} // namespace
