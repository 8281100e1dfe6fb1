// The gconv adapter ICV-BIG5.so: its step driven directly through the
// <gconv.h> interface, and glibc's iconv(3) using it (GCONV_PATH is set by
// CTest to the build tree's gconv directory).  The reference is always the
// module itself, loaded from the same file the adapter loads.  Tests name
// ICV-BIG5 where the profile does not matter; those of every profile of the
// module list (ICV-CP950, ...) loop over profiles().
#include <dlfcn.h>
#include <gconv.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "icv/icv.h"

namespace {

using icvtest::bytes;
using icvtest::hex;

bytes ucs2le(const std::u16string &s) { return icvtest::u16(s); }

// glibc's INTERNAL form: UCS-4 in host order.
bytes internal(const std::u32string &s) {
    bytes b(s.size() * 4, '\0');
    memcpy(b.data(), s.data(), b.size());
    return b;
}

template <class F>
F sym(void *lib, const char *name) {
    void *p = dlsym(lib, name);
    F f = nullptr;
    memcpy(&f, &p, sizeof p);
    return f;
}

constexpr int IGNORE_FLAGS = ILLEGAL_DISCARD | NON_ID_DISCARD;

// A module, loaded from the file the adapter loads.
struct Module {
    explicit Module(const char *path = ICV_TEST_MODULE) : lib(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    void *lib;
    generic_iconv_state *(*open_attr)(int, void *) = sym<decltype(open_attr)>(lib, "_icv_open_attr");
    size_t (*conv)(generic_iconv_state *, char **, size_t *, char **, size_t *) = sym<decltype(conv)>(lib,
                                                                                                      "_icv_iconv");
    void (*close)(generic_iconv_state *) = sym<decltype(close)>(lib, "_icv_close");
    ~Module() { dlclose(lib); }

    struct Outcome {
        bytes out;
        size_t used; // input bytes consumed
        size_t ret;
        int err;
    };
    // One call with ample room.
    Outcome convert(int flags, const bytes &in) const {
        generic_iconv_state *h = open_attr(flags, nullptr);
        std::vector<char> buf(in.size() * 16 + 16);
        char *ip = const_cast<char *>(in.data()), *op = buf.data();
        size_t il = in.size(), ol = buf.size();
        errno = 0;
        const size_t r = conv(h, &ip, &il, &op, &ol);
        Outcome o{bytes(buf.data(), op), in.size() - il, r, r == static_cast<size_t>(-1) ? errno : 0};
        close(h);
        return o;
    }
};

const Module &module() {
    static const Module m;
    return m;
}

// The module of the decoding direction, BIG5@UCS-2LE.so.
const Module &decoder() {
    static const Module m(ICV_TEST_DECODE_MODULE);
    return m;
}

// The Big5 profiles of the module list, each the adapter's charset
// ICV-<profile>.
const std::vector<std::string> &profiles() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        std::istringstream in(ICV_TEST_PROFILES);
        for (std::string name; in >> name;) v.push_back(name);
        return v;
    }();
    return names;
}

std::string charset(const std::string &profile, const char *suffix = "") { return "ICV-" + profile + suffix; }

// The build tree's module from@to.so, loaded once (by the main thread).
const Module &module_file(const std::string &from, const std::string &to) {
    static std::map<std::string, std::unique_ptr<Module>> loaded;
    const std::string path = std::string(ICV_TEST_MODULE_DIR) + "/" + from + "@" + to + ".so";
    std::unique_ptr<Module> &m = loaded[path];
    if (!m) m = std::make_unique<Module>(path.c_str());
    return *m;
}

// ---------------------------------------------------------------------------
// The step through <gconv.h>, as glibc calls it.

