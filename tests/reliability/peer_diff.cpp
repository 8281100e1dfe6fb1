// Differential check against peer converters, both ways.  Strict Big5
// against glibc's iconv "BIG5" and ICU's "big5": every BMP code unit
// written to Big5 by this module, and every well-formed double-byte Big5
// code read by BIG5@UCS-2LE.  Code page 950 against ICU's
// "windows-950-2000" and Python's "cp950" (tests/reliability/
// python_cp950.py): every BMP code unit written by UCS-2LE@CP950, every
// single byte and well-formed two-byte code read by CP950@UCS-2LE, and how
// each reads a lead with a byte that makes no character with it.  The
// module files are loaded from MODULE_DIR as a host loads them.
//
// Writes a report of every unit and code where any of the three differs.
// For strict Big5 (whose table departs from the peers on purpose in places,
// see src/encodings/BIG5/big5_tables.h) exits 1 only when both peers agree
// on a mapping for a unit or code that our table has, and we give something
// else; for code page 950, made from ICU's mappings, whenever we differ
// from ICU other than by dropping a byte-order mark.
//
// Usage: peer_diff REPORT.md MODULE_DIR PYTHON PYTHON_CP950_SCRIPT
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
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

using iconv_fn = size_t (*)(generic_iconv_state *, char **, size_t *, char **, size_t *);

