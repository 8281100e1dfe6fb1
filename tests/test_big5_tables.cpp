// The Unicode -> Big5 data: its shape, its counts, the rows that pin each
// region down, what it must leave out, and the page table's agreement with
// the sorted table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "encodings/BIG5/big5_tables.h"
#include "encodings/table_search.h"
#include "icv/icv.h"

namespace {

// Gives a pointer into the table itself, or null when the code point has no entry, so callers test
// it before reading the value. The search halves the table and so relies on the ascending keys
// that SortedOneToOneWellFormed checks.
const code_pair *find(uint32_t u) { return icv::table_search(unicode_big5_tab, UNICODE_BIG5_TAB_LEN, u); }

// Splits the code into lead and trail byte. 0xA440 passes as A4 40, while 0xA47F fails because 7F
// lies in the gap between the two trail ranges. A code above 0xFFFF fails too, as its lead comes
// out above 0xF9.
bool well_formed(uint32_t code) {
    const uint32_t lead = code >> 8, trail = code & 0xFF;
    return lead >= 0xA1 && lead <= 0xF9 && ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE));
}

// Entries whose Big5 code lies in [first, last].
int count_values(uint32_t first, uint32_t last) {
    int n = 0;
    // Each comparison adds 0 or 1. The whole table is scanned because it is ordered by Unicode
    // key, not by Big5 code. Both bounds are inclusive, so passing one code twice counts that code
    // alone.
    for (const code_pair &p : unicode_big5_tab) n += p.value >= first && p.value <= last;
    return n;
}

// A full region's count follows from 157 trail bytes per lead: A440..C67E is 34 rows of 157 plus
// the 63 codes C640..C67E, which makes 5401.
TEST(Big5Tables, EntriesPerBig5Region) {
    struct Region {
        uint32_t first, last;
        int entries;
    };
    // The regions tile A140..FEFE; the hanzi regions are full.
    const Region regions[] = {
        {0xA140, 0xA3BF, 401},  {0xA3C0, 0xA3FE, 0}, {0xA440, 0xC67E, 5401}, {0xC6A1, 0xC7FC, 249}, {0xC7FD, 0xC8FE, 0},
        {0xC940, 0xF9D5, 7652}, {0xF9D6, 0xF9DC, 7}, {0xF9DD, 0xF9FE, 0},    {0xFA40, 0xFEFE, 0},
    };
    int total = 0;
    for (const Region &r : regions) {
        EXPECT_EQ(count_values(r.first, r.last), r.entries) << std::hex << r.first << "-" << r.last;
        total += r.entries;
    }
    // The numbers between one region and the next, such as C67F..C6A0, have no valid trail byte.
    // An entry there would be missing from this total but still counted by the check below.
    EXPECT_EQ(total, UNICODE_BIG5_TAB_LEN);
    EXPECT_EQ(count_values(0xA140, 0xFEFE), UNICODE_BIG5_TAB_LEN);
}