struct StepLib {
    explicit StepLib(const char *path) : lib(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    void *lib;
    __gconv_init_fct init = sym<__gconv_init_fct>(lib, "gconv_init");
    __gconv_fct fct = sym<__gconv_fct>(lib, "gconv");
    __gconv_end_fct end = sym<__gconv_end_fct>(lib, "gconv_end");
};

const StepLib &steplib() {
    static const StepLib s(ICV_TEST_GCONV_SO);
    return s;
}

// The adapter over a stand-in module that counts what it is asked.
const StepLib &counting_steplib() {
    static const StepLib s(ICV_TEST_COUNTING_GCONV_SO);
    return s;
}

struct CountingStats {
    size_t opens, closes, calls, input_bytes;
};

CountingStats counting_stats() {
    void *lib = dlopen(ICV_TEST_COUNTING_MODULE, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(lib, nullptr) << "the counting module is loaded by its adapter";
    if (lib == nullptr) return {};
    const CountingStats st = sym<CountingStats (*)()>(lib, "counting_stats")();
    dlclose(lib);
    return st;
}

struct StepResult {
    int status;
    size_t used; // input bytes consumed
    bytes out;
    size_t irreversible;
};

class Step {
public:
    explicit Step(const char *from = "INTERNAL", const char *to = "ICV-BIG5//", const StepLib &lib = steplib())
        : lib_(lib), from_(from), to_(to) {
        step_.__from_name = from_.data();
        step_.__to_name = to_.data();
        init_status = lib_.init(&step_);
    }
    explicit Step(const StepLib &lib) : Step("INTERNAL", "ICV-BIG5//", lib) {}
    ~Step() {
        if (init_status == __GCONV_OK) lib_.end(&step_);
    }
    Step(const Step &) = delete;
    Step &operator=(const Step &) = delete;

    // One conversion call with `room` bytes of output room.
    StepResult call(const bytes &in, size_t room, int flags, bool count = true, bool via_start = false) {
        std::vector<unsigned char> buf(room + 32, 0x5A);
        __gconv_step_data data{};
        data.__outbuf = buf.data();
        data.__outbufend = buf.data() + room;
        data.__flags = __GCONV_IS_LAST | flags;
        data.__statep = &data.__state;
        const auto *ip = reinterpret_cast<const unsigned char *>(in.data());
        size_t irr = 0;
        unsigned char *start = buf.data();
        const int st =
            lib_.fct(&step_, &data, &ip, ip + in.size(), via_start ? &start : nullptr, count ? &irr : nullptr, 0, 0);
        const unsigned char *end = via_start ? start : data.__outbuf;
        if (via_start) {
            EXPECT_EQ(data.__outbuf, buf.data()) << "the step data's buffer is left alone";
        }
        for (size_t i = room; i < buf.size(); ++i) {
            EXPECT_EQ(buf[i], 0x5A) << "written past the room";
        }
        EXPECT_EQ(data.__invocation_counter, 1);
        return {st, static_cast<size_t>(ip - reinterpret_cast<const unsigned char *>(in.data())),
                bytes(reinterpret_cast<const char *>(buf.data()), reinterpret_cast<const char *>(end)), irr};
    }

    __gconv_step step_{};
    int init_status;

private:
    const StepLib &lib_;
    std::string from_, to_;
};

TEST(Step, InitAcceptsOnlyItsDirection) {
    Step ok;
    ASSERT_EQ(ok.init_status, __GCONV_OK);
    EXPECT_EQ(ok.step_.__min_needed_from, 4);
    EXPECT_EQ(ok.step_.__max_needed_from, 4);
    EXPECT_EQ(ok.step_.__min_needed_to, 1);
    EXPECT_GE(ok.step_.__max_needed_to, 2);
    EXPECT_EQ(ok.step_.__stateful, 0);
    EXPECT_EQ(Step("UCS-2LE//", "ICV-BIG5//").init_status, __GCONV_NOCONV);
    EXPECT_EQ(Step("INTERNAL", "BIG5//").init_status, __GCONV_NOCONV);
    // Each profile's charset, named in full.
    for (const std::string &p : profiles()) {
        EXPECT_EQ(Step("INTERNAL", charset(p, "//").c_str()).init_status, __GCONV_OK) << p;
        EXPECT_EQ(Step(charset(p, "//").c_str(), "INTERNAL").init_status, __GCONV_OK) << p;
    }
    for (const char *odd : {"ICV-CP950", "ICV-CP9500//", "ICV-CP95//", "ICV-//", "CP950//", "ICV-BIG5//CP950//"})
        EXPECT_EQ(Step("INTERNAL", odd).init_status, __GCONV_NOCONV) << odd;
}

struct StatusCase {
    const char *name;
    int flags;
    bytes in;
    size_t room;
    int status;
    size_t used_chars; // INTERNAL characters consumed
    const char *out;
    size_t irreversible;
    const char *profile = "BIG5";
};

constexpr int IGN = __GCONV_IGNORE_ERRORS;

TEST(Step, StatusesFollowGlibc) {
    const bytes cut = internal(U"A") + bytes("\x42\0", 2); // a partial character at the end
    const StatusCase cases[] = {
        {"plain", 0, internal(U"A\u4e00B"), 64, __GCONV_EMPTY_INPUT, 3, "41 A4 40 42", 0},
        {"empty", 0, bytes(), 64, __GCONV_EMPTY_INPUT, 0, "", 0},
        {"unmappable is ?", 0, internal(U"A\u00e9B"), 64, __GCONV_EMPTY_INPUT, 3, "41 3F 42", 1},
        {"beyond UCS-2 is ?", 0, internal(U"A\U0001F600B"), 64, __GCONV_EMPTY_INPUT, 3, "41 3F 42", 1},
        {"last code point is ?", 0, internal(U"A\U0010FFFFB"), 64, __GCONV_EMPTY_INPUT, 3, "41 3F 42", 1},
        {"beyond Unicode stops", 0, internal(std::u32string{U'A', char32_t(0x110000), U'B'}), 64, __GCONV_ILLEGAL_INPUT,
         1, "41", 0},
        {"all bits set stops", 0, internal(std::u32string{U'\u4e00', char32_t(0xFFFFFFFF)}), 64, __GCONV_ILLEGAL_INPUT,
         1, "A4 40", 0},
        {"beyond Unicode transliterated is ?, as by glibc", __GCONV_TRANSLIT,
         internal(std::u32string{U'A', char32_t(0x7FFFFFFF), U'B'}), 64, __GCONV_EMPTY_INPUT, 3, "41 3F 42", 1},
        {"BOM dropped by the module", 0, internal(U"A\ufeffB"), 64, __GCONV_EMPTY_INPUT, 3, "41 42", 0},
        {"U+FFFE stops", 0, internal(U"A\ufffeB"), 64, __GCONV_ILLEGAL_INPUT, 1, "41", 0},
        {"U+FFFF stops", 0, internal(U"\u4e00\uffffB"), 64, __GCONV_ILLEGAL_INPUT, 1, "A4 40", 0},
        {"surrogate stops", 0, internal(std::u32string{U'A', char32_t(0xD800), U'B'}), 64, __GCONV_ILLEGAL_INPUT, 1,
         "41", 0},
        {"count before the stop", 0, internal(U"\u00e9\u00e9\uffff"), 64, __GCONV_ILLEGAL_INPUT, 2, "3F 3F", 2},
        {"output full", 0, internal(U"A\u4e00"), 2, __GCONV_FULL_OUTPUT, 1, "41", 0},
        {"no room at all", 0, internal(U"A"), 0, __GCONV_FULL_OUTPUT, 0, "", 0},
        {"? needs room too", 0, internal(U"A\U0001F600"), 1, __GCONV_FULL_OUTPUT, 1, "41", 0},
        {"cut-off character", 0, cut, 64, __GCONV_INCOMPLETE_INPUT, 1, "41", 0},
        {"ignore: clean", IGN, internal(U"AB"), 64, __GCONV_EMPTY_INPUT, 2, "41 42", 0},
        {"ignore: drops, counts, reports at the end; a lead never takes ASCII", IGN,
         internal(U"A\u00e9\ufffeB\U0001F600\uffff\u4e00"), 64, __GCONV_ILLEGAL_INPUT, 7, "41 42 A4 40", 4},
        {"ignore: full output first", IGN, internal(U"\u00e9A\u4e00"), 2, __GCONV_FULL_OUTPUT, 2, "41", 1},
        {"ignore: drop reported before a cut-off", IGN, internal(U"\u00e9") + cut, 64, __GCONV_ILLEGAL_INPUT, 2, "41",
         1},
        {"ignore: cut-off alone", IGN, cut, 64, __GCONV_INCOMPLETE_INPUT, 1, "41", 0},
        {"ignore: beyond Unicode dropped", IGN, internal(std::u32string{U'A', char32_t(0x110000), U'B'}), 64,
         __GCONV_ILLEGAL_INPUT, 3, "41 42", 1},
        {"ignore: beyond Unicode needs no room", IGN, internal(std::u32string{U'A', char32_t(0xFFFFFFFF)}), 1,
         __GCONV_ILLEGAL_INPUT, 2, "41", 1},
        {"big5 lacks the euro and the single bytes of cp950", 0, internal(U"\u20ac\u0080\uf8f8\u2550"), 64,
         __GCONV_EMPTY_INPUT, 4, "3F 3F 3F A2 A4", 3},
        {"cp950: its own codes and single bytes", 0, internal(U"A\u20ac\u2550\ue000\u0080\uf8f8"), 64,
         __GCONV_EMPTY_INPUT, 6, "41 A3 E1 F9 F9 FA 40 80 FF", 0, "CP950"},
        {"cp950: a single byte fits where a code does not", 0, internal(U"\u4e00\u0080\u4e00"), 3, __GCONV_FULL_OUTPUT,
         2, "A4 40 80", 0, "CP950"},
        {"cp950: unmappable is ?", 0, internal(U"\u00e9\U0001F600"), 64, __GCONV_EMPTY_INPUT, 2, "3F 3F", 2, "CP950"},
        {"cp950 ignore: drops, counts, reports at the end", IGN, internal(U"\u00e9\u0080\ufffe\u20ac"), 64,
         __GCONV_ILLEGAL_INPUT, 4, "80 A3 E1", 2, "CP950"},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        Step s("INTERNAL", charset(c.profile, "//").c_str());
        ASSERT_EQ(s.init_status, __GCONV_OK);
        const StepResult r = s.call(c.in, c.room, c.flags);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.used, c.used_chars * 4);
        EXPECT_EQ(hex(r.out), c.out);
        EXPECT_EQ(r.irreversible, c.irreversible);
    }
}

// A value beyond UCS-2, or beyond Unicode, at every place of texts long
// enough to be read in blocks of characters: the characters before it are
// converted as they are, and it becomes "?" or stops the call.
TEST(Step, BeyondUcs2AtEveryPlace) {
    Step s;
    for (size_t len = 1; len <= 26; ++len)
        for (size_t at = 0; at < len; ++at)
            for (const char32_t odd : {char32_t(0x1F600), char32_t(0x110000)}) {
                SCOPED_TRACE("length " + std::to_string(len) + ", at " + std::to_string(at) +
                             (odd > 0x10FFFF ? ", beyond Unicode" : ", beyond UCS-2"));
                std::u32string text;
                bytes want;
                for (size_t i = 0; i < len; ++i) {
                    const bool han = i % 3 == 1;
                    text += i == at ? odd : han ? U'\u4e00' : U'A';
                    if (odd > 0x10FFFF && i >= at) continue;
                    want += i == at ? "?" : han ? "\xA4\x40" : "A";
                }
                const StepResult r = s.call(internal(text), 128, 0);
                EXPECT_EQ(r.status, odd > 0x10FFFF ? __GCONV_ILLEGAL_INPUT : __GCONV_EMPTY_INPUT);
                EXPECT_EQ(r.used, (odd > 0x10FFFF ? at : len) * 4);
                EXPECT_EQ(hex(r.out), hex(want));
                EXPECT_EQ(r.irreversible, odd > 0x10FFFF ? 0u : 1u);
            }
}

// Each character's output on its own, then every room from none to enough:
// the output is always the longest prefix of whole characters that fits.
TEST(Step, EveryRoomSize) {
    const std::u32string text = U"A\u4e00\u00e9B\u3000\U0001F600\u5341C\u20ac";
    Step s;
    for (int flags : {0, static_cast<int>(__GCONV_TRANSLIT)}) {
        std::vector<StepResult> each;
        for (char32_t c : text) each.push_back(s.call(internal(std::u32string(1, c)), 64, flags));
        const StepResult whole = s.call(internal(text), 1024, flags);
        for (size_t room = 0; room <= whole.out.size(); ++room) {
            SCOPED_TRACE("room " + std::to_string(room) + " flags " + std::to_string(flags));
            const StepResult r = s.call(internal(text), room, flags);
            size_t k = 0, len = 0, irr = 0;
            while (k < each.size() && len + each[k].out.size() <= room) {
                len += each[k].out.size();
                irr += each[k].irreversible;
                ++k;
            }
            EXPECT_EQ(r.status, k == text.size() ? __GCONV_EMPTY_INPUT : __GCONV_FULL_OUTPUT);
            EXPECT_EQ(r.used, k * 4);
            EXPECT_EQ(r.out, whole.out.substr(0, len));
            EXPECT_EQ(r.irreversible, irr);
        }
    }
}

TEST(Step, LongInputMatchesModule) {
    // Longer than one piece handed to the module, with problems far apart.
    std::u32string text;
    for (int i = 0; i < 20000; ++i) text += static_cast<char32_t>(i % 7 == 0 ? 0x4e00 + i % 500 : 'a' + i % 26);
    text[4321] = 0xE9;
    text[15000] = 0xFFFE;
    std::u16string units(text.begin(), text.end());
    Step s;
    const Module::Outcome ref = module().convert(IGNORE_FLAGS, ucs2le(units));
    const StepResult r = s.call(internal(text), 1 << 16, IGN);
    EXPECT_EQ(r.status, __GCONV_ILLEGAL_INPUT);
    EXPECT_EQ(r.used, text.size() * 4);
    EXPECT_EQ(r.out, ref.out);
    EXPECT_EQ(r.irreversible, ref.ret / 2 + 1) << "the module's count and the illegal unit";

    const StepResult stop = s.call(internal(text), 1 << 16, 0);
    EXPECT_EQ(stop.status, __GCONV_ILLEGAL_INPUT);
    EXPECT_EQ(stop.used, 15000u * 4);
    const Module::Outcome ref_stop = module().convert(0, ucs2le(units));
    EXPECT_EQ(ref_stop.err, EILSEQ);
    EXPECT_EQ(stop.out, ref_stop.out);
    const Module::Outcome ref_before = module().convert(0, ucs2le(units.substr(0, 15000)));
    EXPECT_EQ(stop.irreversible, ref_before.ret / 2) << "counted up to the stop";
}

TEST(Step, WritesThroughOutbufstart) {
    Step s;
    const StepResult r = s.call(internal(U"A\u4e00"), 16, 0, true, true);
    EXPECT_EQ(r.status, __GCONV_EMPTY_INPUT);
    EXPECT_EQ(hex(r.out), "41 A4 40");
}

TEST(Step, WithoutCounterNothingIsIgnored) {
    // glibc's own steps recover from errors only when they can count them.
    Step s;
    const StepResult r = s.call(internal(U"A\ufffeB"), 16, IGN, false);
    EXPECT_EQ(r.status, __GCONV_ILLEGAL_INPUT);
    EXPECT_EQ(r.used, 4u);
}

TEST(Step, FlushAndPlacement) {
    Step s;
    for (int flush : {1, 2}) {
        unsigned char buf[8];
        __gconv_step_data data{};
        data.__outbuf = buf;
        data.__outbufend = buf + sizeof buf;
        data.__flags = __GCONV_IS_LAST;
        data.__statep = &data.__state;
        data.__state.__count = 3;
        size_t irr = 0;
        EXPECT_EQ(steplib().fct(&s.step_, &data, nullptr, nullptr, nullptr, &irr, flush, 0), __GCONV_OK);
        EXPECT_EQ(data.__outbuf, buf) << "nothing to write";
        EXPECT_EQ(data.__state.__count, 0);
    }
    // Nothing reads ICV-BIG5, so the step can only be the last one.
    unsigned char buf[8];
    __gconv_step_data data{};
    data.__outbuf = buf;
    data.__outbufend = buf + sizeof buf;
    data.__statep = &data.__state;
    const bytes in = internal(U"A");
    const auto *ip = reinterpret_cast<const unsigned char *>(in.data());
    size_t irr = 0;
    EXPECT_EQ(steplib().fct(&s.step_, &data, &ip, ip + in.size(), nullptr, &irr, 0, 0), __GCONV_ILLEGAL_DESCRIPTOR);
}

TEST(Step, SharedByThreads) {
    // Descriptors of one conversion share the step; every mode at once.
    Step s;
    const std::u32string text = U"A\u4e00\u00e9\ufffeB";
    const int modes[] = {0, IGN, __GCONV_TRANSLIT, IGN | __GCONV_TRANSLIT};
    std::vector<StepResult> expect;
    for (int m : modes) expect.push_back(s.call(internal(text), 64, m));
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const int m = (t + i) % 4;
                const StepResult r = s.call(internal(text), 64, modes[m]);
                if (r.status != expect[m].status || r.out != expect[m].out || r.used != expect[m].used ||
                    r.irreversible != expect[m].irreversible)
                    ++failures[t];
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

// A thread keeps its handle for its calls and gives it back when it ends:
// threads that come and go open no handle each.
TEST(Step, HandlesComeBackWhenThreadsEnd) {
    Step s(counting_steplib());
    ASSERT_EQ(s.init_status, __GCONV_OK);
    const bytes in = internal(U"A\u4e00B");
    auto calls = [&] {
        for (int i = 0; i < 20; ++i)
            if (hex(s.call(in, 16, 0).out) != "41 A4 40 42") ADD_FAILURE() << "wrong output";
    };
    std::thread(calls).join(); // the pool has a handle of the mode from here on
    const CountingStats before = counting_stats();
    for (int t = 0; t < 50; ++t) std::thread(calls).join();
    const CountingStats after = counting_stats();
    EXPECT_EQ(after.opens, before.opens) << "a handle opened per thread";
    EXPECT_EQ(after.closes, before.closes);
    EXPECT_EQ(after.calls - before.calls, 50u * 20u) << "one module call per short call";
}

// //IGNORE with every room that holds one output, the call repeated on what is
// left, as glibc does when the output fills: the module's output and count,
// whatever the room cuts.
TEST(Step, IgnoreStreamedThroughEveryRoom) {
    const std::u32string text = U"A\ufffe\u4e00\u00e9\uffff\xdc00"
                                U"B\U0001F600\u3000\ufffeC\ufeff\u20ac\xd800";
    const std::u16string units = [&] {
        std::u16string u;
        for (char32_t ch : text)
            u += ch > 0xFFFF ? u'\u00e9' : static_cast<char16_t>(ch); // both a character Big5 lacks
        return u;
    }();
    for (int translit : {0, static_cast<int>(__GCONV_TRANSLIT)}) {
        const Module::Outcome ref =
            module().convert(IGNORE_FLAGS | (translit ? NON_ID_TRANSLITERATE : 0), ucs2le(units));
        const size_t dropped_illegal = 5; // U+FFFE twice, U+FFFF, U+DC00, U+D800
        Step s;
        for (size_t room = translit ? 8 : 2; room <= 40; ++room) { // room for the largest output
            SCOPED_TRACE("room " + std::to_string(room) + " translit " + std::to_string(translit));
            bytes out;
            size_t used = 0, irreversible = 0;
            for (int i = 0; used < text.size() * 4 && i < 100; ++i) {
                const StepResult r = s.call(internal(text).substr(used), room, IGN | translit);
                out += r.out;
                used += r.used;
                irreversible += r.irreversible;
            }
            EXPECT_EQ(used, text.size() * 4);
            EXPECT_EQ(hex(out), hex(ref.out));
            EXPECT_EQ(irreversible, ref.ret / 2 + dropped_illegal);
        }
    }
}

// Input dense with illegal characters under //IGNORE: each input unit goes
// to the module once, however many are dropped, and the result is the
// module's own.
TEST(Step, IgnoreOnIllegalDenseInputIsLinear) {
    constexpr size_t pairs = 20000;
    std::u32string text;
    for (size_t i = 0; i < pairs; ++i) text += i % 3 == 2 ? U"\u4e00\xd800" : U"A\ufffe";
    const std::u16string units(text.begin(), text.end());
    const Module::Outcome ref = module().convert(IGNORE_FLAGS, ucs2le(units));
    for (size_t room : {size_t(1) << 20, size_t(64)}) {
        SCOPED_TRACE("room " + std::to_string(room));
        Step s(counting_steplib());
        ASSERT_EQ(s.init_status, __GCONV_OK);
        const CountingStats before = counting_stats();
        bytes out;
        size_t used = 0, irreversible = 0;
        for (int i = 0; used < text.size() * 4 && i < 100000; ++i) {
            const StepResult r = s.call(internal(text).substr(used), room, IGN);
            ASSERT_TRUE(r.status == __GCONV_ILLEGAL_INPUT || r.status == __GCONV_FULL_OUTPUT) << r.status;
            out += r.out;
            used += r.used;
            irreversible += r.irreversible;
        }
        const CountingStats after = counting_stats();
        EXPECT_EQ(used, text.size() * 4);
        EXPECT_TRUE(out == ref.out) << "output differs from the module's";
        EXPECT_EQ(irreversible, text.size() / 2) << "every dropped unit counts";
        EXPECT_LE(after.input_bytes - before.input_bytes, units.size() * 2 + 2 * (after.calls - before.calls))
            << "the units handed to the module, over " << after.calls - before.calls << " calls";
    }
}

// ---------------------------------------------------------------------------
// glibc's iconv(3) with the adapter found through GCONV_PATH.

struct Iconv {
    iconv_t cd;
    explicit Iconv(const char *to, const char *from = "UCS-2LE") : cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;
};

struct IconvCall {
    size_t ret;
    int err;
    size_t used;
    bytes out;
    bool operator==(const IconvCall &) const = default;
};

std::ostream &operator<<(std::ostream &os, const IconvCall &c) {
    return os << "{ret " << static_cast<long long>(c.ret) << ", errno " << c.err << ", used " << c.used << ", out "
              << hex(c.out) << "}";
}

IconvCall iconv_call(iconv_t cd, const bytes &in, size_t from, size_t room) {
    std::vector<char> buf(room + 1);
    char *ip = const_cast<char *>(in.data()) + from, *op = buf.data();
    size_t il = in.size() - from, ol = room;
    errno = 0;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    return {r, r == static_cast<size_t>(-1) ? errno : 0, in.size() - from - il, bytes(buf.data(), op)};
}

// Streams `in` through `cd` in input pieces of `chunk` bytes and output
// buffers of `room` bytes (at least one character's), as a program reading
// and writing blocks does: a
// character cut off at the end of a piece is resent with the next one.
// Stops at an error, except that with `go_on` (iconv -c) an EILSEQ that
// consumed input is passed over.
struct Streamed {
    bytes out;
    size_t irreversible = 0;
    int stop_err = 0;
    size_t stop_at = 0; // input offset of the stop
};
Streamed stream(iconv_t cd, const bytes &in, size_t chunk, size_t room, bool go_on = false) {
    Streamed s;
    bytes pending; // read, not yet converted
    size_t read = 0;
    for (;;) {
        const size_t take = std::min(chunk, in.size() - read);
        pending += in.substr(read, take);
        read += take;
        const bool last = read == in.size();
        char *ip = pending.data();
        size_t il = pending.size();
        while (il > 0) {
            std::vector<char> buf(room);
            char *op = buf.data();
            size_t ol = room;
            char *const before = ip;
            errno = 0;
            const size_t r = iconv(cd, &ip, &il, &op, &ol);
            const int err = errno;
            s.out.append(buf.data(), op);
            if (r != static_cast<size_t>(-1)) {
                s.irreversible += r;
                continue;
            }
            // (E2BIG with nothing written: the room is too small to go on.)
            if ((err == E2BIG && op != buf.data()) || (err == EILSEQ && go_on && ip != before)) continue;
            if (err == EINVAL && !last) break;
            s.stop_err = err;
            s.stop_at = read - pending.size() + static_cast<size_t>(ip - pending.data());
            return s;
        }
        pending.erase(0, static_cast<size_t>(ip - pending.data()));
        if (last) return s;
    }
}

std::u16string whole_bmp() {
    std::u16string s;
    for (uint32_t u = 0; u <= 0xFFFD; ++u)
        if (u < 0xD800 || u > 0xDFFF) s += static_cast<char16_t>(u);
    return s;
}

TEST(Iconv, OpensThroughGconvPath) {
    Iconv a("ICV-BIG5"), b("icv-big5//TRANSLIT"), c("ICV-BIG5//IGNORE", "UTF-8");
    EXPECT_NE(a.cd, reinterpret_cast<iconv_t>(-1)) << "is GCONV_PATH set?";
    EXPECT_NE(b.cd, reinterpret_cast<iconv_t>(-1));
    EXPECT_NE(c.cd, reinterpret_cast<iconv_t>(-1));
    Iconv back("UCS-2LE", "ICV-BIG5"), back_ignore("UTF-8//IGNORE", "icv-big5");
    EXPECT_NE(back.cd, reinterpret_cast<iconv_t>(-1)) << "the decoding direction";
    EXPECT_NE(back_ignore.cd, reinterpret_cast<iconv_t>(-1));
    for (const std::string &p : profiles()) {
        SCOPED_TRACE(p);
        for (const char *suffix : {"", "//TRANSLIT", "//IGNORE"}) {
            Iconv to(charset(p, suffix).c_str()), from((std::string("UTF-16BE") + suffix).c_str(), charset(p).c_str());
            EXPECT_NE(to.cd, reinterpret_cast<iconv_t>(-1)) << suffix;
            EXPECT_NE(from.cd, reinterpret_cast<iconv_t>(-1)) << suffix;
        }
    }
}

TEST(Iconv, WholeBmpMatchesModule) {
    const bytes in = ucs2le(whole_bmp());
    struct {
        const char *suffix;
        int flags;
    } modes[] = {{"", 0}, {"//TRANSLIT", NON_ID_TRANSLITERATE}};
    for (const std::string &p : profiles()) {
        for (const auto &m : modes) {
            SCOPED_TRACE(charset(p, m.suffix));
            const Module::Outcome ref = module_file("UCS-2LE", p).convert(m.flags, in);
            ASSERT_EQ(ref.used, in.size());
            Iconv cd(charset(p, m.suffix).c_str());
            const IconvCall r = iconv_call(cd.cd, in, 0, in.size() * 16);
            EXPECT_EQ(r.ret, ref.ret / 2) << "irreversible: the module's count";
            EXPECT_EQ(r.used, in.size());
            EXPECT_TRUE(r.out == ref.out) << "output differs from the module's";
        }
    }
}

TEST(Iconv, SplitAcrossCallsMatchesModule) {
    // Input pieces of every small size cut characters apart (EINVAL, then
    // resent with more); tiny output buffers stop at every character.
    const std::u16string text = u"ab\u4e2d\u6587\n\ufeffx\u20acy\u00e9\u4e00\u3000Z";
    const bytes in = ucs2le(text + text + text);
    const Module::Outcome ref = module().convert(0, in);
    for (size_t chunk : {1, 2, 3, 5, 7, 64}) {
        for (size_t room : {2, 3, 5, 4096}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " room " + std::to_string(room));
            Iconv cd("ICV-BIG5");
            const Streamed s = stream(cd.cd, in, chunk, room);
            EXPECT_EQ(s.stop_err, 0);
            EXPECT_EQ(hex(s.out), hex(ref.out));
            // (iconv(3) has no count to return with EINVAL or E2BIG.)
            EXPECT_LE(s.irreversible, ref.ret / 2);
        }
    }
}

TEST(Iconv, IllegalInputStopsThere) {
    for (char16_t bad : {u'\xd800', u'\xdfff', u'\xfffe', u'\xffff'}) {
        const std::u16string text = std::u16string(u"A\u4e00\u00e9") + bad + u"B";
        const bytes in = ucs2le(text);
        const Module::Outcome ref = module().convert(0, in);
        ASSERT_EQ(ref.err, EILSEQ);
        Iconv cd("ICV-BIG5");
        const IconvCall r = iconv_call(cd.cd, in, 0, 64);
        EXPECT_EQ(r.ret, static_cast<size_t>(-1)) << int(bad);
        EXPECT_EQ(r.err, EILSEQ);
        EXPECT_EQ(r.used, ref.used) << "stops at the illegal unit";
        EXPECT_EQ(hex(r.out), hex(ref.out));
        const Streamed s = stream(cd.cd, in, 3, 2);
        EXPECT_EQ(s.stop_err, EILSEQ);
        EXPECT_EQ(s.stop_at, ref.used);
    }
}

TEST(Iconv, IgnoreMatchesModuleAndReportsAtTheEnd) {
    const bytes in = ucs2le(std::u16string(u"A\u00e9\xd800\u4e00\xfffe\xffff") + u"B\xdc00\u3000");
    const Module::Outcome ref = module().convert(IGNORE_FLAGS, in);
    Iconv cd("ICV-BIG5//IGNORE");
    const IconvCall r = iconv_call(cd.cd, in, 0, 64);
    EXPECT_EQ(r.ret, static_cast<size_t>(-1));
    EXPECT_EQ(r.err, EILSEQ) << "glibc's //IGNORE reports what it dropped";
    EXPECT_EQ(r.used, in.size()) << "after going on to the end";
    EXPECT_EQ(hex(r.out), hex(ref.out));
    // Streamed by a caller that goes on after EILSEQ, as iconv -c does.
    for (size_t room : {2, 3, 64}) {
        Iconv cd2("ICV-BIG5//IGNORE");
        const Streamed s = stream(cd2.cd, in, 5, room, true);
        EXPECT_EQ(s.stop_err, 0);
        EXPECT_EQ(hex(s.out), hex(ref.out));
    }
}

TEST(Iconv, TranslitMatchesModule) {
    const bytes in = ucs2le(u"caf\u00e9 \u00c5ngstr\u00f6m \u2018q\u2019 \u00bd \u4e00");
    const Module::Outcome ref = module().convert(NON_ID_TRANSLITERATE, in);
    Iconv cd("ICV-BIG5//TRANSLIT");
    const IconvCall r = iconv_call(cd.cd, in, 0, 256);
    EXPECT_EQ(r.used, in.size());
    EXPECT_EQ(hex(r.out), hex(ref.out));
    EXPECT_EQ(r.ret, ref.ret / 2);
    // With both suffixes the module's rule applies: dropping wins.
    const Module::Outcome ref_both = module().convert(IGNORE_FLAGS | NON_ID_TRANSLITERATE, in);
    Iconv both("ICV-BIG5//TRANSLIT//IGNORE");
    EXPECT_EQ(hex(iconv_call(both.cd, in, 0, 256).out), hex(ref_both.out));
}

// glibc's own BIG5 as the oracle of the conventions, on input where the two
// agree on every character: ASCII, U+4E00, U+0100 (absent from both), a lone
// surrogate, U+FFFE (refused by both), a cut-off character.
TEST(Iconv, ConventionsMatchGlibcBig5) {
    struct Case {
        const char *name;
        bytes in;
        size_t room;
    } cases[] = {
        {"clean", ucs2le(u"A\u4e00B"), 64},
        {"illegal", ucs2le(std::u16string(u"A\u4e00") + u'\xd800' + u"B"), 64},
        {"refused", ucs2le(u"A\ufffeB"), 64},
        {"dropped", ucs2le(u"A\u0100B\u4e00C"), 64},
        {"dropped then full", ucs2le(u"A\u0100B\u4e00C"), 3},
        {"dropped then cut off", ucs2le(u"A\u0100B") + "C", 64},
        {"cut off", ucs2le(u"A\u4e00") + "C", 64},
        {"illegal dropped then full", ucs2le(std::u16string(u"A") + u'\xd800' + u"B\u4e00"), 2},
    };
    for (const char *suffix : {"", "//IGNORE"}) {
        for (const Case &c : cases) {
            if (*suffix == '\0' && strstr(c.name, "dropped") != nullptr) continue; // '?' by design
            SCOPED_TRACE(std::string(c.name) + " " + suffix);
            Iconv ours((std::string("ICV-BIG5") + suffix).c_str()), glibc((std::string("BIG5") + suffix).c_str());
            // Two calls: the second resumes where the first stopped.
            const IconvCall a1 = iconv_call(ours.cd, c.in, 0, c.room), b1 = iconv_call(glibc.cd, c.in, 0, c.room);
            EXPECT_EQ(a1, b1);
            const IconvCall a2 = iconv_call(ours.cd, c.in, a1.used, 64), b2 = iconv_call(glibc.cd, c.in, b1.used, 64);
            EXPECT_EQ(a2, b2);
        }
    }
}

// Values above U+10FFFF (UCS-4 and wchar_t input carry them) are illegal
// input to glibc's converters, dropped with //IGNORE.
TEST(Iconv, BeyondUnicodeIsIllegalLikeGlibc) {
    const bytes in = internal(std::u32string{U'A', U'\u4e00', char32_t(0x110000), U'B', char32_t(0x7FFFFFFF), U'C'});
    for (const char *from : {"UCS-4LE", "WCHAR_T"}) {
        for (const char *suffix : {"", "//IGNORE", "//TRANSLIT"}) {
            SCOPED_TRACE(std::string(from) + " " + suffix);
            Iconv ours((std::string("ICV-BIG5") + suffix).c_str(), from);
            Iconv glibc((std::string("BIG5") + suffix).c_str(), from);
            ASSERT_NE(ours.cd, reinterpret_cast<iconv_t>(-1));
            ASSERT_NE(glibc.cd, reinterpret_cast<iconv_t>(-1));
            const IconvCall a1 = iconv_call(ours.cd, in, 0, 64), b1 = iconv_call(glibc.cd, in, 0, 64);
            EXPECT_EQ(a1, b1);
            if (a1 == b1 && a1.err == EILSEQ && a1.used < in.size()) {
                // Past the value, as a program going on after the error does.
                EXPECT_EQ(iconv_call(ours.cd, in, a1.used + 4, 64), iconv_call(glibc.cd, in, b1.used + 4, 64));
            }
        }
    }
}

TEST(Iconv, UnmappableCountsAsIrreversible) {
    // Where glibc's BIG5 fails, the module writes "?" and iconv(3) returns
    // the number of such characters.
    const bytes in = ucs2le(u"A\u0100B\u00e9");
    Iconv cd("ICV-BIG5");
    const IconvCall r = iconv_call(cd.cd, in, 0, 64);
    EXPECT_EQ(r, (IconvCall{2, 0, in.size(), "A?B?"}));
}

TEST(Iconv, ResetsAndOtherSources) {
    Iconv cd("ICV-BIG5", "UTF-8");
    const bytes utf8 = "A\xe4\xb8\x80\xc3\xa9\xf0\x9f\x98\x80"; // A 一 é U+1F600
    EXPECT_EQ(iconv_call(cd.cd, utf8, 0, 64), (IconvCall{2, 0, utf8.size(), "A\xa4\x40??"}));
    EXPECT_EQ(iconv(cd.cd, nullptr, nullptr, nullptr, nullptr), 0u);
    char buf[4], *op = buf;
    size_t ol = sizeof buf;
    EXPECT_EQ(iconv(cd.cd, nullptr, nullptr, &op, &ol), 0u);
    EXPECT_EQ(op, buf) << "a stateless target writes nothing on reset";
    EXPECT_EQ(iconv_call(cd.cd, utf8, 0, 64).out, "A\xa4\x40??");
}

TEST(Iconv, ModuleStaysLoadedBetweenDescriptors) {
    // A program that opens and closes descriptors in turn does not load the
    // module each time.
    for (int i = 0; i < 3; ++i) {
        Iconv cd("ICV-BIG5");
        ASSERT_NE(cd.cd, reinterpret_cast<iconv_t>(-1));
    }
    void *lib = dlopen(ICV_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(lib, nullptr);
    if (lib != nullptr) dlclose(lib);
}

TEST(Iconv, ManyDescriptorsAndThreads) {
    const bytes in = ucs2le(u"A\u4e00\u00e9B");
    for (int i = 0; i < 300; ++i) {
        Iconv cd(i % 2 ? "ICV-BIG5" : "ICV-BIG5//IGNORE");
        ASSERT_EQ(iconv_call(cd.cd, in, 0, 16).out, i % 2 ? "A\xa4\x40?B"
                                                          : "A\xa4\x40"
                                                            "B");
    }
    std::vector<std::thread> threads;
    std::vector<int> bad(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            Iconv cd("ICV-BIG5");
            for (int i = 0; i < 300; ++i)
                if (iconv_call(cd.cd, in, 0, 16).out != "A\xa4\x40?B") ++bad[t];
        });
    }
    for (auto &th : threads) th.join();
    for (int b : bad) EXPECT_EQ(b, 0);
}

