// The converters under test, each behind the interface of engines.h.
#include "engines.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/uversion.h>

#include <cerrno>
#include <cstring>

#ifdef ICV_BENCH_HAVE_ENCODING_RS
extern "C" {
// Puts several converters from 16-bit Unicode units to Big5 bytes behind the Engine interface, so
// that a caller can run the same input through each and compare the bytes. A module is loaded
// first; its mapping table is then flattened into a direct table, which serves both the ideal
// kernel and the reference output. The factories open a handle or converter where the engine needs
// one, and conversions reuse it until the engine is destroyed. Only the open/convert/close cycle
// works on a fresh one. Failures come back as FAILED, with the text kept in the engine's error().
struct encrs_encoder;
encrs_encoder *encrs_new(void);
void encrs_free(encrs_encoder *);
int encrs_encode(encrs_encoder *, const char16_t *src, size_t src_len, uint8_t *dst, size_t dst_len, bool last,
                 size_t *read, size_t *written, size_t *unmappable);
}
#endif

namespace bench {

// *err must be empty on entry, because success is judged at the end by whether anything was added
// to it. When dlopen() fails, *api is left as it was; when only symbols are missing, the handle
// and the symbols that were found stay set.
bool load_module(const std::string &path, ModuleApi *api, std::string *err) {
    // RTLD_LOCAL as a host keeps modules apart; RTLD_NOW surfaces a broken
    // module here rather than mid-measurement.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        *err = dlerror();
        return false;
    }
    api->handle = h;
    api->path = path;
    // Collects every missing name instead of stopping at the first, so a module lacking two entry
    // points reports, for example, "missing _icv_open, missing _icv_close".
    auto sym = [&](const char *name) {
        void *p = dlsym(h, name);
        if (p == nullptr) *err += std::string(err->empty() ? "" : ", ") + "missing " + name;
        return p;
    };
    api->open = reinterpret_cast<decltype(api->open)>(sym("_icv_open"));
    api->open_attr = reinterpret_cast<decltype(api->open_attr)>(sym("_icv_open_attr"));
    api->iconv = reinterpret_cast<decltype(api->iconv)>(sym("_icv_iconv"));
    api->close = reinterpret_cast<decltype(api->close)>(sym("_icv_close"));
    api->iconvstr = reinterpret_cast<decltype(api->iconvstr)>(sym("_icv_iconvstr"));
    api->big5_tab = static_cast<const code_pair *>(sym("unicode_big5_tab"));
    return err->empty();
}

// Needs api.big5_tab to be resolved, so load_module() must have succeeded. The table has one entry
// for each 16-bit value, which lets the kernels index it with any char16_t without a range check.
std::vector<uint16_t> build_direct_table(const ModuleApi &api) {
    std::vector<uint16_t> t(0x10000, 0);
    for (size_t i = 0; i < UNICODE_BIG5_TAB_LEN; ++i) {
        const code_pair &p = api.big5_tab[i];
        // Keys below 0x80 are left out because the users of the table emit ASCII before looking
        // anything up. If a key occurs twice, the later entry wins.
        if (p.key >= 0x80 && p.key <= 0xFFFF) t[p.key] = static_cast<uint16_t>(p.value);
    }
    return t;
}

namespace {

// ---------------------------------------------------------------- module
class ModuleEngine final : public Engine {
public:
    // The engine keeps a reference to api, not a copy, so the ModuleApi must outlive it.
    // last_result may be null when the caller does not want the return value of the conversion.
    ModuleEngine(const ModuleApi &api, int flags, std::string name, size_t *last_result)
        : Engine(std::move(name)), api_(api), flags_(flags), last_result_(last_result) {
        cd_ = open_handle();
    }
    ~ModuleEngine() override {
        if (ok()) api_.close(cd_);
    }
    // Both the failure marker and null count as not open; the destructor relies on this to close
    // only a real handle.
    bool ok() const { return cd_ != ICV_OPEN_FAILED && cd_ != nullptr; }

    size_t convert(const char16_t *in, size_t n, uint8_t *out, size_t cap) override {
        reset();
        char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
        // The iconv interface counts bytes, not units: 10 units are offered as 20 bytes.
        size_t il = n * 2;
        char *op = reinterpret_cast<char *>(out);
        size_t ol = cap;
        const size_t r = api_.iconv(cd_, &ip, &il, &op, &ol);
        if (r == FAILED) return fail(std::string("_icv_iconv: ") + strerror(errno));
        if (il != 0) return fail("_icv_iconv left input unconverted");
        // Stored only after the whole input was converted; a failed call leaves the previous value
        // in place.
        if (last_result_) *last_result_ = r;
        // ol has been reduced by what was written: with a cap of 100 and 40 left over, the result
        // is 60.
        return cap - ol;
    }

