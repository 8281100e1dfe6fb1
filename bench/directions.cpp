// Benchmark of the sibling modules' directions against their peers, in one
// run with interleaved repetitions: UTF-8 to Big5 (UTF-8@BIG5.so; glibc,
// ICU from UTF-8, encoding_rs's UTF-8 entry point), Big5 to UTF-8
// (BIG5@UTF-8.so) and Big5 to UCS-2LE (BIG5@UCS-2LE.so; glibc, ICU,
// encoding_rs's decoder, Python's codec in a subprocess).  Each direction
// reads the same corpora, in its source form; outputs are checked against
// the expected bytes before any timing.  Out of Big5 also illegal-dense
// text: the module dropping, replacing or escaping illegal input, beside
// glibc's BIG5 and the gconv adapter (found through GCONV_PATH) under
// //IGNORE, as `iconv -c` reads it.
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
#include <cerrno>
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
#include "big5_kernels/kernels.h"
#include "corpus.h"
#include "engines.h"
#include "generic_iconv/conversion_loop.h"
#include "modules/sides.h"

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
int encrs_encode_utf8_replacing(encrs_encoder *, const uint8_t *src, size_t src_len, uint8_t *dst, size_t dst_len,
                                bool last, size_t *written);
int encrs_encode(encrs_encoder *, const char16_t *src, size_t src_len, uint8_t *dst, size_t dst_len, bool last,
                 size_t *read, size_t *written, size_t *unmappable);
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

bytes as_ucs4(const std::u16string &t) {
    bytes o;
    o.reserve(t.size() * 4);
    for (char16_t c : t) {
        const uint32_t v = c;
        uint8_t b[4];
        memcpy(b, &v, 4);
        o.insert(o.end(), b, b + 4);
    }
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

// UTF-16LE text of the BMP is the bytes of its UCS-2LE; UCS-4 is in the
// host's byte order (glibc's WCHAR_T, its INTERNAL form; ICU's UTF-32LE on
// a little-endian host).
enum class form { big5, utf8, ucs2le, utf16le, ucs4 };

bool is_16bit(form f) { return f == form::ucs2le || f == form::utf16le; }

// Text of the BMP in a Unicode form.
bytes as_form(form f, const std::u16string &t) {
    return f == form::utf8 ? as_utf8(t) : f == form::ucs4 ? as_ucs4(t) : as_ucs2le(t);
}

// ------------------------------------------------------------ engines

// Converts all of in (n bytes, whole characters) into out in one call:
// bytes written, or FAILED for a refusal, an error or too little room.
// fresh: as a new conversion (the handle reset first); else on the handle
// as the previous call left it, as a caller feeding a stream does.
using convert_fn = std::function<size_t(const uint8_t *in, size_t n, uint8_t *out, size_t cap, bool fresh)>;

struct Direction {
    std::string id; // "UTF-8 to Big5"
    form from, to;
    std::string module; // file name
};

struct EngineEntry {
    std::string name;        // "module", "glibc", "icu", "encoding_rs", "python", "kernel X"
    convert_fn run;          // empty for python (a subprocess)
    convert_fn substituting; // into Big5: "?" for an unmappable character (empty where not measured)
};

// Calls on the module's handle cd, kept open, reset where a text begins.
convert_fn handle_engine(const ModuleApi &api, generic_iconv_state *cd) {
    return [&api, cd](const uint8_t *in, size_t n, uint8_t *out, size_t cap, bool fresh) {
        char *ip = reinterpret_cast<char *>(const_cast<uint8_t *>(in)), *op = reinterpret_cast<char *>(out);
        size_t il = n, ol = cap;
        if (fresh) api.iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t r = api.iconv(cd, &ip, &il, &op, &ol);
        if (r == FAILED || il != 0) return FAILED;
        return cap - ol;
    };
}

convert_fn module_engine(const ModuleApi &api) {
    generic_iconv_state *cd = api.open();
    if (cd == ICV_OPEN_FAILED) die("cannot open a handle of " + api.path);
    return handle_engine(api, cd);
}

// The module's handle opened with behaviour flags (illegal input dropped,
// replaced or escaped).
convert_fn module_flags_engine(const ModuleApi &api, int flags) {
    generic_iconv_state *cd = api.open_attr(flags, nullptr);
    if (cd == ICV_OPEN_FAILED) die("cannot open a handle of " + api.path + " with flags");
    return handle_engine(api, cd);
}

namespace k = icv::big5_kernels;

// The pair's specialised loop on a handle of the linked objects, with the
// kernel kern forced.
template <class Ops>
convert_fn linked_engine(const encoding_desc *from, const encoding_desc *to, const k::kernel *kern) {
    auto *st = static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)));
    if (st == nullptr) die("out of memory");
    st->from_enc = from;
    st->to_enc = to;
    if (icv::generic_iconv_open(st, false) != 1) die("cannot open a linked handle");
    return [st, kern](const uint8_t *in, size_t n, uint8_t *out, size_t cap, bool fresh) {
        char *ip = reinterpret_cast<char *>(const_cast<uint8_t *>(in)), *op = reinterpret_cast<char *>(out);
        size_t il = n, ol = cap;
        if (fresh) icv::generic_iconv_reset(st, nullptr, nullptr);
        Ops ops;
        ops.kern = kern;
        const size_t r = icv::convert(st, ops, &ip, &il, &op, &ol);
        if (r == FAILED || il != 0) return FAILED;
        return cap - ol;
    };
}