// ---------------------------------------------------------------------------
// The decoding direction: ICV-BIG5 -> INTERNAL, then glibc's steps to the
// target.  The reference is BIG5@UCS-2LE.so's output, re-encoded by glibc.

// `ucs2` (UCS-2LE) in `to`, converted by glibc in one call.
bytes reencode(const bytes &ucs2, const char *to) {
    Iconv cd(to, "UCS-2LE");
    EXPECT_NE(cd.cd, reinterpret_cast<iconv_t>(-1)) << to;
    return iconv_call(cd.cd, ucs2, 0, ucs2.size() * 4 + 16).out;
}

// A profile's table as its module reads it: every byte that is a character
// on its own, then every two-byte code, a line feed after each lead's row;
// and the number of characters in it.
struct Table {
    bytes b;
    size_t chars = 0;
};

Table whole_table(const std::string &profile) {
    const Module &m = module_file(profile, "UCS-2LE");
    Table t;
    for (int c = 0; c <= 0xFF; ++c) {
        const bytes one(1, static_cast<char>(c));
        if (m.convert(0, one).used == 1) t.b += one, ++t.chars;
    }
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        bool row = false;
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const bytes code{static_cast<char>(lead), static_cast<char>(trail)};
            if (m.convert(0, code).used == 2) t.b += code, ++t.chars, row = true;
        }
        if (row) t.b += '\n', ++t.chars;
    }
    return t;
}

