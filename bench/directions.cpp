// Benchmark of the sibling modules' directions against their peers, in one
// run with interleaved repetitions: UTF-8 to Big5 (UTF-8@BIG5.so; glibc,
// ICU from UTF-8, encoding_rs's UTF-8 entry point), Big5 to UTF-8
// (BIG5@UTF-8.so) and Big5 to UCS-2LE (BIG5@UCS-2LE.so; glibc, ICU,
// encoding_rs's decoder, Python's codec in a subprocess).  Each direction
// reads the same corpora, in its source form; outputs are checked against
// the expected bytes before any timing.
//
//   icv_directions [--module-dir DIR] [--out FILE] [--reps N] [--size BYTES]
//                  [--catalogs DIR] [--sample PATH] [--min-time S] [--python EXE]
//                  [--only TEXT] [--quick]
#include <dlfcn.h>
#include <iconv.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unicode/ucnv.h>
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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "corpus.h"
#include "engines.h"

#ifndef ICV_BENCH_SAMPLE
#define ICV_BENCH_SAMPLE ""
#endif
#ifndef ICV_BENCH_ENCODING_RS_NOTE
#define ICV_BENCH_ENCODING_RS_NOTE "not built"
#endif
#ifndef ICV_BENCH_PY_CODEC
#define ICV_BENCH_PY_CODEC ""
#endif

#ifdef ICV_BENCH_HAVE_ENCODING_RS
extern "C" {
struct encrs_encoder;
struct encrs_decoder;
encrs_encoder *encrs_new(void);
void encrs_free(encrs_encoder *);
encrs_decoder *encrs_decoder_new(void);
void encrs_decoder_free(encrs_decoder *);
int encrs_decode_utf8(encrs_decoder *, const uint8_t *src, size_t src_len, uint8_t *dst, size_t dst_len, bool last,
                      size_t *written);
int encrs_decode_utf16(encrs_decoder *, const uint8_t *src, size_t src_len, uint16_t *dst, size_t dst_len, bool last,
                       size_t *written);
int encrs_encode_utf8(encrs_encoder *, const uint8_t *src, size_t src_len, uint8_t *dst, size_t dst_len, bool last,
                      size_t *written);
}
#endif

namespace {

using namespace bench;
using bytes = std::vector<uint8_t>;

[[noreturn]] void die(const std::string &msg) {
    fprintf(stderr, "icv_directions: %s\n", msg.c_str());
    exit(1);
}

struct Options {
    std::string module_dir, out, only, python = "python3", catalogs = "/usr/share/locale/zh_TW/LC_MESSAGES",
                                       sample = ICV_BENCH_SAMPLE;
    int reps = 7;
    size_t size = 8u << 20;
    double min_time = 0.02;
};

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto val = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value after " + a);
            return argv[++i];
        };
        if (a == "--module-dir")
            o.module_dir = val();
        else if (a == "--out")
            o.out = val();
        else if (a == "--only")
            o.only = val();
        else if (a == "--python")
            o.python = val();
        else if (a == "--catalogs")
            o.catalogs = val();
        else if (a == "--sample")
            o.sample = val();
        else if (a == "--min-time")
            o.min_time = std::max(0.0, atof(val().c_str()));
        else if (a == "--reps")
            o.reps = std::max(1, atoi(val().c_str()));
        else if (a == "--size")
            o.size = std::max<size_t>(1024, strtoull(val().c_str(), nullptr, 0));
        else if (a == "--quick") {
            o.reps = 3;
            o.size = 1u << 20;
            o.min_time = 0.005;
        } else if (a == "--help" || a == "-h") {
            printf("usage: icv_directions [--module-dir DIR] [--out FILE] [--reps N] [--size BYTES]\n"
                   "                      [--catalogs DIR] [--sample PATH] [--min-time S] [--python EXE]\n"
                   "                      [--only TEXT] [--quick]\n");
            exit(0);
        } else {
            die("unknown option " + a + " (try --help)");
        }
    }
    return o;
}

std::string exe_dir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    return std::filesystem::path(buf).parent_path().string();
}

// ------------------------------------------------------------ the forms

