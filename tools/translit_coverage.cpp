// Coverage of the transliteration library, side by side with the C library.
//
// Usage: translit_coverage OUTPUT.md
//
// For every BMP character of the blocks below that the Big5 table cannot
// write, one character per call: the module with NON_ID_TRANSLITERATE (this
// program is linked with a path object naming the build-tree library), and
// the C library's iconv from UCS-2LE to "BIG5//TRANSLIT" in the locale
// C.UTF-8, whose transliteration tables the C library uses.  Writes a
// Markdown report with the counts per block and every character on which
// the two differ.
//
// Exit status: 0 when every character the C library gives text for gets a
// replacement here too (but those it maps to bytes that are no Big5 text of
// this table), at least 1,200 characters get one, and every engine output is
// the library's answer written in Big5; 1 otherwise; 77 when the C library
// cannot be asked (no C.UTF-8 locale, no BIG5 converter).
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <iconv.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "encodings/BIG5/big5.h"
#include "generic_iconv/translit_path.h"
#include "icv/icv.h"

namespace {

struct block {
    const char *name;
    uint32_t first, last;
};

constexpr block BLOCKS[] = {
    {"Latin-1 Supplement", 0x0080, 0x00FF},
    {"Latin Extended-A", 0x0100, 0x017F},
    {"Latin Extended-B", 0x0180, 0x024F},
    {"Spacing Modifier Letters", 0x02B0, 0x02FF},
    {"Greek and Coptic", 0x0370, 0x03FF},
    {"Cyrillic", 0x0400, 0x04FF},
    {"General Punctuation", 0x2000, 0x206F},
    {"Superscripts and Subscripts", 0x2070, 0x209F},
    {"Currency Symbols", 0x20A0, 0x20CF},
    {"Letterlike Symbols", 0x2100, 0x214F},
    {"Number Forms", 0x2150, 0x218F},
    {"Arrows", 0x2190, 0x21FF},
    {"Mathematical Operators", 0x2200, 0x22FF},
    {"Enclosed Alphanumerics", 0x2460, 0x24FF},
    {"Halfwidth and Fullwidth Forms", 0xFF00, 0xFFEF},
};

constexpr size_t GOAL = 1200;

using bytes = std::string;

bytes ucs2le(uint32_t c) { return bytes{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)}; }

// One conversion of one character; false when the call failed.
bool run(generic_iconv_state *cd, uint32_t c, bytes *out) {
    bytes in = ucs2le(c);
    char buf[64];
    char *ip = in.data(), *op = buf;
    size_t il = in.size(), ol = sizeof buf;
    const size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
    out->assign(buf, static_cast<size_t>(op - buf));
    return r != static_cast<size_t>(-1);
}

bool run_glibc(iconv_t cd, uint32_t c, bytes *out) {
    bytes in = ucs2le(c);
    char buf[64];
    char *ip = in.data(), *op = buf;
    size_t il = in.size(), ol = sizeof buf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    out->assign(buf, static_cast<size_t>(op - buf));
    return r != static_cast<size_t>(-1) && il == 0;
}

// Big5 text as Unicode, through this module's table; bytes it does not
// hold are shown as <hex>.
class big5_reader {
public:
    big5_reader() {
        for (const code_pair &p : unicode_big5_tab) to_unicode_[p.value] = p.key;
    }
    std::u32string read(const bytes &b, bool *foreign) const {
        std::u32string s;
        *foreign = false;
        for (size_t i = 0; i < b.size();) {
            const auto c = static_cast<unsigned char>(b[i]);
            if (c < 0x80) {
                s += c;
                ++i;
                continue;
            }
            if (i + 1 < b.size()) {
                const uint32_t code = c << 8 | static_cast<unsigned char>(b[i + 1]);
                const auto it = to_unicode_.find(code);
                if (it != to_unicode_.end()) {
                    s += it->second;
                    i += 2;
                    continue;
                }
            }
            *foreign = true;
            s += 0xFFFD0000u | c; // marked raw byte
            ++i;
        }
        return s;
    }

private:
    std::map<uint32_t, uint32_t> to_unicode_;
};