const Table &table_of(const std::string &profile) {
    static std::map<std::string, Table> tables;
    auto it = tables.find(profile);
    if (it == tables.end()) it = tables.emplace(profile, whole_table(profile)).first;
    return it->second;
}

const bytes &big5_table() { return table_of("BIG5").b; }

// A short text of one- and two-byte characters.
const bytes big5_text = "ab\xa4\xa4\xa4\xe5\n\xa4@x\xa1@y\xa4\x40\xa4Q\xb3\x6fZ";

const char *const decode_targets[] = {"UTF-8", "UTF-16", "UCS-2LE"}; // builtin, loaded, builtin

TEST(Decode, StepStatusesFollowGlibc) {
    // The step as the last one (INTERNAL out), as glibc would call it.
    const StatusCase cases[] = {
        {"plain", 0,
         "A\xa4\x40"
         "B",
         64, __GCONV_EMPTY_INPUT, 4, "41 00 00 00 00 4E 00 00 42 00 00 00", 0},
        {"empty", 0, "", 64, __GCONV_EMPTY_INPUT, 0, "", 0},
        {"0x80 stops", 0,
         "A\x80"
         "B",
         64, __GCONV_ILLEGAL_INPUT, 1, "41 00 00 00", 0},
        {"0xFF stops", 0, "\xa4\x40\xff", 64, __GCONV_ILLEGAL_INPUT, 2, "00 4E 00 00", 0},
        {"bad trail stops at the lead", 0, "A\xa4\n", 64, __GCONV_ILLEGAL_INPUT, 1, "41 00 00 00", 0},
        {"code absent from the table stops", 0, "A\xc8\x40", 64, __GCONV_ILLEGAL_INPUT, 1, "41 00 00 00", 0},
        {"lone lead at the end", 0, "A\xa4", 64, __GCONV_INCOMPLETE_INPUT, 1, "41 00 00 00", 0},
        {"output full", 0, "A\xa4\x40", 7, __GCONV_FULL_OUTPUT, 1, "41 00 00 00", 0},
        {"no room at all", 0, "A", 0, __GCONV_FULL_OUTPUT, 0, "", 0},
        {"ignore: clean", IGN, "AB", 64, __GCONV_EMPTY_INPUT, 2, "41 00 00 00 42 00 00 00", 0},
        {"ignore: drops, counts, reports at the end; a lead never takes ASCII", IGN,
         "A\x80\xa4\n\xff\xc8\x40\xa0"
         "B",
         64, __GCONV_ILLEGAL_INPUT, 9, "41 00 00 00 0A 00 00 00 40 00 00 00 42 00 00 00", 5},
        {"ignore: drop reported before a lone lead", IGN, "A\x80\xa4", 64, __GCONV_ILLEGAL_INPUT, 2, "41 00 00 00", 1},
        {"ignore: lone lead alone", IGN, "A\xa4", 64, __GCONV_INCOMPLETE_INPUT, 1, "41 00 00 00", 0},
        {"ignore: full output first", IGN,
         "\x80"
         "A\xa4\x40",
         4, __GCONV_FULL_OUTPUT, 2, "41 00 00 00", 1},
        {"translit asks nothing of the reader", __GCONV_TRANSLIT, "A\xa4\x40", 64, __GCONV_EMPTY_INPUT, 3,
         "41 00 00 00 00 4E 00 00", 0},
        {"a lead of cp950 is no lead of big5", 0, "\x81\x40", 64, __GCONV_ILLEGAL_INPUT, 0, "", 0},
        {"cp950: 0x80 and 0xFF are characters", 0, "A\x80\xff", 64, __GCONV_EMPTY_INPUT, 3,
         "41 00 00 00 80 00 00 00 F8 F8 00 00", 0, "CP950"},
        {"cp950: 0x81 leads", 0, "\x81\x40\xa3\xe1", 64, __GCONV_EMPTY_INPUT, 4, "B8 EE 00 00 AC 20 00 00", 0, "CP950"},
        {"cp950: bad trail stops at the lead", 0, "A\x81\n", 64, __GCONV_ILLEGAL_INPUT, 1, "41 00 00 00", 0, "CP950"},
        {"cp950: code absent from the table stops", 0, "A\xa3\xc0", 64, __GCONV_ILLEGAL_INPUT, 1, "41 00 00 00", 0,
         "CP950"},
        {"cp950: lone lead at the end", 0, "A\x81", 64, __GCONV_INCOMPLETE_INPUT, 1, "41 00 00 00", 0, "CP950"},
        {"cp950 ignore: a lead takes the non-ASCII byte after it, never ASCII", IGN,
         "A\x81\x80\xa4\n\xa4\xff\x80\xa3\xc0"
         "B",
         64, __GCONV_ILLEGAL_INPUT, 11, "41 00 00 00 0A 00 00 00 80 00 00 00 42 00 00 00", 4, "CP950"},
        {"cp950 ignore: drop reported before a lone lead", IGN, "A\xa4\xff\x81", 64, __GCONV_ILLEGAL_INPUT, 3,
         "41 00 00 00", 1, "CP950"},
    };
    for (const std::string &p : profiles()) {
        Step s(charset(p, "//").c_str(), "INTERNAL");
        ASSERT_EQ(s.init_status, __GCONV_OK) << p;
        EXPECT_EQ(s.step_.__min_needed_from, 1);
        EXPECT_EQ(s.step_.__max_needed_from, 2);
        EXPECT_EQ(s.step_.__min_needed_to, 4);
        EXPECT_EQ(s.step_.__max_needed_to, 4);
    }
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        Step s(charset(c.profile, "//").c_str(), "INTERNAL");
        const StepResult r = s.call(c.in, c.room, c.flags);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.used, c.used_chars) << "(bytes here)";
        EXPECT_EQ(hex(r.out), c.out);
        EXPECT_EQ(r.irreversible, c.irreversible);
    }
    Step s("ICV-BIG5//", "INTERNAL");
    const StepResult via = s.call("A\xa4\x40", 16, 0, true, true);
    EXPECT_EQ(hex(via.out), "41 00 00 00 00 4E 00 00");
}

