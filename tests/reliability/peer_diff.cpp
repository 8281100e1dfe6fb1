// Differential check against two peer converters, glibc's iconv "BIG5" and
// ICU's "big5", both ways: every BMP code unit written to Big5 by this
// module, and every well-formed double-byte Big5 code read by BIG5@UCS-2LE
// (loaded from MODULE_DIR as a host loads it).  Writes a report of every
// unit and code where any of the three differs (the table departs from the
// peers on purpose in places, see src/encodings/BIG5/big5_tables.h); that
// alone is no failure.  Exits 1 only when both peers agree on a mapping for
// a unit or code that our table has, and we give something else.
//
// Usage: peer_diff REPORT.md MODULE_DIR
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/uversion.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bytes.h"
#include "icv/icv.h"

namespace {

// One converter's answer for one unit: bytes, or no mapping at all.
struct answer {
    bool mapped;
    std::string out;
    bool operator==(const answer &o) const { return mapped == o.mapped && out == o.out; }
};

std::string show(const answer &a) {
    if (!a.mapped) return "none";
    if (a.out.empty()) return "(nothing)";
    return icvtest::hex(a.out, "");
}

// Ours: a success without a non-identical count is a mapping; the
// substitute written for a non-identical unit, or an illegal unit, is none.
answer ours(generic_iconv_state *cd, uint32_t u) {
    char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    char out[16];
    char *ip = in, *op = out;
    size_t il = 2, ol = sizeof out;
    const size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
    if (r != 0) return {false, {}};
    return {true, std::string(out, static_cast<size_t>(op - out))};
}

answer glibc(iconv_t cd, uint32_t u) {
    char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    char out[16];
    char *ip = in, *op = out;
    size_t il = 2, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r == static_cast<size_t>(-1)) return {false, {}};
    // glibc counts irreversible conversions in r; only exact ones count.
    if (r != 0) return {false, {}};
    return {true, std::string(out, static_cast<size_t>(op - out))};
}

answer icu_answer(UConverter *cnv, uint32_t u) {
    const UChar in[1] = {static_cast<UChar>(u)};
    char out[16];
    UErrorCode st = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(cnv, out, sizeof out, in, 1, &st);
    if (U_FAILURE(st)) return {false, {}};
    return {true, std::string(out, static_cast<size_t>(n))};
}

// The Big5 code after `code`, stepping over the gap between the trail
// ranges and on to the next lead byte.
uint32_t next_code(uint32_t code) {
    const uint32_t t = code & 0xFF;
    if (t == 0x7E) return code - 0x7E + 0xA1;
    if (t == 0xFE) return code + 0x100 - 0xFE + 0x40;
    return code + 1;
}

uint32_t code_of(const answer &a) {
    return a.out.size() == 2 ? static_cast<unsigned char>(a.out[0]) << 8 | static_cast<unsigned char>(a.out[1]) : 0;
}

// Whether b, the answer for the next unit, continues a run begun with a.
bool in_step(const answer &a, const answer &b) {
    if (a.mapped != b.mapped) return false;
    if (!a.mapped || (a.out.empty() && b.out.empty())) return true;
    return a.out.size() == 2 && b.out.size() == 2 && code_of(b) == next_code(code_of(a));
}

// Units of our table that both peers write elsewhere, by design: the
// table's symbol listing puts U+FF0F and U+FF3C at A241 and A242 (where the
// peers have U+2215 and U+FE68) and leaves A1FE and A240 empty.  Any other
// answer for them is still a failure.
struct departure {
    uint32_t u, code;
};
constexpr departure kDepartures[] = {{0xFF0F, 0xA241}, {0xFF3C, 0xA242}};

bool documented(uint32_t u, const answer &o) {
    for (const departure &d : kDepartures)
        if (d.u == u) return o.mapped && code_of(o) == d.code;
    return false;
}

bool in_table(uint32_t u) {
    size_t lo = 0, hi = UNICODE_BIG5_TAB_LEN;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (unicode_big5_tab[mid].key == u) return true;
        if (unicode_big5_tab[mid].key < u)
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}