convert_fn glibc_engine(const char *to, const char *from, bool counted) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) die(std::string("iconv_open(\"") + to + "\", \"" + from + "\") failed");
    return [cd, counted](const uint8_t *in, size_t n, uint8_t *out, size_t cap, bool fresh) {
        char *ip = reinterpret_cast<char *>(const_cast<uint8_t *>(in)), *op = reinterpret_cast<char *>(out);
        size_t il = n, ol = cap;
        if (fresh) iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        if ((r != 0 && !counted) || r == FAILED || il != 0) return FAILED;
        return cap - ol;
    };
}

// glibc's iconv with //IGNORE on the target, driven as `iconv -c` drives
// it: a call that dropped input reports EILSEQ (also with all of it
// converted, or where an internal buffer ended); it is called again on the
// rest while it goes forward.
convert_fn glibc_ignore_engine(const std::string &to, const char *from) {
    iconv_t cd = iconv_open((to + "//IGNORE").c_str(), from);
    if (cd == reinterpret_cast<iconv_t>(-1)) die("iconv_open(\"" + to + "//IGNORE\", \"" + from + "\") failed");
    return [cd](const uint8_t *in, size_t n, uint8_t *out, size_t cap, bool fresh) {
        char *ip = reinterpret_cast<char *>(const_cast<uint8_t *>(in)), *op = reinterpret_cast<char *>(out);
        size_t il = n, ol = cap;
        if (fresh) iconv(cd, nullptr, nullptr, nullptr, nullptr);
        for (;;) {
            const size_t before = il;
            const size_t r = iconv(cd, &ip, &il, &op, &ol);
            if (r != FAILED) break;
            if (errno != EILSEQ) return FAILED;
            if (il == 0) break;
            if (il == before) return FAILED;
        }
        if (il != 0) return FAILED;
        return cap - ol;
    };
}

UConverter *icu_open(const char *name, bool substituting = false) {
    UErrorCode st = U_ZERO_ERROR;
    UConverter *c = ucnv_open(name, &st);
    if (U_FAILURE(st)) die(std::string("ICU cannot open ") + name);
    if (substituting) {
        ucnv_setSubstChars(c, "?", 1, &st);
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &st);
    } else {
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    }
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    if (U_FAILURE(st)) die(std::string("ICU cannot set up ") + name);
    return c;
}

// ICU between two byte forms: ucnv_convertEx with a pivot buffer of its
// own (from UTF-8, ICU skips the pivot where the target converter allows it).
convert_fn icu_bytes_engine(const char *to, const char *from, bool substituting = false) {
    UConverter *t = icu_open(to, substituting), *f = icu_open(from);
    auto pivot = std::make_shared<std::vector<UChar>>(1024);
    return [t, f, pivot](const uint8_t *in, size_t n, uint8_t *out, size_t cap, bool fresh) {
        const char *src = reinterpret_cast<const char *>(in);
        char *dst = reinterpret_cast<char *>(out);
        UChar *ps = pivot->data(), *pt = pivot->data();
        UErrorCode st = U_ZERO_ERROR;
        ucnv_convertEx(t, f, &dst, dst + cap, &src, src + n, pivot->data(), &ps, &pt, pivot->data() + pivot->size(),
                       fresh, true, &st);
        if (U_FAILURE(st)) return FAILED;
        return static_cast<size_t>(dst - reinterpret_cast<char *>(out));
    };
}

// ICU from UTF-16 (the UCS-2LE input as it stands) into Big5.
convert_fn icu_from_utf16_engine(bool substituting = false) {
    UConverter *c = icu_open("big5", substituting);
    return [c](const uint8_t *in, size_t n, uint8_t *out, size_t cap, bool fresh) {
        UErrorCode st = U_ZERO_ERROR;
        if (fresh) ucnv_resetFromUnicode(c);
        const UChar *s = reinterpret_cast<const UChar *>(in);
        char *t = reinterpret_cast<char *>(out);
        ucnv_fromUnicode(c, &t, t + cap, &s, s + n / 2, nullptr, true, &st);
        if (U_FAILURE(st)) return FAILED;
        return static_cast<size_t>(t - reinterpret_cast<char *>(out));
    };
}

convert_fn icu_to_utf16_engine() {
    UConverter *c = icu_open("big5");
    return [c](const uint8_t *in, size_t n, uint8_t *out, size_t cap, bool fresh) {
        UErrorCode st = U_ZERO_ERROR;
        if (fresh) ucnv_resetToUnicode(c);
        const char *s = reinterpret_cast<const char *>(in);
        UChar *t = reinterpret_cast<UChar *>(out);
        ucnv_toUnicode(c, &t, t + cap / 2, &s, s + n, nullptr, true, &st);
        if (U_FAILURE(st)) return FAILED;
        return static_cast<size_t>(reinterpret_cast<uint8_t *>(t) - out);
    };
}

#ifdef ICV_BENCH_HAVE_ENCODING_RS
// A fresh decoder or encoder per whole-buffer conversion costs one small
// allocation; it is what a caller converting a buffer does.  A stream's
// calls (fresh false) go to one kept decoder or encoder, the input not
// being the last.
template <class T, class Make, class Free, class Call>
convert_fn encrs_with(Make make, Free free_it, Call call) {
    T *kept = make();
    return [=](const uint8_t *in, size_t n, uint8_t *out, size_t cap, bool fresh) {
        T *e = fresh ? make() : kept;
        size_t w = 0;
        const int r = call(e, in, n, out, cap, fresh, &w);
        if (fresh) free_it(e);
        return r == 0 ? w : FAILED;
    };
}

