// Benchmark of the Big5 profiles side by side: each direction of every
// profile's module files (loaded as a host loads them, with the kernel they
// chose) on the same corpora, beside ICU's windows-950-2000, and the
// encoding directions again with each block kernel forced (the modules'
// objects linked in, each pair's loop driven directly).  The corpora hold
// only characters that every profile and ICU write alike, so that every
// row converts the same text; the user-defined characters, which only
// CP950 has, are a corpus of their own.  Big5-HKSCS and the web's big5
// have a section of their own: running text with their Hong Kong
// characters (beyond the BMP among them), read and written in UTF-8 and
// UTF-16LE beside the C library's BIG5-HKSCS, ICU's ibm-1375 and
// encoding_rs's big5.  Outputs are checked before any timing; rounds are
// interleaved and the best one counts.
//
//   icv_profiles [--module-dir DIR] [--out FILE] [--reps N] [--size BYTES]
//                [--catalogs DIR] [--sample PATH] [--min-time S] [--quick]
//                [--hong-kong-only] [--hong-kong-every N]
#include <dlfcn.h>
#include <iconv.h>
#include <sys/utsname.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "corpus.h"
#include "engines.h"
#include "generic_iconv/conversion_loop.h"
#include "modules/pair_module.h"
#include "modules/sides.h"

#ifndef ICV_BENCH_SAMPLE
#define ICV_BENCH_SAMPLE ""
#endif

namespace {

using namespace bench;
using bytes = std::vector<uint8_t>;
namespace k = icv::big5_kernels;

[[noreturn]] void die(const std::string &msg) {
    fprintf(stderr, "icv_profiles: %s\n", msg.c_str());
    exit(1);
}

struct Options {
    std::string module_dir, out, catalogs = "/usr/share/locale/zh_TW/LC_MESSAGES", sample = ICV_BENCH_SAMPLE;
    int reps = 7;
    size_t size = 8u << 20;
    double min_time = 0.02;
    bool hong_kong_only = false;
    size_t hong_kong_every = 8;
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
        else if (a == "--hong-kong-only")
            o.hong_kong_only = true;
        else if (a == "--hong-kong-every")
            o.hong_kong_every = std::max<size_t>(1, strtoull(val().c_str(), nullptr, 0));
        else if (a == "--quick") {
            o.reps = 3;
            o.size = 1u << 20;
            o.min_time = 0.005;
        } else if (a == "--help" || a == "-h") {
            printf("usage: icv_profiles [--module-dir DIR] [--out FILE] [--reps N] [--size BYTES]\n"
                   "                    [--catalogs DIR] [--sample PATH] [--min-time S] [--quick]\n"
                   "                    [--hong-kong-only] [--hong-kong-every N]\n");
            exit(0);
        } else {
            die("unknown option " + a + " (try --help)");
        }
    }
    return o;
}

// ------------------------------------------------------------ forms

enum class form { ucs2le, utf8, big5 };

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

using lookup_fn = uint32_t (*)(uint32_t);

bytes as_form(const std::u16string &t, form f, lookup_fn big5) {
    bytes o;
    o.reserve(t.size() * 3);
    for (char16_t c : t) {
        if (f == form::ucs2le) {
            o.push_back(static_cast<uint8_t>(c));
            o.push_back(static_cast<uint8_t>(c >> 8));
        } else if (f == form::utf8) {
            put_utf8(o, c);
        } else if (c < 0x80) {
            o.push_back(static_cast<uint8_t>(c));
        } else {
            const uint32_t code = big5(c);
            if (code > 0xFF) o.push_back(static_cast<uint8_t>(code >> 8));
            o.push_back(static_cast<uint8_t>(code));
        }
    }
    return o;
}

uint32_t strict_code(uint32_t u) { return icv::big5::profile_lookup<icv::big5::strict_profile>(u); }
uint32_t cp950_code(uint32_t u) { return icv::big5::profile_lookup<icv::cp950::profile>(u); }

// ------------------------------------------------------------ engines

using convert_fn = std::function<size_t(const uint8_t *in, size_t n, uint8_t *out, size_t cap)>;

convert_fn module_file_engine(const std::string &path) {
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) die(dlerror());
    auto open = reinterpret_cast<generic_iconv_state *(*)()>(dlsym(h, "_icv_open"));
    auto conv = reinterpret_cast<size_t (*)(generic_iconv_state *, char **, size_t *, char **, size_t *)>(
        dlsym(h, "_icv_iconv"));
    if (open == nullptr || conv == nullptr) die(path + ": missing entry points");
    generic_iconv_state *cd = open();
    if (cd == ICV_OPEN_FAILED) die("cannot open a handle of " + path);
    return [conv, cd](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
        char *ip = reinterpret_cast<char *>(const_cast<uint8_t *>(in)), *op = reinterpret_cast<char *>(out);
        size_t il = n, ol = cap;
        conv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t r = conv(cd, &ip, &il, &op, &ol);
        if (r == FAILED || il != 0) return FAILED;
        return cap - ol;
    };
}