// The decoding direction: Big5 codes in, UCS-2LE out.
using iconv_fn = size_t (*)(generic_iconv_state *, char **, size_t *, char **, size_t *);

// BIG5@UCS-2LE's answer for one code: a success without a count is a
// mapping; illegal input (a code absent from the table) is none.
answer ours_decode(iconv_fn conv, generic_iconv_state *cd, uint32_t code) {
    char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    char out[16];
    char *ip = in, *op = out;
    size_t il = 2, ol = sizeof out;
    conv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = conv(cd, &ip, &il, &op, &ol);
    if (r != 0 || il != 0) return {false, {}};
    return {true, std::string(out, static_cast<size_t>(op - out))};
}

answer glibc_decode(iconv_t cd, uint32_t code) {
    char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    char out[16];
    char *ip = in, *op = out;
    size_t il = 2, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r != 0 || il != 0) return {false, {}};
    return {true, std::string(out, static_cast<size_t>(op - out))};
}

answer icu_decode(UConverter *cnv, uint32_t code) {
    const char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    UChar out[8];
    UErrorCode st = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv);
    const int32_t n = ucnv_toUChars(cnv, out, 8, in, 2, &st);
    if (U_FAILURE(st)) return {false, {}};
    std::string b;
    for (int32_t k = 0; k < n; ++k) {
        b += static_cast<char>(out[k] & 0xFF);
        b += static_cast<char>(out[k] >> 8);
    }
    return {true, b};
}

// A decoded answer as code points.
std::string show_units(const answer &a) {
    if (!a.mapped) return "none";
    if (a.out.empty()) return "(nothing)";
    std::string s;
    for (size_t k = 0; k + 1 < a.out.size(); k += 2) {
        char u[16];
        snprintf(u, sizeof u, "%sU+%04X", k == 0 ? "" : " ",
                 static_cast<unsigned char>(a.out[k]) | static_cast<unsigned char>(a.out[k + 1]) << 8);
        s += u;
    }
    return s;
}

uint32_t unit_of(const answer &a) {
    return a.out.size() == 2 ? static_cast<unsigned char>(a.out[0]) | static_cast<unsigned char>(a.out[1]) << 8 : 0;
}

// Whether b, the answer for the next code, continues a run begun with a.
bool in_unit_step(const answer &a, const answer &b) {
    if (a.mapped != b.mapped) return false;
    if (!a.mapped) return true;
    return a.out.size() == 2 && b.out.size() == 2 && unit_of(b) == unit_of(a) + 1;
}

// Codes of our table that both peers read as something else, by design
// (the list in src/encodings/BIG5/big5_tables.h).  Any other answer for
// them is still a failure.
constexpr departure kDecodeDepartures[] = {
    {0x2022, 0xA145}, {0xFF64, 0xA14E}, {0x203E, 0xA1C2}, {0x223C, 0xA1E3}, {0x2641, 0xA1F2}, {0x2609, 0xA1F3},
    {0xFF0F, 0xA241}, {0xFF3C, 0xA242}, {0x00A5, 0xA244}, {0x00A2, 0xA246}, {0x00A3, 0xA247},
};

// C6A1-C7FC, where the peers read private-use code points and the table
// has kana, Cyrillic and circled numbers.
bool documented_decode(uint32_t code, const answer &peer, const answer &o) {
    for (const departure &d : kDecodeDepartures)
        if (d.code == code) return o.mapped && o.out.size() == 2 && unit_of(o) == d.u;
    const uint32_t p = unit_of(peer);
    return code >= 0xC6A1 && code <= 0xC7FC && o.mapped && p >= 0xE000 && p <= 0xF8FF;
}

bool code_in_table(uint32_t code) {
    for (const code_pair &p : unicode_big5_tab)
        if (p.value == code) return true;
    return false;
}

// A run of consecutive units or codes of one kind whose answers advance
// together.
struct row {
    uint32_t first, last;
    answer o, g, i;
    answer lo, lg, li; // answers for `last`
    int kind;
};