void put_utf8(std::string &s, uint32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A Markdown table cell showing text exactly: a code span, with raw bytes
// as <hex>, controls escaped and "|" escaped for the table.
std::string cell(const std::u32string &text) {
    if (text.empty()) return "(nothing)";
    std::string s;
    for (char32_t c : text) {
        char hex[16];
        if ((c & 0xFFFF0000u) == 0xFFFD0000u) {
            snprintf(hex, sizeof hex, "<%02X>", static_cast<unsigned>(c & 0xFF));
            s += hex;
        } else if (c == '\n') {
            s += "\\n";
        } else if (c == '|') {
            s += "\\|";
        } else {
            put_utf8(s, c);
        }
    }
    const bool tick = s.find('`') != std::string::npos;
    return tick ? "`` " + s + " ``" : "`" + s + "`";
}

// The character itself, where it shows on its own.
std::string glyph(uint32_t c) {
    const bool invisible = c <= 0xA0 || c == 0xAD || (c >= 0x0483 && c <= 0x0489) || (c >= 0x2000 && c <= 0x200F) ||
                           (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || (c >= 0xFFF0);
    if (invisible) return "";
    std::string s;
    put_utf8(s, c);
    return s;
}

struct result {
    uint32_t c;
    bool ours;          // the library gave a replacement
    std::u32string our; // what the module wrote, as Unicode
    bool glibc_ok;      // the C library's call succeeded
    std::u32string gl;  // what the C library wrote, as Unicode
    bool gl_foreign;    // ... with bytes that are no Big5 text of this table
    bool consistent;    // the module wrote the library's answer
};

// Text in the sense the C library's count uses: not nothing, not a lone
// substitute.
bool is_text(const std::u32string &s) { return !s.empty() && s != U"?"; }

// The converters compared, opened once for the whole run.
struct converters {
    icv_translit_func fn;       // the library's entry, asked directly
    generic_iconv_state *ours;  // the module with NON_ID_TRANSLITERATE
    generic_iconv_state *plain; // the module without it
    iconv_t glibc;              // the C library's BIG5//TRANSLIT
    bool have_glibc;
};

using per_block_results = std::vector<std::vector<result>>;

// Every character of the blocks that the table lacks, through both.
per_block_results measure(const converters &cv) {
    const big5_reader reader;
    per_block_results per_block;
    for (const block &b : BLOCKS) {
        std::vector<result> rs;
        for (uint32_t c = b.first; c <= b.last; ++c) {
            uint32_t inc;
            if (icv::big5::ucs4_to_big5_inc(&inc, &c, 4) > 0) continue; // the table has it
            result r{c, false, {}, false, {}, false, true};
            uint32_t repl[8];
            size_t len = 0;
            r.ours = cv.fn(repl, &len, &c, 4) != 0;
            bytes out;
            bool foreign;
            run(cv.ours, c, &out);
            r.our = reader.read(out, &foreign);
            if (r.ours) {
                // What the engine must have written: the answer in Big5.
                bytes want;
                for (size_t i = 0; i < len / 4; ++i) {
                    bytes part;
                    run(cv.plain, repl[i], &part);
                    want += part;
                }
                r.consistent = want == out;
            }
            if (cv.have_glibc) {
                r.glibc_ok = run_glibc(cv.glibc, c, &out);
                r.gl = reader.read(out, &r.gl_foreign);
            }
            rs.push_back(std::move(r));
        }
        per_block.push_back(std::move(rs));
    }
    return per_block;
}

struct totals {
    size_t lacking = 0, replaced = 0, replaced_text = 0, gl_text = 0, both = 0, inconsistent = 0;
    std::vector<const result *> missed, missed_foreign; // text from the C library, none here
};

totals count(const per_block_results &per_block) {
    totals t;
    for (const auto &rs : per_block)
        for (const result &r : rs) {
            ++t.lacking;
            t.replaced += r.ours;
            t.replaced_text += r.ours && is_text(r.our);
            t.inconsistent += !r.consistent;
            if (is_text(r.gl)) {
                ++t.gl_text;
                if (r.ours)
                    ++t.both;
                else
                    (r.gl_foreign ? t.missed_foreign : t.missed).push_back(&r);
            }
        }
    return t;
}

// The Markdown report.
std::string render(const per_block_results &per_block, const totals &t, bool have_glibc) {
    std::string md;
    auto line = [&md](const std::string &s) { md += s + "\n"; };
    char buf[512];
    line("# Transliteration coverage");
    line("");
    line("Generated by `tools/translit_coverage.cpp` (build target `translit_report`); do not edit.");
    line("");
    line("The BMP characters of the blocks below that the Big5 table cannot write, converted one "
         "character per call from UCS-2LE: here through the module with `NON_ID_TRANSLITERATE` and "
         "the transliteration library; beside it through the C library's `iconv` to "
         "`BIG5//TRANSLIT`.");
    snprintf(buf, sizeof buf, "The C library is glibc %s in the locale %s, whose transliteration tables it uses.",
             gnu_get_libc_version(), have_glibc ? "C.UTF-8" : "(unavailable: not measured)");
    line(buf);
    line("");
    line("*Replaced* counts the characters the library gives a replacement for, which the engine "
         "then writes; *text* counts outputs other than nothing or the lone substitute `?` "
         "(the library drops invisible characters such as U+200B, and gives `?` for U+00BF), "
         "which is all the C library's output can tell.  Output is shown as Unicode through "
         "this module's Big5 table; `<hh>` is a byte that is no Big5 text of it.");
    line("");
    line("| Block | Range | Lacking in Big5 | Replaced here | Text here | Text from the C library |");
    line("|---|---|---:|---:|---:|---:|");
    for (size_t i = 0; i < per_block.size(); ++i) {
        size_t n = 0, o = 0, ot = 0, g = 0;
        for (const result &r : per_block[i]) {
            ++n;
            o += r.ours;
            ot += r.ours && is_text(r.our);
            g += is_text(r.gl);
        }
        snprintf(buf, sizeof buf, "| %s | U+%04X..U+%04X | %zu | %zu | %zu | %zu |", BLOCKS[i].name,
                 static_cast<unsigned>(BLOCKS[i].first), static_cast<unsigned>(BLOCKS[i].last), n, o, ot, g);
        line(buf);
    }
    snprintf(buf, sizeof buf, "| **All** | | **%zu** | **%zu** | **%zu** | **%zu** |", t.lacking, t.replaced,
             t.replaced_text, t.gl_text);
    line(buf);
    line("");
    snprintf(buf, sizeof buf, "Of the %zu characters the C library gives text for, %zu get a replacement here.",
             t.gl_text, t.both);
    line(buf);
    if (!t.missed_foreign.empty()) {
        std::string s = "The C library writes the others as bytes that are no Big5 text of this "
                        "table, by its own table rather than by transliteration, and nothing of "
                        "the table stands for them:";
        for (const result *r : t.missed_foreign) {
            snprintf(buf, sizeof buf, " U+%04X (%s)", static_cast<unsigned>(r->c), cell(r->gl).c_str());
            s += buf;
        }
        line(s + ".");
    }
    for (const result *r : t.missed) {
        snprintf(buf, sizeof buf, "Not replaced here: U+%04X, the C library gives %s.", static_cast<unsigned>(r->c),
                 cell(r->gl).c_str());
        line(buf);
    }
    line("");
    line("## Where the two differ");
    line("");
    line("Every character whose output differs, by block.");
    for (size_t i = 0; i < per_block.size(); ++i) {
        std::vector<const result *> diff;
        for (const result &r : per_block[i])
            if (r.our != r.gl) diff.push_back(&r);
        if (diff.empty()) continue;
        line("");
        snprintf(buf, sizeof buf, "### %s (%zu)", BLOCKS[i].name, diff.size());
        line(buf);
        line("");
        line("| Code | Character | Here | C library |");
        line("|---|---|---|---|");
        for (const result *r : diff) {
            snprintf(buf, sizeof buf, "| U+%04X | %s | %s | %s |", static_cast<unsigned>(r->c), glyph(r->c).c_str(),
                     r->ours ? cell(r->our).c_str() : "—", is_text(r->gl) ? cell(r->gl).c_str() : "—");
            line(buf);
        }
    }
    line("");
    line("— : no replacement (the substitute `?` is written).");
    return md;
}

// The exit status the goals give.
int check(const totals &t, bool have_glibc) {
    if (!have_glibc) {
        fprintf(stderr, "translit_coverage: the C library's BIG5//TRANSLIT in C.UTF-8 is unavailable\n");
        return 77;
    }
    bool ok = true;
    if (!t.missed.empty()) {
        fprintf(stderr, "translit_coverage: %zu characters the C library transliterates get nothing here\n",
                t.missed.size());
        ok = false;
    }
    if (t.replaced < GOAL) {
        fprintf(stderr, "translit_coverage: %zu replaced, fewer than %zu\n", t.replaced, GOAL);
        ok = false;
    }
    if (t.inconsistent != 0) {
        fprintf(stderr, "translit_coverage: %zu outputs are not the library's answer\n", t.inconsistent);
        ok = false;
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.md\n", argv[0]);
        return 2;
    }
    void *lib = dlopen(icv::translit_library_path, RTLD_LAZY);
    converters cv{};
    cv.fn = lib ? reinterpret_cast<icv_translit_func>(dlsym(lib, "transliterate")) : nullptr;
    if (cv.fn == nullptr) {
        fprintf(stderr, "translit_coverage: cannot load %s\n", icv::translit_library_path);
        return 1;
    }
    const char *locale = setlocale(LC_ALL, "C.UTF-8");
    cv.glibc = iconv_open("BIG5//TRANSLIT", "UCS-2LE");
    cv.have_glibc = locale != nullptr && cv.glibc != reinterpret_cast<iconv_t>(-1);
    cv.ours = _icv_open_attr(NON_ID_TRANSLITERATE, nullptr);
    cv.plain = _icv_open();
    if (cv.ours == ICV_OPEN_FAILED || cv.plain == ICV_OPEN_FAILED || cv.ours->translit_func == nullptr) {
        fprintf(stderr, "translit_coverage: the module did not load the library\n");
        return 1;
    }

    const per_block_results per_block = measure(cv);
    const totals t = count(per_block);
    const std::string md = render(per_block, t, cv.have_glibc);

    FILE *f = fopen(argv[1], "w");
    if (f == nullptr || fwrite(md.data(), 1, md.size(), f) != md.size() || fclose(f) != 0) {
        fprintf(stderr, "translit_coverage: cannot write %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    printf("translit_coverage: %zu lacking, %zu replaced here (%zu text), C library %zu; "
           "%zu of those here too -> %s\n",
           t.lacking, t.replaced, t.replaced_text, t.gl_text, t.both, argv[1]);

    _icv_close(cv.ours);
    _icv_close(cv.plain);
    if (cv.have_glibc) iconv_close(cv.glibc);
    dlclose(lib);
    return check(t, cv.have_glibc);
}
