// Benchmark of the UCS-2LE to Big5 module against glibc iconv, ICU,
// encoding_rs and an ideal direct-table kernel, in one run with interleaved
// repetitions.  Outputs are checked against each other before any timing.
//
//   icv_bench [--module PATH] [--out-dir DIR] [--baseline TSV] [--reps N]
//             [--size BYTES] [--cycles N] [--room BYTES] [--catalogs DIR]
//             [--sample PATH] [--only TEXT] [--note TEXT] [--min-time S] [--quick]
// --only times just the cases whose "(group) label" contains TEXT, e.g.
// "(a) module$" for profiling ("$" anchors at the end); every case is still
// checked first.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "corpus.h"
#include "elf_sections.h"
#include "engines.h"
#include "kernel_engines.h"
#include "report.h"

#ifndef ICV_BENCH_SAMPLE
// Default of --sample when the build defines no path; build_corpora reads that file only if the
// catalogs give no text beyond ASCII.
#define ICV_BENCH_SAMPLE ""
#endif
#ifndef ICV_BENCH_ENCODING_RS_NOTE
#define ICV_BENCH_ENCODING_RS_NOTE "not built"
#endif
#ifndef ICV_BENCH_BUILD_TYPE
#define ICV_BENCH_BUILD_TYPE ""
#endif

namespace {

using namespace bench;

// Ends the run with status 1. check_output uses status 2 instead, so a calling script can tell
// wrong output from a bad option or a missing module. Being noreturn, it lets callers go on
// without a return of their own.
[[noreturn]] void die(const std::string &msg) {
    fprintf(stderr, "icv_bench: %s\n", msg.c_str());
    exit(1);
}

struct Options {
    std::string module, module_translit, out_dir, baseline, only, note,
        catalogs = "/usr/share/locale/zh_TW/LC_MESSAGES", sample = ICV_BENCH_SAMPLE;
    // Timed rounds over all cases; each round adds one sample to a case.
    int reps = 7;
    // Input bytes per corpus. The default of 8 MiB makes 4,194,304 UTF-16 units, since
    // build_corpora halves it.
    size_t size = 8u << 20;
    double min_time = 0.02; // seconds a timed sample lasts at least
    // Group g repeats its short string this many times per run: 20000 cycles of 20 bytes count as
    // 400,000 input bytes.
    size_t cycles = 20000;
    // Output bytes offered per call in group f. parse() keeps it at 2 or more, because a two-byte
    // character would not fit into less and the conversion could not advance.
    size_t room = 16;
};

// Applies the options from left to right, so a later one wins over an earlier one. Numbers are
// clamped rather than rejected: "--reps x" reads as 0 and becomes 1, and --size never falls below
// 1024. The base 0 given to strtoull also admits hexadecimal, so "--size 0x100000" is 1 MiB.
Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option. It must be called exactly once per option that has a value.
        auto val = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value after " + a);
            return argv[++i];
        };
        if (a == "--module")
            o.module = val();
        else if (a == "--module-translit")
            o.module_translit = val();
        else if (a == "--out-dir")
            o.out_dir = val();
        else if (a == "--baseline")
            o.baseline = val();
        else if (a == "--only")
            o.only = val();
        else if (a == "--note")
            o.note = val();
        else if (a == "--min-time")
            o.min_time = std::max(0.0, atof(val().c_str()));
        else if (a == "--catalogs")
            o.catalogs = val();
        else if (a == "--sample")
            o.sample = val();
        else if (a == "--reps")
            o.reps = std::max(1, atoi(val().c_str()));
        else if (a == "--size")
            o.size = std::max<size_t>(1024, strtoull(val().c_str(), nullptr, 0));
        else if (a == "--cycles")
            o.cycles = std::max<size_t>(1, strtoull(val().c_str(), nullptr, 0));
        else if (a == "--room")
            o.room = std::max<size_t>(2, strtoull(val().c_str(), nullptr, 0));
        else if (a == "--quick") {
            // Overwrites four settings at this point of the command line: "--quick --reps 9" runs
            // 9 rounds, while "--reps 9 --quick" runs 3.
            o.reps = 3;
            o.size = 1u << 20;
            o.cycles = 2000;
            o.min_time = 0.005;
        } else if (a == "--help" || a == "-h") {
            printf("usage: icv_bench [--module PATH] [--module-translit PATH] [--out-dir DIR]\n"
                   "                 [--baseline TSV] [--reps N]\n"
                   "                 [--size BYTES] [--cycles N] [--room BYTES] [--catalogs DIR]\n"
                   "                 [--sample PATH] [--only TEXT] [--note TEXT] [--min-time S]\n"
                   "                 [--quick]\n");
            exit(0);
        } else {
            die("unknown option " + a + " (try --help)");
        }
    }
    return o;
}

// A file as the report names it: inside the benchmark's build tree relative
// to it, so that the committed report carries no directory of the machine
// that made it.
std::string shown_path(const std::string &file) {
    namespace fs = std::filesystem;
    const fs::path tree = fs::path(exe_dir()).parent_path().lexically_normal();
    const fs::path rel = fs::absolute(file).lexically_normal().lexically_relative(tree);
    // A first component ".." means the file lies outside the tree; it is then shown just as the
    // caller gave it.
    if (rel.empty() || *rel.begin() == "..") return file;
    return rel.string() + " in the build tree";
}

// Reads the cache entries of cpu0 in index order and keeps the last size found, which takes the
// highest index for the outermost level. An index that does not exist fails to read and leaves the
// earlier answer in place.
std::string last_level_cache() {
    std::string best;
    for (int i = 0; i < 8; ++i) {
        std::ifstream f("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/size");
        std::string s;
        if (f >> s) best = s;
    }
    return best.empty() ? "unknown" : best;
}

// Returns the first "model name" entry; the + 2 steps over the colon and the space after it. On
// machines whose /proc/cpuinfo has no such line the answer is "unknown".
std::string cpu_model() {
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown";
}

// Takes a Big5 code, not a Unicode one, so callers pass table[c]. The value 0, which stands for no
// mapping, lies in neither range and gives false.
bool is_hanzi_code(uint32_t b) {
    // The frequent and the less frequent hanzi, with the seven ETEN additions.
    return (b >= 0xA440 && b <= 0xC67E) || (b >= 0xC940 && b <= 0xF9DC);
}