// The pair's specialised loop on a handle of the linked objects, with the
// kernel kern forced; bind, when given, sets what the pair's module sets on
// its handles (a composition table).
template <class Ops>
convert_fn linked_engine(const encoding_desc *from, const encoding_desc *to, const k::kernel *kern,
                         void (*bind)(generic_iconv_state *) = nullptr) {
    auto *st = static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)));
    if (st == nullptr) die("out of memory");
    st->from_enc = from;
    st->to_enc = to;
    if (icv::generic_iconv_open(st, false) != 1) die("cannot open a linked handle");
    if (bind != nullptr) bind(st);
    return [st, kern](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
        char *ip = reinterpret_cast<char *>(const_cast<uint8_t *>(in)), *op = reinterpret_cast<char *>(out);
        size_t il = n, ol = cap;
        icv::generic_iconv_reset(st, nullptr, nullptr);
        Ops ops;
        ops.kern = kern;
        const size_t r = icv::convert(st, ops, &ip, &il, &op, &ol);
        if (r == FAILED || il != 0) return FAILED;
        return cap - ol;
    };
}

// The same for a pair of sides, as its module binds it.
template <class From, class To>
convert_fn linked_pair(const k::kernel *kern) {
    return linked_engine<typename icv::sides::pair<From, To>::ops>(From::desc(), To::desc(), kern,
                                                                   icv::bind_composition<From, To>);
}

UConverter *icu_open(const char *name) {
    UErrorCode st = U_ZERO_ERROR;
    UConverter *c = ucnv_open(name, &st);
    if (U_FAILURE(st)) die(std::string("ICU cannot open ") + name);
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    return c;
}

convert_fn icu_engine(form from, form to) {
    UConverter *cp = icu_open("windows-950-2000");
    if (from == form::ucs2le)
        return [cp](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
            UErrorCode st = U_ZERO_ERROR;
            ucnv_resetFromUnicode(cp);
            const int32_t w = ucnv_fromUChars(cp, reinterpret_cast<char *>(out), static_cast<int32_t>(cap),
                                              reinterpret_cast<const UChar *>(in), static_cast<int32_t>(n / 2), &st);
            return U_FAILURE(st) || st == U_STRING_NOT_TERMINATED_WARNING ? FAILED : static_cast<size_t>(w);
        };
    if (to == form::ucs2le)
        return [cp](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
            UErrorCode st = U_ZERO_ERROR;
            ucnv_resetToUnicode(cp);
            const int32_t w = ucnv_toUChars(cp, reinterpret_cast<UChar *>(out), static_cast<int32_t>(cap / 2),
                                            reinterpret_cast<const char *>(in), static_cast<int32_t>(n), &st);
            return U_FAILURE(st) || st == U_STRING_NOT_TERMINATED_WARNING ? FAILED : static_cast<size_t>(w) * 2;
        };
    UConverter *u8 = icu_open("UTF-8");
    UConverter *t = to == form::utf8 ? u8 : cp, *f = from == form::utf8 ? u8 : cp;
    auto pivot = std::make_shared<std::vector<UChar>>(1024);
    return [t, f, pivot](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
        const char *src = reinterpret_cast<const char *>(in);
        char *dst = reinterpret_cast<char *>(out);
        UChar *ps = pivot->data(), *pt = pivot->data();
        UErrorCode st = U_ZERO_ERROR;
        ucnv_convertEx(t, f, &dst, dst + cap, &src, src + n, pivot->data(), &ps, &pt, pivot->data() + pivot->size(),
                       true, true, &st);
        return U_FAILURE(st) ? FAILED : static_cast<size_t>(dst - reinterpret_cast<char *>(out));
    };
}

// ------------------------------------------------------------ cases

struct Direction {
    std::string id; // "UTF-8 to P"
    form from, to;
};

struct Case {
    std::string direction, corpus, engine;
    convert_fn run;
    const bytes *in = nullptr, *expect = nullptr;
    size_t inner = 1;
    double best = 1e30;
};

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// ------------------------------------------------------------ Hong Kong text