// The first and last columns are the lowest and highest key present in the block, not the block's
// bounds. They are 0 for a block without entries and are then not compared.
TEST(Big5Tables, EntriesPerUnicodeBlock) {
    struct Block {
        const char *name;
        uint32_t lo, hi;
        int entries;
        uint32_t first, last;
    };
    const Block blocks[] = {
        {"Latin-1 Supplement", 0x0080, 0x00FF, 9, 0x00A2, 0x00F7},
        {"Spacing Modifier Letters", 0x02B0, 0x02FF, 5, 0x02C7, 0x02D9},
        {"Greek", 0x0370, 0x03FF, 48, 0x0391, 0x03C9},
        {"Cyrillic", 0x0400, 0x04FF, 56, 0x0401, 0x0451},
        {"General Punctuation", 0x2000, 0x206F, 13, 0x2013, 0x203E},
        {"Currency Symbols", 0x20A0, 0x20CF, 0, 0, 0},
        {"Letterlike Symbols", 0x2100, 0x214F, 3, 0x2103, 0x2109},
        {"Number Forms", 0x2150, 0x218F, 10, 0x2160, 0x2169},
        {"Arrows", 0x2190, 0x21FF, 8, 0x2190, 0x2199},
        {"Mathematical Operators", 0x2200, 0x22FF, 20, 0x221A, 0x22BF},
        {"Enclosed Alphanumerics", 0x2460, 0x24FF, 20, 0x2460, 0x247D},
        {"Box Drawing", 0x2500, 0x257F, 22, 0x2500, 0x2573},
        {"Block Elements", 0x2580, 0x259F, 17, 0x2581, 0x2595},
        {"Geometric Shapes", 0x25A0, 0x25FF, 15, 0x25A0, 0x25E5},
        {"Miscellaneous Symbols", 0x2600, 0x26FF, 6, 0x2605, 0x2642},
        {"CJK Symbols and Punctuation", 0x3000, 0x303F, 29, 0x3000, 0x3029},
        {"Hiragana", 0x3040, 0x309F, 85, 0x3041, 0x309E},
        {"Katakana", 0x30A0, 0x30FF, 87, 0x30A1, 0x30FE},
        {"Bopomofo", 0x3100, 0x312F, 37, 0x3105, 0x3129},
        {"Enclosed CJK Letters and Months", 0x3200, 0x32FF, 1, 0x32A3, 0x32A3},
        {"CJK Compatibility", 0x3300, 0x33FF, 11, 0x338E, 0x33D5},
        {"CJK Unified Ideographs", 0x4E00, 0x9FFF, 13068, 0x4E00, 0x9FA4},
        {"CJK Compatibility Ideographs", 0xF900, 0xFAFF, 2, 0xFA0C, 0xFA0D},
        {"CJK Compatibility Forms", 0xFE30, 0xFE4F, 27, 0xFE30, 0xFE4F},
        {"Small Form Variants", 0xFE50, 0xFE6F, 23, 0xFE50, 0xFE6B},
        {"Halfwidth and Fullwidth Forms", 0xFF00, 0xFFEF, 88, 0xFF01, 0xFF64},
    };
    int total = 0;
    for (const Block &b : blocks) {
        std::vector<uint32_t> keys;
        for (const code_pair &p : unicode_big5_tab)
            if (p.key >= b.lo && p.key <= b.hi) keys.push_back(p.key);
        ASSERT_EQ(static_cast<int>(keys.size()), b.entries) << b.name;
        // Currency Symbols has no entries, and front() or back() on an empty vector is undefined.
        // The two ends are the lowest and highest keys only because the table is sorted.
        if (!keys.empty()) {
            EXPECT_EQ(keys.front(), b.first) << b.name;
            EXPECT_EQ(keys.back(), b.last) << b.name;
        }
        total += b.entries;
    }
    // Nothing lies outside these blocks.
    EXPECT_EQ(total, UNICODE_BIG5_TAB_LEN);
}

TEST(Big5Tables, SortedOneToOneWellFormed) {
    std::set<uint32_t> values;
    for (size_t i = 0; i < UNICODE_BIG5_TAB_LEN; ++i) {
        const code_pair &p = unicode_big5_tab[i];
        if (i > 0) {
            // Strictly less, so a repeated key fails as well as a misplaced one.
            EXPECT_LT(unicode_big5_tab[i - 1].key, p.key) << "at " << i;
        }
        EXPECT_TRUE(well_formed(p.value)) << std::hex << p.value;
        // insert reports false in second when the value is already in the set, which catches two
        // code points sharing one Big5 code.
        EXPECT_TRUE(values.insert(p.value).second) << "Big5 " << std::hex << p.value << " twice";
        EXPECT_TRUE(p.key >= 0xA2 && p.key <= 0xFF64) << std::hex << p.key;
        // Surrogates end at DFFF and private use starts at E000, so one range covers both.
        EXPECT_FALSE(p.key >= 0xD800 && p.key <= 0xF8FF) << "surrogate or private use " << std::hex << p.key;
    }
    EXPECT_EQ(unicode_big5_tab[0].key, 0xA2u);
    EXPECT_EQ(unicode_big5_tab[UNICODE_BIG5_TAB_LEN - 1].key, 0xFF64u);
}

TEST(Big5Tables, HanziRegionsHoldOnlyIdeographs) {
    for (const code_pair &p : unicode_big5_tab) {
        const bool hanzi = (p.value >= 0xA440 && p.value <= 0xC67E) || (p.value >= 0xC940 && p.value <= 0xF9DC);
        if (!hanzi) continue;
        // These two codes belong to U+FA0C and U+FA0D, compatibility ideographs outside the range
        // tested below.
        if (p.value == 0xC94A || p.value == 0xDDFC) continue; // checked as telling rows
        EXPECT_TRUE(p.key >= 0x4E00 && p.key <= 0x9FA4) << std::hex << p.value << " from U+" << p.key;
    }
}