convert_fn encrs_engine(const Direction &d, bool substituting = false) {
    if (d.from == form::utf8)
        return encrs_with<encrs_encoder>(encrs_new, encrs_free,
                                         substituting ? encrs_encode_utf8_replacing : encrs_encode_utf8);
    if (is_16bit(d.from))
        return encrs_with<encrs_encoder>(
            encrs_new, encrs_free,
            [](encrs_encoder *e, const uint8_t *in, size_t n, uint8_t *out, size_t cap, bool last, size_t *w) {
                size_t r = 0, u = 0;
                const int code =
                    encrs_encode(e, reinterpret_cast<const char16_t *>(in), n / 2, out, cap, last, &r, w, &u);
                return code == 0 && r == n / 2 ? 0 : 1;
            });
    if (d.to == form::utf8) return encrs_with<encrs_decoder>(encrs_decoder_new, encrs_decoder_free, encrs_decode_utf8);
    return encrs_with<encrs_decoder>(
        encrs_decoder_new, encrs_decoder_free,
        [](encrs_decoder *e, const uint8_t *in, size_t n, uint8_t *out, size_t cap, bool last, size_t *w) {
            const int r = encrs_decode_utf16(e, in, n, reinterpret_cast<uint16_t *>(out), cap / 2, last, w);
            *w *= 2;
            return r;
        });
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

struct Corpus {
    std::string name;
    std::u16string text;
    std::map<form, bytes> as;
    // Calls on a kept handle of at most this many source bytes each (whole
    // characters); 0: one call for all of it, on a reset handle.
    size_t call_bytes = 0;
    std::map<form, std::vector<size_t>> calls; // each call's source bytes
    bool unmappable = false;                   // holds characters Big5 lacks: into Big5 only, "?" for each
};

struct Case {
    std::string direction, corpus, engine;
    convert_fn run;
    const bytes *in = nullptr, *expect = nullptr;
    const std::vector<size_t> *calls = nullptr;
    std::string py_to, py_in, py_expect; // python only
    size_t inner = 1;
    double best = 1e30;
};

std::string label(const Case &c) { return c.direction + " " + c.corpus + " " + c.engine; }

// One timed conversion of the case's input: bytes written or FAILED.
size_t run_case(const Case &c, uint8_t *out, size_t cap) {
    if (c.calls == nullptr) return c.run(c.in->data(), c.in->size(), out, cap, true);
    size_t at = 0, written = 0;
    bool first = true;
    for (size_t n : *c.calls) {
        const size_t w = c.run(c.in->data() + at, n, out + written, cap - written, first);
        if (w == FAILED) return FAILED;
        first = false;
        at += n;
        written += w;
    }
    return written;
}

bool is_text_ascii(char32_t c) { return c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F); }

// The frequent and the less frequent hanzi, with the seven ETEN additions.
bool is_hanzi_code(uint32_t b) { return (b >= 0xA440 && b <= 0xC67E) || (b >= 0xC940 && b <= 0xF9DC); }

size_t bytes_in(form f, char16_t c) {
    if (is_16bit(f)) return 2;
    if (f == form::ucs4) return 4;
    if (f == form::utf8) return c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    return c < 0x80 ? 1 : 2;
}

std::vector<size_t> cut_calls(const std::u16string &t, form f, size_t most) {
    std::vector<size_t> calls;
    size_t n = 0;
    for (char16_t c : t) {
        const size_t b = bytes_in(f, c);
        if (n + b > most) {
            calls.push_back(n);
            n = 0;
        }
        n += b;
    }
    if (n != 0) calls.push_back(n);
    return calls;
}

// ------------------------------------------------------------ illegal-dense Big5

// The real text in Big5 with an illegal sequence before every eighth
// character, of four kinds in turn: FF (a byte that starts no character),
// A4 FF (a lead with a byte that is no trail), A3 F0 (a lead and a trail
// that make no code) and, before an ASCII byte below 0x40, the lead A4
// alone (that byte is read again; before any other character 81, a byte
// that starts no character).  Each is illegal in the C library's BIG5 as
// well, which drops the same bytes (it reads 80 as U+0080, and a lead
// before 80 as the lead alone, then U+0080, so 80 is not used).  The
// expected text for each treatment: dropped, "?" for each sequence, or
// "IL--hh" for each of its bytes.
struct DenseBig5 {
    bytes big5;
    std::u16string replaced, escaped; // dropped, it is the text itself
    size_t sequences = 0;
};

DenseBig5 make_dense(const std::u16string &text, const std::vector<uint16_t> &table, size_t every) {
    DenseBig5 d;
    auto put = [&d](std::initializer_list<uint8_t> seq) {
        static constexpr char digits[] = "0123456789ABCDEF";
        d.replaced.push_back(u'?');
        for (uint8_t b : seq) {
            d.big5.push_back(b);
            for (char c : {'I', 'L', '-', '-', digits[b >> 4], digits[b & 0xF]}) d.escaped.push_back(c);
        }
        ++d.sequences;
    };
    unsigned kind = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (i % every == every - 1) {
            switch (kind++ % 4) {
            case 0: put({0xFF}); break;
            case 1: put({0xA4, 0xFF}); break;
            case 2: put({0xA3, 0xF0}); break;
            default: put({static_cast<uint8_t>(c < 0x40 ? 0xA4 : 0x81)}); break;
            }
        }
        d.replaced.push_back(c);
        d.escaped.push_back(c);
        if (c < 0x80) {
            d.big5.push_back(static_cast<uint8_t>(c));
        } else {
            d.big5.push_back(static_cast<uint8_t>(table[c] >> 8));
            d.big5.push_back(static_cast<uint8_t>(table[c]));
        }
    }
    return d;
}