void put_utf8(bytes &o, char32_t c) {
    if (c < 0x80) {
        o.push_back(static_cast<uint8_t>(c));
    } else if (c < 0x800) {
        o.push_back(static_cast<uint8_t>(0xC0 | c >> 6));
        o.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    } else {
        o.push_back(static_cast<uint8_t>(0xE0 | c >> 12));
        o.push_back(static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F)));
        o.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    }
}

bytes as_utf8(const std::u16string &t) {
    bytes o;
    o.reserve(t.size() * 3);
    for (char16_t c : t) put_utf8(o, c);
    return o;
}

bytes as_ucs2le(const std::u16string &t) {
    bytes o;
    o.reserve(t.size() * 2);
    for (char16_t c : t) {
        o.push_back(static_cast<uint8_t>(c & 0xFF));
        o.push_back(static_cast<uint8_t>(c >> 8));
    }
    return o;
}

bytes as_big5(const std::u16string &t, const std::vector<uint16_t> &table) {
    bytes o;
    o.reserve(t.size() * 2);
    for (char16_t c : t) {
        if (c < 0x80) {
            o.push_back(static_cast<uint8_t>(c));
        } else {
            o.push_back(static_cast<uint8_t>(table[c] >> 8));
            o.push_back(static_cast<uint8_t>(table[c]));
        }
    }
    return o;
}

enum class form { big5, utf8, ucs2le };

// ------------------------------------------------------------ engines

// Converts all of in (n bytes) into out in one go: bytes written, or
// FAILED for a refusal, an error or too little room.
using convert_fn = std::function<size_t(const uint8_t *in, size_t n, uint8_t *out, size_t cap)>;

struct Direction {
    std::string id; // "utf8-big5"
    form from, to;
    std::string module; // file name
};

struct EngineEntry {
    std::string name; // "module", "glibc", "icu", "encoding_rs", "python"
    convert_fn run;   // empty for python (a subprocess)
};

convert_fn module_engine(const ModuleApi &api) {
    generic_iconv_state *cd = api.open();
    if (cd == ICV_OPEN_FAILED) die("cannot open a handle of " + api.path);
    return [&api, cd](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
        char *ip = reinterpret_cast<char *>(const_cast<uint8_t *>(in)), *op = reinterpret_cast<char *>(out);
        size_t il = n, ol = cap;
        api.iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t r = api.iconv(cd, &ip, &il, &op, &ol);
        if (r == FAILED || il != 0) return FAILED;
        return cap - ol;
    };
}

convert_fn glibc_engine(const char *to, const char *from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) die(std::string("iconv_open(\"") + to + "\", \"" + from + "\") failed");
    return [cd](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
        char *ip = reinterpret_cast<char *>(const_cast<uint8_t *>(in)), *op = reinterpret_cast<char *>(out);
        size_t il = n, ol = cap;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        if (r != 0 || il != 0) return FAILED;
        return cap - ol;
    };
}

UConverter *icu_open(const char *name) {
    UErrorCode st = U_ZERO_ERROR;
    UConverter *c = ucnv_open(name, &st);
    if (U_FAILURE(st)) die(std::string("ICU cannot open ") + name);
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    return c;
}

// ICU between two byte forms: ucnv_convertEx with a pivot buffer of its
// own (from UTF-8, ICU skips the pivot where the target converter allows it).
convert_fn icu_bytes_engine(const char *to, const char *from) {
    UConverter *t = icu_open(to), *f = icu_open(from);
    auto pivot = std::make_shared<std::vector<UChar>>(1024);
    return [t, f, pivot](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
        const char *src = reinterpret_cast<const char *>(in);
        char *dst = reinterpret_cast<char *>(out);
        UChar *ps = pivot->data(), *pt = pivot->data();
        UErrorCode st = U_ZERO_ERROR;
        ucnv_convertEx(t, f, &dst, dst + cap, &src, src + n, pivot->data(), &ps, &pt, pivot->data() + pivot->size(),
                       true, true, &st);
        if (U_FAILURE(st)) return FAILED;
        return static_cast<size_t>(dst - reinterpret_cast<char *>(out));
    };
}