// Newline, tab and the printable characters 0x20 to 0x7E. Carriage return, NUL and DEL are left
// out, so no corpus filtered through this holds them.
bool is_text_ascii(char32_t c) { return c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F); }

std::string hex_bytes(const uint8_t *p, size_t n) {
    std::string s;
    // Two digits and the terminating NUL need three of these bytes.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", p[i]);
        if (i) s += ' ';
        s += b;
    }
    return s;
}

// Turns seconds into milliseconds without trailing zeros: 0.02 gives "20" and 0.005 gives "5".
std::string fmt_ms(double s) {
    char b[32];
    snprintf(b, sizeof b, "%g", s * 1e3);
    return b;
}

// One row of the report with what is needed to check and time it. The pointers, and the references
// caught in the two functions, lead into the Engines, Corpora, Expected and Buffers of main, which
// therefore must outlive the cases and must not be moved.
struct Case {
    Measurement m;
    Engine *engine = nullptr;
    std::function<size_t()> run;    // one timed run
    std::function<size_t()> verify; // one run whose output is checked
    const uint8_t *out = nullptr;   // where verify's output lands
    const std::vector<uint8_t> *expect = nullptr;
    const std::u16string *input = nullptr;
    // Null leaves the return value unchecked; only the plain module rows made by add_set carry
    // one.
    size_t *module_result = nullptr; // the module's return value, when checked
    size_t expect_result = 0;
    // Stays 1 through the checks; time_cases raises it once it knows how long a run takes.
    size_t inner = 1; // runs per timed sample
};

// Fails loudly, showing where the outputs part.
void check_output(const Case &c, size_t len) {
    const std::vector<uint8_t> &e = *c.expect;
    // The comparison covers only the bytes both sides have. If one output is a prefix of the
    // other, i stops at the shorter length and the length test below still reports the mismatch.
    const size_t n = std::min(len, e.size());
    size_t i = 0;
    while (i < n && c.out[i] == e[i]) ++i;
    if (i == n && len == e.size()) return;
    // Starts the dump up to 8 bytes early for context: a difference at byte 100 shows bytes 92 to
    // 115. As from never exceeds i, and i never exceeds either length, the subtractions below
    // cannot wrap.
    const size_t from = i > 8 ? i - 8 : 0;
    fprintf(stderr,
            "icv_bench: OUTPUT MISMATCH in (%s) %s: %zu bytes written, %zu expected, first difference at byte %zu\n"
            "  expected: %s\n  got:      %s\n",
            c.m.group.c_str(), c.m.label().c_str(), len, e.size(), i,
            hex_bytes(e.data() + from, std::min<size_t>(24, e.size() - from)).c_str(),
            hex_bytes(c.out + from, std::min<size_t>(24, len > from ? len - from : 0)).c_str());
    // Status 2 is kept for wrong output; every die() gives 1.
    exit(2);
}

// The module loaded as a host loads it, its table, and what one open and
// close costs the heap.
struct Loaded {
    ModuleApi api;
    ModuleApi tl_api; // the same module whose handles find the library at a test path
    // Big5 code by UTF-16 unit, with 0 where the module has no mapping. Expected outputs, the
    // agreement test and the ideal engine all rest on it.
    std::vector<uint16_t> table;
    size_t open_calls = 0, open_bytes = 0;
};

void load(const Options &opt, Loaded *l) {
    // Without --module the path is relative to the executable, not to the working directory, so
    // the benchmark can be started from anywhere.
    const std::string path = !opt.module.empty() ? opt.module : exe_dir() + "/../lib/iconv/UCS-2LE@BIG5.so";
    std::string err;
    if (!load_module(path, &l->api, &err)) die("cannot load module " + path + ": " + err);
    const std::string tl_path =
        !opt.module_translit.empty() ? opt.module_translit : exe_dir() + "/../lib/bench-translit/UCS-2LE@BIG5.so";
    if (!load_module(tl_path, &l->tl_api, &err)) die("cannot load module " + tl_path + ": " + err);
    l->table = build_direct_table(l->api);
    // The counters are cleared first and counting is switched on around the open alone, so neither
    // the module loading above nor the close below is charged to it.
    bench_alloc_calls = bench_alloc_bytes = 0;
    bench_alloc_counting = 1;
    generic_iconv_state *probe = l->api.open();
    bench_alloc_counting = 0;
    l->open_calls = bench_alloc_calls;
    l->open_bytes = bench_alloc_bytes;
    // Tested only after the counters are saved, so that die() building its message cannot alter
    // the figures.
    if (probe == ICV_OPEN_FAILED) die("_icv_open failed");
    l->api.close(probe);
}

// Every engine of the run; the module's results are checked through the
// counters, so the record stays where it was made.
struct Engines {
    // Each module engine is given the address of one of these counters and leaves the module's
    // return value there, so check_outputs can read it right after a run. The Engines object must
    // stay at one address once open_engines has run.
    size_t mod_result = 0, mod_hex_result = 0, mod_restore_result = 0, mod_discard_result = 0, mod_tl_result = 0,
           mod_tl_translit_result = 0;
    std::unique_ptr<Engine> module, module_hex, module_restore, module_discard;
    std::unique_ptr<Engine> module_tl, module_tl_translit; // library at a test path
    std::unique_ptr<Engine> glibc, glibc_translit, glibc_ignore, icu, encrs, ideal;
    std::string icu_name;
    std::string chosen; // the kernel the module chose
    std::vector<KernelEngine> kernels;
};

