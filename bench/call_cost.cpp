// Short calls for an instruction count: one engine converts the sample's
// text cut at characters into pieces of at most 16 source bytes, each piece
// one call on a kept handle, inside run_calls, which callgrind can single
// out; instructions per call are its count divided by the calls printed.
//
//   valgrind --tool=callgrind --toggle-collect='*run_calls*'
//     build-bench/bin/icv_call_cost DIRECTION ENGINE [ROUNDS]
//
// DIRECTION: utf8-big5, ucs2-big5, big5-utf8, big5-ucs2.  ENGINE: module
// (the module file, as a host loads it), module:FLAGS (the same with a
// handle of _icv_open_attr, e.g. module:0x2400 for both restore flags),
// glibc, icu, encoding_rs, kernel-X
// (the pair's loop on the linked objects with kernel X forced, into Big5),
// iconvstr (UCS-2LE@BIG5.so's _icv_iconvstr on 20 bytes, with "kept", the
// same 20 bytes as a reset and one call on a kept handle, beside it).
// Only the pieces on which the engine's output is the module's are timed.
#include <dlfcn.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "big5_kernels/kernels.h"
#include "engines.h"
#include "generic_iconv/conversion_loop.h"
#include "modules/sides.h"

#ifdef ICV_BENCH_HAVE_ENCODING_RS
extern "C" {
// The callers below take 0 as success for these entry points. Lengths and written counts are bytes
// on the 8-bit sides, but 16-bit units for the destination of encrs_decode_utf16 and the source of
// encrs_encode, hence the halving and doubling around those calls.
struct encrs_encoder;
struct encrs_decoder;
encrs_encoder *encrs_new(void);
encrs_decoder *encrs_decoder_new(void);
int encrs_decode_utf8(encrs_decoder *, const uint8_t *src, size_t src_len, uint8_t *dst, size_t dst_len, bool last,
                      size_t *written);
int encrs_decode_utf16(encrs_decoder *, const uint8_t *src, size_t src_len, uint16_t *dst, size_t dst_len, bool last,
                       size_t *written);
int encrs_encode_utf8(encrs_encoder *, const uint8_t *src, size_t src_len, uint8_t *dst, size_t dst_len, bool last,
                      size_t *written);
int encrs_encode(encrs_encoder *, const char16_t *src, size_t src_len, uint8_t *dst, size_t dst_len, bool last,
                 size_t *read, size_t *written, size_t *unmappable);
}
#endif

namespace {

using bytes = std::vector<uint8_t>;
// One call: in, n bytes, into out with room cap; bytes written or (size_t)-1.
using call_fn = std::function<size_t(const uint8_t *in, size_t n, uint8_t *out, size_t cap)>;

[[noreturn]] void die(const std::string &m) {
    fprintf(stderr, "icv_call_cost: %s\n", m.c_str());
    exit(2);
}

// The ICU and encoding_rs calls read and write ucs2le buffers as arrays of 16-bit units without
// swapping, so those paths need a little-endian host.
enum class form { big5, utf8, ucs2le };

// Appends c to o in form f. The ucs2le test comes first because there ASCII takes two bytes as
// well. For Big5, table[c] holds the lead byte above the trail byte, so 0xA440 gives A4 40; a
// character at or above 0x80 must have a nonzero entry, which main's filter guarantees.
void put(bytes &o, char16_t c, form f, const std::vector<uint16_t> &table) {
    if (f == form::ucs2le) {
        o.push_back(static_cast<uint8_t>(c));
        o.push_back(static_cast<uint8_t>(c >> 8));
    } else if (c < 0x80) {
        o.push_back(static_cast<uint8_t>(c));
    } else if (f == form::big5) {
        o.push_back(static_cast<uint8_t>(table[c] >> 8));
        o.push_back(static_cast<uint8_t>(table[c]));
    } else if (c < 0x800) {
        o.push_back(static_cast<uint8_t>(0xC0 | c >> 6));
        o.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    } else {
        // U+4E2D gives 0xE0 | 4, 0x80 | 0x38 and 0x80 | 0x2D, so E4 B8 AD.
        o.push_back(static_cast<uint8_t>(0xE0 | c >> 12));
        o.push_back(static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F)));
        o.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    }
}