convert_fn icu_to_utf16_engine() {
    UConverter *c = icu_open("big5");
    return [c](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
        UErrorCode st = U_ZERO_ERROR;
        ucnv_resetToUnicode(c);
        const int32_t w = ucnv_toUChars(c, reinterpret_cast<UChar *>(out), static_cast<int32_t>(cap / 2),
                                        reinterpret_cast<const char *>(in), static_cast<int32_t>(n), &st);
        if (U_FAILURE(st) || st == U_STRING_NOT_TERMINATED_WARNING) return FAILED;
        return static_cast<size_t>(w) * 2;
    };
}

#ifdef ICV_BENCH_HAVE_ENCODING_RS
// A fresh decoder or encoder per whole-buffer conversion costs one small
// allocation; it is what a caller converting a buffer does.
convert_fn encrs_engine(const Direction &d) {
    if (d.from == form::utf8)
        return [](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
            encrs_encoder *e = encrs_new();
            size_t w = 0;
            const int r = encrs_encode_utf8(e, in, n, out, cap, true, &w);
            encrs_free(e);
            return r == 0 ? w : FAILED;
        };
    if (d.to == form::utf8)
        return [](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
            encrs_decoder *e = encrs_decoder_new();
            size_t w = 0;
            const int r = encrs_decode_utf8(e, in, n, out, cap, true, &w);
            encrs_decoder_free(e);
            return r == 0 ? w : FAILED;
        };
    return [](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
        encrs_decoder *e = encrs_decoder_new();
        size_t w = 0;
        const int r = encrs_decode_utf16(e, in, n, reinterpret_cast<uint16_t *>(out), cap / 2, true, &w);
        encrs_decoder_free(e);
        return r == 0 ? w * 2 : FAILED;
    };
}
#endif

// ------------------------------------------------------------ Python

std::string tmp_dir() {
    char t[] = "/tmp/icv_directions.XXXXXX";
    if (mkdtemp(t) == nullptr) die("mkdtemp failed");
    return t;
}

void write_file(const std::string &path, const bytes &b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!f) die("cannot write " + path);
}

// Runs the codec script once: it checks its output against `expect` and
// prints the best of its passes in seconds.  Negative when it failed.
double run_python(const Options &opt, const std::string &to, const std::string &in, const std::string &expect,
                  int passes, std::string *err) {
    const std::string cmd = opt.python + " '" + ICV_BENCH_PY_CODEC + "' " + to + " '" + in + "' '" + expect + "' " +
                            std::to_string(passes) + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    std::string text;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) text += buf;
    const int status = pclose(p);
    if (status != 0 || text.empty()) {
        *err = text.empty() ? "no output" : text;
        return -1;
    }
    return atof(text.c_str());
}

// ------------------------------------------------------------ cases

struct Case {
    std::string direction, corpus, engine;
    convert_fn run;
    const bytes *in = nullptr, *expect = nullptr;
    std::string py_to, py_in, py_expect; // python only
    size_t inner = 1;
    double best = 1e30;
};

std::string label(const Case &c) { return c.direction + " " + c.corpus + " " + c.engine; }

bool is_text_ascii(char32_t c) { return c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F); }

// The frequent and the less frequent hanzi; not the seven ETEN additions
// F9D6-F9DC, which Python's codec lacks.
bool is_hanzi_code(uint32_t b) { return (b >= 0xA440 && b <= 0xC67E) || (b >= 0xC940 && b <= 0xF9D5); }

} // namespace