// Opens what the cases need and ends the run if a module, glibc or ICU engine is missing. Only
// encoding_rs may be absent: its pointer stays null, and later code tests it before adding rows or
// naming it in the report.
void open_engines(const Loaded &l, Engines *e) {
    e->module = make_module_engine(l.api, 0, "module", &e->mod_result);
    e->module_hex = make_module_engine(l.api, NON_ID_REPLACE_HEX, "module NON_ID_REPLACE_HEX", &e->mod_hex_result);
    e->module_restore =
        make_module_engine(l.api, ILLEGAL_RESTORE_HEX, "module ILLEGAL_RESTORE_HEX", &e->mod_restore_result);
    e->module_discard = make_module_engine(l.api, NON_ID_DISCARD, "module NON_ID_DISCARD", &e->mod_discard_result);
    e->module_tl = make_module_engine(l.tl_api, 0, "module", &e->mod_tl_result);
    e->module_tl_translit =
        make_module_engine(l.tl_api, NON_ID_TRANSLITERATE, "module NON_ID_TRANSLITERATE", &e->mod_tl_translit_result);
    if (!e->module || !e->module_hex || !e->module_restore || !e->module_discard || !e->module_tl ||
        !e->module_tl_translit)
        die("cannot open module handles");
    e->glibc = make_glibc_engine("BIG5", "glibc");
    // Plain "BIG5" makes iconv stop at a character it cannot map, so the corpus with unmappable
    // characters needs these two variants: one writes a substitute, the other drops the character.
    e->glibc_translit = make_glibc_engine("BIG5//TRANSLIT", "glibc //TRANSLIT");
    e->glibc_ignore = make_glibc_engine("BIG5//IGNORE", "glibc //IGNORE");
    if (!e->glibc || !e->glibc_translit || !e->glibc_ignore) die("glibc iconv_open(\"BIG5\", \"UCS-2LE\") failed");
    e->icu = make_icu_engine("ICU", &e->icu_name);
    if (!e->icu) die("ICU cannot open \"big5\"");
    e->encrs = make_encoding_rs_engine("encoding_rs");
    e->ideal = make_ideal_engine(l.table, "ideal");
    if (!e->encrs) printf("encoding_rs: skipped (%s)\n", ICV_BENCH_ENCODING_RS_NOTE);
    // Before any of these runs: they change the linked copy's choice.
    e->chosen = chosen_kernel_name();
    e->kernels = make_kernel_engines(0);
}

// The characters every engine converts identically: text ASCII and every
// character of the table (hanzi, punctuation, symbols, Latin, digits).
struct Agreement {
    // Indexed by UTF-16 unit. Units that agree() passes over, such as control characters and those
    // without a table entry, stay false and so never enter a corpus filtered by it.
    std::vector<bool> agreed = std::vector<bool>(0x10000, false);
    size_t hanzi_candidates = 0, hanzi_agreed = 0, ascii_agreed = 0;
    size_t other_candidates = 0, other_agreed = 0; // table characters that are not hanzi
    // Names the character and the first engine that differed, one entry per character.
    std::vector<std::string> dropped;
};

// Converts each candidate alone through every peer and compares the bytes with the table's answer.
// Corpora built from the agreed characters can then be held against one expected output for all
// engines. The ideal engine is not a peer, since it is built from that same table.
Agreement agree(const Engines &e, const std::vector<uint16_t> &table) {
    Agreement a;
    std::vector<Engine *> peers = {e.module.get(), e.glibc.get(), e.icu.get()};
    if (e.encrs) peers.push_back(e.encrs.get());
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        const bool ascii = is_text_ascii(c);
        // From 0x80 up only characters with a table entry are tried; below that only text ASCII,
        // whose expected output is the byte itself.
        if (!ascii && !(c >= 0x80 && table[c])) continue;
        const bool hanzi = !ascii && is_hanzi_code(table[c]);
        if (hanzi) ++a.hanzi_candidates;
        if (!ascii && !hanzi) ++a.other_candidates;
        uint8_t want[2];
        size_t want_len = 1;
        want[0] = static_cast<uint8_t>(c);
        if (!ascii) {
            // The high byte goes first: a table value of 0xA440 is expected as A4 40.
            want[0] = static_cast<uint8_t>(table[c] >> 8);
            want[1] = static_cast<uint8_t>(table[c]);
            want_len = 2;
        }
        const char16_t u = static_cast<char16_t>(c);
        bool all = true;
        for (Engine *p : peers) {
            // Larger than the two bytes a right answer can need, so a longer answer shows up as a
            // wrong length instead of running out of room.
            uint8_t got[16];
            const size_t n = p->convert(&u, 1, got, sizeof got);
            // The length is compared first, so memcmp runs only on the one or two bytes that both
            // buffers hold.
            if (n != want_len || memcmp(got, want, n) != 0) {
                all = false;
                char b[64];
                snprintf(b, sizeof b, "U+%04X (%s)", c, p->name().c_str());
                a.dropped.push_back(b);
                // One differing engine is enough to drop the character; the peers after it are not
                // asked.
                break;
            }
        }
        a.agreed[c] = all;
        if (all) ++(ascii ? a.ascii_agreed : hanzi ? a.hanzi_agreed : a.other_agreed);
    }
    return a;
}

struct Corpora {
    SourceText src;
    // base_text is the filtered text before repetition. a to e are the inputs of the groups with
    // those letters, and g is the short string of group g. Group f has no corpus of its own
    // because it converts a in small calls.
    std::u16string base_text, a, b, c, d, e, g;
    size_t replaced = 0;
    size_t a_ascii = 0, a_other = 0, distinct = 0; // in base_text
};