// The text cut into pieces of at most `most` bytes of form f.
std::vector<bytes> pieces(const std::u16string &t, form f, size_t most, const std::vector<uint16_t> &table) {
    // Starting with one empty piece keeps out.back() valid from the first character on; an empty
    // text therefore yields a single empty piece.
    std::vector<bytes> out(1);
    for (char16_t c : t) {
        bytes b;
        put(b, c, f, table);
        // A character is encoded whole before the size test, so none is split between calls. With
        // most 16, five three-byte characters fill 15 bytes and a sixth, which would make 18,
        // opens the next piece.
        if (out.back().size() + b.size() > most) out.emplace_back();
        out.back().insert(out.back().end(), b.begin(), b.end());
    }
    return out;
}

// Copies share the one handle cd, so two call functions made from the same module_handle would
// also share its conversion state. The handle stays open until the process ends.
struct module_handle {
    bench::ModuleApi api;
    generic_iconv_state *cd = nullptr;
};

// flags 0: opened with _icv_open, else with _icv_open_attr.
module_handle open_module(const std::string &file, int flags = 0) {
    module_handle m;
    std::string err;
    // The siblings keep their tables inside: only the entry points count.
    if (!bench::load_module(bench::exe_dir() + "/../lib/iconv/" + file, &m.api, &err) && m.api.iconv == nullptr)
        die(err);
    m.cd = flags != 0 ? m.api.open_attr(flags, nullptr) : m.api.open();
    // Both ways of opening report failure by the same value, so one check covers them.
    if (m.cd == ICV_OPEN_FAILED) die("cannot open " + file);
    return m;
}

// Calls run on the same handle with no reset in between, so whatever state one piece leaves is
// there for the next, as in a stream. Input left over counts as a failure even when iconv itself
// reports none.
call_fn module_calls(const module_handle &m) {
    // m is captured by value because main passes a temporary, which is gone by the time the
    // function is called.
    return [m](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
        char *ip = reinterpret_cast<char *>(const_cast<uint8_t *>(in)), *op = reinterpret_cast<char *>(out);
        size_t il = n, ol = cap;
        const size_t r = m.api.iconv(m.cd, &ip, &il, &op, &ol);
        // iconv lowers ol by what it writes: with cap 256 and 240 left, the call wrote 16 bytes.
        return r == bench::FAILED || il != 0 ? bench::FAILED : cap - ol;
    };
}

namespace k = icv::big5_kernels;

// Builds a handle by hand and runs the loop compiled for the pair Ops, bypassing the module file.
// The state starts zeroed and gets both descriptors before generic_iconv_open, which is passed
// only that state and a flag and so has to find the encodings in it.
template <class Ops>
call_fn linked_calls(const encoding_desc *from, const encoding_desc *to, const k::kernel *kern) {
    auto *st = static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)));
    if (st == nullptr) die("out of memory");
    st->from_enc = from;
    st->to_enc = to;
    if (icv::generic_iconv_open(st, false) != 1) die("cannot open a linked handle");
    return [st, kern](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
        char *ip = reinterpret_cast<char *>(const_cast<uint8_t *>(in)), *op = reinterpret_cast<char *>(out);
        size_t il = n, ol = cap;
        // The ops object is made anew for each call and its kernel replaced before convert runs;
        // without that assignment the requested kernel would not reach the loop.
        Ops ops;
        ops.kern = kern;
        const size_t r = icv::convert(st, ops, &ip, &il, &op, &ol);
        return r == bench::FAILED || il != 0 ? bench::FAILED : cap - ol;
    };
}

call_fn glibc_calls(const char *to, const char *from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) die(std::string("iconv_open ") + to + " " + from);
    return [cd](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
        char *ip = reinterpret_cast<char *>(const_cast<uint8_t *>(in)), *op = reinterpret_cast<char *>(out);
        size_t il = n, ol = cap;
        // A positive result, iconv's count of irreversible conversions, is not treated as a
        // failure here. If such a conversion changes the bytes, main's comparison with the module
        // drops the piece.
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        return r == bench::FAILED || il != 0 ? bench::FAILED : cap - ol;
    };
}