// The step adds the module's count only when a call of it succeeds: reading
// Big5 it never substitutes (not even for the codes a profile reads but
// writes otherwise), so a count is never lost where it stops; and it writes
// one unit per character, which the step widens.
TEST(Decode, ModuleNeverCountsNonIdentical) {
    for (const std::string &p : profiles()) {
        SCOPED_TRACE(p);
        const Table &t = table_of(p);
        const Module::Outcome whole = module_file(p, "UCS-2LE").convert(0, t.b);
        EXPECT_EQ(whole.used, t.b.size());
        EXPECT_EQ(whole.ret, 0u);
        EXPECT_EQ(whole.out.size(), t.chars * 2) << "one unit per character, no mark";
    }
}

TEST(Decode, WholeTableMatchesModule) {
    for (const std::string &p : profiles()) {
        const bytes &in = table_of(p).b;
        const Module::Outcome ref = module_file(p, "UCS-2LE").convert(0, in);
        for (const char *to : decode_targets) {
            SCOPED_TRACE(p + " to " + to);
            Iconv cd(to, charset(p).c_str());
            ASSERT_NE(cd.cd, reinterpret_cast<iconv_t>(-1));
            const IconvCall r = iconv_call(cd.cd, in, 0, in.size() * 4 + 16);
            EXPECT_EQ(r.ret, 0u);
            EXPECT_EQ(r.used, in.size());
            EXPECT_TRUE(r.out == reencode(ref.out, to)) << "output differs from the module's";
            // Output blocks smaller than the adapter's own buffer: the next
            // step fills up in the middle of every call.
            Iconv fresh(to, charset(p).c_str());
            const Streamed st = stream(fresh.cd, in, in.size(), 1000);
            EXPECT_EQ(st.stop_err, 0);
            EXPECT_TRUE(st.out == reencode(ref.out, to)) << "output differs from the module's";
        }
    }
}