// Filters the catalogs' text down to agreed characters, falls back to the sample file if nothing
// beyond ASCII is left, and stretches each selection to the requested size. The cases keep
// references to these strings, so they must not change after make_cases.
void build_corpora(const Options &opt, const Agreement &ag, const std::vector<uint16_t> &table, Corpora *k) {
    // The bound is tested before the lookup: a character beyond U+FFFF would index past the end of
    // agreed and cannot be written as one UCS-2 unit anyway.
    auto keep_text = [&](char32_t c) { return c <= 0xFFFF && ag.agreed[c]; };
    // Needs c >= 0x80 so that an ASCII character is not judged by whatever the table holds for it.
    auto keep_hanzi = [&](char32_t c) { return c <= 0xFFFF && ag.agreed[c] && c >= 0x80 && is_hanzi_code(table[c]); };
    auto keep_ascii_hanzi = [&](char32_t c) { return c <= 0xFFFF && ag.agreed[c] && (c < 0x80 || keep_hanzi(c)); };
    auto keep_ascii = [&](char32_t c) { return is_text_ascii(c); };
    k->src = read_catalogs(opt.catalogs);
    k->base_text = filter_text(k->src.translated, keep_text);
    size_t base_hanzi = 0;
    // Counts every kept unit from 0x80 up, punctuation and symbols included. It serves only to
    // tell whether the catalogs gave any text beyond ASCII.
    for (char16_t c : k->base_text) base_hanzi += c >= 0x80;
    if (base_hanzi == 0) {
        if (!opt.catalogs.empty())
            printf("no zh_TW catalogs with hanzi in %s: using the sample\n", opt.catalogs.c_str());
        // Replaces the whole source, so the origin named in the report and the original strings
        // used for the ASCII corpus now come from the sample too.
        k->src = read_ucs2le_file(opt.sample);
        k->base_text = filter_text(k->src.translated, keep_text);
    }
    // Filtered after the possible fallback, so that the hanzi come from the same source as
    // base_text.
    const std::u16string base_hz = filter_text(k->src.translated, keep_hanzi);
    std::u16string base_ascii = filter_text(k->src.original, keep_ascii);
    // Keeps group b from being empty when the source has no original strings in ASCII.
    if (base_ascii.empty()) base_ascii = u"The quick brown fox jumps over the lazy dog.\n";
    if (k->base_text.empty() || base_hz.empty()) die("no usable text in the catalogs nor in " + opt.sample);

    // Two bytes per unit; an odd --size loses its last byte, and the text of group a prints the
    // rounded figure.
    const size_t units = opt.size / 2;
    k->a = repeat_to(k->base_text, units);
    k->b = repeat_to(base_ascii, units);
    k->c = repeat_to(base_hz, units);
    // Made from a, so the two groups differ only in the replaced characters. The count is needed
    // later, for the module's expected return value and for the report.
    k->d = sprinkle_unmappable(k->a, 5, &k->replaced);
    k->e = repeat_to(filter_text(k->src.translated, keep_ascii_hanzi), units);
    // A short string of real text for the open/convert/close cycle.
    const std::u16string &t = k->base_text;
    // Moves to the first character beyond ASCII while at least ten units remain, so the short
    // string holds two-byte output where the text allows. If that character is at index 37, the
    // string is units 37 to 46. In a text of fewer than ten units t.size() - 10 wraps to a huge
    // number, min picks 0, and substr returns the whole text.
    size_t g_at = 0;
    while (g_at + 10 < t.size() && t[g_at] < 0x80) ++g_at;
    k->g = t.substr(std::min(g_at, t.size() - 10), 10);

    std::set<char16_t> distinct;
    for (char16_t c : t) {
        if (c < 0x80)
            ++k->a_ascii;
        else
            distinct.insert(c);
        // Characters beyond ASCII whose Big5 code is not a hanzi, such as punctuation and symbols;
        // the report gives their share.
        if (c >= 0x80 && !is_hanzi_code(table[c])) ++k->a_other;
    }
    k->distinct = distinct.size();
}

struct Expected {
    // expected_outputs fills these by position, so the order here and the order of its list must
    // change together.
    std::vector<uint8_t> a, b, c, d, d_hex, d_drop, e, g;
};

// Works the right answers out from the table alone, without running an engine. The corpus d
// appears three times, once for each treatment of unmappable characters: "?", hex escape and
// discard.
Expected expected_outputs(const std::vector<uint16_t> &table, const Corpora &k) {
    return {reference_output(table, k.a, Unmappable::question_mark),
            reference_output(table, k.b, Unmappable::question_mark),
            reference_output(table, k.c, Unmappable::question_mark),
            reference_output(table, k.d, Unmappable::question_mark),
            reference_output(table, k.d, Unmappable::hex_escape),
            reference_output(table, k.d, Unmappable::discard),
            reference_output(table, k.e, Unmappable::question_mark),
            reference_output(table, k.g, Unmappable::question_mark)};
}

// Output room, touched now so that no page faults fall into the timing.
struct Buffers {
    std::vector<uint8_t> out, cycle;
    // The output size engines are told of; make_buffers raises it to the largest expected output
    // plus 64 bytes.
    size_t cap = 64;
};

void make_buffers(const Options &opt, const Expected &x, Buffers *b) {
    // Group f writes the output of a, and g has its own buffer, so these seven cover every user of
    // out.
    for (const auto *r : {&x.a, &x.b, &x.c, &x.d, &x.d_hex, &x.d_drop, &x.e}) b->cap = std::max(b->cap, r->size() + 64);
    // The extra room bytes lie behind the cap that engines are given. assign writes the whole
    // buffer, which is what touches its pages. It must not be resized later, as the cases hold its
    // raw address.
    b->out.assign(b->cap + opt.room, 0);
    // Ten characters need at most 20 bytes, so 256 leaves ample room for one cycle.
    b->cycle.assign(256, 0);
}

// Titles and descriptions for the report. The letters must match the group names that make_cases
// gives its cases.
std::vector<Group> groups_of(const Options &opt, const Corpora &k) {
    return {
        {"a", "real text",
         k.src.origin +
             " as it stands, every character kept that all engines write alike (ASCII, hanzi, "
             "fullwidth and CJK punctuation, symbols, Latin, digits), repeated to " +
             std::to_string(opt.size / 2 * 2) + " bytes; default modes"},
        {"b", "pure ASCII", "the catalogs' original (English) strings, printable ASCII and newlines; default modes"},
        {"c", "pure hanzi", "the hanzi of the real text in their order, repeated; default modes"},
        {"d", "5% unmappable",
         "the real text with about 5% of the characters replaced by Hangul syllables, which Big5 lacks; "
         "every engine writes \"?\" for each: the module by default, glibc with //TRANSLIT (in the C locale "
         "it writes \"?\" for a character it cannot transliterate), ICU with \"?\" set as its substitution, "
         "encoding_rs through its without-replacement call with the wrapper writing \"?\" on each unmappable "
         "character, the kernel by its table. Further rows: module NON_ID_DISCARD against glibc //IGNORE "
         "(both drop the character), module NON_ID_REPLACE_HEX (\"NI--hh\" per input byte)"},
        {"e", "ASCII and hanzi",
         "the real text with only its ASCII and hanzi kept (every other character dropped), repeated; default modes"},
        {"f", "small calls",
         "the real text through calls that each offer only " + std::to_string(opt.room) +
             " bytes of output room, the outputs laid end to end; ICU flushes on every call, encoding_rs "
             "takes last=true, the kernel checks room per character"},
        {"g", "open-convert-close",
         "open a fresh handle, convert 20 bytes (10 characters) of the real text, close; " +
             std::to_string(opt.cycles) +
             " cycles per run (glibc iconv_open/iconv/iconv_close, ICU ucnv_open/ucnv_fromUnicode/ucnv_close, "
             "encoding_rs new_encoder/encode/drop), the module's _icv_iconvstr on the same 20 bytes, and rows "
             "\"kept handle\": the same 20 bytes through a handle kept open, reset before each call; MB/s "
             "counts the 20 input bytes per cycle. A module handle takes the transliteration library only when "
             "its flags ask for transliteration (the NON_ID_TRANSLITERATE row)",
         true},
    };
}