int main(int argc, char **argv) {
    const Options opt = parse(argc, argv);
    const std::string dir = !opt.module_dir.empty() ? opt.module_dir : exe_dir() + "/../lib/iconv";

    ModuleApi base;
    std::string err;
    if (!load_module(dir + "/UCS-2LE@BIG5.so", &base, &err)) die("cannot load UCS-2LE@BIG5.so: " + err);
    const std::vector<uint16_t> table = build_direct_table(base);

    const std::vector<Direction> directions = {
        {"UTF-8 to Big5", form::utf8, form::big5, "UTF-8@BIG5.so"},
        {"Big5 to UTF-8", form::big5, form::utf8, "BIG5@UTF-8.so"},
        {"Big5 to UCS-2LE", form::big5, form::ucs2le, "BIG5@UCS-2LE.so"},
    };
    // Sibling modules keep their tables inside: loaded only for the entry points.
    std::vector<ModuleApi> apis(directions.size());
    std::map<std::string, std::vector<EngineEntry>> engines;
    for (size_t k = 0; k < directions.size(); ++k) {
        const Direction &d = directions[k];
        void *h = dlopen((dir + "/" + d.module).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) die(dlerror());
        apis[k].handle = h;
        apis[k].path = d.module;
        apis[k].open = reinterpret_cast<decltype(apis[k].open)>(dlsym(h, "_icv_open"));
        apis[k].iconv = reinterpret_cast<decltype(apis[k].iconv)>(dlsym(h, "_icv_iconv"));
        if (apis[k].open == nullptr || apis[k].iconv == nullptr) die(d.module + ": missing entry points");
        std::vector<EngineEntry> &e = engines[d.id];
        e.push_back({"module", module_engine(apis[k])});
        const char *to = d.to == form::big5 ? "BIG5" : d.to == form::utf8 ? "UTF-8" : "UCS-2LE";
        const char *from = d.from == form::big5 ? "BIG5" : "UTF-8";
        e.push_back({"glibc", glibc_engine(to, from)});
        e.push_back({"icu", d.to == form::ucs2le ? icu_to_utf16_engine()
                                                 : icu_bytes_engine(d.to == form::big5 ? "big5" : "UTF-8",
                                                                    d.from == form::big5 ? "big5" : "UTF-8")});
#ifdef ICV_BENCH_HAVE_ENCODING_RS
        e.push_back({"encoding_rs", encrs_engine(d)});
#endif
        if (d.from == form::big5) e.push_back({"python", {}});
    }
#ifndef ICV_BENCH_HAVE_ENCODING_RS
    printf("encoding_rs: skipped (%s)\n", ICV_BENCH_ENCODING_RS_NOTE);
#endif

    // ---- characters every engine of every direction converts identically
    std::vector<bool> agreed(0x10000, false);
    size_t hanzi_agreed = 0, hanzi_candidates = 0;
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        const bool ascii = is_text_ascii(c);
        if (!ascii && !(c >= 0x80 && table[c] && is_hanzi_code(table[c]))) continue;
        if (!ascii) ++hanzi_candidates;
        const std::u16string one(1, static_cast<char16_t>(c));
        bool all = true;
        for (const Direction &d : directions) {
            const bytes in = d.from == form::utf8 ? as_utf8(one) : as_big5(one, table);
            const bytes want = d.to == form::big5   ? as_big5(one, table)
                               : d.to == form::utf8 ? as_utf8(one)
                                                    : as_ucs2le(one);
            for (EngineEntry &e : engines[d.id]) {
                if (!e.run) continue;
                uint8_t got[16];
                const size_t n = e.run(in.data(), in.size(), got, sizeof got);
                if (n != want.size() || memcmp(got, want.data(), n) != 0) all = false;
            }
        }
        agreed[c] = all;
        if (all && !ascii) ++hanzi_agreed;
    }

    // ---- corpora, as in icv_bench: real text, pure ASCII, pure hanzi
    SourceText src = read_catalogs(opt.catalogs);
    auto keep_text = [&](char32_t c) { return c <= 0xFFFF && agreed[c]; };
    auto keep_hanzi = [&](char32_t c) { return c <= 0xFFFF && c >= 0x80 && agreed[c]; };
    std::u16string base_text = filter_text(src.translated, keep_text);
    size_t hz = 0;
    for (char16_t c : base_text) hz += c >= 0x80;
    if (hz == 0) {
        src = read_ucs2le_file(opt.sample);
        base_text = filter_text(src.translated, keep_text);
    }
    const std::u16string base_hz = filter_text(src.translated, keep_hanzi);
    std::u16string base_ascii = filter_text(src.original, is_text_ascii);
    if (base_ascii.empty()) base_ascii = u"The quick brown fox jumps over the lazy dog.\n";
    if (base_text.empty() || base_hz.empty()) die("no usable text in the catalogs nor in " + opt.sample);
    const size_t units = opt.size / 2;
    struct Corpus {
        std::string name;
        std::u16string text;
        std::map<form, bytes> as;
    };
    std::vector<Corpus> corpora = {{"real text", repeat_to(base_text, units), {}},
                                   {"pure ASCII", repeat_to(base_ascii, units), {}},
                                   {"pure hanzi", repeat_to(base_hz, units), {}}};
    for (Corpus &c : corpora) {
        c.as[form::big5] = as_big5(c.text, table);
        c.as[form::utf8] = as_utf8(c.text);
        c.as[form::ucs2le] = as_ucs2le(c.text);
    }
    size_t cap = 64;
    for (const Corpus &c : corpora)
        for (const auto &[f, b] : c.as) cap = std::max(cap, b.size() + 64);
    bytes outbuf(cap, 0);
    uint8_t *const out = outbuf.data();

    const std::string tmp = tmp_dir();
    std::vector<Case> cases;
    for (const Direction &d : directions)
        for (size_t ci = 0; ci < corpora.size(); ++ci) {
            const Corpus &c = corpora[ci];
            for (const EngineEntry &e : engines[d.id]) {
                Case k;
                k.direction = d.id;
                k.corpus = c.name;
                k.engine = e.name;
                k.run = e.run;
                k.in = &c.as.at(d.from);
                k.expect = &c.as.at(d.to);
                if (!e.run) {
                    k.py_to = d.to == form::utf8 ? "utf-8" : "utf-16-le";
                    k.py_in = tmp + "/" + std::to_string(ci) + ".big5";
                    k.py_expect = tmp + "/" + std::to_string(ci) + "." + k.py_to;
                    write_file(k.py_in, *k.in);
                    write_file(k.py_expect, *k.expect);
                }
                cases.push_back(std::move(k));
            }
        }
    if (!opt.only.empty()) {
        std::vector<Case> kept;
        for (Case &c : cases)
            if (label(c).find(opt.only) != std::string::npos) kept.push_back(std::move(c));
        if (kept.empty()) die("--only " + opt.only + " matches no case");
        cases = std::move(kept);
    }

    // ---- check every output first (also the warm-up); count the module's allocations
    size_t module_allocs = 0;
    for (Case &c : cases) {
        std::string why;
        if (!c.run) {
            if (run_python(opt, c.py_to, c.py_in, c.py_expect, 1, &why) < 0) die("(" + label(c) + ") failed: " + why);
            continue;
        }
        bench_alloc_calls = 0;
        bench_alloc_counting = c.engine == "module";
        const size_t n = c.run(c.in->data(), c.in->size(), out, cap);
        bench_alloc_counting = 0;
        if (c.engine == "module") module_allocs += bench_alloc_calls;
        if (n == FAILED) die("(" + label(c) + ") failed");
        if (n != c.expect->size() || memcmp(out, c.expect->data(), n) != 0) {
            size_t i = 0;
            while (i < n && i < c.expect->size() && out[i] == (*c.expect)[i]) ++i;
            die("OUTPUT MISMATCH in (" + label(c) + "): " + std::to_string(n) + " bytes written, " +
                std::to_string(c.expect->size()) + " expected, first difference at byte " + std::to_string(i));
        }
    }
    printf("outputs checked: %zu cases agree with the expected bytes\n", cases.size());

    // ---- timing: round robin, one case later each round, best of the rounds
    volatile size_t sink = 0;
    auto sample = [&](Case &c) {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < c.inner; ++i) sink = sink + c.run(c.in->data(), c.in->size(), out, cap);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    for (Case &c : cases)
        if (c.run)
            c.inner = std::max<size_t>(1, static_cast<size_t>(std::ceil(opt.min_time / std::max(sample(c), 1e-9))));
    for (int r = 0; r < opt.reps; ++r) {
        for (size_t k = 0; k < cases.size(); ++k) {
            Case &c = cases[(k + static_cast<size_t>(r)) % cases.size()];
            double t;
            if (c.run) {
                t = sample(c) / static_cast<double>(c.inner);
            } else {
                std::string why;
                t = run_python(opt, c.py_to, c.py_in, c.py_expect, 3, &why);
                if (t < 0) die("(" + label(c) + ") failed while timing: " + why);
            }
            c.best = std::min(c.best, t);
        }
        fprintf(stderr, "\rround %d/%d", r + 1, opt.reps);
    }
    fprintf(stderr, "\n");
    std::filesystem::remove_all(tmp);

    // ---- report
    const std::vector<std::string> names = {"module", "glibc", "icu", "encoding_rs", "python"};
    const std::map<std::string, std::string> titles = {{"module", "module"},
                                                       {"glibc", "glibc iconv"},
                                                       {"icu", "ICU"},
                                                       {"encoding_rs", "encoding_rs"},
                                                       {"python", "Python"}};
    std::string md;
    char line[1024];
    char when[64];
    const time_t now = time(nullptr);
    strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", gmtime(&now));
    utsname un{};
    uname(&un);
    md += "# The sibling modules' directions against peer converters\n\n";
    md += "Generated by `icv_directions` (bench/directions.cpp, run by bench/run.sh); do not edit.\n\n";
    snprintf(line, sizeof line,
             "- date: %s; %ld online cores, Linux %s; a shared machine, so figures are the best of %d "
             "interleaved rounds\n",
             when, sysconf(_SC_NPROCESSORS_ONLN), un.release, opt.reps);
    md += line;
    md += "- glibc " + glibc_version() + " iconv; ICU " + icu_version() +
          " (\"big5\"; from and to UTF-8 through ucnv_convertEx, to UTF-16 through ucnv_toUChars); encoding_rs " +
          ICV_BENCH_ENCODING_RS_NOTE +
          " (a fresh encoder or decoder per buffer: encode_from_utf8_without_replacement, "
          "decode_to_utf8_without_replacement, decode_to_utf16_without_replacement); Python: its \"big5\" codec "
          "in a subprocess (bench/py_codec.py), timing bytes.decode plus str.encode into the target form, "
          "startup excluded\n";
    snprintf(line, sizeof line,
             "- corpora: the real text (%s), the catalogs' English strings (pure ASCII) and the real text's hanzi "
             "(pure hanzi), each %zu characters, only ASCII and the %zu of %zu Big5 hanzi on which every engine "
             "of every direction agrees; each direction reads them in its source form and MB/s counts input "
             "bytes\n",
             src.origin.c_str(), units, hanzi_agreed, hanzi_candidates);
    md += line;
    snprintf(line, sizeof line, "- allocations in the modules' _icv_iconv during the checks: %zu\n\n", module_allocs);
    md += line;
    for (const Direction &d : directions) {
        md += "## " + d.id + "\n\n| corpus | input bytes |";
        std::vector<std::string> present;
        for (const std::string &n : names)
            for (const Case &c : cases)
                if (c.direction == d.id && c.engine == n) {
                    present.push_back(n);
                    break;
                }
        for (const std::string &n : present) md += " " + titles.at(n) + " MB/s |";
        md += " module / fastest peer |\n|---|---|";
        for (size_t i = 0; i <= present.size(); ++i) md += "---|";
        md += "\n";
        for (const Corpus &corp : corpora) {
            std::map<std::string, double> mbps;
            size_t in_bytes = 0;
            for (const Case &c : cases)
                if (c.direction == d.id && c.corpus == corp.name) {
                    mbps[c.engine] = static_cast<double>(c.in->size()) / c.best / 1e6;
                    in_bytes = c.in->size();
                }
            if (mbps.empty()) continue;
            snprintf(line, sizeof line, "| %s | %zu |", corp.name.c_str(), in_bytes);
            md += line;
            double fastest = 0;
            for (const std::string &n : present) {
                if (!mbps.count(n)) {
                    md += " |";
                    continue;
                }
                snprintf(line, sizeof line, " %.0f |", mbps[n]);
                md += line;
                if (n != "module") fastest = std::max(fastest, mbps[n]);
            }
            if (mbps.count("module") && fastest > 0)
                snprintf(line, sizeof line, " %.2f |\n", mbps["module"] / fastest);
            else
                snprintf(line, sizeof line, " |\n");
            md += line;
        }
        md += "\n";
    }
    printf("%s", md.c_str());
    if (!opt.out.empty() && opt.only.empty()) {
        std::ofstream f(opt.out, std::ios::binary);
        f << md;
        if (!f) die("cannot write " + opt.out);
        printf("wrote %s\n", opt.out.c_str());
    }
    return 0;
}
