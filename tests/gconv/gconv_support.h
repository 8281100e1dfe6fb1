// What the tests of the gconv adapter share: the modules the adapter loads
// (the reference), its step driven through <gconv.h> as glibc calls it,
// glibc's iconv(3) with the adapter found through GCONV_PATH (set by CTest
// to the build tree's gconv directory), the profiles' tables and the
// replay program.
#ifndef ICV_TESTS_GCONV_SUPPORT_H
#define ICV_TESTS_GCONV_SUPPORT_H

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

namespace gconvtest {

using icvtest::bytes;
using icvtest::hex;

inline bytes ucs2le(const std::u16string &s) { return icvtest::u16(s); }

// glibc's INTERNAL form: UCS-4 in host order.
inline bytes internal(const std::u32string &s) {
    bytes b(s.size() * 4, '\0');
    memcpy(b.data(), s.data(), b.size());
    return b;
}

template <class F>
inline F sym(void *lib, const char *name) {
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

inline const Module &module() {
    static const Module m;
    return m;
}

// The module of the decoding direction, BIG5@UCS-2LE.so.
inline const Module &decoder() {
    static const Module m(ICV_TEST_DECODE_MODULE);
    return m;
}

// The Big5 profiles of the module list, each the adapter's charset
// ICV-<profile>.
inline const std::vector<std::string> &profiles() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        std::istringstream in(ICV_TEST_PROFILES);
        for (std::string name; in >> name;) v.push_back(name);
        return v;
    }();
    return names;
}

inline std::string charset(const std::string &profile, const char *suffix = "") { return "ICV-" + profile + suffix; }

// Whether every character the profile reads lies in the BMP (BIG5, CP950):
// then its UCS-2LE is UTF-16LE, and glibc reads it into UCS-2 in one step.
inline bool in_bmp(const std::string &profile) {
    std::istringstream in(ICV_TEST_BMP_PROFILES);
    for (std::string name; in >> name;)
        if (name == profile) return true;
    return false;
}

// glibc's converter a profile is compared with on texts of characters both
// have alike or both lack: its BIG5-HKSCS for BIG5-HKSCS, its BIG5 for the
// others (the web's big5 writes none of the codes below 0xA1 that Hong Kong
// adds).
inline const char *glibc_peer(const std::string &profile) { return profile == "BIG5-HKSCS" ? "BIG5-HKSCS" : "BIG5"; }

inline bool has_profile(const std::string &name) {
    for (const std::string &p : profiles())
        if (p == name) return true;
    return false;
}