UConverter *icu_open(const char *name) {
    // ICU functions return at once when handed a failing code, so it has to start as U_ZERO_ERROR.
    // The callbacks stay at ICU's defaults, which substitute instead of stopping; an unmappable
    // character thus shows as different output, not as an error.
    UErrorCode e = U_ZERO_ERROR;
    UConverter *c = ucnv_open(name, &e);
    if (U_FAILURE(e)) die(std::string("ICU cannot open ") + name);
    return c;
}

// Picks the ICU interface by which side is already UTF-16: ucnv_fromUnicode or ucnv_toUnicode when
// one side is, otherwise ucnv_convertEx with a converter for each side. Every call flushes, so a
// piece's output is complete when the call returns.
call_fn icu_calls(form from, form to) {
    if (from == form::ucs2le) {
        UConverter *c = icu_open("big5");
        return [c](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
            UErrorCode e = U_ZERO_ERROR;
            const UChar *s = reinterpret_cast<const UChar *>(in);
            char *t = reinterpret_cast<char *>(out);
            ucnv_fromUnicode(c, &t, t + cap, &s, s + n / 2, nullptr, true, &e);
            return U_FAILURE(e) ? bench::FAILED : static_cast<size_t>(t - reinterpret_cast<char *>(out));
        };
    }
    if (to == form::ucs2le) {
        UConverter *c = icu_open("big5");
        return [c](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
            UErrorCode e = U_ZERO_ERROR;
            const char *s = reinterpret_cast<const char *>(in);
            UChar *t = reinterpret_cast<UChar *>(out);
            // ICU counts the room in 16-bit units, 128 for a cap of 256 bytes; the result is
            // turned back into bytes by subtracting byte pointers.
            ucnv_toUnicode(c, &t, t + cap / 2, &s, s + n, nullptr, true, &e);
            return U_FAILURE(e) ? bench::FAILED : static_cast<size_t>(reinterpret_cast<uint8_t *>(t) - out);
        };
    }
    UConverter *t = icu_open(to == form::big5 ? "big5" : "UTF-8"), *f = icu_open(from == form::big5 ? "big5" : "UTF-8");
    // std::function needs a copyable target, so the pivot buffer is held by a shared pointer:
    // copies of the function share one buffer, and it outlives this scope without being allocated
    // again per call.
    auto pivot = std::make_shared<std::vector<UChar>>(1024);
    return [t, f, pivot](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
        const char *src = reinterpret_cast<const char *>(in);
        char *dst = reinterpret_cast<char *>(out);
        // Equal source and target pointers mark the pivot as empty at the start of each call.
        UChar *ps = pivot->data(), *pt = pivot->data();
        UErrorCode e = U_ZERO_ERROR;
        ucnv_convertEx(t, f, &dst, dst + cap, &src, src + n, pivot->data(), &ps, &pt, pivot->data() + pivot->size(),
                       false, true, &e);
        return U_FAILURE(e) ? bench::FAILED : static_cast<size_t>(dst - reinterpret_cast<char *>(out));
    };
}

#ifdef ICV_BENCH_HAVE_ENCODING_RS
// Makes one encoder or decoder and keeps it for all calls, with the last-input argument false, so
// the pieces are fed as parts of one stream and no call pays for creating a converter.
call_fn encrs_calls(form from, form to) {
    if (from == form::utf8) {
        encrs_encoder *e = encrs_new();
        return [e](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
            size_t w = 0;
            return encrs_encode_utf8(e, in, n, out, cap, false, &w) == 0 ? w : bench::FAILED;
        };
    }
    if (from == form::ucs2le) {
        encrs_encoder *e = encrs_new();
        return [e](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
            size_t r = 0, w = 0, u = 0;
            const int code =
                encrs_encode(e, reinterpret_cast<const char16_t *>(in), n / 2, out, cap, false, &r, &w, &u);
            // Success also needs every unit consumed: a 16-byte piece must report 8 units read.
            return code == 0 && r == n / 2 ? w : bench::FAILED;
        };
    }
    encrs_decoder *d = encrs_decoder_new();
    if (to == form::utf8)
        return [d](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
            size_t w = 0;
            return encrs_decode_utf8(d, in, n, out, cap, false, &w) == 0 ? w : bench::FAILED;
        };
    return [d](const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
        size_t w = 0;
        return encrs_decode_utf16(d, in, n, reinterpret_cast<uint16_t *>(out), cap / 2, false, &w) == 0 ? w * 2
                                                                                                        : bench::FAILED;
    };
}
#endif