    // Room must be large enough for the output of any single character, otherwise a call consumes
    // nothing and the loop makes no progress.
    size_t convert_small(const char16_t *in, size_t n, uint8_t *out, size_t cap, size_t room) override {
        reset();
        char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
        size_t il = n * 2;
        char *op = reinterpret_cast<char *>(out);
        char *const end = op + cap;
        while (il != 0) {
            // A full room is required before each call, so cap must exceed the real output
            // somewhat. Ten one-byte characters with a room of 4 start calls at 0, 4 and 8, and
            // the last one needs cap to be at least 12.
            if (static_cast<size_t>(end - op) < room) return fail("output buffer too small");
            size_t ol = room;
            const size_t r = api_.iconv(cd_, &ip, &il, &op, &ol);
            // E2BIG is the normal end of a call here: ip, il and op have moved past what was
            // converted, and the next pass continues from there with a new room.
            if (r == FAILED && errno != E2BIG) return fail(std::string("_icv_iconv: ") + strerror(errno));
        }
        return static_cast<size_t>(op - reinterpret_cast<char *>(out));
    }

    size_t open_convert_close(const char16_t *in, size_t n, uint8_t *out, size_t cap) override {
        generic_iconv_state *cd = open_handle();
        if (cd == ICV_OPEN_FAILED) return fail("_icv_open failed");
        char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
        size_t il = n * 2;
        char *op = reinterpret_cast<char *>(out);
        size_t ol = cap;
        const size_t r = api_.iconv(cd, &ip, &il, &op, &ol);
        // Closed before the result is examined, so the handle is released on the failure path too.
        api_.close(cd);
        if (r == FAILED || il != 0) return fail("_icv_iconv failed");
        return cap - ol;
    }

private:
    generic_iconv_state *open_handle() const { return flags_ ? api_.open_attr(flags_, nullptr) : api_.open(); }
    // Null input asks iconv for the initial state, and the null output pointer with zero space
    // means no bytes are to be written. Without this, state left by an earlier failed or partial
    // conversion could carry over into the next one.
    void reset() {
        size_t zero = 0;
        char *none = nullptr;
        api_.iconv(cd_, nullptr, nullptr, &none, &zero);
    }
    const ModuleApi &api_;
    int flags_;
    size_t *last_result_;
    generic_iconv_state *cd_ = nullptr;
};

// ---------------------------------------------------------------- glibc
class GlibcEngine final : public Engine {
public:
    // ignore_ is computed from the member tocode_, since the parameter has already been moved
    // from. This depends on tocode_ being declared before ignore_, as members are initialised in
    // declaration order.
    GlibcEngine(std::string tocode, std::string name)
        : Engine(std::move(name)), tocode_(std::move(tocode)), ignore_(tocode_.find("//IGNORE") != std::string::npos) {
        // The units are passed on as raw bytes in memory order, which is UCS-2LE on a
        // little-endian host.
        cd_ = iconv_open(tocode_.c_str(), "UCS-2LE");
    }
    ~GlibcEngine() override {
        if (ok()) iconv_close(cd_);
    }
    // iconv_open() reports failure as (iconv_t)-1, not as null.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    size_t convert(const char16_t *in, size_t n, uint8_t *out, size_t cap) override {
        // With all pointers null, iconv() returns the descriptor to its initial state and writes
        // nothing.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
        size_t il = n * 2;
        char *op = reinterpret_cast<char *>(out);
        size_t ol = cap;
        while (il != 0) {
            // Remembers where the call began, so that an EILSEQ without any input consumed is
            // reported as an error instead of being retried forever.
            const char *before = ip;
            if (iconv(cd_, &ip, &il, &op, &ol) != FAILED) break;
            // With //IGNORE glibc reports EILSEQ after skipping, possibly
            // before the end of the input: go on while it makes progress.
            if (!(ignore_ && errno == EILSEQ && ip != before)) return fail(std::string("iconv: ") + strerror(errno));
        }
        if (il != 0) return fail("iconv left input unconverted");
        return cap - ol;
    }

    size_t convert_small(const char16_t *in, size_t n, uint8_t *out, size_t cap, size_t room) override {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
        size_t il = n * 2;
        char *op = reinterpret_cast<char *>(out);
        char *const end = op + cap;
        while (il != 0) {
            if (static_cast<size_t>(end - op) < room) return fail("output buffer too small");
            size_t ol = room;
            // Only E2BIG leads to another pass. EILSEQ ends the conversion with FAILED in this
            // method, whatever suffix tocode_ carries.
            if (iconv(cd_, &ip, &il, &op, &ol) == FAILED && errno != E2BIG)
                return fail(std::string("iconv: ") + strerror(errno));
        }
        return static_cast<size_t>(op - reinterpret_cast<char *>(out));
    }