constexpr int kKinds = 7;
const char *const kinds[kKinds] = {"peers agree on a mapping, ours differs (FAILURE)",
                                   "peers agree on a mapping the table lacks",
                                   "ours maps, both peers have none",
                                   "peers disagree with each other, ours is one of them",
                                   "peers disagree with each other and with ours",
                                   "ours writes nothing (byte-order mark)",
                                   "peers agree on a mapping, ours differs as the table documents"};

struct section {
    std::vector<row> rows;
    size_t counts[kKinds] = {};
    size_t failures = 0;

    // Adds the answers for `key`; `step` says whether they continue the
    // previous row.
    template <class Step>
    void add(uint32_t key, bool follows, const answer &o, const answer &g, const answer &i, int k, Step step) {
        ++counts[k];
        if (k == 0) ++failures;
        if (!rows.empty() && follows) {
            row &r = rows.back();
            if (r.kind == k && step(r.lo, o) && step(r.lg, g) && step(r.li, i)) {
                r.last = key;
                r.lo = o;
                r.lg = g;
                r.li = i;
                return;
            }
        }
        rows.push_back({key, key, o, g, i, o, g, i, k});
    }
    size_t listed() const {
        size_t n = 0;
        for (size_t c : counts) n += c;
        return n;
    }
};

// Classifies one key's answers.  `in_table` and `documented` are asked only
// when both peers agree on a mapping.
template <class InTable, class Documented>
int classify(const answer &o, const answer &g, const answer &i, InTable in_table, Documented documented) {
    if (o.mapped && o.out.empty()) return 5;
    if (g == i && g.mapped) return !in_table() ? 1 : documented() ? 6 : 0;
    if (g == i) return 2;
    if (o == g || o == i) return 3;
    return 4;
}

template <class Key, class Show>
void write_section(FILE *f, const section &sec, const char *what, Key key, Show show_answer) {
    fprintf(f, "| kind | %s |\n|---|---|\n", what);
    for (int k = 0; k < kKinds; ++k) fprintf(f, "| %s | %zu |\n", kinds[k], sec.counts[k]);
    fprintf(f, "| total listed | %zu |\n\n", sec.listed());
    fprintf(f, "| %s | ours | glibc | ICU | kind |\n|---|---|---|---|---|\n", what);
    auto span = [&](const answer &a, const answer &b) {
        return a == b ? show_answer(a) : show_answer(a) + "-" + show_answer(b);
    };
    for (const row &r : sec.rows) {
        const std::string keys = r.first == r.last ? key(r.first) : key(r.first) + "-" + key(r.last);
        fprintf(f, "| %s | %s | %s | %s | %s |\n", keys.c_str(), span(r.o, r.lo).c_str(), span(r.g, r.lg).c_str(),
                span(r.i, r.li).c_str(), kinds[r.kind]);
    }
}

std::string unit_name(uint32_t u) {
    char b[16];
    snprintf(b, sizeof b, "U+%04X", u);
    return b;
}