TEST(Decode, SplitAcrossCallsMatchesModule) {
    // Input pieces cut two-byte codes apart (EINVAL, then resent with more);
    // output rooms of a few bytes stop the last step at every character.
    const bytes in = big5_text + big5_text + big5_text;
    const bytes ucs2 = decoder().convert(0, in).out;
    for (const char *to : decode_targets) {
        const bytes ref = reencode(ucs2, to);
        for (size_t chunk : {1, 2, 3, 5, 64}) {
            for (size_t room : {4, 5, 7, 4096}) {
                SCOPED_TRACE(std::string(to) + " chunk " + std::to_string(chunk) + " room " + std::to_string(room));
                Iconv cd(to, "ICV-BIG5");
                const Streamed s = stream(cd.cd, in, chunk, room);
                EXPECT_EQ(s.stop_err, 0);
                EXPECT_EQ(hex(s.out), hex(ref));
            }
        }
    }
}

TEST(Decode, IllegalStopsThere) {
    const struct {
        const char *profile, *bad;
    } cases[] = {
        {"BIG5", "\x80"},      {"BIG5", "\xa0"},      {"BIG5", "\xff"},      {"BIG5", "\xa4\n"},
        {"BIG5", "\xa4\x30"},  {"BIG5", "\xc8\x40"},  {"BIG5", "\x81\x40"},  {"CP950", "\x81\n"},
        {"CP950", "\xa4\x30"}, {"CP950", "\xa4\xff"}, {"CP950", "\x81\x80"}, {"CP950", "\xa3\xc0"},
        {"CP950", "\xfe\xa0"},
    };
    for (const auto &c : cases) {
        const bytes in = "A\xa4\x40" + bytes(c.bad) + "B";
        SCOPED_TRACE(std::string(c.profile) + " " + hex(c.bad));
        const Module::Outcome ref = module_file(c.profile, "UCS-2LE").convert(0, in);
        ASSERT_EQ(ref.err, EILSEQ);
        ASSERT_EQ(ref.used, 3u);
        for (const char *to : decode_targets) {
            SCOPED_TRACE(to);
            Iconv cd(to, charset(c.profile).c_str());
            const IconvCall r = iconv_call(cd.cd, in, 0, 64);
            EXPECT_EQ(r.ret, static_cast<size_t>(-1));
            EXPECT_EQ(r.err, EILSEQ);
            EXPECT_EQ(r.used, ref.used);
            EXPECT_EQ(hex(r.out), hex(reencode(ref.out, to)));
            Iconv cd2(to, charset(c.profile).c_str());
            const Streamed s = stream(cd2.cd, in, 1, 4);
            EXPECT_EQ(s.stop_err, EILSEQ);
            EXPECT_EQ(s.stop_at, ref.used);
        }
    }
    // A lone lead at the end is incomplete input, nothing of it consumed.
    for (const char *from : {"ICV-BIG5", "ICV-CP950"}) {
        Iconv cd("UTF-8", from);
        EXPECT_EQ(iconv_call(cd.cd, "A\xa4\x40\xa4", 0, 64),
                  (IconvCall{static_cast<size_t>(-1), EINVAL, 3, "A\xe4\xb8\x80"}));
    }
    Iconv cd("UTF-8", "ICV-CP950");
    EXPECT_EQ(iconv_call(cd.cd, "A\xa4\x40\x81", 0, 64),
              (IconvCall{static_cast<size_t>(-1), EINVAL, 3, "A\xe4\xb8\x80"}));
}

TEST(Decode, IgnoreMatchesModuleAndReportsAtTheEnd) {
    const struct {
        const char *profile;
        bytes in;
    } cases[] = {
        {"BIG5", "A\x80\xa4\x40\xa4\n\xff" + big5_text +
                     "\xc8\x40\xa0"
                     "B"},
        {"CP950", "A\x81\x80\xa4\x40\xa4\n\xff" + big5_text +
                      "\xa3\xc0\xa4\xff\xfe\xa0"
                      "B"},
    };
    for (const auto &c : cases) {
        const bytes ucs2 = module_file(c.profile, "UCS-2LE").convert(IGNORE_FLAGS, c.in).out;
        for (const char *to : decode_targets) {
            SCOPED_TRACE(std::string(c.profile) + " to " + to);
            const bytes ref = reencode(ucs2, to);
            Iconv cd((std::string(to) + "//IGNORE").c_str(), charset(c.profile).c_str());
            const IconvCall r = iconv_call(cd.cd, c.in, 0, 256);
            EXPECT_EQ(r.ret, static_cast<size_t>(-1));
            EXPECT_EQ(r.err, EILSEQ) << "glibc's //IGNORE reports what it dropped";
            EXPECT_EQ(r.used, c.in.size());
            EXPECT_EQ(hex(r.out), hex(ref));
            for (size_t room : {4, 5, 64}) {
                Iconv cd2((std::string(to) + "//IGNORE").c_str(), charset(c.profile).c_str());
                const Streamed s = stream(cd2.cd, c.in, 3, room, true);
                EXPECT_EQ(s.stop_err, 0);
                EXPECT_EQ(hex(s.out), hex(ref));
            }
        }
    }
}