    size_t open_convert_close(const char16_t *in, size_t n, uint8_t *out, size_t cap) override {
        // tocode_ is kept as a member for this call, which has to repeat the open with the same
        // target.
        iconv_t cd = iconv_open(tocode_.c_str(), "UCS-2LE");
        if (cd == reinterpret_cast<iconv_t>(-1)) return fail("iconv_open failed");
        char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
        size_t il = n * 2;
        char *op = reinterpret_cast<char *>(out);
        size_t ol = cap;
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        iconv_close(cd);
        if (r == FAILED || il != 0) return fail("iconv failed");
        return cap - ol;
    }

private:
    std::string tocode_;
    bool ignore_;
    iconv_t cd_;
};

// ---------------------------------------------------------------- ICU
class IcuEngine final : public Engine {
public:
    explicit IcuEngine(std::string name) : Engine(std::move(name)) { cnv_ = open_converter(); }
    ~IcuEngine() override {
        if (cnv_) ucnv_close(cnv_);
    }
    bool ok() const { return cnv_ != nullptr; }
    // Needs an open converter. The returned name belongs to ICU, so callers should copy it while
    // the engine is alive.
    const char *canonical() const {
        UErrorCode e = U_ZERO_ERROR;
        return ucnv_getName(cnv_, &e);
    }

    size_t convert(const char16_t *in, size_t n, uint8_t *out, size_t cap) override {
        ucnv_resetFromUnicode(cnv_);
        const UChar *s = in;
        char *t = reinterpret_cast<char *>(out);
        UErrorCode e = U_ZERO_ERROR;
        // ICU takes end pointers instead of lengths and advances t and s itself. The flush
        // argument is true because the whole input is given in this one call.
        ucnv_fromUnicode(cnv_, &t, t + cap, &s, in + n, nullptr, true, &e);
        if (U_FAILURE(e)) return fail(std::string("ucnv_fromUnicode: ") + u_errorName(e));
        return static_cast<size_t>(t - reinterpret_cast<char *>(out));
    }

    size_t convert_small(const char16_t *in, size_t n, uint8_t *out, size_t cap, size_t room) override {
        ucnv_resetFromUnicode(cnv_);
        const UChar *s = in;
        char *t = reinterpret_cast<char *>(out);
        char *const end = t + cap;
        // The loop ends on ICU's success code, not on the input running out, because ICU can hold
        // back bytes that did not fit. With a room of 3 and two two-byte characters, the first
        // call takes both but writes three bytes; the fourth comes out of the next call. Even
        // empty input makes one call.
        for (;;) {
            if (static_cast<size_t>(end - t) < room) return fail("output buffer too small");
            // Must be fresh on each pass: ICU functions return at once when handed an error code
            // that already signals failure, so a leftover overflow would stall the loop.
            UErrorCode e = U_ZERO_ERROR;
            // flush on every call: the whole input is always offered.
            ucnv_fromUnicode(cnv_, &t, t + room, &s, in + n, nullptr, true, &e);
            if (U_SUCCESS(e)) break;
            if (e != U_BUFFER_OVERFLOW_ERROR) return fail(std::string("ucnv_fromUnicode: ") + u_errorName(e));
        }
        return static_cast<size_t>(t - reinterpret_cast<char *>(out));
    }

    size_t open_convert_close(const char16_t *in, size_t n, uint8_t *out, size_t cap) override {
        UErrorCode e = U_ZERO_ERROR;
        UConverter *cnv = ucnv_open("big5", &e);
        if (U_FAILURE(e)) return fail("ucnv_open failed");
        const UChar *s = in;
        char *t = reinterpret_cast<char *>(out);
        ucnv_fromUnicode(cnv, &t, t + cap, &s, in + n, nullptr, true, &e);
        ucnv_close(cnv);
        // e is a local variable that ucnv_close() does not touch, so the conversion's error can
        // still be reported after closing.
        if (U_FAILURE(e)) return fail(std::string("ucnv_fromUnicode: ") + u_errorName(e));
        return static_cast<size_t>(t - reinterpret_cast<char *>(out));
    }

private:
    static UConverter *open_converter() {
        UErrorCode e = U_ZERO_ERROR;
        UConverter *c = ucnv_open("big5", &e);
        if (U_FAILURE(e)) return nullptr;
        // "?" like the other engines' substitute modes.
        ucnv_setSubstChars(c, "?", 1, &e);
        if (U_FAILURE(e)) {
            // Nothing owns the converter yet, so it has to be closed here before reporting
            // failure.
            ucnv_close(c);
            return nullptr;
        }
        return c;
    }
    UConverter *cnv_ = nullptr;
};