// The build tree's module from@to.so, loaded once (by the main thread).
inline const Module &module_file(const std::string &from, const std::string &to) {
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

inline const StepLib &steplib() {
    static const StepLib s(ICV_TEST_GCONV_SO);
    return s;
}

// The adapter over a stand-in module that counts what it is asked.
inline const StepLib &counting_steplib() {
    static const StepLib s(ICV_TEST_COUNTING_GCONV_SO);
    return s;
}

struct CountingStats {
    size_t opens, closes, calls, input_bytes;
};

inline CountingStats counting_stats() {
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

inline std::ostream &operator<<(std::ostream &os, const IconvCall &c) {
    return os << "{ret " << static_cast<long long>(c.ret) << ", errno " << c.err << ", used " << c.used << ", out "
              << hex(c.out) << "}";
}

inline IconvCall iconv_call(iconv_t cd, const bytes &in, size_t from, size_t room) {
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
// consumed input is passed over, and with `skip` every EILSEQ is, by
// leaving out that many bytes (a character the target lacks, replaced by a
// caller such as xmllint).
struct Streamed {
    bytes out;
    size_t irreversible = 0;
    size_t skipped = 0;
    int stop_err = 0;
    size_t stop_at = 0; // input offset of the stop
};
inline Streamed stream(iconv_t cd, const bytes &in, size_t chunk, size_t room, bool go_on = false, size_t skip = 0) {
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
            if (err == EILSEQ && skip != 0 && il >= skip) {
                ip += skip;
                il -= skip;
                ++s.skipped;
                continue;
            }
            if (err == EINVAL && !last) break;
            s.stop_err = err;
            s.stop_at = read - pending.size() + static_cast<size_t>(ip - pending.data());
            return s;
        }
        pending.erase(0, static_cast<size_t>(ip - pending.data()));
        if (last) return s;
    }
}

// Lines of Hong Kong text: Cantonese characters beyond the BMP and in it,
// the four codes that stand for two characters, the letters alone, ASCII;
// each line padded differently, so that over the stream's buffers of 8 KiB
// codes come to straddle every boundary.
inline std::string hong_kong_text() {
    const std::string line = "\xe9\xa6\x99\xe6\xb8\xaf\xe4\xba\xba\xe8\xac\x9b\xe5\x98\xa2: "  // 香港人講嘢:
                             "\xf0\xa1\x83\x81\xe4\xbb\x94 \xf0\xa8\x8b\xa2 \xf0\xa5\x84\xab " // 𡃁仔 𨋢 𥄫
                             "\xe5\x92\x97\xe5\x98\x85\xe5\x9b\x89\xe5\x99\x83\xe5\x86\x87\xe4\xb9\x9c" // 咗嘅囉噃冇乜
                             "\xf0\xa0\xb5\xb1\xf0\xa9\xb6\x98 "                                        // 𠵱𩶘
                             "\xc3\x8a\xcc\x84\xc3\x8a\xcc\x8c\xc3\xaa\xcc\x84\xc3\xaa\xcc\x8c " // Ê̄ Ê̌ ê̄ ê̌
                             "\xc3\x8a\xc3\xaa\xc3\x8a";                                         // Ê ê Ê
    std::string text;
    for (int i = 0; i < 700; ++i) text += std::string(static_cast<size_t>(i % 7), 'x') + line + "\n";
    return text;
}

inline std::u16string whole_bmp() {
    std::u16string s;
    for (uint32_t u = 0; u <= 0xFFFD; ++u)
        if (u < 0xD800 || u > 0xDFFF) s += static_cast<char16_t>(u);
    return s;
}

// ---------------------------------------------------------------------------
// The decoding direction: ICV-BIG5 -> INTERNAL, then glibc's steps to the
// target.  The reference is BIG5@UCS-2LE.so's output, re-encoded by glibc.

// `ucs2` (UCS-2LE) in `to`, converted by glibc in one call.
inline bytes reencode(const bytes &ucs2, const char *to) {
    Iconv cd(to, "UTF-16LE");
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

inline Table whole_table(const std::string &profile) {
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

inline const Table &table_of(const std::string &profile) {
    static std::map<std::string, Table> tables;
    auto it = tables.find(profile);
    if (it == tables.end()) it = tables.emplace(profile, whole_table(profile)).first;
    return it->second;
}

inline const bytes &big5_table() { return table_of("BIG5").b; }

// A short text of one- and two-byte characters.
inline const bytes big5_text = "ab\xa4\xa4\xa4\xe5\n\xa4@x\xa1@y\xa4\x40\xa4Q\xb3\x6fZ";

inline const char *const decode_targets[] = {"UTF-8", "UTF-16", "UCS-2LE"}; // builtin, loaded, builtin

// ---------------------------------------------------------------------------
// The direct steps: Big5 read straight into UCS-2LE, UTF-16LE and UTF-8.

// The steps glibc takes from `from` to `to`, as from>to pairs.
inline std::string route(const char *to, const char *from = "ICV-BIG5") {
    Iconv cd(to, from);
    if (cd.cd == reinterpret_cast<iconv_t>(-1)) return "none";
    const auto *info = reinterpret_cast<const __gconv_info *>(cd.cd); // glibc's descriptor
    std::string r;
    for (size_t i = 0; i < info->__nsteps; ++i)
        r += std::string(r.empty() ? "" : " ") + info->__steps[i].__from_name + ">" + info->__steps[i].__to_name;
    return r;
}

// A run of the replay program on `charset` (its share "K/N" of the calls, or
// all of them where `share` is empty), with glibc finding the adapter in
// `dir`; its transcript once it ends (replay_transcript).
struct Replay {
    pid_t pid = -1;
    std::string path;
};

inline Replay start_replay(const char *dir, const std::string &charset, const std::string &share) {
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
    std::string part = share;
    char *argv[] = {const_cast<char *>(ICV_TEST_GCONV_REPLAY), arg.data(), share.empty() ? nullptr : part.data(),
                    nullptr};
    if (posix_spawn(&r.pid, argv[0], &fa, nullptr, argv, envp.data()) != 0) r.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return r;
}

// The replays of every profile in the order of profiles(), each once with
// the adapter that GCONV_PATH `a` finds and once with that of `b`, started
// side by side.  In a sanitized build, where a replay takes minutes on two
// cores, each profile replays its share of the targets and modes (the
// profiles together each of them once); elsewhere every profile all.
inline std::vector<std::pair<Replay, Replay>> start_replays(const char *a, const char *b) {
    std::vector<std::pair<Replay, Replay>> runs;
    const size_t n = profiles().size();
    for (size_t k = 0; k < n; ++k) {
#ifdef ICV_TEST_SANITIZED
        const std::string share = std::to_string(k) + "/" + std::to_string(n);
#else
        const std::string share;
#endif
        const std::string cs = charset(profiles()[k]);
        runs.emplace_back(start_replay(a, cs, share), start_replay(b, cs, share));
    }
    return runs;
}

inline std::string replay_transcript(const Replay &r) {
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

// A call of the step and what it must give.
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

inline constexpr int IGN = __GCONV_IGNORE_ERRORS;

} // namespace gconvtest

#endif