std::string code_name(uint32_t c) {
    char b[16];
    snprintf(b, sizeof b, "%04X", c);
    return b;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s REPORT.md MODULE_DIR\n", argv[0]);
        return 2;
    }
    const std::string module = std::string(argv[2]) + "/BIG5@UCS-2LE.so";
    void *dl = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto dec_open = reinterpret_cast<generic_iconv_state *(*)(void)>(dlsym(dl, "_icv_open"));
    auto dec_iconv = reinterpret_cast<iconv_fn>(dlsym(dl, "_icv_iconv"));
    auto dec_close = reinterpret_cast<void (*)(generic_iconv_state *)>(dlsym(dl, "_icv_close"));
    if (dec_open == nullptr || dec_iconv == nullptr || dec_close == nullptr) {
        fprintf(stderr, "%s: missing entry points\n", module.c_str());
        return 2;
    }
    generic_iconv_state *cd = _icv_open();
    generic_iconv_state *dcd = dec_open();
    iconv_t gcd = iconv_open("BIG5", "UCS-2LE");
    iconv_t gdcd = iconv_open("UCS-2LE", "BIG5");
    UErrorCode st = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open("big5", &st);
    if (cd == ICV_OPEN_FAILED || dcd == ICV_OPEN_FAILED || gcd == reinterpret_cast<iconv_t>(-1) ||
        gdcd == reinterpret_cast<iconv_t>(-1) || U_FAILURE(st)) {
        fprintf(stderr, "cannot open a converter\n");
        return 2;
    }
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);

    section enc;
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
        const answer o = ours(cd, u), g = glibc(gcd, u), i = icu_answer(cnv, u);
        if (o == g && g == i) continue;
        const int k = classify(
            o, g, i, [&] { return in_table(u); }, [&] { return documented(u, o); });
        if (k == 0)
            fprintf(stderr, "MISMATCH U+%04X: ours %s, glibc and ICU %s\n", u, show(o).c_str(), show(g).c_str());
        enc.add(u, !enc.rows.empty() && enc.rows.back().last + 1 == u, o, g, i, k, in_step);
    }

    section dec;
    size_t codes = 0;
    for (uint32_t code = 0xA140; code <= 0xFEFE; code = next_code(code)) {
        ++codes;
        const answer o = ours_decode(dec_iconv, dcd, code), g = glibc_decode(gdcd, code), i = icu_decode(cnv, code);
        if (o == g && g == i) continue;
        const int k = classify(
            o, g, i, [&] { return code_in_table(code); }, [&] { return documented_decode(code, g, o); });
        if (k == 0)
            fprintf(stderr, "MISMATCH %04X: ours %s, glibc and ICU %s\n", code, show_units(o).c_str(),
                    show_units(g).c_str());
        dec.add(code, !dec.rows.empty() && next_code(dec.rows.back().last) == code, o, g, i, k, in_unit_step);
    }
    _icv_close(cd);
    dec_close(dcd);
    iconv_close(gcd);
    iconv_close(gdcd);
    ucnv_close(cnv);

    FILE *f = fopen(argv[1], "w");
    if (f == nullptr) {
        perror(argv[1]);
        return 2;
    }
    fprintf(f, "# Big5: differences from peer converters\n\n");
    fprintf(f, "Generated by `peer_diff` (tests/reliability/peer_diff.cpp); do not edit.\n");
    fprintf(f,
            "Peers: glibc %s iconv \"BIG5\" (to and from \"UCS-2LE\"), ICU %s \"big5\" "
            "(stop on unmappable or illegal input, no fallbacks).\n\n",
            gnu_get_libc_version(), U_ICU_VERSION);
    fprintf(f, "The table departs from both peers on purpose in places; only the first kind "
               "in each table below is a failure of the check.  Runs of consecutive entries whose "
               "answers advance together are shown as one row, first to last.\n\n");
    fprintf(f, "## UCS-2LE to Big5 (UCS-2LE@BIG5)\n\n");
    fprintf(f, "Every BMP code unit U+0000 to U+FFFF was converted alone with no flags; "
               "\"none\" means no mapping (ours: the substitute written for a non-identical "
               "character, or illegal input; peers: an error).  Units where all three agree "
               "are not listed.\n\n");
    write_section(f, enc, "units", unit_name, show);
    fprintf(f, "\n## Big5 to UCS-2LE (BIG5@UCS-2LE)\n\n");
    fprintf(f,
            "Every well-formed double-byte code (%zu: lead bytes A1 to FE, trail bytes 40 to 7E "
            "and A1 to FE) was converted alone with no flags; \"none\" means no mapping (ours: "
            "illegal input, a code absent from the table; peers: an error or an irreversible "
            "conversion).  Codes where all three agree are not listed.\n\n",
            codes);
    write_section(f, dec, "codes", code_name, show_units);
    fclose(f);
    printf("%zu units in %zu rows and %zu codes in %zu rows written to %s; %zu failures\n", enc.listed(),
           enc.rows.size(), dec.listed(), dec.rows.size(), argv[1], enc.failures + dec.failures);
    return enc.failures + dec.failures == 0 ? 0 : 1;
}