// The characters Python's codec reads as the table does, one by one (the
// codec runs in a subprocess).
std::vector<bool> python_agrees(const Options &opt, const std::u16string &chars, const std::vector<uint16_t> &table,
                                const std::string &tmp) {
    const std::string codes = tmp + "/agree.big5", units = tmp + "/agree.ucs2le";
    write_file(codes, as_big5(chars, table));
    write_file(units, as_ucs2le(chars));
    const std::string cmd =
        opt.python + " '" + ICV_BENCH_PY_CODEC + "' agree '" + codes + "' '" + units + "' 2>/dev/null";
    std::vector<bool> ok(chars.size(), false);
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return ok;
    std::string marks;
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) marks += buf;
    pclose(p);
    for (size_t i = 0; i < chars.size() && i < marks.size(); ++i) ok[i] = marks[i] == '1';
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    const Options opt = parse(argc, argv);
    const std::string dir = !opt.module_dir.empty() ? opt.module_dir : exe_dir() + "/../lib/iconv";
    // The gconv adapter beside the modules (lib/icv/gconv in the build
    // tree), for glibc's iconv to find ICV-BIG5: GCONV_PATH is read once,
    // at the first iconv_open.
    const std::string gconv_dir = exe_dir() + "/../lib/icv/gconv";
    const bool adapter = std::filesystem::exists(gconv_dir + "/gconv-modules");
    if (adapter) setenv("GCONV_PATH", gconv_dir.c_str(), 1);

    ModuleApi base;
    std::string err;
    if (!load_module(dir + "/UCS-2LE@BIG5.so", &base, &err)) die("cannot load UCS-2LE@BIG5.so: " + err);
    const std::vector<uint16_t> table = build_direct_table(base);

    const std::vector<Direction> directions = {
        {"UTF-8 to Big5", form::utf8, form::big5, "UTF-8@BIG5.so"},
        {"UCS-2LE to Big5", form::ucs2le, form::big5, "UCS-2LE@BIG5.so"},
        {"Big5 to UTF-8", form::big5, form::utf8, "BIG5@UTF-8.so"},
        {"Big5 to UCS-2LE", form::big5, form::ucs2le, "BIG5@UCS-2LE.so"},
        {"UTF-16LE to Big5", form::utf16le, form::big5, "UTF-16LE@BIG5.so"},
        {"Big5 to UTF-16LE", form::big5, form::utf16le, "BIG5@UTF-16LE.so"},
        {"UCS-4 to Big5", form::ucs4, form::big5, "UCS-4@BIG5.so"},
        {"Big5 to UCS-4", form::big5, form::ucs4, "BIG5@UCS-4.so"},
    };
    const char *const form_names[] = {"BIG5", "UTF-8", "UCS-2LE", "UTF-16LE", "WCHAR_T"};
    // Sibling modules keep their tables inside: loaded only for the entry points.
    std::vector<ModuleApi> apis(directions.size());
    std::map<std::string, std::vector<EngineEntry>> engines, dense_engines;
    std::vector<std::string> kernel_names;
    for (size_t i = 0; i < k::built_kernels_count; ++i)
        if (k::runs_here(*k::built_kernels[i]))
            kernel_names.push_back(std::string("kernel ") + k::built_kernels[i]->name);
    for (size_t d_at = 0; d_at < directions.size(); ++d_at) {
        const Direction &d = directions[d_at];
        void *h = dlopen((dir + "/" + d.module).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) die(dlerror());
        ModuleApi &api = apis[d_at];
        api.handle = h;
        api.path = d.module;
        api.open = reinterpret_cast<decltype(api.open)>(dlsym(h, "_icv_open"));
        api.open_attr = reinterpret_cast<decltype(api.open_attr)>(dlsym(h, "_icv_open_attr"));
        api.iconv = reinterpret_cast<decltype(api.iconv)>(dlsym(h, "_icv_iconv"));
        if (api.open == nullptr || api.open_attr == nullptr || api.iconv == nullptr)
            die(d.module + ": missing entry points");
        std::vector<EngineEntry> &e = engines[d.id];
        const convert_fn module = module_engine(api);
        e.push_back({"module", module, module});
        const char *to = form_names[static_cast<int>(d.to)], *from = form_names[static_cast<int>(d.from)];
        const bool into_big5 = d.to == form::big5;
        e.push_back({"glibc", glibc_engine(to, from, false),
                     into_big5 ? glibc_engine("BIG5//TRANSLIT", from, true) : convert_fn{}});
        const bool wide = d.from == form::ucs4 || d.to == form::ucs4;
        if (wide)
            e.push_back({"icu", icu_bytes_engine(into_big5 ? "big5" : "UTF-32LE", into_big5 ? "UTF-32LE" : "big5"),
                         into_big5 ? icu_bytes_engine("big5", "UTF-32LE", true) : convert_fn{}});
        else if (is_16bit(d.from))
            e.push_back({"icu", icu_from_utf16_engine(), icu_from_utf16_engine(true)});
        else if (is_16bit(d.to))
            e.push_back({"icu", icu_to_utf16_engine(), {}});
        else
            e.push_back({"icu", icu_bytes_engine(into_big5 ? "big5" : "UTF-8", d.from == form::big5 ? "big5" : "UTF-8"),
                         into_big5 ? icu_bytes_engine("big5", "UTF-8", true) : convert_fn{}});
#ifdef ICV_BENCH_HAVE_ENCODING_RS
        // (encoding_rs has no UTF-32.)
        if (!wide) e.push_back({"encoding_rs", encrs_engine(d), into_big5 ? encrs_engine(d, true) : convert_fn{}});
#endif
        if (d.from == form::big5) {
            e.push_back({"python", {}, {}});
            // Illegal-dense input: the module under each treatment, glibc's
            // BIG5 and the adapter's ICV-BIG5 under //IGNORE (as iconv -c).
            std::vector<EngineEntry> &de = dense_engines[d.id];
            de.push_back({"module discard", module_flags_engine(api, ILLEGAL_DISCARD), {}});
            de.push_back({"module substitute", module_flags_engine(api, ILLEGAL_REPLACE_CHAR), {}});
            de.push_back({"module hex", module_flags_engine(api, ILLEGAL_REPLACE_HEX), {}});
            de.push_back({"glibc //IGNORE", glibc_ignore_engine(to, "BIG5"), {}});
            if (adapter) de.push_back({"adapter //IGNORE", glibc_ignore_engine(to, "ICV-BIG5"), {}});
        }
        if (into_big5)
            for (size_t i = 0; i < k::built_kernels_count; ++i) {
                const k::kernel *kern = k::built_kernels[i];
                if (!k::runs_here(*kern)) continue;
                using namespace icv::sides;
                const convert_fn f =
                    d.from == form::utf8 ? linked_engine<pair<UTF_8, BIG5>::ops>(UTF_8::desc(), BIG5::desc(), kern)
                    : d.from == form::utf16le
                        ? linked_engine<pair<UTF_16LE, BIG5>::ops>(UTF_16LE::desc(), BIG5::desc(), kern)
                    : d.from == form::ucs4
                        ? linked_engine<pair<UCS_4, BIG5>::ops>(UCS_4::desc(), BIG5::desc(), kern)
                        : linked_engine<pair<UCS_2LE, BIG5>::ops>(UCS_2LE::desc(), BIG5::desc(), kern);
                e.push_back({std::string("kernel ") + kern->name, f, f});
            }
    }