// The label of the rows whose module finds the transliteration library.
constexpr const char *TL_AT_TEST_PATH = "library at a test path";

// Builds every row of the report as a Case whose closures call the engines. Nothing is converted
// here. The closures refer to the arguments rather than copying the corpora, so the caller must
// keep all of them alive and unmoved until timing ends.
std::vector<Case> make_cases(const Options &opt, const ModuleApi &api, const ModuleApi &tl_api, Engines &e,
                             const Corpora &k, const Expected &x, Buffers &b) {
    std::vector<Case> cases;
    uint8_t *const out = b.out.data();
    const size_t cap = b.cap;
    auto add_whole = [&](const std::string &g, Engine *en, const std::string &engine, const std::string &variant,
                         const std::u16string &in, const std::vector<uint8_t> &expect, size_t *result = nullptr,
                         size_t expect_result = 0) {
        Case c;
        c.m.group = g;
        c.m.engine = engine;
        c.m.variant = variant;
        c.m.input_bytes = in.size() * 2;
        c.engine = en;
        // The pointer, the buffer address and the size are captured by value because they are
        // locals here. The input is captured by reference to the caller's string, which avoids
        // copying megabytes into each case.
        c.run = [en, &in, out, cap] { return en->convert(in.data(), in.size(), out, cap); };
        c.verify = c.run;
        c.out = out;
        c.expect = &expect;
        c.input = &in;
        c.module_result = result;
        c.expect_result = expect_result;
        cases.push_back(std::move(c));
    };
    auto add_set = [&](const std::string &g, const std::u16string &in, const std::vector<uint8_t> &expect,
                       Engine *glibc_engine) {
        // In group d the module is expected to return two per replaced character, the number of
        // input bytes it could not map: 1000 replaced characters give 2000. In the other groups it
        // must return 0.
        add_whole(g, e.module.get(), "module", "", in, expect, &e.mod_result, g == "d" ? k.replaced * 2 : 0);
        add_whole(g, glibc_engine, "glibc", "", in, expect);
        add_whole(g, e.icu.get(), "icu", "", in, expect);
        if (e.encrs) add_whole(g, e.encrs.get(), "encoding_rs", "", in, expect);
        add_whole(g, e.ideal.get(), "ideal", "", in, expect);
    };
    add_set("a", k.a, x.a, e.glibc.get());
    // Group a holds nothing unmappable, so these flags must leave its output unchanged; the rows
    // show what merely setting them costs.
    add_whole("a", e.module_hex.get(), "module", "NON_ID_REPLACE_HEX", k.a, x.a);
    add_whole("a", e.module_restore.get(), "module", "ILLEGAL_RESTORE_HEX", k.a, x.a);
    add_set("b", k.b, x.b, e.glibc.get());
    add_set("c", k.c, x.c, e.glibc.get());
    add_set("d", k.d, x.d, e.glibc_translit.get());
    // Marks the plain glibc row of group d as the //TRANSLIT one. This has to run before the
    // //IGNORE row is added below, which also has engine "glibc" in group d and would get the same
    // note.
    for (Case &c : cases)
        if (c.m.group == "d" && c.m.engine == "glibc") c.m.note = "//TRANSLIT";
    add_whole("d", e.module_hex.get(), "module", "NON_ID_REPLACE_HEX", k.d, x.d_hex);
    // Expects the same output as the default mode: this flag does not change what is written for a
    // character Big5 lacks.
    add_whole("d", e.module_restore.get(), "module", "ILLEGAL_RESTORE_HEX", k.d, x.d);
    add_whole("d", e.module_discard.get(), "module", "NON_ID_DISCARD", k.d, x.d_drop);
    add_whole("d", e.glibc_ignore.get(), "glibc", "//IGNORE", k.d, x.d_drop);
    add_set("e", k.e, x.e, e.glibc.get());
    // One row per kernel and whole-corpus group. Groups f and g have none.
    for (const KernelEngine &ke : e.kernels) {
        add_whole("a", ke.engine.get(), "module", "kernel " + ke.kernel, k.a, x.a);
        add_whole("b", ke.engine.get(), "module", "kernel " + ke.kernel, k.b, x.b);
        add_whole("c", ke.engine.get(), "module", "kernel " + ke.kernel, k.c, x.c);
        add_whole("d", ke.engine.get(), "module", "kernel " + ke.kernel, k.d, x.d);
        add_whole("e", ke.engine.get(), "module", "kernel " + ke.kernel, k.e, x.e);
    }

    // The default engines, shared by the small-call, open-convert-close and kept-handle rows.
    // encoding_rs joins only if it was built.
    std::vector<std::pair<std::string, Engine *>> all_default = {
        {"module", e.module.get()}, {"glibc", e.glibc.get()}, {"icu", e.icu.get()}};
    if (e.encrs) all_default.push_back({"encoding_rs", e.encrs.get()});
    all_default.push_back({"ideal", e.ideal.get()});
    for (auto &[name, en] : all_default) {
        Case c;
        c.m.group = "f";
        c.m.engine = name;
        c.engine = en;
        c.m.input_bytes = k.a.size() * 2;
        const size_t room = opt.room;
        // The init-capture copies the engine pointer out of the structured binding, which C++17
        // does not let a lambda capture by name. room is copied too, as it ends with this loop
        // pass.
        c.run = [en = en, &k, out, cap, room] { return en->convert_small(k.a.data(), k.a.size(), out, cap, room); };
        c.verify = c.run;
        c.out = out;
        // The pieces laid end to end must equal the output of one large call, so group a's
        // expected bytes serve here as well.
        c.expect = &x.a;
        c.input = &k.a;
        cases.push_back(std::move(c));
    }
    auto add_cycle = [&](Engine *en, const std::string &name, const std::string &variant) {
        Case c;
        c.m.group = "g";
        c.m.engine = name;
        c.m.variant = variant;
        c.engine = en;
        c.m.cycles = opt.cycles;
        // All cycles of a run together: 20 bytes times 20000 cycles is 400,000.
        c.m.input_bytes = k.g.size() * 2 * opt.cycles;
        uint8_t *o = b.cycle.data();
        const size_t n = opt.cycles, ocap = b.cycle.size();
        c.run = [en, &k, o, ocap, n] {
            size_t r = 0;
            for (size_t i = 0; i < n; ++i) {
                r = en->open_convert_close(k.g.data(), k.g.size(), o, ocap);
                // Leaves at the first failure, so that FAILED is returned and not hidden by a
                // later cycle that works.
                if (r == FAILED) break;
            }
            return r;
        };
        // One cycle is enough for the check: every cycle writes to the same place, so the buffer
        // never holds more than one result.
        c.verify = [en, &k, o, ocap] { return en->open_convert_close(k.g.data(), k.g.size(), o, ocap); };
        c.out = o;
        c.expect = &x.g;
        c.input = &k.g;
        cases.push_back(std::move(c));
    };
    // The one-shot string conversion of the same 20 bytes: open, convert,
    // flush and close inside one call.
    auto add_iconvstr = [&](const ModuleApi &m, Engine *en, const std::string &variant) {
        Case c;
        c.m.group = "g";
        c.m.engine = "module";
        c.m.variant = variant;
        c.engine = en;
        c.m.cycles = opt.cycles;
        c.m.input_bytes = k.g.size() * 2 * opt.cycles;
        uint8_t *o = b.cycle.data();
        const size_t n = opt.cycles, ocap = b.cycle.size();
        auto once = [&m, &k, o, ocap] {
            // The call counts both values down, so the bytes written are the capacity minus what
            // is left: 256 - 236 = 20 for ten two-byte characters. Input left over counts as a
            // failure even if the call itself reported none.
            size_t il = k.g.size() * 2, ol = ocap;
            const size_t r =
                m.iconvstr(reinterpret_cast<const char *>(k.g.data()), &il, reinterpret_cast<char *>(o), &ol, 0);
            return r == FAILED || il != 0 ? FAILED : ocap - ol;
        };
        c.run = [once, n] {
            size_t r = 0;
            for (size_t i = 0; i < n && r != FAILED; ++i) r = once();
            return r;
        };
        c.verify = once;
        c.out = o;
        c.expect = &x.g;
        c.input = &k.g;
        cases.push_back(std::move(c));
    };
    // The same 20 bytes through a kept handle: a reset and one call.
    auto add_kept = [&](Engine *en, const std::string &name) {
        Case c;
        c.m.group = "g";
        c.m.engine = name;
        c.m.variant = "kept handle";
        c.engine = en;
        c.m.cycles = opt.cycles;
        c.m.input_bytes = k.g.size() * 2 * opt.cycles;
        uint8_t *o = b.cycle.data();
        const size_t n = opt.cycles, ocap = b.cycle.size();
        // No handle is opened or closed in the loop, so the gap between this row and the
        // open-convert-close row of the same engine shows the cost of the handle.
        c.run = [en, &k, o, ocap, n] {
            size_t r = 0;
            for (size_t i = 0; i < n && r != FAILED; ++i) r = en->convert(k.g.data(), k.g.size(), o, ocap);
            return r;
        };
        c.verify = [en, &k, o, ocap] { return en->convert(k.g.data(), k.g.size(), o, ocap); };
        c.out = o;
        c.expect = &x.g;
        c.input = &k.g;
        cases.push_back(std::move(c));
    };
    // Engines that report no open cycle get neither of the two kinds of row.
    for (auto &[name, en] : all_default)
        if (en->has_open_cycle()) add_cycle(en, name, "");
    for (auto &[name, en] : all_default)
        if (en->has_open_cycle()) add_kept(en, name);
    add_iconvstr(api, e.module.get(), "_icv_iconvstr");
    // These two rows use the second module, whose handles can find the library. They differ only
    // in the transliteration flag, so together they show what asking for transliteration adds to
    // an open.
    add_cycle(e.module_tl.get(), "module", TL_AT_TEST_PATH);
    add_cycle(e.module_tl_translit.get(), "module", std::string(TL_AT_TEST_PATH) + ", NON_ID_TRANSLITERATE");
    add_cycle(e.glibc_translit.get(), "glibc", "//TRANSLIT");
    add_iconvstr(tl_api, e.module_tl.get(), std::string("_icv_iconvstr, ") + TL_AT_TEST_PATH);
    return cases;
}