// Under //IGNORE the module's substitute for illegal input ("?") is dropped
// only when the input holds no "?" of its own; with one the step drops each
// sequence itself.  Both ways give the module's own output, in one call and
// in pieces with little room (substitutes filling the room in between).
TEST(Decode, IgnoreWithAndWithoutQuestionMarksInTheInput) {
    const bytes dense = "\x80\xff\xa4\n\xc8\x40\xa0\x80\xff\xa0";
    // Leads before ASCII and non-ASCII bytes, codes absent from the table.
    const bytes dense950 = "\x81\x80\xa4\n\xa4\x7f\x80\xa4\xff\xa3\xc0\xfe\xa0\x81\x30";
    const struct {
        const char *profile;
        bytes in;
        bool cut; // ends with a lone lead
    } cases[] = {
        {"BIG5", "A\x80\xa4\x40\xa4\n\xff\xc8\x40\xa0" + dense + "B", false},
        {"BIG5", "A?\x80\xa4\x40\xa4?\xff" + dense + "?B", false},
        {"BIG5", "?" + dense, false},
        {"BIG5", dense + "\xa4\x40\xa4", true},
        {"CP950", "A" + dense950 + "B", false},
        {"CP950", "A?\x81\x80\xa3\xe1?" + dense950 + "?B", false},
        {"CP950", "?" + dense950 + "\xff", false},
        {"CP950", dense950 + "\xa4\x40\x81", true},
    };
    for (const auto &c : cases) {
        const bytes &in = c.in;
        const bytes ucs2 = module_file(c.profile, "UCS-2LE").convert(IGNORE_FLAGS, in).out;
        for (const char *to : decode_targets) {
            SCOPED_TRACE(std::string(c.profile) + " to " + to + " " + hex(in));
            const bytes ref = reencode(ucs2, to);
            Iconv cd((std::string(to) + "//IGNORE").c_str(), charset(c.profile).c_str());
            const IconvCall r = iconv_call(cd.cd, in, 0, 256);
            EXPECT_EQ(r.err, EILSEQ) << "glibc's //IGNORE reports what it dropped, ahead of a cut-off character";
            EXPECT_EQ(r.used, c.cut ? in.size() - 1 : in.size());
            EXPECT_EQ(hex(r.out), hex(ref));
            for (size_t room : {2, 4, 5, 64}) {
                if (room == 2 && std::string(to) != "UCS-2LE") continue; // (one unit: UCS-2LE only)
                Iconv cd2((std::string(to) + "//IGNORE").c_str(), charset(c.profile).c_str());
                const Streamed st = stream(cd2.cd, in, 3, room, true);
                EXPECT_EQ(hex(st.out), hex(ref)) << "room " << room;
            }
        }
    }
}

TEST(Decode, IgnoreOnIllegalDenseInput) {
    // Every other byte dropped: the same output as the module's in one call.
    bytes in;
    for (int i = 0; i < 100000; ++i) in += i % 3 ? "A\x80" : "\xa4\x40\xff";
    const bytes ref = reencode(decoder().convert(IGNORE_FLAGS, in).out, "UTF-8");
    Iconv cd("UTF-8//IGNORE", "ICV-BIG5");
    const IconvCall r = iconv_call(cd.cd, in, 0, in.size() * 2);
    EXPECT_EQ(r.err, EILSEQ);
    EXPECT_EQ(r.used, in.size());
    EXPECT_TRUE(r.out == ref) << "output differs from the module's";
}

// Where the next step cannot write a character, the input stops at that
// character's Big5 code: the adapter converts its round again up to there.
// glibc's BIG5 as the oracle, on text both read alike.
TEST(Decode, NextStepStopsPartwayLikeGlibcBig5) {
    const bytes late = bytes(20000, 'a') + "\xa4\x40" + "bc";
    struct Case {
        const char *name;
        bytes in;
        size_t room;
    } cases[] = {
        {"early",
         "ab\xa4\x40"
         "cd\xa4\xa4"
         "e",
         64},
        {"early, small room",
         "ab\xa4\x40"
         "cd\xa4\xa4"
         "e",
         1},
        {"after rounds of the adapter's buffer", late, 30000},
        {"after rounds, small room", late, 700},
    };
    for (const char *to : {"ASCII", "ISO-8859-1", "ASCII//TRANSLIT", "ASCII//IGNORE", "ISO-8859-1//IGNORE"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(to) + " " + c.name);
            Iconv ours(to, "ICV-BIG5"), glibc(to, "BIG5");
            ASSERT_NE(ours.cd, reinterpret_cast<iconv_t>(-1));
            size_t a_at = 0, b_at = 0;
            for (int i = 0; i < 60 && (a_at < c.in.size() || b_at < c.in.size()); ++i) {
                const IconvCall a = iconv_call(ours.cd, c.in, a_at, c.room),
                                b = iconv_call(glibc.cd, c.in, b_at, c.room);
                EXPECT_EQ(a, b);
                if (!(a == b)) break;
                a_at += a.used;
                b_at += b.used;
                if (a.err == EILSEQ && a.used == 0) a_at += 2, b_at += 2; // past the character, as a caller would
            }
        }
    }
}

// Resets and flushes pass to the steps after this one: UTF-16 writes its
// mark again after a reset, stateful targets return to their initial shift
// state on a flush.  glibc's BIG5 as the oracle, call by call.
TEST(Decode, ResetsAndFlushesLikeGlibcBig5) {
    const bytes in = "A\xa4\x40\xa4\xa4"
                     "B\xa4\x40";
    for (const char *to : {"UTF-16", "UTF-7", "IBM930", "ISO-2022-JP", "UTF-8"}) {
        SCOPED_TRACE(to);
        Iconv ours(to, "ICV-BIG5"), glibc(to, "BIG5");
        ASSERT_NE(ours.cd, reinterpret_cast<iconv_t>(-1));
        ASSERT_NE(glibc.cd, reinterpret_cast<iconv_t>(-1));
        auto flush = [](iconv_t cd, size_t room) {
            std::vector<char> buf(room + 1);
            char *op = buf.data();
            size_t ol = room;
            errno = 0;
            const size_t r = iconv(cd, nullptr, nullptr, &op, &ol);
            return IconvCall{r, r == static_cast<size_t>(-1) ? errno : 0, 0, bytes(buf.data(), op)};
        };
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(iconv_call(ours.cd, in, 0, 64), iconv_call(glibc.cd, in, 0, 64));
            EXPECT_EQ(flush(ours.cd, 0), flush(glibc.cd, 0)) << "no room for the shift back";
            EXPECT_EQ(flush(ours.cd, 64), flush(glibc.cd, 64));
            EXPECT_EQ(iconv_call(ours.cd, in, 0, 64), iconv_call(glibc.cd, in, 0, 64));
            EXPECT_EQ(iconv(ours.cd, nullptr, nullptr, nullptr, nullptr),
                      iconv(glibc.cd, nullptr, nullptr, nullptr, nullptr));
        }
    }
}

// Text of every code glibc's BIG5 reads as the module does, streamed to
// each target through both: the same bytes, in every output room.
TEST(Decode, AgreedTableMatchesGlibcBig5) {
    bytes agreed;
    {
        Iconv glibc("UCS-2LE", "BIG5");
        const bytes &t = big5_table();
        for (size_t i = 0; i < t.size();) {
            const size_t n = static_cast<unsigned char>(t[i]) < 0x80 ? 1 : 2;
            const bytes code = t.substr(i, n);
            i += n;
            iconv(glibc.cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv_call(glibc.cd, code, 0, 8).out == decoder().convert(0, code).out) agreed += code;
        }
    }
    ASSERT_GT(agreed.size(), 20000u) << "most of the table";
    for (const char *to : decode_targets) {
        for (size_t room : {4, 9, 4096, 1 << 20}) {
            SCOPED_TRACE(std::string(to) + " room " + std::to_string(room));
            Iconv ours(to, "ICV-BIG5"), glibc(to, "BIG5");
            const Streamed a = stream(ours.cd, agreed, 5000, room), b = stream(glibc.cd, agreed, 5000, room);
            EXPECT_EQ(a.stop_err, 0);
            EXPECT_TRUE(a.out == b.out) << "output differs from glibc's BIG5";
        }
    }
}