// The timed part: every piece once per round.  Kept out of line for
// callgrind's --toggle-collect.
__attribute__((noinline)) size_t run_calls(const call_fn &f, const std::vector<bytes> &in, uint8_t *out, size_t cap,
                                           size_t rounds) {
    // The sum is returned and printed, so the conversions' results are used. Failures are not
    // tested here, as (size_t)-1 would merely wrap the sum; main therefore passes only pieces that
    // have already converted. Each call overwrites out from its start.
    size_t total = 0;
    for (size_t r = 0; r < rounds; ++r)
        for (const bytes &p : in) total += f(p.data(), p.size(), out, cap);
    return total;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) die("usage: icv_call_cost DIRECTION ENGINE [ROUNDS]");
    const std::string dir = argv[1], engine = argv[2];
    const size_t rounds = argc > 3 ? strtoul(argv[3], nullptr, 10) : 20;
    struct direction {
        const char *id, *module, *glibc_to, *glibc_from;
        form from, to;
    };
    // The glibc names stand target first, in the argument order of iconv_open.
    const direction all[] = {
        {"utf8-big5", "UTF-8@BIG5.so", "BIG5", "UTF-8", form::utf8, form::big5},
        {"ucs2-big5", "UCS-2LE@BIG5.so", "BIG5", "UCS-2LE", form::ucs2le, form::big5},
        {"big5-utf8", "BIG5@UTF-8.so", "UTF-8", "BIG5", form::big5, form::utf8},
        {"big5-ucs2", "BIG5@UCS-2LE.so", "UCS-2LE", "BIG5", form::big5, form::ucs2le},
    };
    const direction *d = nullptr;
    for (const direction &x : all)
        if (dir == x.id) d = &x;
    if (d == nullptr) die("unknown direction " + dir);

    // The sample's characters that Big5 has and glibc, ICU and encoding_rs
    // write alike with it (checked below, the whole text at once).
    const module_handle base = open_module("UCS-2LE@BIG5.so");
    // Needed for every direction, not just into Big5: it decides which characters stay in the text
    // and encodes the pieces when Big5 is the source.
    const std::vector<uint16_t> table = bench::build_direct_table(base.api);
    std::ifstream f(ICV_BENCH_SAMPLE, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::u16string text;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8);
        // Control characters other than newline are dropped, and so is anything the table maps to
        // 0, which put could not write as Big5.
        if ((c >= 0x20 && c < 0x7F) || c == '\n' || (c >= 0x80 && table[c] != 0)) text.push_back(c);
    }
    // The two engines that are compared with each other get 20 bytes, ten UCS-2LE characters, so
    // that both are measured on the same pieces.
    const size_t most = engine == "iconvstr" || engine == "kept" ? 20 : 16;
    const std::vector<bytes> all_pieces = pieces(text, d->from, most, table);

    call_fn fn;
    if (engine == "module") {
        fn = module_calls(open_module(d->module));
    } else if (engine.rfind("module:", 0) == 0) {
        // Skips the 7 characters of "module:"; base 0 lets strtol take 0x2400 as hexadecimal. Text
        // that is no number also parses as 0 and is refused below, since open_module would read 0
        // as a plain _icv_open.
        const int flags = static_cast<int>(strtol(engine.c_str() + 7, nullptr, 0));
        if (flags == 0) die("module:FLAGS takes flags other than 0, e.g. module:0x2400");
        fn = module_calls(open_module(d->module, flags));
    } else if (engine == "glibc") {
        fn = glibc_calls(d->glibc_to, d->glibc_from);
    } else if (engine == "icu") {
        fn = icu_calls(d->from, d->to);
#ifdef ICV_BENCH_HAVE_ENCODING_RS
    } else if (engine == "encoding_rs") {
        fn = encrs_calls(d->from, d->to);
#endif
    } else if (engine == "iconvstr" || engine == "kept") {
        if (d->from != form::ucs2le) die("iconvstr and kept are measured on UCS-2LE@BIG5.so");
        const module_handle m = open_module("UCS-2LE@BIG5.so");
        if (engine == "iconvstr")
            fn = [m](const uint8_t *p, size_t n, uint8_t *out, size_t cap) {
                size_t il = n, ol = cap;
                const size_t r =
                    m.api.iconvstr(reinterpret_cast<const char *>(p), &il, reinterpret_cast<char *>(out), &ol, 0);
                return r == bench::FAILED || il != 0 ? bench::FAILED : cap - ol;
            };
        else
            fn = [m](const uint8_t *p, size_t n, uint8_t *out, size_t cap) {
                // The reset is part of the measured call, to set against iconvstr, which is given
                // no handle and so has no earlier state to clear.
                m.api.iconv(m.cd, nullptr, nullptr, nullptr, nullptr);
                char *ip = reinterpret_cast<char *>(const_cast<uint8_t *>(p)), *op = reinterpret_cast<char *>(out);
                size_t il = n, ol = cap;
                const size_t r = m.api.iconv(m.cd, &ip, &il, &op, &ol);
                return r == bench::FAILED || il != 0 ? bench::FAILED : cap - ol;
            };
    } else if (engine.rfind("kernel-", 0) == 0 && d->to == form::big5) {
        // Stays null when the name is unknown or the kernel cannot run on this machine, so a
        // forced kernel is never one that runs_here rejects. Directions out of Big5 do not enter
        // this branch and end as an unknown engine.
        const k::kernel *kern = nullptr;
        for (size_t i = 0; i < k::built_kernels_count; ++i)
            if (engine.substr(7) == k::built_kernels[i]->name && k::runs_here(*k::built_kernels[i]))
                kern = k::built_kernels[i];
        if (kern == nullptr) die("no such kernel here: " + engine);
        using namespace icv::sides;
        fn = d->from == form::utf8 ? linked_calls<pair<UTF_8, BIG5>::ops>(UTF_8::desc(), BIG5::desc(), kern)
                                   : linked_calls<pair<UCS_2LE, BIG5>::ops>(UCS_2LE::desc(), BIG5::desc(), kern);
    } else {
        die("unknown engine " + engine);
    }

    // The pieces on which the engine writes what the module writes (the
    // peers' tables differ from ours in a few characters).
    const call_fn ref = module_calls(open_module(d->module));
    // Ample for these pieces: the largest growth is ASCII from Big5 to UCS-2LE, where 16 bytes
    // become 32.
    uint8_t out[256], want[256];
    std::vector<bytes> in;
    for (const bytes &p : all_pieces) {
        const size_t n = fn(p.data(), p.size(), out, sizeof out);
        const size_t m = ref(p.data(), p.size(), want, sizeof want);
        // FAILED is tested first: if both sides failed, n would equal m and memcmp would be asked
        // to compare (size_t)-1 bytes.
        if (n != bench::FAILED && n == m && memcmp(out, want, n) == 0) in.push_back(p);
    }
    // Dropping many pieces would make the engines' figures cover different texts. Of 1000 pieces
    // at least 900 must remain.
    if (in.size() < all_pieces.size() * 9 / 10) die(engine + " differs from the module on many pieces");
    const size_t total = run_calls(fn, in, out, sizeof out, rounds);
    // The printed call count is the divisor for callgrind's total: 1000 pieces in 20 rounds are
    // 20000 calls. The comparison calls above ran outside run_calls and are not in it.
    printf("%s %s: %zu calls, %zu bytes written\n", d->id, engine.c_str(), in.size() * rounds, total);
    return 0;
}