#ifdef ICV_BENCH_HAVE_ENCODING_RS
extern "C" {
struct encrs_encoder;
struct encrs_decoder;
encrs_encoder *encrs_new(void);
void encrs_free(encrs_encoder *);
encrs_decoder *encrs_decoder_new(void);
void encrs_decoder_free(encrs_decoder *);
int encrs_decode_utf8(encrs_decoder *, const uint8_t *, size_t, uint8_t *, size_t, bool, size_t *);
int encrs_decode_utf16(encrs_decoder *, const uint8_t *, size_t, uint16_t *, size_t, bool, size_t *);
int encrs_encode_utf8(encrs_encoder *, const uint8_t *, size_t, uint8_t *, size_t, bool, size_t *);
int encrs_encode(encrs_encoder *, const uint16_t *, size_t, uint8_t *, size_t, bool, size_t *, size_t *, size_t *);
}
#endif

enum class uform { utf8, utf16le, big5 };

bytes as_uform(const std::u32string &t, uform f, lookup_fn big5) {
    bytes o;
    o.reserve(t.size() * 4);
    for (char32_t c : t) {
        if (f == uform::utf8) {
            if (c < 0x10000) {
                put_utf8(o, c);
            } else {
                o.push_back(static_cast<uint8_t>(0xF0 | c >> 18));
                o.push_back(static_cast<uint8_t>(0x80 | (c >> 12 & 0x3F)));
                o.push_back(static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F)));
                o.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
            }
        } else if (f == uform::utf16le) {
            auto unit = [&](uint32_t u) {
                o.push_back(static_cast<uint8_t>(u));
                o.push_back(static_cast<uint8_t>(u >> 8));
            };
            if (c < 0x10000) {
                unit(c);
            } else {
                unit(0xD800 + ((c - 0x10000) >> 10));
                unit(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
        } else if (c < 0x80) {
            o.push_back(static_cast<uint8_t>(c));
        } else {
            const uint32_t code = big5(c);
            o.push_back(static_cast<uint8_t>(code >> 8));
            o.push_back(static_cast<uint8_t>(code));
        }
    }
    return o;
}

uint32_t hkscs_code(uint32_t u) { return icv::big5::profile_lookup<icv::big5hkscs::profile>(u); }
uint32_t web_code(uint32_t u) { return icv::big5::profile_lookup<icv::big5web::profile>(u); }

convert_fn glibc_engine(const char *to, const char *from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) die(std::string("iconv_open ") + from + " to " + to);
    return [cd](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
        char *ip = reinterpret_cast<char *>(const_cast<uint8_t *>(in)), *op = reinterpret_cast<char *>(out);
        size_t il = n, ol = cap;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) == FAILED || il != 0) return FAILED;
        return cap - ol;
    };
}

// ICU between UTF-8 or UTF-16LE and a Big5 table.
convert_fn icu_pair_engine(const char *big5, uform from, uform to) {
    UConverter *b = icu_open(big5);
    UConverter *u = icu_open(from == uform::utf8 || to == uform::utf8 ? "UTF-8" : "UTF-16LE");
    UConverter *t = to == uform::big5 ? b : u, *f = from == uform::big5 ? b : u;
    auto pivot = std::make_shared<std::vector<UChar>>(1024);
    return [t, f, pivot](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
        const char *src = reinterpret_cast<const char *>(in);
        char *dst = reinterpret_cast<char *>(out);
        UChar *ps = pivot->data(), *pt = pivot->data();
        UErrorCode st = U_ZERO_ERROR;
        ucnv_convertEx(t, f, &dst, dst + cap, &src, src + n, pivot->data(), &ps, &pt, pivot->data() + pivot->size(),
                       true, true, &st);
        return U_FAILURE(st) ? FAILED : static_cast<size_t>(dst - reinterpret_cast<char *>(out));
    };
}

#ifdef ICV_BENCH_HAVE_ENCODING_RS
convert_fn encoding_rs_engine(uform from, uform to) {
    return [from, to](const uint8_t *in, size_t n, uint8_t *out, size_t cap) -> size_t {
        size_t written = 0;
        int r;
        if (to == uform::big5) {
            encrs_encoder *e = encrs_new();
            if (from == uform::utf8) {
                r = encrs_encode_utf8(e, in, n, out, cap, true, &written);
            } else {
                size_t read = 0, unmappable = 0;
                r = encrs_encode(e, reinterpret_cast<const uint16_t *>(in), n / 2, out, cap, true, &read, &written,
                                 &unmappable);
                if (unmappable != 0) r = -1;
            }
            encrs_free(e);
        } else {
            encrs_decoder *d = encrs_decoder_new();
            if (to == uform::utf8) {
                r = encrs_decode_utf8(d, in, n, out, cap, true, &written);
            } else {
                r = encrs_decode_utf16(d, in, n, reinterpret_cast<uint16_t *>(out), cap / 2, true, &written);
                written *= 2;
            }
            encrs_decoder_free(d);
        }
        return r == 0 ? written : FAILED;
    };
}
#endif