TEST(Decode, DescriptorsInThreads) {
    bytes in, in950;
    for (int i = 0; i < 50; ++i) in += big5_text, in950 += big5_text + "\x80\xa3\xe1\x81\x40\xff";
    const bytes bad = in + "\x80" + in, bad950 = in950 + "\xa4\xff" + in950;
    std::vector<std::thread> threads;
    std::vector<int> wrong(6, 0);
    // Direct steps, and the step to INTERNAL before a loaded one.
    const struct {
        const char *from, *to;
        const bytes &in;
    } modes[] = {
        {"ICV-BIG5", "UTF-8", in},        {"ICV-BIG5", "UTF-16LE", in},  {"ICV-BIG5", "UTF-8//IGNORE", bad},
        {"ICV-BIG5", "UTF-16BE", in},     {"ICV-CP950", "UTF-8", in950}, {"ICV-CP950", "UCS-2LE//IGNORE", bad950},
        {"ICV-CP950", "UTF-16BE", in950},
    };
    constexpr int n = sizeof modes / sizeof modes[0];
    bytes expect[n];
    for (int m = 0; m < n; ++m) {
        Iconv cd(modes[m].to, modes[m].from);
        expect[m] = iconv_call(cd.cd, modes[m].in, 0, 1 << 16).out;
    }
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<Iconv>> cd;
            for (const auto &m : modes) cd.push_back(std::make_unique<Iconv>(m.to, m.from));
            for (int i = 0; i < 300; ++i) {
                const int m = (t + i) % n;
                if (iconv_call(cd[m]->cd, modes[m].in, 0, 1 << 16).out != expect[m]) ++wrong[t];
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

// ---------------------------------------------------------------------------
// The direct steps: Big5 read straight into UCS-2LE, UTF-16LE and UTF-8.

// The steps glibc takes from `from` to `to`, as from>to pairs.
std::string route(const char *to, const char *from = "ICV-BIG5") {
    Iconv cd(to, from);
    if (cd.cd == reinterpret_cast<iconv_t>(-1)) return "none";
    const auto *info = reinterpret_cast<const __gconv_info *>(cd.cd); // glibc's descriptor
    std::string r;
    for (size_t i = 0; i < info->__nsteps; ++i)
        r += std::string(r.empty() ? "" : " ") + info->__steps[i].__from_name + ">" + info->__steps[i].__to_name;
    return r;
}

TEST(Direct, NamesReachTheirSteps) {
    const char *const ucs2 = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? "ISO-10646/UCS2/" : "UNICODELITTLE//";
    const struct {
        const char *name, *to; // the one step's target, or nullptr: through INTERNAL
    } cases[] = {
        {"UCS-2LE", ucs2},           {"ucs-2le", ucs2},
        {"UNICODELITTLE", ucs2},     {"UTF-16LE", "UTF-16LE//"},
        {"UTF16LE", "UTF-16LE//"},   {"UTF-8", "ISO-10646/UTF8/"},
        {"utf8", "ISO-10646/UTF8/"}, {"UTF-8//IGNORE", "ISO-10646/UTF8/"},
        {"UTF-16BE", nullptr},       {"UTF-16", nullptr},
        {"UTF-32LE", nullptr},       {"UCS-4", nullptr},
        {"ISO-8859-1", nullptr},
    };
    for (const std::string &p : profiles()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(p + " to " + c.name);
            const std::string r = route(c.name, charset(p).c_str());
            if (c.to != nullptr) {
                EXPECT_EQ(r, charset(p, "//>") + c.to);
            } else {
                EXPECT_EQ(r.rfind(charset(p, "//>INTERNAL INTERNAL>"), 0), 0u) << r;
            }
        }
    }
}

// The direct steps through <gconv.h>: the byte forms glibc sizes its
// buffers by, and the rule that such a step is the last.
TEST(Direct, StepsTellTheirForms) {
    const struct {
        const char *to;
        int min_to, max_to;
        bytes out; // of "A", U+4E00
    } cases[] = {
        {"UTF-16LE//", 2, 2, bytes("A\0\0\x4e", 4)},
        {"ISO-10646/UTF8/", 1, 3, "A\xe4\xb8\x80"},
    };
    for (const std::string &p : profiles()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(p + " to " + c.to);
            Step s(charset(p, "//").c_str(), c.to);
            ASSERT_EQ(s.init_status, __GCONV_OK);
            EXPECT_EQ(s.step_.__min_needed_from, 1);
            EXPECT_EQ(s.step_.__max_needed_from, 2);
            EXPECT_EQ(s.step_.__min_needed_to, c.min_to);
            EXPECT_EQ(s.step_.__max_needed_to, c.max_to);
            const StepResult r = s.call("A\xa4\x40", 16, 0);
            EXPECT_EQ(r.status, __GCONV_EMPTY_INPUT);
            EXPECT_EQ(hex(r.out), hex(c.out));
            // Not the last step: glibc never puts it there (nothing reads these
            // forms on from ICV-BIG5 more cheaply than INTERNAL does).
            std::vector<unsigned char> buf(16);
            __gconv_step_data data{};
            data.__outbuf = buf.data();
            data.__outbufend = buf.data() + buf.size();
            data.__statep = &data.__state;
            const unsigned char in[] = "A", *ip = in;
            size_t irr = 0;
            EXPECT_EQ(steplib().fct(&s.step_, &data, &ip, in + 1, nullptr, &irr, 0, 0), __GCONV_ILLEGAL_DESCRIPTOR);
        }
        EXPECT_EQ(Step(charset(p, "//").c_str(), "UTF-16BE//").init_status, __GCONV_NOCONV);
    }
}

// The UTF-16LE step hands on the UCS-2LE module's output as it stands:
// right only while no character of a profile's table lies beyond the BMP
// (UCS-2 cannot hold one) or is a surrogate.  The UTF-8 module's output of
// the table is the same text.
TEST(Direct, TableIsUtf16AsItStands) {
    for (const std::string &p : profiles()) {
        SCOPED_TRACE(p);
        const bytes &table = table_of(p).b;
        const Module::Outcome ucs2 = module_file(p, "UCS-2LE").convert(0, table);
        ASSERT_EQ(ucs2.used, table.size());
        size_t surrogates = 0;
        for (size_t i = 0; i + 1 < ucs2.out.size(); i += 2) {
            const unsigned u = static_cast<unsigned char>(ucs2.out[i]) | static_cast<unsigned char>(ucs2.out[i + 1])
                                                                             << 8;
            surrogates += u >= 0xD800 && u <= 0xDFFF;
        }
        EXPECT_EQ(surrogates, 0u);
        const Module::Outcome utf8 = module_file(p, "UTF-8").convert(0, table);
        EXPECT_EQ(utf8.used, table.size());
        EXPECT_TRUE(utf8.out == reencode(ucs2.out, "UTF-8")) << "the UTF-8 module reads the table alike";
        EXPECT_TRUE(reencode(ucs2.out, "UTF-16LE") == ucs2.out);
    }
}

// A run of the replay program on `charset`, with glibc finding the adapter
// in `dir`; its transcript once it ends (replay_transcript).
struct Replay {
    pid_t pid = -1;
    std::string path;
};

Replay start_replay(const char *dir, const std::string &charset) {
    static int runs = 0;
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "GCONV_PATH=", 11) != 0) env.emplace_back(*e);
    env.push_back(std::string("GCONV_PATH=") + dir);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    Replay r;
    r.path = testing::TempDir() + "gconv_replay." + std::to_string(getpid()) + "." + std::to_string(runs++) + ".txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, r.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string arg = charset;
    char *argv[] = {const_cast<char *>(ICV_TEST_GCONV_REPLAY), arg.data(), nullptr};
    if (posix_spawn(&r.pid, argv[0], &fa, nullptr, argv, envp.data()) != 0) r.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return r;
}

std::string replay_transcript(const Replay &r) {
    if (r.pid < 0) return "cannot run " ICV_TEST_GCONV_REPLAY;
    int status = 0;
    while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {}
    std::ifstream f(r.path);
    std::stringstream ss;
    ss << f.rdbuf();
    unlink(r.path.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "replay failed: " + ss.str();
    return ss.str();
}

// Every call of a table of replays, whole and in small steps (every output
// room up to 9 bytes, input pieces of 1 to 3 bytes, resets with and
// without a buffer, long input over many rounds), in every mode, gives
// through the direct steps exactly what it gives through INTERNAL: output,
// return value, errno and the input consumed.  For each profile, the runs
// at once.
TEST(Direct, SameCallsAsThroughInternal) {
    std::vector<std::pair<Replay, Replay>> runs;
    for (const std::string &p : profiles())
        runs.emplace_back(start_replay(ICV_TEST_GCONV_DIR, charset(p)),
                          start_replay(ICV_TEST_GCONV_VIA_INTERNAL_DIR, charset(p)));
    std::vector<std::pair<std::string, std::string>> transcripts;
    for (const auto &r : runs) transcripts.emplace_back(replay_transcript(r.first), replay_transcript(r.second));
    for (size_t k = 0; k < runs.size(); ++k) {
        const std::string &p = profiles()[k];
        SCOPED_TRACE(p);
        const std::string &direct = transcripts[k].first, &via = transcripts[k].second;
        std::map<std::string, std::string> routes_direct, routes_via;
        std::vector<std::string> lines_direct, lines_via;
        const auto split = [](const std::string &text, std::map<std::string, std::string> &routes,
                              std::vector<std::string> &lines) {
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("route ", 0) == 0) {
                    const size_t colon = line.find(':');
                    routes[line.substr(6, colon - 6)] = line.substr(colon + 1);
                } else {
                    lines.push_back(line);
                }
            }
        };
        split(direct, routes_direct, lines_direct);
        split(via, routes_via, lines_via);
        // The two runs took the ways they are meant to compare.
        for (const char *to : {"UCS-2LE", "UNICODELITTLE", "UCS-2", "UTF-16LE", "UTF16LE", "UTF-8", "UTF8"}) {
            EXPECT_EQ(routes_direct[to].find("INTERNAL"), std::string::npos) << to << ":" << routes_direct[to];
            EXPECT_NE(routes_via[to].find(charset(p, "//>INTERNAL")), std::string::npos) << to << ":" << routes_via[to];
        }
        ASSERT_EQ(lines_direct.size(), lines_via.size()) << direct.substr(0, 2000);
        ASSERT_GT(lines_direct.size(), 1000u);
        size_t differ = 0;
        for (size_t i = 0; i < lines_direct.size(); ++i) {
            if (lines_direct[i] == lines_via[i]) continue;
            if (++differ <= 10) ADD_FAILURE() << "direct:   " << lines_direct[i] << "\nINTERNAL: " << lines_via[i];
        }
        EXPECT_EQ(differ, 0u) << "replays differ";
    }
}

// ---------------------------------------------------------------------------
// The process around the adapter: exit, fork and unload while threads
// convert, each run in processes of their own.

// Runs the stress program with `args`; its wait status.
int run_stress(std::vector<std::string> args) {
    args.insert(args.begin(), ICV_TEST_GCONV_STRESS);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

std::string describe(int status) {
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

#if defined(__SANITIZE_THREAD__)
constexpr int exit_runs = 10; // each run takes a second there; races show without repeating
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int exit_runs = 10;
#else
constexpr int exit_runs = 300;
#endif
#else
constexpr int exit_runs = 300;
#endif

TEST(Lifetime, ExitWhileThreadsConvert) {
    // The crash was a narrow race: about 1 run in 30 crashed before the
    // exit path was made safe.
    int bad = 0;
    std::string first;
    for (int i = 0; i < exit_runs; ++i) {
        const int status = run_stress({"exit"});
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
        if (bad++ == 0) first = describe(status);
    }
    EXPECT_EQ(bad, 0) << "of " << exit_runs << " runs; the first: " << first;
}

TEST(Lifetime, ForkWhileThreadsConvert) {
    const int status = run_stress({"fork", "100"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
}

TEST(Lifetime, UnloadedAndLoadedAgain) {
    const int status = run_stress({"unload", ICV_TEST_MODULE});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
}

} // namespace