// ---------------------------------------------------------------- encoding_rs
#ifdef ICV_BENCH_HAVE_ENCODING_RS
class EncodingRsEngine final : public Engine {
public:
    explicit EncodingRsEngine(std::string name) : Engine(std::move(name)), enc_(encrs_new()) {}
    ~EncodingRsEngine() override { encrs_free(enc_); }

    size_t convert(const char16_t *in, size_t n, uint8_t *out, size_t cap) override {
        size_t r = 0, w = 0, u = 0;
        // Success needs both a zero code and all n units read. The count of unmappable characters
        // is received in u but not used.
        if (encrs_encode(enc_, in, n, out, cap, true, &r, &w, &u) != 0 || r != n)
            return fail("encoding_rs: output full");
        return w;
    }

    size_t convert_small(const char16_t *in, size_t n, uint8_t *out, size_t cap, size_t room) override {
        size_t pos = 0, o = 0;
        for (;;) {
            if (cap - o < room) return fail("output buffer too small");
            size_t r = 0, w = 0, u = 0;
            const int code = encrs_encode(enc_, in + pos, n - pos, out + o, room, true, &r, &w, &u);
            // Both positions advance before the code is tested, so the output of the last call is
            // counted too. A nonzero code means another pass with the remaining input.
            pos += r;
            o += w;
            if (code == 0) break;
        }
        return o;
    }

    size_t open_convert_close(const char16_t *in, size_t n, uint8_t *out, size_t cap) override {
        encrs_encoder *e = encrs_new();
        size_t r = 0, w = 0, u = 0;
        const int code = encrs_encode(e, in, n, out, cap, true, &r, &w, &u);
        encrs_free(e);
        if (code != 0) return fail("encoding_rs: output full");
        return w;
    }

private:
    encrs_encoder *enc_;
};
#endif

// ---------------------------------------------------------------- ideal
// The practical limit: ASCII to a byte, anything else through one direct
// table to two bytes, no state, no room checks, no API.
__attribute__((noinline)) size_t ideal_kernel(const char16_t *in, size_t n, uint8_t *out, const uint16_t *tab) {
    // There are no bounds checks: out must have space for 2 * n bytes and tab must have 65536
    // entries. Each unit is looked up by itself, so the two halves of a surrogate pair are treated
    // as separate characters.
    uint8_t *o = out;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = in[i];
        if (c < 0x80) {
            *o++ = static_cast<uint8_t>(c);
            continue;
        }
        const uint32_t b = tab[c];
        if (b == 0) {
            *o++ = '?';
            continue;
        }
        // Big5 puts the lead byte first: a table value of 0xA440 is written as A4, then 40.
        o[0] = static_cast<uint8_t>(b >> 8);
        o[1] = static_cast<uint8_t>(b);
        o += 2;
    }
    return static_cast<size_t>(o - out);
}

// Same with a room check per character, for the small-call case.
__attribute__((noinline)) size_t ideal_kernel_bounded(const char16_t *in, size_t n, size_t *used, uint8_t *out,
                                                      size_t room, const uint16_t *tab) {
    // Stops before the first character that does not fit and reports the number of units consumed
    // in *used, so the caller can resume exactly there. Characters are never split between calls.
    uint8_t *o = out;
    uint8_t *const end = out + room;
    size_t i = 0;
    for (; i < n; ++i) {
        const uint32_t c = in[i];
        if (c < 0x80) {
            if (o == end) break;
            *o++ = static_cast<uint8_t>(c);
            continue;
        }
        const uint32_t b = tab[c];
        if (b == 0) {
            if (o == end) break;
            *o++ = '?';
            continue;
        }
        // With a room of 3 and two two-byte characters, the first is written, one byte is left,
        // and the function returns 2 with *used set to 1.
        if (end - o < 2) break;
        o[0] = static_cast<uint8_t>(b >> 8);
        o[1] = static_cast<uint8_t>(b);
        o += 2;
    }
    *used = i;
    return static_cast<size_t>(o - out);
}

// Holds a reference to the direct table, which must therefore outlive the engine. There is no
// handle or conversion state, so nothing has to be reset between calls.
class IdealEngine final : public Engine {
public:
    IdealEngine(const std::vector<uint16_t> &table, std::string name) : Engine(std::move(name)), tab_(table) {}