// The characters of a profile that strict Big5 lacks and that it and the
// given peers write and read alike, in code point order (the first
// characters of the two-character codes left out).
std::u32string own_characters(lookup_fn code, const std::vector<std::function<bool(char32_t, uint32_t)>> &agree) {
    std::u32string own;
    for (char32_t c = 0x80; c < 0x30000; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || strict_code(c) != 0 || c == 0xCA || c == 0xEA) continue;
        const uint32_t b = code(c);
        if (b <= 0xFF) continue;
        bool all = true;
        for (const auto &a : agree) all = all && a(c, b);
        if (all) own += c;
    }
    return own;
}

std::string hong_kong_section(const Options &opt, const std::string &dir) {
    // Peers' answers for one character, both ways.
    auto glibc_agrees = [](char32_t c, uint32_t code) {
        static iconv_t enc = iconv_open("BIG5-HKSCS", "UTF-32LE"), dec = iconv_open("UTF-32LE", "BIG5-HKSCS");
        uint32_t u = c;
        uint8_t b[8], back[8];
        char *ip = reinterpret_cast<char *>(&u), *op = reinterpret_cast<char *>(b);
        size_t il = 4, ol = sizeof b;
        iconv(enc, nullptr, nullptr, nullptr, nullptr);
        if (iconv(enc, &ip, &il, &op, &ol) == FAILED || sizeof b - ol != 2 ||
            static_cast<uint32_t>(b[0] << 8 | b[1]) != code)
            return false;
        ip = reinterpret_cast<char *>(b);
        il = 2;
        op = reinterpret_cast<char *>(back);
        ol = sizeof back;
        iconv(dec, nullptr, nullptr, nullptr, nullptr);
        uint32_t r = 0;
        if (iconv(dec, &ip, &il, &op, &ol) == FAILED || sizeof back - ol != 4) return false;
        memcpy(&r, back, 4);
        return r == c;
    };
    UConverter *ibm1375 = icu_open("ibm-1375");
    auto icu_agrees = [ibm1375](char32_t c, uint32_t code) {
        UChar u[2];
        int32_t n = 0;
        if (c < 0x10000) {
            u[n++] = static_cast<UChar>(c);
        } else {
            u[n++] = static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10));
            u[n++] = static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        char b[8];
        UErrorCode st = U_ZERO_ERROR;
        ucnv_resetFromUnicode(ibm1375);
        const int32_t w = ucnv_fromUChars(ibm1375, b, sizeof b, u, n, &st);
        if (U_FAILURE(st) || w != 2 ||
            static_cast<uint32_t>(static_cast<uint8_t>(b[0]) << 8 | static_cast<uint8_t>(b[1])) != code)
            return false;
        UChar back[4];
        st = U_ZERO_ERROR;
        ucnv_resetToUnicode(ibm1375);
        const int32_t r = ucnv_toUChars(ibm1375, back, 4, b, 2, &st);
        return !U_FAILURE(st) && r == n && memcmp(back, u, static_cast<size_t>(n) * 2) == 0;
    };
    const std::u32string hk_own = own_characters(hkscs_code, {glibc_agrees, icu_agrees});
    // The web's encoder writes its own characters from lead 0xA1 on only.
    const std::u32string web_own = own_characters(web_code, {[](char32_t, uint32_t code) { return code >= 0xA140; }});
    size_t hk_beyond = 0, web_beyond = 0;
    for (char32_t c : hk_own) hk_beyond += c > 0xFFFF;
    for (char32_t c : web_own) web_beyond += c > 0xFFFF;

    // Base text: the zh_HK and zh_TW catalogs, the characters every table
    // here writes alike.
    auto common = [&](char32_t c) {
        if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) return true;
        if (c < 0x80 || c > 0xFFFF) return false;
        const uint32_t s = strict_code(c);
        return s > 0xFF && hkscs_code(c) == s && web_code(c) == s && glibc_agrees(c, s) && icu_agrees(c, s);
    };
    std::u32string base;
    for (const char *cat : {"/usr/share/locale/zh_HK/LC_MESSAGES", "/usr/share/locale/zh_TW/LC_MESSAGES"}) {
        const SourceText t = read_catalogs(cat);
        for (char32_t c : t.translated)
            if (common(c)) base += c;
    }
    if (base.empty())
        for (char32_t c : read_ucs2le_file(opt.sample).translated)
            if (common(c)) base += c;
    if (base.empty()) die("no usable text for the Hong Kong corpora");
    const size_t every = opt.hong_kong_every; // one in `every` of the text's non-ASCII characters is the profile's own
    const size_t chars = opt.size / 3;
    struct Corpus {
        std::string profile;
        lookup_fn code;
        std::u32string text;
        std::map<uform, bytes> as;
    };
    std::vector<Corpus> corpora = {{"BIG5-HKSCS", hkscs_code, weave_characters(base, hk_own, every, chars), {}},
                                   {"BIG5-WEB", web_code, weave_characters(base, web_own, every, chars), {}}};
    for (Corpus &c : corpora)
        for (uform f : {uform::utf8, uform::utf16le, uform::big5}) c.as[f] = as_uform(c.text, f, c.code);

    struct Dir {
        std::string id;
        uform from, to;
        const char *glibc_from, *glibc_to;
    };
    const std::vector<Dir> dirs = {{"UTF-8 to P", uform::utf8, uform::big5, "UTF-8", "BIG5-HKSCS"},
                                   {"UTF-16LE to P", uform::utf16le, uform::big5, "UTF-16LE", "BIG5-HKSCS"},
                                   {"P to UTF-8", uform::big5, uform::utf8, "BIG5-HKSCS", "UTF-8"},
                                   {"P to UTF-16LE", uform::big5, uform::utf16le, "BIG5-HKSCS", "UTF-16LE"}};
    auto unit_name = [](uform f) { return f == uform::utf8 ? std::string("UTF-8") : std::string("UTF-16LE"); };
    std::vector<const k::kernel *> kernels;
    for (size_t i = 0; i < k::built_kernels_count; ++i)
        if (k::runs_here(*k::built_kernels[i])) kernels.push_back(k::built_kernels[i]);
    std::vector<Case> cases;
    for (const Corpus &c : corpora)
        for (const Dir &d : dirs) {
            const std::string file =
                d.from == uform::big5 ? c.profile + "@" + unit_name(d.to) : unit_name(d.from) + "@" + c.profile;
            std::vector<std::pair<std::string, convert_fn>> engines = {
                {"module", module_file_engine(dir + "/" + file + ".so")}};
            if (d.to == uform::big5)
                for (const k::kernel *kern : kernels) {
                    using namespace icv::sides;
                    const bool hk = c.profile == "BIG5-HKSCS", u8 = d.from == uform::utf8;
                    engines.push_back(
                        {std::string("kernel ") + kern->name,
                         hk ? (u8 ? linked_pair<UTF_8, BIG5_HKSCS>(kern) : linked_pair<UTF_16LE, BIG5_HKSCS>(kern))
                            : (u8 ? linked_pair<UTF_8, BIG5_WEB>(kern) : linked_pair<UTF_16LE, BIG5_WEB>(kern))});
                }
            if (c.profile == "BIG5-HKSCS") {
                engines.push_back({"glibc BIG5-HKSCS", glibc_engine(d.glibc_to, d.glibc_from)});
                engines.push_back({"ICU ibm-1375", icu_pair_engine("ibm-1375", d.from, d.to)});
            } else {
#ifdef ICV_BENCH_HAVE_ENCODING_RS
                engines.push_back({"encoding_rs big5", encoding_rs_engine(d.from, d.to)});
#endif
            }
            for (auto &[name, run] : engines) {
                Case k;
                k.direction = d.id;
                k.corpus = c.profile;
                k.engine = name;
                k.run = run;
                k.in = &c.as.at(d.from);
                k.expect = &c.as.at(d.to);
                cases.push_back(std::move(k));
            }
        }
    size_t cap = 64;
    for (const Case &c : cases) cap = std::max(cap, c.expect->size() + 64);
    bytes outbuf(cap, 0);
    uint8_t *const out = outbuf.data();
    for (Case &c : cases) {
        const size_t n = c.run(c.in->data(), c.in->size(), out, cap);
        if (n != c.expect->size() || memcmp(out, c.expect->data(), n) != 0)
            die(c.direction + " " + c.corpus + " " + c.engine + ": output differs from the expected bytes");
        const double t0 = now();
        c.run(c.in->data(), c.in->size(), out, cap);
        c.inner = std::max<size_t>(1, static_cast<size_t>(opt.min_time / std::max(now() - t0, 1e-7)));
    }
    for (int rep = 0; rep < opt.reps; ++rep)
        for (size_t i = 0; i < cases.size(); ++i) {
            Case &c = cases[rep % 2 ? cases.size() - 1 - i : i];
            const double t0 = now();
            for (size_t j = 0; j < c.inner; ++j) c.run(c.in->data(), c.in->size(), out, cap);
            c.best = std::min(c.best, (now() - t0) / static_cast<double>(c.inner));
        }

    std::string md = "## Big5-HKSCS and the web's big5 on Hong Kong text\n\n";
    char line[800];
    snprintf(line, sizeof line,
             "Running text of the zh_HK and zh_TW catalogs (%zu characters that every table here writes alike) in "
             "which every %zuth non-ASCII character is the next of the profile's own characters in turn: for "
             "BIG5-HKSCS the %zu that strict Big5 lacks and on which the C library's BIG5-HKSCS and ICU's ibm-1375 "
             "agree both ways (%zu beyond the BMP), for BIG5-WEB the %zu its encoder writes that strict Big5 lacks "
             "(%zu beyond the BMP); about %zu characters, %d rounds, best counts.  MB/s of input; the ratio is the "
             "module's over the fastest peer of the row; \"kernel X\" the same pair's loop from the linked objects "
             "with that block kernel forced (and its ratio).\n\n",
             base.size(), every, hk_own.size(), hk_beyond, web_own.size(), web_beyond, chars, opt.reps);
    md += line;
    md +=
        "| profile | direction | module | glibc BIG5-HKSCS | ICU ibm-1375 | encoding_rs big5 | module / fastest peer |";
    for (const k::kernel *kern : kernels) md += std::string(" kernel ") + kern->name + " |";
    md += "\n|---|---|---|---|---|---|---|";
    for (size_t i = 0; i < kernels.size(); ++i) md += "---|";
    md += "\n";
    auto mbps = [&](const std::string &corpus, const std::string &d, const std::string &e) -> double {
        for (const Case &c : cases)
            if (c.corpus == corpus && c.direction == d && c.engine == e)
                return static_cast<double>(c.in->size()) / c.best / 1e6;
        return 0;
    };
    auto cell = [](double v) {
        char b[32];
        if (v <= 0) return std::string("-");
        snprintf(b, sizeof b, "%.0f", v);
        return std::string(b);
    };
    for (const Corpus &c : corpora)
        for (const Dir &d : dirs) {
            const double m = mbps(c.profile, d.id, "module"), g = mbps(c.profile, d.id, "glibc BIG5-HKSCS"),
                         i = mbps(c.profile, d.id, "ICU ibm-1375"), e = mbps(c.profile, d.id, "encoding_rs big5");
            const double peer = std::max({g, i, e});
            snprintf(line, sizeof line, "| %s | %s | %s | %s | %s | %s | %.2f |", c.profile.c_str(), d.id.c_str(),
                     cell(m).c_str(), cell(g).c_str(), cell(i).c_str(), cell(e).c_str(), peer > 0 ? m / peer : 0.0);
            md += line;
            for (const k::kernel *kern : kernels) {
                const double v = mbps(c.profile, d.id, std::string("kernel ") + kern->name);
                if (v > 0 && peer > 0)
                    snprintf(line, sizeof line, " %.0f (%.2f) |", v, v / peer);
                else
                    snprintf(line, sizeof line, " - |");
                md += line;
            }
            md += "\n";
        }
    md += "\n";
    ucnv_close(ibm1375);
    return md;
}

} // namespace