// Ours: a success without a non-identical count is a mapping; the
// substitute written for a non-identical unit, or an illegal unit, is none.
answer ours(iconv_fn conv, generic_iconv_state *cd, uint32_t u) {
    char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    char out[16];
    char *ip = in, *op = out;
    size_t il = 2, ol = sizeof out;
    conv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = conv(cd, &ip, &il, &op, &ol);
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

// The decoding direction: Big5 codes in, UCS-2LE out.  A code below 0x100
// is a single byte.
std::string code_bytes(uint32_t code) {
    if (code < 0x100) return std::string(1, static_cast<char>(code));
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// A Big5 module's answer for one code: a success without a count is a
// mapping; illegal input (a code absent from the table) is none.
answer ours_decode(iconv_fn conv, generic_iconv_state *cd, uint32_t code) {
    std::string in = code_bytes(code);
    char out[16];
    char *ip = in.data(), *op = out;
    size_t il = in.size(), ol = sizeof out;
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
    const std::string in = code_bytes(code);
    UChar out[8];
    UErrorCode st = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv);
    const int32_t n = ucnv_toUChars(cnv, out, 8, in.data(), static_cast<int32_t>(in.size()), &st);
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
// together: ours and the two peers' (g, i).
struct row {
    uint32_t first, last;
    answer o, g, i;
    answer lo, lg, li; // answers for `last`
    int kind;
};

// The kinds of difference, in the order of a section's summary; the first
// is a failure.
struct kind_list {
    const char *const *names;
    int count;
};

constexpr int kMaxKinds = 7;
const char *const kBig5Kinds[] = {"peers agree on a mapping, ours differs (FAILURE)",
                                  "peers agree on a mapping the table lacks",
                                  "ours maps, both peers have none",
                                  "peers disagree with each other, ours is one of them",
                                  "peers disagree with each other and with ours",
                                  "ours writes nothing (byte-order mark)",
                                  "peers agree on a mapping, ours differs as the table documents"};
const kind_list kinds{kBig5Kinds, 7};

struct section {
    std::vector<row> rows;
    size_t counts[kMaxKinds] = {};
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
void write_section(FILE *f, const section &sec, const char *what, Key key, Show show_answer,
                   const kind_list &kl = kinds, const char *peer_g = "glibc", const char *peer_i = "ICU") {
    fprintf(f, "| kind | %s |\n|---|---|\n", what);
    for (int k = 0; k < kl.count; ++k) fprintf(f, "| %s | %zu |\n", kl.names[k], sec.counts[k]);
    fprintf(f, "| total listed | %zu |\n\n", sec.listed());
    if (sec.rows.empty()) return;
    fprintf(f, "| %s | ours | %s | %s | kind |\n|---|---|---|---|---|\n", what, peer_g, peer_i);
    auto span = [&](const answer &a, const answer &b) {
        return a == b ? show_answer(a) : show_answer(a) + "-" + show_answer(b);
    };
    for (const row &r : sec.rows) {
        const std::string keys = r.first == r.last ? key(r.first) : key(r.first) + "-" + key(r.last);
        fprintf(f, "| %s | %s | %s | %s | %s |\n", keys.c_str(), span(r.o, r.lo).c_str(), span(r.g, r.lg).c_str(),
                span(r.i, r.li).c_str(), kl.names[r.kind]);
    }
}

std::string unit_name(uint32_t u) {
    char b[16];
    snprintf(b, sizeof b, "U+%04X", u);
    return b;
}

std::string code_name(uint32_t c) {
    char b[16];
    snprintf(b, sizeof b, c < 0x100 ? "%02X" : "%04X", c);
    return b;
}

// Code page 950.  ICU is the reference: the tables are made from its
// mappings, so any difference from it fails, but for the byte-order mark,
// which the UCS-2LE reader drops; Python's answers are listed beside.
const char *const kCp950Kinds[] = {"ours differs from ICU (FAILURE)", "ours and ICU agree, Python has none",
                                   "ours and ICU agree, Python maps otherwise", "ours and ICU have none, Python maps",
                                   "ours writes nothing (byte-order mark)"};
const kind_list cp950_kinds{kCp950Kinds, 5};
static_assert(std::size(kBig5Kinds) <= kMaxKinds && std::size(kCp950Kinds) <= kMaxKinds);

int classify_cp950(const answer &o, const answer &icu, const answer &py, bool bom = false) {
    if (bom && o.mapped && o.out.empty() && !icu.mapped) return 4;
    if (!(o == icu)) return 0;
    if (o.mapped && !py.mapped) return 1;
    if (o.mapped) return 2;
    return 3;
}

// A from-Unicode callback that leaves the error ICU reports for every unit
// without a mapping: ICU's own stop callback clears it, writing nothing,
// for an unassigned default-ignorable code point.
void fail_always(const void *, UConverterFromUnicodeArgs *, const UChar *, int32_t, UChar32, UConverterCallbackReason,
                 UErrorCode *) {}

// The length of the first illegal sequence ICU reads, 0 for none.
void first_illegal(const void *context, UConverterToUnicodeArgs *, const char *, int32_t length,
                   UConverterCallbackReason reason, UErrorCode *err) {
    if (reason > UCNV_IRREGULAR) return;
    auto *first = static_cast<int *>(const_cast<void *>(context));
    if (*first == 0) *first = length;
    *err = U_ZERO_ERROR;
}

// Python's answers, as python_cp950.py writes them.
struct python_answers {
    std::string version;
    std::map<uint32_t, answer> decode, encode;
    std::map<uint32_t, int> illegal_length;
};

answer parse_units(const char *hexcp) {
    if (strcmp(hexcp, "-") == 0) return {false, {}};
    const auto u = static_cast<uint32_t>(strtoul(hexcp, nullptr, 16));
    return {true, {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)}};
}

answer parse_bytes(const char *hexb) {
    if (strcmp(hexb, "-") == 0) return {false, {}};
    std::string b;
    for (size_t k = 0; hexb[k] && hexb[k + 1]; k += 2) {
        const char pair[3] = {hexb[k], hexb[k + 1], 0};
        b += static_cast<char>(strtoul(pair, nullptr, 16));
    }
    return {true, b};
}

bool run_python(const std::string &python, const std::string &script, python_answers *py) {
    const std::string cmd = "'" + python + "' '" + script + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return false;
    char line[256];
    while (fgets(line, sizeof line, p) != nullptr) {
        char tag = 0, a[64] = {}, b[64] = {};
        if (sscanf(line, "%c %63s %63s", &tag, a, b) < 2) continue;
        const auto key = static_cast<uint32_t>(strtoul(a, nullptr, 16));
        if (tag == 'v') py->version = a;
        if (tag == 'd') py->decode[key] = parse_units(b);
        if (tag == 'e') py->encode[key] = parse_bytes(b);
        if (tag == 'l') py->illegal_length[key] = atoi(b);
    }
    return pclose(p) == 0 && py->decode.size() == 128 + 126 * 157 && py->encode.size() == 0x10000 &&
           py->illegal_length.size() == 126 * 256;
}

// A module file's entry points.
struct module_file {
    generic_iconv_state *(*open_attr)(int, void *) = nullptr;
    iconv_fn conv = nullptr;
    void (*close)(generic_iconv_state *) = nullptr;
};

bool load_module(const std::string &path, module_file *m) {
    void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) {
        fprintf(stderr, "%s\n", dlerror());
        return false;
    }
    m->open_attr = reinterpret_cast<generic_iconv_state *(*)(int, void *)>(dlsym(dl, "_icv_open_attr"));
    m->conv = reinterpret_cast<iconv_fn>(dlsym(dl, "_icv_iconv"));
    m->close = reinterpret_cast<void (*)(generic_iconv_state *)>(dlsym(dl, "_icv_close"));
    if (m->open_attr == nullptr || m->conv == nullptr || m->close == nullptr) {
        fprintf(stderr, "%s: missing entry points\n", path.c_str());
        return false;
    }
    return true;
}

// How a lead followed by a byte it makes no character with is read: as one
// illegal sequence of both bytes, or the lead alone (the byte then read
// again).
enum class reading { two, one, other };

const char *reading_name(reading r) {
    return r == reading::two ? "one sequence of both bytes" : r == reading::one ? "the lead alone" : "otherwise";
}

reading reading_of(int first_length) {
    return first_length == 2 ? reading::two : first_length == 1 ? reading::one : reading::other;
}

// Ours, from the escapes of a handle with ILLEGAL_REPLACE_HEX: the lead's
// escape, then the byte's for a sequence of both.  (Alone, every byte above
// ASCII in code page 950 is a character or a lead, so "IL--LLIL--BB" is
// never two sequences of one byte each.)
reading ours_reading(const module_file &m, generic_iconv_state *cd, unsigned lead, unsigned b) {
    char in[2] = {static_cast<char>(lead), static_cast<char>(b)};
    char out[64];
    char *ip = in, *op = out;
    size_t il = 2, ol = sizeof out;
    m.conv(cd, nullptr, nullptr, nullptr, nullptr);
    m.conv(cd, &ip, &il, &op, &ol);
    std::string text; // the UCS-2LE output's low bytes
    for (const char *p = out; p + 1 < op; p += 2) text += *p;
    char want[16];
    snprintf(want, sizeof want, "IL--%02X", lead);
    if (text.compare(0, 6, want) != 0) return reading::other;
    snprintf(want, sizeof want, "IL--%02X", b);
    return text.compare(6, 6, want) == 0 ? reading::two : reading::one;
}

int icu_first_illegal(UConverter *cnv, unsigned lead, unsigned b) {
    int first = 0;
    UErrorCode st = U_ZERO_ERROR;
    ucnv_setToUCallBack(cnv, first_illegal, &first, nullptr, nullptr, &st);
    const char in[2] = {static_cast<char>(lead), static_cast<char>(b)};
    UChar out[8];
    ucnv_resetToUnicode(cnv);
    ucnv_toUChars(cnv, out, 8, in, 2, &st);
    return first;
}

const char *byte_kind(unsigned b) {
    if (b < 0x80) return b >= 0x40 && b <= 0x7E ? "40-7E" : "00-3F, 7F";
    if (b == 0x80) return "80";
    if (b == 0xFF) return "FF";
    return b >= 0xA1 ? "A1-FE" : "81-A0";
}

struct cp950_results {
    section enc, dec;
    size_t codes = 0, icu_skips = 0, pairs = 0;
    // How many pairs of each kind of byte each reads which way.
    struct tally {
        std::string kind;
        reading o, i, p;
        size_t n;
    };
    std::vector<tally> tallies;
    size_t failures() const { return enc.failures + dec.failures; }
};

// Every BMP unit written and every code read, against ICU and Python; false
// when a converter cannot be opened.
bool check_cp950(const std::string &module_dir, const python_answers &py, cp950_results *r) {
    module_file enc_mod, dec_mod;
    if (!load_module(module_dir + "/UCS-2LE@CP950.so", &enc_mod) ||
        !load_module(module_dir + "/CP950@UCS-2LE.so", &dec_mod))
        return false;
    UErrorCode st = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open("windows-950-2000", &st);
    UConverter *stop_cnv = ucnv_open("windows-950-2000", &st);
    UConverter *len_cnv = ucnv_open("windows-950-2000", &st);
    generic_iconv_state *ecd = enc_mod.open_attr(0, nullptr), *dcd = dec_mod.open_attr(0, nullptr);
    generic_iconv_state *hcd = dec_mod.open_attr(ILLEGAL_REPLACE_HEX, nullptr);
    if (U_FAILURE(st) || ecd == ICV_OPEN_FAILED || dcd == ICV_OPEN_FAILED || hcd == ICV_OPEN_FAILED) {
        fprintf(stderr, "cannot open a code page 950 converter\n");
        return false;
    }
    ucnv_setFallback(cnv, false);
    ucnv_setFromUCallBack(cnv, fail_always, nullptr, nullptr, nullptr, &st);
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    ucnv_setFromUCallBack(stop_cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);

    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
        const answer o = ours(enc_mod.conv, ecd, u), i = icu_answer(cnv, u), p = py.encode.at(u);
        if (!i.mapped) {
            const answer s = icu_answer(stop_cnv, u);
            if (s.mapped && s.out.empty()) ++r->icu_skips;
        }
        if (o == i && i == p) continue;
        const int k = classify_cp950(o, i, p, u == 0xFEFF);
        if (k == 0) fprintf(stderr, "MISMATCH U+%04X: ours %s, ICU %s\n", u, show(o).c_str(), show(i).c_str());
        r->enc.add(u, !r->enc.rows.empty() && r->enc.rows.back().last + 1 == u, o, i, p, k, in_step);
    }

    auto decode_one = [&](uint32_t code, bool follows) {
        ++r->codes;
        const answer o = ours_decode(dec_mod.conv, dcd, code), i = icu_decode(cnv, code), p = py.decode.at(code);
        if (o == i && i == p) return;
        const int k = classify_cp950(o, i, p);
        if (k == 0)
            fprintf(stderr, "MISMATCH %s: ours %s, ICU %s\n", code_name(code).c_str(), show_units(o).c_str(),
                    show_units(i).c_str());
        r->dec.add(code, follows, o, i, p, k, in_unit_step);
    };
    for (uint32_t b = 0x80; b <= 0xFF; ++b) decode_one(b, !r->dec.rows.empty() && r->dec.rows.back().last + 1 == b);
    for (uint32_t code = 0x8140; code <= 0xFEFE; code = next_code(code))
        decode_one(code, !r->dec.rows.empty() && next_code(r->dec.rows.back().last) == code);

    for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
        for (unsigned b = 0; b <= 0xFF; ++b) {
            if (ours_decode(dec_mod.conv, dcd, lead << 8 | b).mapped) continue;
            ++r->pairs;
            const reading o = ours_reading(dec_mod, hcd, lead, b);
            const reading i = reading_of(icu_first_illegal(len_cnv, lead, b));
            const reading p = reading_of(py.illegal_length.at(lead << 8 | b));
            const std::string kind = byte_kind(b);
            auto t = std::find_if(r->tallies.begin(), r->tallies.end(), [&](const cp950_results::tally &x) {
                return x.kind == kind && x.o == o && x.i == i && x.p == p;
            });
            if (t == r->tallies.end())
                r->tallies.push_back({kind, o, i, p, 1});
            else
                ++t->n;
        }
    std::sort(r->tallies.begin(), r->tallies.end(),
              [](const cp950_results::tally &a, const cp950_results::tally &b) { return a.kind < b.kind; });

    ucnv_close(cnv);
    ucnv_close(stop_cnv);
    ucnv_close(len_cnv);
    enc_mod.close(ecd);
    dec_mod.close(dcd);
    dec_mod.close(hcd);
    return true;
}