struct Checked {
    size_t iconv_alloc_calls = 0, module_checked_calls = 0;
};

// Every output before timing anything (also the warm-up).
Checked check_outputs(std::vector<Case> &cases, bool encrs) {
    Checked k;
    for (Case &c : cases) {
        // Group g is left out because opening a handle allocates by design; the count is meant for
        // conversion alone. The small calls of group f are included.
        const bool count = c.m.engine == "module" && c.m.group != "g";
        bench_alloc_calls = bench_alloc_bytes = 0;
        bench_alloc_counting = count;
        const size_t len = c.verify();
        // Switched off before anything below can build a string and be counted.
        bench_alloc_counting = 0;
        if (count) {
            k.iconv_alloc_calls += bench_alloc_calls;
            ++k.module_checked_calls;
        }
        // FAILED is a marker and not a length, so it has to be caught before check_output compares
        // sizes.
        if (len == FAILED) die("(" + c.m.group + ") " + c.m.label() + " failed: " + c.engine->error());
        check_output(c, len);
        // Read straight after verify, while the shared counter still holds this case's result; the
        // next case of the same engine overwrites it.
        if (c.module_result && *c.module_result != c.expect_result)
            die("(" + c.m.group + ") " + c.m.label() + " returned " + std::to_string(*c.module_result) + ", expected " +
                std::to_string(c.expect_result));
    }
    printf("outputs checked: %zu cases agree (module == glibc == ICU%s == ideal kernel where comparable)\n",
           cases.size(), encrs ? " == encoding_rs" : "");
    // Only a warning: an allocation makes the conversion slower but not wrong, and the count goes
    // into the report.
    if (k.iconv_alloc_calls != 0)
        printf("WARNING: _icv_iconv allocated %zu times during the checks\n", k.iconv_alloc_calls);
    return k;
}

