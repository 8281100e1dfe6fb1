// Differential check of every BMP code unit against two peer converters,
// glibc's iconv "BIG5" and ICU's "big5".  Writes a report of every unit
// where any of the three differs (the table departs from the peers on
// purpose in places, see src/encodings/BIG5/big5_tables.h); that alone is
// no failure.  Exits 1 only when both peers agree on a mapping for a unit
// that our table has, and we write something else.
//
// Usage: peer_diff REPORT.md
#include <gnu/libc-version.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/uversion.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "icv/icv.h"

namespace {

// One converter's answer for one unit: bytes, or no mapping at all.
struct answer {
    bool mapped;
    std::string out;
    bool operator==(const answer &o) const { return mapped == o.mapped && out == o.out; }
};

std::string hex(const std::string &b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

std::string show(const answer &a) {
    if (!a.mapped) return "none";
    if (a.out.empty()) return "(nothing)";
    return hex(a.out);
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
    return a.out.size() == 2 ? static_cast<unsigned char>(a.out[0]) << 8 | static_cast<unsigned char>(a.out[1])
                             : 0;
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

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s REPORT.md\n", argv[0]);
        return 2;
    }
    generic_iconv_state *cd = _icv_open();
    iconv_t gcd = iconv_open("BIG5", "UCS-2LE");
    UErrorCode st = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open("big5", &st);
    if (cd == ICV_OPEN_FAILED || gcd == reinterpret_cast<iconv_t>(-1) || U_FAILURE(st)) {
        fprintf(stderr, "cannot open a converter\n");
        return 2;
    }
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);

    // A run of consecutive units of one kind whose answers advance together.
    struct row {
        uint32_t u, last;
        answer o, g, i;
        answer lo, lg, li; // answers for `last`
        int kind;
    };
    std::vector<row> rows;
    size_t failures = 0, counts[7] = {};
    const char *kinds[7] = {"peers agree on a mapping, ours differs (FAILURE)",
                            "peers agree on a mapping the table lacks",
                            "ours maps, both peers have none",
                            "peers disagree with each other, ours is one of them",
                            "peers disagree with each other and with ours",
                            "ours writes nothing (byte-order mark)",
                            "peers agree on a mapping, ours differs as the table documents"};
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
        const answer o = ours(cd, u), g = glibc(gcd, u), i = icu_answer(cnv, u);
        if (o == g && g == i) continue;
        int k;
        if (o.mapped && o.out.empty())
            k = 5;
        else if (g == i && g.mapped)
            k = !in_table(u) ? 1 : documented(u, o) ? 6 : 0;
        else if (g == i)
            k = 2;
        else if (o == g || o == i)
            k = 3;
        else
            k = 4;
        if (k == 0) {
            ++failures;
            fprintf(stderr, "MISMATCH U+%04X: ours %s, glibc and ICU %s\n", u, show(o).c_str(),
                    show(g).c_str());
        }
        ++counts[k];
        if (!rows.empty()) {
            row &r = rows.back();
            if (r.last + 1 == u && r.kind == k && in_step(r.lo, o) && in_step(r.lg, g) && in_step(r.li, i)) {
                r.last = u;
                r.lo = o;
                r.lg = g;
                r.li = i;
                continue;
            }
        }
        rows.push_back({u, u, o, g, i, o, g, i, k});
    }
    _icv_close(cd);
    iconv_close(gcd);
    ucnv_close(cnv);

    FILE *f = fopen(argv[1], "w");
    if (f == nullptr) {
        perror(argv[1]);
        return 2;
    }
    fprintf(f, "# UCS-2LE to Big5: differences from peer converters\n\n");
    fprintf(f, "Generated by `peer_diff` (tests/reliability/peer_diff.cpp); do not edit.\n");
    fprintf(f, "Peers: glibc %s iconv \"BIG5\" (from \"UCS-2LE\"), ICU %s \"big5\" "
               "(stop on unmappable, no fallbacks).\n",
            gnu_get_libc_version(), U_ICU_VERSION);
    fprintf(f, "Every BMP code unit U+0000 to U+FFFF was converted alone with no flags; "
               "\"none\" means no mapping (ours: the substitute written for a non-identical "
               "character, or illegal input; peers: an error).  Units where all three agree "
               "are not listed.\n\n");
    fprintf(f, "The table departs from both peers on purpose in places; only the first kind "
               "below is a failure of the check.\n\n");
    fprintf(f, "| kind | units |\n|---|---|\n");
    for (int k = 0; k < 7; ++k) fprintf(f, "| %s | %zu |\n", kinds[k], counts[k]);
    size_t listed = 0;
    for (size_t c : counts) listed += c;
    fprintf(f, "| total listed | %zu |\n\n", listed);
    fprintf(f, "Runs of consecutive units whose answers advance together (Big5 codes stepping "
               "through the trail ranges) are shown as one row, first to last.\n\n");
    fprintf(f, "| unit | ours | glibc | ICU | kind |\n|---|---|---|---|---|\n");
    auto span = [](const answer &a, const answer &b) {
        return a == b ? show(a) : show(a) + "-" + show(b);
    };
    for (const row &r : rows) {
        char units[32];
        if (r.u == r.last)
            snprintf(units, sizeof units, "U+%04X", r.u);
        else
            snprintf(units, sizeof units, "U+%04X-U+%04X", r.u, r.last);
        fprintf(f, "| %s | %s | %s | %s | %s |\n", units, span(r.o, r.lo).c_str(), span(r.g, r.lg).c_str(),
                span(r.i, r.li).c_str(), kinds[r.kind]);
    }
    fclose(f);
    printf("%zu units in %zu rows written to %s; %zu failures\n", listed, rows.size(), argv[1], failures);
    return failures == 0 ? 0 : 1;
}