void write_cp950(FILE *f, const cp950_results &r, const python_answers &py) {
    fprintf(f, "\n# Code page 950: differences from peer converters\n\n");
    fprintf(f,
            "Peers: ICU %s \"windows-950-2000\" (fallbacks off; a callback that fails on every unit "
            "without a mapping, and stops on illegal input), Python %s \"cp950\" (strict errors, "
            "tests/reliability/python_cp950.py).  The profile's tables are made from ICU's mappings "
            "(its round-trip and decode-only ones), so every difference from ICU is a failure of the "
            "check, but for the byte-order mark the UCS-2LE reader drops; Python's answers are listed "
            "beside, and where Python alone differs that is no failure.  Runs of consecutive entries "
            "whose answers advance together are shown as one row, first to last.\n\n",
            U_ICU_VERSION, py.version.c_str());
    fprintf(f, "## UCS-2LE to CP950 (UCS-2LE@CP950)\n\n");
    fprintf(f,
            "Every BMP code unit U+0000 to U+FFFF was converted alone with no flags; \"none\" means no "
            "mapping.  Units where all three agree are not listed.  ICU's own stop callback would write "
            "nothing, with no error, for %zu of the units it has no mapping for (default-ignorable code "
            "points); ICU's encode-only fallbacks are not taken, by either.\n\n",
            r.icu_skips);
    write_section(f, r.enc, "units", unit_name, show, cp950_kinds, "ICU", "Python");
    fprintf(f, "\n## CP950 to UCS-2LE (CP950@UCS-2LE)\n\n");
    fprintf(f,
            "Every single byte 80 to FF and every well-formed two-byte code (lead bytes 81 to FE, trail "
            "bytes 40 to 7E and A1 to FE): %zu in all, each converted alone with no flags; \"none\" "
            "means no mapping (ours: illegal input or a lead cut off; peers: an error).  Codes where "
            "all three agree are not listed.\n\n",
            r.codes);
    write_section(f, r.dec, "codes", code_name, show_units, cp950_kinds, "ICU", "Python");
    fprintf(f, "\n## Illegal sequences of a lead and a byte\n\n");
    fprintf(f,
            "Every lead 81 to FE followed by each byte 00 to FF that it makes no character with "
            "(%zu pairs), converted alone: whether the first illegal sequence is both bytes or the lead "
            "alone (the byte then read again).  Reported, not checked: ours takes the lead alone only "
            "before an ASCII byte, where no code has it (the case tables test that).\n\n",
            r.pairs);
    fprintf(f, "| byte after the lead | ours | ICU | Python | pairs |\n|---|---|---|---|---|\n");
    for (const cp950_results::tally &t : r.tallies)
        fprintf(f, "| %s | %s | %s | %s | %zu |\n", t.kind.c_str(), reading_name(t.o), reading_name(t.i),
                reading_name(t.p), t.n);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s REPORT.md MODULE_DIR PYTHON PYTHON_CP950_SCRIPT\n", argv[0]);
        return 2;
    }
    python_answers py;
    if (!run_python(argv[3], argv[4], &py)) {
        fprintf(stderr, "%s %s: no complete answers\n", argv[3], argv[4]);
        return 2;
    }
    cp950_results cp950;
    if (!check_cp950(argv[2], py, &cp950)) return 2;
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
        const answer o = ours(_icv_iconv, cd, u), g = glibc(gcd, u), i = icu_answer(cnv, u);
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
    write_cp950(f, cp950, py);
    fclose(f);
    const size_t failures = enc.failures + dec.failures + cp950.failures();
    printf("Big5: %zu units in %zu rows and %zu codes in %zu rows; CP950: %zu units in %zu rows and %zu codes in %zu "
           "rows; written to %s; %zu failures\n",
           enc.listed(), enc.rows.size(), dec.listed(), dec.rows.size(), cp950.enc.listed(), cp950.enc.rows.size(),
           cp950.dec.listed(), cp950.dec.rows.size(), argv[1], failures);
    return failures == 0 ? 0 : 1;
}