// --only: the cases whose "(group) label" holds the text ("$" anchors it).
void keep_only(std::vector<Case> &cases, const std::string &only) {
    if (only.empty()) return;
    std::vector<Case> kept;
    const bool anchored = only.back() == '$';
    // The "$" is cut off before the search. A lone "$" leaves an empty text, which rfind finds at
    // the end of every name, so all cases are kept.
    const std::string want = anchored ? only.substr(0, only.size() - 1) : only;
    for (Case &c : cases) {
        const std::string name = "(" + c.m.group + ") " + c.m.label();
        // Looks for the last occurrence, since only that one can reach the end of the name.
        // Searching "icu$" in "(b) icu" gives 4, and 4 + 3 equals the length 7. A forward search
        // could stop at an earlier occurrence and miss the anchored one.
        const size_t at = name.rfind(want);
        if (at != std::string::npos && (!anchored || at + want.size() == name.size())) kept.push_back(std::move(c));
    }
    // Stops here so that time_cases, which takes an index modulo the number of cases, never sees
    // an empty list.
    if (kept.empty()) die("--only " + only + " matches no case");
    cases = std::move(kept);
}

// Round robin over all cases, starting one later each round.
void time_cases(std::vector<Case> &cases, const Options &opt) {
    // Volatile, so the compiler must keep each length that is added and cannot discard the
    // conversions as unused.
    volatile size_t sink = 0;
    // Returns the seconds for c.inner runs together. The clock is read outside the loop, so its
    // own cost is spread over all of them.
    auto sample = [&](Case &c) {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < c.inner; ++i) {
            const size_t len = c.run();
            if (len == FAILED) die("(" + c.m.group + ") " + c.m.label() + " failed while timing: " + c.engine->error());
            sink = sink + len;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    // A sample of a fast case repeats it until it lasts min_time, so that a
    // short hiccup of the machine cannot make or break its figure.
    for (Case &c : cases) {
        // A first sample with inner still at 1 sets the repeat count and is not recorded. With 3
        // ms per run and a 20 ms minimum, ceil(6.67) gives 7 runs. The 1e-9 floor avoids a
        // division by zero, and a min_time of 0 comes out as one run.
        const double t = sample(c);
        c.inner = std::max<size_t>(1, static_cast<size_t>(std::ceil(opt.min_time / std::max(t, 1e-9))));
        // Bytes and cycles are scaled along with the runs, because each recorded time covers all
        // of them; otherwise the throughput would come out too low by the factor inner.
        c.m.input_bytes *= c.inner;
        c.m.cycles *= c.inner;
    }
    for (int r = 0; r < opt.reps; ++r) {
        for (size_t k = 0; k < cases.size(); ++k) {
            // With three cases the rounds run 0 1 2, then 1 2 0, then 2 0 1, so no case keeps the
            // same place in the round and a slow stretch of the machine is spread over different
            // cases.
            Case &c = cases[(k + static_cast<size_t>(r)) % cases.size()];
            c.m.seconds.push_back(sample(c));
        }
        // Progress goes to stderr with a carriage return, so the results on stdout can be
        // redirected without it.
        fprintf(stderr, "\rround %d/%d", r + 1, opt.reps);
    }
    fprintf(stderr, "\n");
}

struct ModuleSizes {
    uint64_t rodata = 0, relro = 0, data = 0, bss = 0, text = 0;
    // Code is not part of this sum; the report lists .text separately.
    uint64_t static_data() const { return rodata + relro + data + bss; }
};

// Adds up section sizes by name. Sections with other names, such as unwind or dynamic-linking
// data, are not counted.
ModuleSizes sizes_of(const std::string &path) {
    ModuleSizes z;
    for (const Section &s : read_sections(path)) {
        // Sections without the alloc flag, debug information for example, take no memory when the
        // module is loaded.
        if (!s.alloc) continue;
        // rfind with position 0 is a prefix test, so split sections such as .rodata.cst16 are
        // added in.
        if (s.name == ".rodata" || s.name.rfind(".rodata.", 0) == 0)
            z.rodata += s.size;
        else if (s.name == ".data.rel.ro")
            z.relro += s.size;
        else if (s.name == ".data")
            z.data += s.size;
        else if (s.name == ".bss")
            z.bss += s.size;
        else if (s.name == ".text")
            z.text += s.size;
    }
    return z;
}

// The run's circumstances, for the report.
Info circumstances(const Options &opt, const Loaded &l, const Engines &e, const Agreement &ag, const Corpora &k,
                   const Checked &ck, const ModuleSizes &z) {
    Info info;
    char when[64];
    const time_t now = time(nullptr);
    strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", gmtime(&now));
    // Zeroed first, so a failing uname leaves an empty release string rather than stray bytes.
    utsname un{};
    uname(&un);
    info.push_back({"date", when});
    info.push_back({"machine", cpu_model() + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
                                   " online cores, last-level cache " + last_level_cache() + ", Linux " + un.release});
    info.push_back({"harness", std::string("compiled by ") + __VERSION__ + ", " + ICV_BENCH_BUILD_TYPE});
    info.push_back({"module", shown_path(l.api.path)});
    // access with F_OK asks only whether the path exists at the moment of the report, not whether
    // the module could load it.
    info.push_back({"transliteration library",
                    std::string(ICV_BENCH_TRANSLIT_PATH) +
                        (access(ICV_BENCH_TRANSLIT_PATH, F_OK) == 0 ? " is present" : " is absent") +
                        " for the module's own rows; rows \"library at a test path\" use " + shown_path(l.tl_api.path) +
                        ", the same objects with the build tree's library as theirs"});
    std::string kernel_names;
    for (const KernelEngine &ke : e.kernels) kernel_names += (kernel_names.empty() ? "" : ", ") + ke.kernel;
    info.push_back({"kernels", "the module chose " + e.chosen +
                                   "; rows \"module kernel X\" force each kernel that "
                                   "runs here (" +
                                   kernel_names + ") on the module's objects linked into the benchmark"});
    if (!opt.note.empty()) info.push_back({"source", opt.note});
    info.push_back({"handle size", "sizeof(generic_iconv_state) = " + std::to_string(sizeof(generic_iconv_state)) +
                                       " bytes; one _icv_open makes " + std::to_string(l.open_calls) +
                                       " heap allocations, " + std::to_string(l.open_bytes) + " bytes in all"});
    info.push_back({"module static data", std::to_string(z.static_data()) + " bytes (.rodata " +
                                              std::to_string(z.rodata) + ", .data.rel.ro " + std::to_string(z.relro) +
                                              ", .data " + std::to_string(z.data) + ", .bss " + std::to_string(z.bss) +
                                              "); .text " + std::to_string(z.text) + " bytes"});
    // The totals come from check_outputs, which covers every module case outside group g, even
    // those that --only removes from the timing.
    info.push_back({"allocations in _icv_iconv", std::to_string(ck.iconv_alloc_calls) + " over " +
                                                     std::to_string(ck.module_checked_calls) +
                                                     " checked conversion runs (small calls included)"});
    info.push_back({"glibc", glibc_version() + ", iconv_open(\"BIG5\", \"UCS-2LE\"), C locale"});
    info.push_back({"ICU", icu_version() + ", ucnv_open(\"big5\") = " + e.icu_name + ", fed the UTF-16 directly"});
    info.push_back({"encoding_rs", e.encrs ? std::string(ICV_BENCH_ENCODING_RS_NOTE)
                                           : std::string("skipped: ") + ICV_BENCH_ENCODING_RS_NOTE});
    info.push_back({"ideal kernel", "64K-entry uint16 table built from the module's unicode_big5_tab; "
                                    "ASCII to one byte, else table to two bytes, no API, no room checks"});
    // snprintf cuts an overlong text to fit rather than writing past the buffer.
    char buf[512];
    snprintf(buf, sizeof buf,
             "%zu strings; after filtering %zu characters, %.1f%% ASCII, %.1f%% other table characters than "
             "hanzi, %zu distinct characters beyond ASCII; %zu of %zu Big5 hanzi and %zu of %zu other table "
             "characters agreed by all engines%s",
             k.src.strings, k.base_text.size(),
             100.0 * static_cast<double>(k.a_ascii) / static_cast<double>(std::max<size_t>(1, k.base_text.size())),
             100.0 * static_cast<double>(k.a_other) / static_cast<double>(std::max<size_t>(1, k.base_text.size())),
             k.distinct, ag.hanzi_agreed, ag.hanzi_candidates, ag.other_agreed, ag.other_candidates,
             ag.dropped.empty() ? "" : " (others dropped)");
    info.push_back({"real text", buf});
    if (!ag.dropped.empty()) {
        std::string d;
        // Lists at most 20 characters; with 25 dropped, the first 20 appear, followed by the
        // ellipsis.
        for (size_t i = 0; i < ag.dropped.size() && i < 20; ++i) d += (i ? ", " : "") + ag.dropped[i];
        if (ag.dropped.size() > 20) d += ", ...";
        info.push_back({"characters dropped by disagreement", d});
    }
    info.push_back({"5% corpus", std::to_string(k.replaced) + " of " + std::to_string(k.d.size()) +
                                     " characters replaced by Hangul syllables"});
    info.push_back({"repetitions", std::to_string(opt.reps) +
                                       " rounds over all cases, round robin; a sample repeats a case until it "
                                       "lasts at least " +
                                       fmt_ms(opt.min_time) +
                                       " ms, so a corpus and its output that fit the last-level cache are read "
                                       "from it (--min-time 0: single passes between the other cases)"});
    return info;
}

// Without --out-dir nothing is written and the console output is the only result.
void write_report(const Options &opt, const Report &rep) {
    if (opt.out_dir.empty()) return;
    if (!opt.only.empty()) {
        printf("--only given: %s left as it was (a partial run would replace the full results)\n", opt.out_dir.c_str());
        return;
    }
    // Makes missing parent directories too, and an existing directory is no error.
    std::filesystem::create_directories(opt.out_dir);
    // Replaces an existing file of that name. Binary mode keeps the content byte for byte.
    auto write = [&](const std::string &name, const std::string &content) {
        const std::string path = opt.out_dir + "/" + name;
        std::ofstream f(path, std::ios::binary);
        f << content;
        if (!f) die("cannot write " + path);
        printf("wrote %s\n", path.c_str());
    };
    write("results.md", rep.markdown());
    write("results.tsv", rep.tsv());
    write("throughput.svg", rep.svg());
}

} // namespace