    size_t convert(const char16_t *in, size_t n, uint8_t *out, size_t cap) override {
        // One check for the worst case, two bytes per unit, stands in for checks inside the
        // kernel. 100 units need a cap of 200 even if they are all ASCII.
        if (cap < 2 * n) return fail("output buffer too small");
        return ideal_kernel(in, n, out, tab_.data());
    }
    size_t convert_small(const char16_t *in, size_t n, uint8_t *out, size_t cap, size_t room) override {
        size_t pos = 0, o = 0;
        // Room must be at least 2, as a two-byte character would otherwise never be consumed.
        while (pos < n) {
            if (cap - o < room) return fail("output buffer too small");
            size_t used = 0;
            o += ideal_kernel_bounded(in + pos, n - pos, &used, out + o, room, tab_.data());
            pos += used;
        }
        return o;
    }
    // Tells callers to leave out the open/close measurement; calling it regardless yields FAILED.
    bool has_open_cycle() const override { return false; }
    size_t open_convert_close(const char16_t *, size_t, uint8_t *, size_t) override {
        return fail("no handle to open");
    }

private:
    const std::vector<uint16_t> &tab_;
};

} // namespace

std::unique_ptr<Engine> make_module_engine(const ModuleApi &api, int flags, std::string name, size_t *last_result) {
    auto e = std::make_unique<ModuleEngine>(api, flags, std::move(name), last_result);
    // A constructor cannot return failure, so the factory checks ok() and turns a failed open into
    // null. The discarded engine's destructor then finds nothing to close.
    if (!e->ok()) return nullptr;
    return e;
}

std::unique_ptr<Engine> make_glibc_engine(const std::string &tocode, std::string name) {
    auto e = std::make_unique<GlibcEngine>(tocode, std::move(name));
    if (!e->ok()) return nullptr;
    return e;
}

std::unique_ptr<Engine> make_icu_engine(std::string name, std::string *canonical_name) {
    auto e = std::make_unique<IcuEngine>(std::move(name));
    if (!e->ok()) return nullptr;
    // Assigning to the string copies the name, so it stays valid after the engine is gone.
    if (canonical_name) *canonical_name = e->canonical();
    return e;
}

std::unique_ptr<Engine> make_encoding_rs_engine(std::string name) {
#ifdef ICV_BENCH_HAVE_ENCODING_RS
    return std::make_unique<EncodingRsEngine>(std::move(name));
#else
    (void)name;
    return nullptr;
#endif
}

std::unique_ptr<Engine> make_ideal_engine(const std::vector<uint16_t> &table, std::string name) {
    return std::make_unique<IdealEngine>(table, std::move(name));
}

// Table must have 65536 entries, as it is indexed directly with each unit. In discard mode an
// unmappable unit matches none of the branches and adds nothing.
std::vector<uint8_t> reference_output(const std::vector<uint16_t> &table, const std::u16string &in, Unmappable mode) {
    static const char hex[] = "0123456789ABCDEF";
    std::vector<uint8_t> out;
    // Enough for mapped text; a hex escape takes 12 bytes per unit, in which case the vector grows
    // as needed.
    out.reserve(in.size() * 2);
    for (char16_t c : in) {
        if (c < 0x80) {
            out.push_back(static_cast<uint8_t>(c));
        } else if (const uint16_t b = table[c]) {
            out.push_back(static_cast<uint8_t>(b >> 8));
            out.push_back(static_cast<uint8_t>(b));
        } else if (mode == Unmappable::question_mark) {
            out.push_back('?');
        } else if (mode == Unmappable::hex_escape) {
            // One escape per input byte, in input (little-endian) order.
            for (unsigned byte : {c & 0xFFu, static_cast<unsigned>(c >> 8)}) {
                // An unmappable 0x4E00 has the bytes 00 and 4E in input order and becomes
                // "NI--00NI--4E".
                for (char p : {'N', 'I', '-', '-'}) out.push_back(static_cast<uint8_t>(p));
                out.push_back(static_cast<uint8_t>(hex[byte >> 4]));
                out.push_back(static_cast<uint8_t>(hex[byte & 15]));
            }
        }
    }
    return out;
}

bool encoding_rs_available() {
#ifdef ICV_BENCH_HAVE_ENCODING_RS
    return true;
#else
    return false;
#endif
}

std::string icu_version() {
    // Asks the ICU library in use at run time, which may differ from the headers compiled against.
    UVersionInfo v;
    u_getVersion(v);
    char s[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(v, s);
    return s;
}

// Likewise the version of the running C library, not that of the build.
std::string glibc_version() { return gnu_get_libc_version(); }

} // namespace bench