#ifndef ICV_BENCH_HAVE_ENCODING_RS
    printf("encoding_rs: skipped (%s)\n", ICV_BENCH_ENCODING_RS_NOTE);
#endif
    const std::string tmp = tmp_dir();

    // ---- characters every engine of every direction converts identically:
    // text ASCII and every character of the table
    std::u16string candidates;
    for (uint32_t c = 0; c <= 0xFFFF; ++c)
        if (is_text_ascii(c) || (c >= 0x80 && table[c] != 0)) candidates.push_back(static_cast<char16_t>(c));
    const std::vector<bool> by_python = python_agrees(opt, candidates, table, tmp);
    std::vector<bool> agreed(0x10000, false);
    size_t hanzi_agreed = 0, hanzi_candidates = 0, other_agreed = 0, other_candidates = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const char16_t c = candidates[i];
        const bool ascii = c < 0x80, hanzi = !ascii && is_hanzi_code(table[c]);
        hanzi_candidates += hanzi;
        other_candidates += !ascii && !hanzi;
        const std::u16string one(1, c);
        bool all = by_python[i];
        for (const Direction &d : directions) {
            const bytes in = d.from == form::utf8   ? as_utf8(one)
                             : d.from == form::ucs4 ? as_ucs4(one)
                             : is_16bit(d.from)     ? as_ucs2le(one)
                                                    : as_big5(one, table);
            const bytes want = d.to == form::big5   ? as_big5(one, table)
                               : d.to == form::utf8 ? as_utf8(one)
                               : d.to == form::ucs4 ? as_ucs4(one)
                                                    : as_ucs2le(one);
            for (EngineEntry &e : engines[d.id]) {
                if (!e.run || !all) continue;
                uint8_t got[16];
                const size_t n = e.run(in.data(), in.size(), got, sizeof got, true);
                if (n != want.size() || memcmp(got, want.data(), n) != 0) all = false;
            }
        }
        agreed[c] = all;
        if (all && hanzi) ++hanzi_agreed;
        if (all && !ascii && !hanzi) ++other_agreed;
    }

    // ---- corpora, as in icv_bench
    SourceText src = read_catalogs(opt.catalogs);
    auto keep_text = [&](char32_t c) { return c <= 0xFFFF && agreed[c]; };
    auto keep_hanzi = [&](char32_t c) { return c <= 0xFFFF && c >= 0x80 && agreed[c] && is_hanzi_code(table[c]); };
    auto keep_ascii_hanzi = [&](char32_t c) { return c <= 0xFFFF && agreed[c] && (c < 0x80 || keep_hanzi(c)); };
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
    size_t text_other = 0;
    for (char16_t c : base_text) text_other += c >= 0x80 && !is_hanzi_code(table[c]);
    const size_t units = opt.size / 2;
    const std::u16string real = repeat_to(base_text, units);
    size_t replaced = 0;
    std::vector<Corpus> corpora = {
        {"real text", real, {}, 0, {}, false},
        {"pure ASCII", repeat_to(base_ascii, units), {}, 0, {}, false},
        {"pure hanzi", repeat_to(base_hz, units), {}, 0, {}, false},
        {"ASCII and hanzi", repeat_to(filter_text(src.translated, keep_ascii_hanzi), units), {}, 0, {}, false},
        {"5% unmappable", sprinkle_unmappable(real, 5, &replaced), {}, 0, {}, true},
        {"real text, 1 KiB calls", real, {}, 1024, {}, false},
        {"real text, 512 B calls", real, {}, 512, {}, false},
        {"real text, 256 B calls", real, {}, 256, {}, false},
        {"real text, 64 B calls", real, {}, 64, {}, false},
        {"real text, 16 B calls", real.substr(0, std::min<size_t>(units, 1u << 19)), {}, 16, {}, false},
    };
    for (Corpus &c : corpora) {
        c.as[form::utf8] = as_utf8(c.text);
        c.as[form::ucs2le] = as_ucs2le(c.text);
        c.as[form::utf16le] = c.as[form::ucs2le];
        c.as[form::ucs4] = as_ucs4(c.text);
        if (c.unmappable) {
            bytes b;
            for (char16_t u : c.text) {
                if (u < 0x80) {
                    b.push_back(static_cast<uint8_t>(u));
                } else if (table[u] == 0) {
                    b.push_back('?');
                } else {
                    b.push_back(static_cast<uint8_t>(table[u] >> 8));
                    b.push_back(static_cast<uint8_t>(table[u]));
                }
            }
            c.as[form::big5] = std::move(b);
        } else {
            c.as[form::big5] = as_big5(c.text, table);
        }
        if (c.call_bytes != 0)
            for (form f : {form::utf8, form::ucs2le, form::utf16le, form::ucs4, form::big5})
                c.calls[f] = cut_calls(c.text, f, c.call_bytes);
    }
    // ---- illegal-dense Big5: the real text with an illegal sequence before
    // every eighth character, read under each treatment
    const DenseBig5 dense = make_dense(real, table, 8);
    std::map<form, bytes> dense_replaced, dense_escaped;
    for (form f : {form::utf8, form::ucs2le, form::utf16le, form::ucs4}) {
        dense_replaced[f] = as_form(f, dense.replaced);
        dense_escaped[f] = as_form(f, dense.escaped);
    }
    const std::string dense_name = "illegal-dense Big5";

    size_t cap = 64;
    for (const Corpus &c : corpora)
        for (const auto &[f, b] : c.as) cap = std::max(cap, b.size() + 64);
    for (const auto &[f, b] : dense_escaped) cap = std::max(cap, b.size() + 64);
    bytes outbuf(cap, 0);
    uint8_t *const out = outbuf.data();

    std::vector<Case> cases;
    for (const Direction &d : directions)
        for (size_t ci = 0; ci < corpora.size(); ++ci) {
            const Corpus &c = corpora[ci];
            if (c.unmappable && d.to != form::big5) continue;
            for (const EngineEntry &e : engines[d.id]) {
                Case k;
                k.direction = d.id;
                k.corpus = c.name;
                k.engine = e.name;
                k.run = c.unmappable ? e.substituting : e.run;
                k.in = &c.as.at(d.from);
                k.expect = &c.as.at(d.to);
                if (c.call_bytes != 0) k.calls = &c.calls.at(d.from);
                if (!e.run) {
                    if (c.call_bytes != 0 || c.unmappable) continue; // Python converts whole texts only
                    k.py_to = d.to == form::utf8 ? "utf-8" : d.to == form::ucs4 ? "utf-32-le" : "utf-16-le";
                    k.py_in = tmp + "/" + std::to_string(ci) + ".big5";
                    k.py_expect = tmp + "/" + std::to_string(ci) + "." + k.py_to;
                    write_file(k.py_in, *k.in);
                    write_file(k.py_expect, *k.expect);
                } else if (!k.run) {
                    continue;
                }
                cases.push_back(std::move(k));
            }
        }
    // The dense text by the module under each treatment, by glibc and the
    // adapter under //IGNORE; these two also on the clean real text.
    const Corpus &clean = corpora[0];
    for (const Direction &d : directions) {
        const auto de = dense_engines.find(d.id);
        if (de == dense_engines.end()) continue;
        for (const EngineEntry &e : de->second) {
            Case k;
            k.direction = d.id;
            k.corpus = dense_name;
            k.engine = e.name;
            k.run = e.run;
            k.in = &dense.big5;
            k.expect = e.name == "module substitute" ? &dense_replaced.at(d.to)
                       : e.name == "module hex"      ? &dense_escaped.at(d.to)
                                                     : &clean.as.at(d.to);
            cases.push_back(k);
            if (e.name.find("//IGNORE") != std::string::npos) {
                k.corpus = clean.name;
                k.in = &clean.as.at(form::big5);
                k.expect = &clean.as.at(d.to);
                cases.push_back(std::move(k));
            }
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
        const bool module = c.engine.rfind("module", 0) == 0;
        bench_alloc_counting = module;
        const size_t n = run_case(c, out, cap);
        bench_alloc_counting = 0;
        if (module) module_allocs += bench_alloc_calls;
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
        for (size_t i = 0; i < c.inner; ++i) sink = sink + run_case(c, out, cap);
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
    std::vector<std::string> names = {"module", "glibc", "icu", "encoding_rs", "python"};
    const std::vector<std::string> peers = {"glibc", "icu", "encoding_rs", "python"};
    names.insert(names.end(), kernel_names.begin(), kernel_names.end());
    std::map<std::string, std::string> titles = {{"module", "module"},
                                                 {"glibc", "glibc iconv"},
                                                 {"icu", "ICU"},
                                                 {"encoding_rs", "encoding_rs"},
                                                 {"python", "Python"}};
    for (const std::string &n : kernel_names) titles[n] = n;
    std::string md;
    char line[2048];
    char when[64];
    const time_t now = time(nullptr);
    strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", gmtime(&now));
    utsname un{};
    uname(&un);
    md += "# The modules' directions against peer converters\n\n";
    md += "Generated by `icv_directions` (bench/directions.cpp, run by bench/run.sh); do not edit.\n\n";
    snprintf(line, sizeof line,
             "- date: %s; %ld online cores, Linux %s; a shared machine, so figures are the best of %d "
             "interleaved rounds; the modules chose the kernel %s\n",
             when, sysconf(_SC_NPROCESSORS_ONLN), un.release, opt.reps, k::chosen_kernel->name);
    md += line;
    md += "- glibc " + glibc_version() + " iconv; ICU " + icu_version() +
          " (\"big5\"; from and to UTF-8 through ucnv_convertEx, from and to UTF-16 through ucnv_fromUnicode and "
          "ucnv_toUnicode); encoding_rs " +
          ICV_BENCH_ENCODING_RS_NOTE +
          " (a fresh encoder or decoder per buffer, one kept for the calls of a stream: "
          "encode_from_utf8_without_replacement, encode_from_utf16_without_replacement, "
          "decode_to_utf8_without_replacement, decode_to_utf16_without_replacement); Python: its \"big5\" codec "
          "in a subprocess (bench/py_codec.py), timing bytes.decode plus str.encode into the target form, "
          "startup excluded, whole texts only\n";
    snprintf(line, sizeof line,
             "- corpora: the real text (%s) as it stands, every character kept on which every engine of every "
             "direction agrees (ASCII, %zu of %zu Big5 hanzi, %zu of %zu other table characters: punctuation, "
             "symbols, Latin, digits; %.1f%% of the text's characters are such others); the catalogs' English "
             "strings (pure ASCII); the real text's hanzi (pure hanzi); the real text with only its ASCII and "
             "hanzi (ASCII and hanzi); each %zu characters, read in the direction's source form; MB/s counts "
             "input bytes\n",
             src.origin.c_str(), hanzi_agreed, hanzi_candidates, other_agreed, other_candidates,
             100.0 * static_cast<double>(text_other) / static_cast<double>(std::max<size_t>(1, base_text.size())),
             units);
    md += line;
    snprintf(line, sizeof line,
             "- 5%% unmappable (into Big5 only): the real text with %zu characters replaced by Hangul syllables, "
             "each written as \"?\": the module and its kernels by default, glibc with //TRANSLIT, ICU with \"?\" "
             "as its substitution, encoding_rs with the wrapper writing \"?\"\n",
             replaced);
    md += line;
    md += "- calls of 1 KiB, 512 B, 256 B, 64 B and 16 B: the real text cut at characters into pieces of at most that "
          "many "
          "source bytes, each converted by one call on a kept handle (glibc's iconv_t, ICU's converter, one "
          "encoding_rs encoder or decoder, the module's handle); \"kernel X\" is the pair's loop from the "
          "objects linked into the benchmark with that block kernel forced\n";
    snprintf(line, sizeof line, "- allocations in the modules' _icv_iconv during the checks: %zu\n\n", module_allocs);
    md += line;
    std::string per_call = "## 16-byte calls on a kept handle: nanoseconds per call\n\n| direction |";
    bool per_call_head = false;
    std::vector<std::string> call_columns = {"module", "glibc", "icu", "encoding_rs"};
    call_columns.insert(call_columns.end(), kernel_names.begin(), kernel_names.end());
    for (const Direction &d : directions) {
        md += "## " + d.id + "\n\n| corpus | input bytes |";
        std::vector<std::string> present;
        for (const std::string &n : names)
            for (const Case &c : cases)
                if (c.direction == d.id && c.engine == n) {
                    present.push_back(n);
                    break;
                }
        size_t column = 0;
        for (const std::string &n : present) {
            md += " " + titles.at(n) + " MB/s |";
            if (++column == present.size() - (d.to == form::big5 ? kernel_names.size() : 0))
                md += " module / fastest peer |";
        }
        md += "\n|---|---|";
        for (size_t i = 0; i <= present.size(); ++i) md += "---|";
        md += "\n";
        if (!per_call_head) {
            for (const std::string &n : call_columns) per_call += " " + titles.at(n) + " |";
            per_call += " fastest peer / module |\n|---|";
            for (size_t i = 0; i <= call_columns.size(); ++i) per_call += "---|";
            per_call += "\n";
            per_call_head = true;
        }
        for (const Corpus &corp : corpora) {
            std::map<std::string, double> mbps, ns;
            size_t in_bytes = 0;
            for (const Case &c : cases)
                if (c.direction == d.id && c.corpus == corp.name) {
                    mbps[c.engine] = static_cast<double>(c.in->size()) / c.best / 1e6;
                    if (c.calls) ns[c.engine] = c.best * 1e9 / static_cast<double>(c.calls->size());
                    in_bytes = c.in->size();
                }
            if (mbps.empty()) continue;
            snprintf(line, sizeof line, "| %s | %zu |", corp.name.c_str(), in_bytes);
            md += line;
            double fastest = 0, fastest_ns = 1e30;
            for (const std::string &n : peers)
                if (mbps.count(n)) {
                    fastest = std::max(fastest, mbps[n]);
                    if (ns.count(n)) fastest_ns = std::min(fastest_ns, ns[n]);
                }
            column = 0;
            for (const std::string &n : present) {
                if (!mbps.count(n)) {
                    md += " |";
                } else if (n.rfind("kernel ", 0) == 0 && fastest > 0) {
                    snprintf(line, sizeof line, " %.0f (%.2f) |", mbps[n], mbps[n] / fastest);
                    md += line;
                } else {
                    snprintf(line, sizeof line, " %.0f |", mbps[n]);
                    md += line;
                }
                if (++column == present.size() - (d.to == form::big5 ? kernel_names.size() : 0)) {
                    if (mbps.count("module") && fastest > 0)
                        snprintf(line, sizeof line, " %.2f |", mbps["module"] / fastest);
                    else
                        snprintf(line, sizeof line, " |");
                    md += line;
                }
            }
            md += "\n";
            if (corp.call_bytes == 16 && !ns.empty()) {
                per_call += "| " + d.id + " |";
                for (const std::string &n : call_columns) {
                    if (ns.count(n))
                        snprintf(line, sizeof line, " %.1f |", ns[n]);
                    else
                        snprintf(line, sizeof line, " |");
                    per_call += line;
                }
                if (ns.count("module") && fastest_ns < 1e30)
                    snprintf(line, sizeof line, " %.2f |\n", fastest_ns / ns["module"]);
                else
                    snprintf(line, sizeof line, " |\n");
                per_call += line;
            }
        }
        md += "\n";
    }
    md += "Columns \"kernel X\" give in parentheses the kernel's speed over the fastest peer's.\n\n";
    // ---- illegal-dense Big5
    auto seconds = [&](const std::string &direction, const std::string &corpus, const std::string &engine) {
        for (const Case &c : cases)
            if (c.direction == direction && c.corpus == corpus && c.engine == engine) return c.best;
        return 0.0;
    };
    bool dense_rows = false;
    for (const Case &c : cases) dense_rows = dense_rows || c.corpus == dense_name;
    if (dense_rows) {
        md += "## Illegal-dense Big5\n\n";
        snprintf(line, sizeof line,
                 "The real text in Big5 (%zu bytes) with an illegal sequence before every eighth character: "
                 "%zu sequences, %zu bytes in all, of four kinds in turn: FF (a byte that starts no character), "
                 "A4 FF (a lead with a byte that is no trail), A3 F0 (a lead and a trail that make no code), and "
                 "the lead A4 alone before an ASCII byte below 0x40 (read again), 81 before any other character. "
                 "The module reads it with ILLEGAL_DISCARD (discard), ILLEGAL_REPLACE_CHAR (substitute, \"?\" "
                 "per sequence) and ILLEGAL_REPLACE_HEX (hex, \"IL--hh\" per byte); glibc's BIG5 and the gconv "
                 "adapter's ICV-BIG5 (this build's lib/icv/gconv through GCONV_PATH) through glibc's iconv with "
                 "//IGNORE on the target, called again after each EILSEQ as `iconv -c` does. Every output is "
                 "checked: the module's discard, glibc and the adapter write the clean text's bytes exactly "
                 "(glibc would differ on 80, which it reads as U+0080, and on a lead before 80, which it drops "
                 "alone and then reads U+0080: the text has neither). Clean: the real text as it stands, the "
                 "module with no flags (the row \"real text\" above), glibc and the adapter with //IGNORE. "
                 "MB/s counts input bytes; \"ns per sequence\" is what a sequence adds, (dense - clean) / "
                 "sequences.\n\n",
                 clean.as.at(form::big5).size(), dense.sequences, dense.big5.size());
        md += line;
        md += "| direction | clean MB/s | discard MB/s | substitute MB/s | hex MB/s | discard / clean | substitute / "
              "clean | hex / clean | discard: ns per sequence |\n|---|---|---|---|---|---|---|---|---|\n";
        const double clean_mb = static_cast<double>(clean.as.at(form::big5).size()) / 1e6,
                     dense_mb = static_cast<double>(dense.big5.size()) / 1e6,
                     per_seq = 1e9 / static_cast<double>(std::max<size_t>(1, dense.sequences));
        auto rate = [](double mb, double t) { return t > 0 ? mb / t : 0.0; };
        for (const Direction &d : directions) {
            if (!dense_engines.count(d.id)) continue;
            const double c = seconds(d.id, clean.name, "module"), dd = seconds(d.id, dense_name, "module discard"),
                         ds = seconds(d.id, dense_name, "module substitute"),
                         dh = seconds(d.id, dense_name, "module hex");
            if (c == 0 || dd == 0) continue;
            const double cm = rate(clean_mb, c);
            snprintf(line, sizeof line, "| %s | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.2f | %.1f |\n",
                     d.id.c_str(), cm, rate(dense_mb, dd), rate(dense_mb, ds), rate(dense_mb, dh),
                     rate(dense_mb, dd) / cm, rate(dense_mb, ds) / cm, rate(dense_mb, dh) / cm, (dd - c) * per_seq);
            md += line;
        }
        md += "\n| direction | glibc //IGNORE clean MB/s | glibc //IGNORE dense MB/s | adapter //IGNORE clean MB/s | "
              "adapter //IGNORE dense MB/s | adapter / glibc, dense | module discard / glibc, dense | glibc: ns per "
              "sequence | adapter: ns per sequence |\n|---|---|---|---|---|---|---|---|---|\n";
        for (const Direction &d : directions) {
            if (!dense_engines.count(d.id)) continue;
            const double gc = seconds(d.id, clean.name, "glibc //IGNORE"),
                         gd = seconds(d.id, dense_name, "glibc //IGNORE"),
                         ac = seconds(d.id, clean.name, "adapter //IGNORE"),
                         ad = seconds(d.id, dense_name, "adapter //IGNORE"),
                         md_ = seconds(d.id, dense_name, "module discard");
            if (gc == 0 || gd == 0) continue;
            if (ac == 0 || ad == 0) {
                snprintf(line, sizeof line, "| %s | %.0f | %.0f | | | | %.2f | %.1f | |\n", d.id.c_str(),
                         rate(clean_mb, gc), rate(dense_mb, gd), md_ > 0 ? gd / md_ : 0.0, (gd - gc) * per_seq);
            } else {
                snprintf(line, sizeof line, "| %s | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.1f | %.1f |\n",
                         d.id.c_str(), rate(clean_mb, gc), rate(dense_mb, gd), rate(clean_mb, ac), rate(dense_mb, ad),
                         gd / ad, md_ > 0 ? gd / md_ : 0.0, (gd - gc) * per_seq, (ad - ac) * per_seq);
            }
            md += line;
        }
        md += adapter ? "\n" : "\n(The adapter was not found beside the program: lib/icv/gconv.)\n\n";
    }
    md += per_call;
    printf("%s", md.c_str());
    if (!opt.out.empty() && opt.only.empty()) {
        std::ofstream f(opt.out, std::ios::binary);
        f << md;
        if (!f) die("cannot write " + opt.out);
        printf("wrote %s\n", opt.out.c_str());
    }
    return 0;
}