TEST(Big5Tables, TellingRows) {
    struct Row {
        uint32_t u, big5;
    };
    // Several rows sit on region edges: A440 and C67E, C940 and F9D5, F9D6 and F9DC. A table
    // shifted by one code would fail there.
    const Row rows[] = {
        {0x4E00, 0xA440}, {0x7C72, 0xC67E}, {0x4E42, 0xC940}, {0x9F98, 0xF9D5}, {0x9FA4, 0xF9A1},
        {0x5140, 0xA461}, {0xFA0C, 0xC94A}, {0x55C0, 0xDCD1}, {0xFA0D, 0xDDFC}, {0x00A2, 0xA246},
        {0xFF64, 0xA14E}, {0xFE5A, 0xA17E}, {0xFE5B, 0xA1A1}, {0x0414, 0xC7B1}, {0x3000, 0xA140},
        {0x5344, 0xA2CD}, {0x256E, 0xA2A1}, {0x7881, 0xF9D6}, {0x5AFA, 0xF9DC}, {0x247D, 0xC7FC},
    };
    for (const Row &r : rows) {
        const code_pair *p = find(r.u);
        // Must be an assertion that ends the test, since p is dereferenced next.
        ASSERT_NE(p, nullptr) << "U+" << std::hex << r.u;
        EXPECT_EQ(p->value, r.big5) << "U+" << std::hex << r.u;
    }
}

TEST(Big5Tables, AbsentCodePoints) {
    struct Range {
        uint32_t first, last;
    };
    // The Cyrillic ranges and U+30FD are holes between mapped neighbours, which the first and last
    // keys of a block can't show.
    const Range absent[] = {
        {0x0000, 0x00A1}, // ASCII is the Big5 unit's own; no Big5 form up to U+00A1
        {0x0410, 0x0413}, {0x041D, 0x0422}, {0x20A0, 0x20CF},    {0x30FD, 0x30FD},
        {0xE000, 0xF8FF}, {0xFF65, 0xFFFF}, {0x10000, 0x10FFFF},
    };
    for (const Range &r : absent)
        for (uint32_t u = r.first; u <= r.last; ++u) ASSERT_EQ(find(u), nullptr) << "U+" << std::hex << u;
}

TEST(Big5Tables, AbsentBig5Codes) {
    // Filled by other Big5 tables, left empty here (see big5_tables.h).
    const uint32_t absent[] = {0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE, 0xA3E1};
    // A2CC and A2CE must be empty although A2CD between them is filled, from U+5344.
    for (uint32_t code : absent) EXPECT_EQ(count_values(code, code), 0) << std::hex << code;
}

TEST(Big5Tables, ReverseTableHoldsOnlyZero) {
    static_assert(BIG5_UNICODE_TAB_LEN == 1);
    EXPECT_EQ(big5_unicode_tab[0].key, 0u);
    EXPECT_EQ(big5_unicode_tab[0].value, 0u);
    // 0 is left out of these codes because it is the one key the table holds.
    for (uint32_t code : {0xA140u, 0xA440u, 0xF9D5u, 0x41u})
        EXPECT_EQ(icv::table_search(big5_unicode_tab, BIG5_UNICODE_TAB_LEN, code), nullptr);
}

// The halving search needs at most floor(log2 n) + 1 probes.
static_assert(UNICODE_BIG5_TAB_LEN < (1u << 14), "a lookup must take at most 14 probes");

TEST(Big5Tables, DirectLookupAgreesWithSearchEverywhere) {
    // Including ASCII and everything above the BMP: both answer "none" there.
    for (uint32_t u = 0; u <= 0x10FFFF; ++u) {
        const code_pair *p = find(u);
        // 0 can stand for "none" because no entry has the value 0: well_formed rejects it.
        const uint32_t expected = p ? p->value : 0;
        if (icv::big5::direct_lookup(u) != expected) {
            ADD_FAILURE() << "U+" << std::hex << u << ": direct " << icv::big5::direct_lookup(u) << ", search "
                          << expected;
            // Stops at the first mismatch, as a broken page could otherwise report a great many
            // code points.
            return;
        }
    }
}

// The vector kernels look hanzi up in one step, as an offset from U+4E00
// into the pages of U+4E00-U+9FFF, which must therefore lie in order, one
// after the other, and not be the last of the table (a gathered word reads
// one entry further).
TEST(Big5Tables, HanziPagesAreContiguous) {
    // The entry for U+4E00, from which the offsets are counted. U+4F00, for example, must lie
    // exactly 0x100 entries further, though it is reached through its own page_index row.
    const uint16_t *const first = icv::big5::pages[icv::big5::page_index[0x4E]];
    for (uint32_t u = 0x4E00; u < 0xA000; ++u)
        ASSERT_EQ(&icv::big5::pages[icv::big5::page_index[u >> 8]][u & 0xFF], first + (u - 0x4E00)) << std::hex << u;
    uint8_t last_row = 0;
    for (uint8_t row : icv::big5::page_index) last_row = std::max(last_row, row);
    // A higher row in use means another page follows that of U+9F00, so reading one entry past
    // U+9FFF stays inside the table.
    EXPECT_GT(last_row, icv::big5::page_index[0x9F]);
}

} // namespace