// The order matters: the table comes from the loaded module, agreement needs the table and the
// engines, the corpora need the agreement, and the cases point into all of these. The objects are
// locals of main declared before the cases, so they are destroyed after them.
int main(int argc, char **argv) {
    const Options opt = parse(argc, argv);
    Loaded loaded;
    load(opt, &loaded);
    Engines engines;
    open_engines(loaded, &engines);
    const Agreement agreement = agree(engines, loaded.table);
    Corpora corpora;
    build_corpora(opt, agreement, loaded.table, &corpora);
    const Expected expected = expected_outputs(loaded.table, corpora);
    Buffers buffers;
    make_buffers(opt, expected, &buffers);

    std::vector<Case> cases = make_cases(opt, loaded.api, loaded.tl_api, engines, corpora, expected, buffers);
    const Checked checked = check_outputs(cases, engines.encrs != nullptr);
    // Comes after the checks, so a run narrowed by --only still proves the output of every case
    // first.
    keep_only(cases, opt.only);
    time_cases(cases, opt);

    const ModuleSizes sizes = sizes_of(loaded.api.path);
    Report rep;
    rep.groups = groups_of(opt, corpora);
    // Copied only after timing, when the samples and the scaled byte and cycle counts are in
    // place.
    for (Case &c : cases) rep.results.push_back(c.m);
    rep.info = circumstances(opt, loaded, engines, agreement, corpora, checked, sizes);
    rep.reps = opt.reps;
    rep.encoding_rs_built = engines.encrs != nullptr;
    if (!opt.baseline.empty()) {
        // Read before write_report runs, so --baseline may name the results.tsv that this run is
        // about to replace.
        rep.baseline = read_baseline(opt.baseline);
        rep.baseline_name = "the previous results (" + shown_path(opt.baseline) + ")";
    }
    printf("%s", rep.console().c_str());
    printf("\nhandle: %zu bytes; module static data: %llu bytes; _icv_open: %zu allocations (%zu bytes); "
           "_icv_iconv allocations: %zu\n",
           sizeof(generic_iconv_state), static_cast<unsigned long long>(sizes.static_data()), loaded.open_calls,
           loaded.open_bytes, checked.iconv_alloc_calls);
    write_report(opt, rep);
    return 0;
}