int main(int argc, char **argv) {
    const Options opt = parse(argc, argv);
    const std::string dir = !opt.module_dir.empty() ? opt.module_dir : exe_dir() + "/../lib/iconv";
    if (opt.hong_kong_only) {
        fputs(hong_kong_section(opt, dir).c_str(), stdout);
        return 0;
    }
    struct Profile {
        std::string name;
        lookup_fn code;
    };
    const std::vector<Profile> profiles = {{"BIG5", strict_code}, {"CP950", cp950_code}};
    const std::vector<Direction> directions = {{"UCS-2LE to P", form::ucs2le, form::big5},
                                               {"UTF-8 to P", form::utf8, form::big5},
                                               {"P to UTF-8", form::big5, form::utf8},
                                               {"P to UCS-2LE", form::big5, form::ucs2le}};

    // ---- characters that every profile and ICU write alike
    UConverter *probe = icu_open("windows-950-2000");
    auto icu_code = [&](char16_t c) -> uint32_t {
        char b[8];
        UErrorCode st = U_ZERO_ERROR;
        ucnv_resetFromUnicode(probe);
        const int32_t n = ucnv_fromUChars(probe, b, sizeof b, reinterpret_cast<const UChar *>(&c), 1, &st);
        if (U_FAILURE(st) || n < 1 || n > 2) return 0;
        return n == 1 ? static_cast<uint8_t>(b[0])
                      : static_cast<uint32_t>(static_cast<uint8_t>(b[0]) << 8 | static_cast<uint8_t>(b[1]));
    };
    std::vector<bool> common(0x10000, false);
    std::u16string user_defined;
    for (uint32_t c = 0x80; c <= 0xFFFF; ++c) {
        const uint32_t s = strict_code(c), w = cp950_code(c);
        if (s != 0 && s == w && w > 0xFF && icu_code(static_cast<char16_t>(c)) == w) common[c] = true;
        if (c >= 0xE000 && c <= 0xF848 && w > 0xFF && icu_code(static_cast<char16_t>(c)) == w)
            user_defined += static_cast<char16_t>(c);
    }
    ucnv_close(probe);
    auto text_ascii = [](char32_t c) { return c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F); };
    SourceText src = read_catalogs(opt.catalogs);
    auto keep_text = [&](char32_t c) { return text_ascii(c) || (c <= 0xFFFF && common[c]); };
    auto keep_hanzi = [&](char32_t c) { return c >= 0x80 && c <= 0xFFFF && common[c]; };
    std::u16string base_text = filter_text(src.translated, keep_text);
    std::u16string base_hz = filter_text(src.translated, keep_hanzi);
    if (base_hz.empty()) {
        src = read_ucs2le_file(opt.sample);
        base_text = filter_text(src.translated, keep_text);
        base_hz = filter_text(src.translated, keep_hanzi);
    }
    std::u16string base_ascii = filter_text(src.original, text_ascii);
    if (base_ascii.empty()) base_ascii = u"The quick brown fox jumps over the lazy dog.\n";
    if (base_text.empty() || base_hz.empty() || user_defined.empty()) die("no usable text");
    const size_t units = opt.size / 2;
    struct Corpus {
        std::string name;
        std::u16string text;
        bool cp950_only;
        std::map<std::string, std::map<form, bytes>> as; // by profile
    };
    std::vector<Corpus> corpora = {{"real text", repeat_to(base_text, units), false, {}},
                                   {"pure ASCII", repeat_to(base_ascii, units), false, {}},
                                   {"pure hanzi", repeat_to(base_hz, units), false, {}},
                                   {"user-defined", repeat_to(user_defined, units), true, {}}};
    for (Corpus &c : corpora)
        for (const Profile &p : profiles)
            for (form f : {form::ucs2le, form::utf8, form::big5}) c.as[p.name][f] = as_form(c.text, f, p.code);

    // ---- engines: per profile and direction
    struct Engines {
        std::string profile, direction, engine;
        convert_fn run;
    };
    std::vector<Engines> engines;
    for (const Profile &p : profiles)
        for (const Direction &d : directions) {
            const std::string file = d.from == form::big5
                                         ? p.name + "@" + (d.to == form::utf8 ? "UTF-8" : "UCS-2LE")
                                         : (d.from == form::utf8 ? "UTF-8" : "UCS-2LE") + std::string("@") + p.name;
            engines.push_back({p.name, d.id, "module", module_file_engine(dir + "/" + file + ".so")});
            if (d.to != form::big5) continue;
            for (size_t i = 0; i < k::built_kernels_count; ++i) {
                const k::kernel *kern = k::built_kernels[i];
                if (!k::runs_here(*kern)) continue;
                const std::string name = std::string("kernel ") + kern->name;
                convert_fn f;
                if (p.name == "BIG5")
                    f = d.from == form::utf8
                            ? linked_engine<icv::sides::pair<icv::sides::UTF_8, icv::sides::BIG5>::ops>(
                                  &utf8_desc, &big5_desc, kern)
                            : linked_engine<icv::sides::pair<icv::sides::UCS_2LE, icv::sides::BIG5>::ops>(
                                  &ucs2le_desc, &big5_desc, kern);
                else
                    f = d.from == form::utf8
                            ? linked_engine<icv::sides::pair<icv::sides::UTF_8, icv::sides::CP950>::ops>(
                                  &utf8_desc, &cp950_desc, kern)
                            : linked_engine<icv::sides::pair<icv::sides::UCS_2LE, icv::sides::CP950>::ops>(
                                  &ucs2le_desc, &cp950_desc, kern);
                engines.push_back({p.name, d.id, name, f});
            }
        }
    for (const Direction &d : directions)
        engines.push_back({"ICU", d.id, "windows-950-2000", icu_engine(d.from, d.to)});

    std::vector<Case> cases;
    for (const Corpus &c : corpora)
        for (const Engines &e : engines) {
            if (c.cp950_only && e.profile == "BIG5") continue;
            const Direction &d = *std::find_if(directions.begin(), directions.end(),
                                               [&](const Direction &x) { return x.id == e.direction; });
            // ICU writes and reads CP950's bytes.
            const std::string p = e.profile == "ICU" ? "CP950" : e.profile;
            Case k;
            k.direction = e.direction;
            k.corpus = c.name;
            k.engine = e.profile + " " + e.engine;
            k.run = e.run;
            k.in = &c.as.at(p).at(d.from);
            k.expect = &c.as.at(p).at(d.to);
            cases.push_back(std::move(k));
        }
    size_t cap = 64;
    for (const Case &c : cases) cap = std::max(cap, c.expect->size() + 64);
    bytes outbuf(cap, 0);
    uint8_t *const out = outbuf.data();

    // ---- check every output first, and size the inner loops
    for (Case &c : cases) {
        const size_t n = c.run(c.in->data(), c.in->size(), out, cap);
        if (n != c.expect->size() || memcmp(out, c.expect->data(), n) != 0)
            die(c.direction + " " + c.corpus + " " + c.engine + ": output differs from the expected bytes");
        const double t0 = now();
        c.run(c.in->data(), c.in->size(), out, cap);
        const double one = std::max(now() - t0, 1e-7);
        c.inner = std::max<size_t>(1, static_cast<size_t>(opt.min_time / one));
    }
    for (int rep = 0; rep < opt.reps; ++rep)
        for (size_t i = 0; i < cases.size(); ++i) {
            Case &c = cases[rep % 2 ? cases.size() - 1 - i : i];
            const double t0 = now();
            for (size_t j = 0; j < c.inner; ++j) c.run(c.in->data(), c.in->size(), out, cap);
            c.best = std::min(c.best, (now() - t0) / static_cast<double>(c.inner));
        }

    // ---- report
    auto mbps = [&](const std::string &dir_id, const std::string &corp, const std::string &eng) -> double {
        for (const Case &c : cases)
            if (c.direction == dir_id && c.corpus == corp && c.engine == eng)
                return static_cast<double>(c.in->size()) / c.best / 1e6;
        return 0;
    };
    std::string md = "# The Big5 profiles side by side\n\n";
    md += "Generated by `icv_profiles` (bench/profiles.cpp, run by bench/run.sh); do not edit.\n\n";
    char line[512];
    struct utsname un {};
    uname(&un);
    const time_t t = time(nullptr);
    char when[64];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", gmtime(&t));
    snprintf(line, sizeof line, "- %s, %s %s, %ld processors online; kernel chosen: %s\n", when, un.sysname, un.machine,
             sysconf(_SC_NPROCESSORS_ONLN), k::chosen_kernel->name);
    md += line;
    snprintf(line, sizeof line,
             "- corpora of %zu UTF-16 units (%d rounds, best counts): the catalogs' text, its msgids and its hanzi, "
             "keeping the characters that BIG5, CP950 and ICU's windows-950-2000 all write alike; and the %zu "
             "user-defined characters of CP950 (U+E000-U+F848), repeated\n",
             units, opt.reps, user_defined.size());
    md += line;
    md += "- MB/s of input; \"module\" is the module file as a host loads it, \"kernel X\" the same pair's loop "
          "from the linked objects with that block kernel forced\n\n";
    std::vector<std::string> kernel_names;
    for (size_t i = 0; i < k::built_kernels_count; ++i)
        if (k::runs_here(*k::built_kernels[i]))
            kernel_names.push_back(std::string("kernel ") + k::built_kernels[i]->name);
    for (const Direction &d : directions) {
        md += "## " + d.id +
              "\n\n| corpus | engine | BIG5 | CP950 | CP950 / BIG5 | ICU windows-950-2000 | CP950 / ICU |\n"
              "|---|---|---|---|---|---|---|\n";
        std::vector<std::string> rows = {"module"};
        if (d.to == form::big5) rows.insert(rows.end(), kernel_names.begin(), kernel_names.end());
        for (const Corpus &c : corpora)
            for (const std::string &r : rows) {
                const double b = mbps(d.id, c.name, "BIG5 " + r), w = mbps(d.id, c.name, "CP950 " + r),
                             icu = mbps(d.id, c.name, "ICU windows-950-2000");
                std::string bs = "-", ratio = "-";
                if (b > 0) {
                    snprintf(line, sizeof line, "%.0f", b);
                    bs = line;
                    snprintf(line, sizeof line, "%.2f", w / b);
                    ratio = line;
                }
                snprintf(line, sizeof line, "| %s | %s | %s | %.0f | %s | %.0f | %.2f |\n", c.name.c_str(), r.c_str(),
                         bs.c_str(), w, ratio.c_str(), icu, w / icu);
                md += line;
            }
        md += "\n";
    }
    md += hong_kong_section(opt, dir);
    if (opt.out.empty()) {
        fputs(md.c_str(), stdout);
    } else {
        std::ofstream f(opt.out);
        f << md;
        if (!f) die("cannot write " + opt.out);
        printf("icv_profiles: wrote %s\n", opt.out.c_str());
    }
    return 0;
}
