// Test helpers for the module files themselves: a module loaded by file name
// (dlopen, its six entry points), its codesets, and conversion runs through
// its _icv_iconv.  Several modules live in one test process this way, each
// with its own tables, as a host loads them.
#ifndef ICV_SIBLINGS_MODULE_API_H
#define ICV_SIBLINGS_MODULE_API_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bytes.h"
#include "icv/generic_iconv.h"

namespace sib {

using icvtest::bytes;
using icvtest::hex;

// The Unicode forms (UCS-4 in host order), and the Big5 profiles (strict
// Big5, code page 950, Big5-HKSCS:2008 and the web's big5).
enum class codeset { ucs2le, big5, utf8, cp950, ucs4, utf16le, big5hkscs, big5web };

inline bool is_big5(codeset c) {
    return c == codeset::big5 || c == codeset::cp950 || c == codeset::big5hkscs || c == codeset::big5web;
}
// The forms of 16-bit code units.
inline bool is_16bit(codeset c) { return c == codeset::ucs2le || c == codeset::utf16le; }

struct module_api {
    std::string name; // "UTF-8@BIG5"
    codeset from, to;
    void *dl = nullptr;
    generic_iconv_state *(*open)(void) = nullptr;
    generic_iconv_state *(*open_attr)(int, void *) = nullptr;
    size_t (*iconv)(generic_iconv_state *, char **, size_t *, char **, size_t *) = nullptr;
    size_t (*iconvstr)(const char *, size_t *, char *, size_t *, int) = nullptr;
    int (*iconvctl)(generic_iconv_state *, int, int *) = nullptr;
    void (*close)(generic_iconv_state *) = nullptr;
};

inline const char *codeset_name(codeset c) {
    switch (c) {
    case codeset::ucs2le: return "UCS-2LE";
    case codeset::big5: return "BIG5";
    case codeset::utf8: return "UTF-8";
    case codeset::cp950: return "CP950";
    case codeset::ucs4: return "UCS-4";
    case codeset::utf16le: return "UTF-16LE";
    case codeset::big5hkscs: return "BIG5-HKSCS";
    case codeset::big5web: return "BIG5-WEB";
    }
    return "?";
}

inline void PrintTo(codeset c, std::ostream *os) { *os << codeset_name(c); }

inline codeset codeset_named(const std::string &name) {
    for (codeset c : {codeset::ucs2le, codeset::big5, codeset::utf8, codeset::cp950, codeset::ucs4, codeset::utf16le,
                      codeset::big5hkscs, codeset::big5web})
        if (name == codeset_name(c)) return c;
    ADD_FAILURE() << "no codeset is named " << name;
    std::abort();
}

struct module_pair {
    codeset from, to;
};
inline void PrintTo(const module_pair &p, std::ostream *os) {
    *os << codeset_name(p.from) << "@" << codeset_name(p.to);
}

#ifdef SIB_MODULES
// The modules of src/modules/modules.list, as the build passes them
// ("UCS-2LE@BIG5 BIG5@UCS-2LE ..."), so that a module added to the list is
// tested without a test naming it.
inline const std::vector<module_pair> &listed_modules() {
    static const std::vector<module_pair> v = [] {
        std::vector<module_pair> r;
        const std::string list = SIB_MODULES;
        for (size_t pos = 0; pos < list.size();) {
            const size_t end = std::min(list.find(' ', pos), list.size());
            const std::string name = list.substr(pos, end - pos);
            const size_t at = name.find('@');
            if (!name.empty() && at != std::string::npos)
                r.push_back({codeset_named(name.substr(0, at)), codeset_named(name.substr(at + 1))});
            pos = end + 1;
        }
        return r;
    }();
    return v;
}

// The listed modules that satisfy `keep`.
template <class Keep>
std::vector<module_pair> listed_modules_where(Keep keep) {
    std::vector<module_pair> r;
    for (const module_pair &p : listed_modules())
        if (keep(p)) r.push_back(p);
    return r;
}
#endif

// The module FROM@TO.so of a directory, loaded once per process and kept.
inline const module_api &load(const std::string &dir, codeset from, codeset to) {
    static std::map<std::string, module_api> loaded;
    const std::string name = std::string(codeset_name(from)) + "@" + codeset_name(to);
    const std::string path = dir + "/" + name + ".so";
    auto it = loaded.find(path);
    if (it != loaded.end()) return it->second;
    module_api m;
    m.name = name;
    m.from = from;
    m.to = to;
    m.dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.dl == nullptr) {
        ADD_FAILURE() << dlerror();
        std::abort();
    }
    auto sym = [&](const char *s) {
        void *p = dlsym(m.dl, s);
        if (p == nullptr) {
            ADD_FAILURE() << path << ": no " << s;
            std::abort();
        }
        return p;
    };
    m.open = reinterpret_cast<decltype(m.open)>(sym("_icv_open"));
    m.open_attr = reinterpret_cast<decltype(m.open_attr)>(sym("_icv_open_attr"));
    m.iconv = reinterpret_cast<decltype(m.iconv)>(sym("_icv_iconv"));
    m.iconvstr = reinterpret_cast<decltype(m.iconvstr)>(sym("_icv_iconvstr"));
    m.iconvctl = reinterpret_cast<decltype(m.iconvctl)>(sym("_icv_iconvctl"));
    m.close = reinterpret_cast<decltype(m.close)>(sym("_icv_close"));
    return loaded.emplace(path, m).first->second;
}

inline const generic_iconv_state *const OPEN_FAILED =
    reinterpret_cast<generic_iconv_state *>(static_cast<intptr_t>(-1));

// A handle of a module that closes itself.
struct handle {
    const module_api &m;
    generic_iconv_state *cd;
    handle(const module_api &mod, int flags = 0) : m(mod), cd(mod.open_attr(flags, nullptr)) {
        EXPECT_NE(cd, OPEN_FAILED);
    }
    ~handle() {
        if (cd != OPEN_FAILED) m.close(cd);
    }
    handle(const handle &) = delete;
    handle &operator=(const handle &) = delete;
};

struct call {
    bytes out;
    size_t ret;
    int err;     // errno after the call; -1 when a byte was written past the room
    size_t used; // input bytes consumed
};

inline call convert(const handle &h, const bytes &in, size_t room) {
    std::vector<char> buf(room + 64, '\x5A');
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = buf.data();
    size_t ol = room;
    errno = 12345;
    const size_t r = h.m.iconv(h.cd, &ip, &il, &op, &ol);
    call c{bytes(buf.data(), static_cast<size_t>(op - buf.data())), r, errno, static_cast<size_t>(ip - in.data())};
    if (c.out.size() + ol != room || il + c.used != in.size()) c.err = -1;
    for (size_t i = room; i < buf.size(); ++i)
        if (buf[i] != '\x5A') c.err = -1;
    return c;
}

// A reset; with room == SIZE_MAX no output buffer is given.
inline call reset(const handle &h, size_t room) {
    std::vector<char> buf(room == SIZE_MAX ? 64 : room + 64, '\x5A');
    char *op = buf.data();
    size_t ol = room == SIZE_MAX ? 0 : room;
    errno = 12345;
    const size_t r = room == SIZE_MAX ? h.m.iconv(h.cd, nullptr, nullptr, nullptr, nullptr)
                                      : h.m.iconv(h.cd, nullptr, nullptr, &op, &ol);
    call c{bytes(buf.data(), static_cast<size_t>(op - buf.data())), r, errno, 0};
    for (size_t i = room == SIZE_MAX ? 0 : room; i < buf.size(); ++i)
        if (buf[i] != '\x5A') c.err = -1;
    return c;
}

struct outcome {
    bytes out;
    int status;     // 0, or the errno of the final call
    size_t in_left; // input bytes not consumed
    size_t nonid;   // sum of the successful calls' results
    bool overrun;
};

// Converts `in` in calls with `room` bytes of output, resuming after E2BIG
// (a room too small for the next character grows a byte at a time until it
// fits), until the input is used up or a call fails otherwise.
inline outcome convert_in_rooms(const handle &h, const bytes &in, size_t room) {
    outcome o{{}, 0, 0, 0, false};
    size_t pos = 0, extra = 0, calls = 0;
    for (;;) {
        const call c = convert(h, in.substr(pos), room + extra);
        extra = c.err == E2BIG && c.used == 0 && c.out.empty() ? extra + 1 : 0;
        ++calls;
        o.out += c.out;
        pos += c.used;
        if (c.err < 0) o.overrun = true;
        if (c.ret != static_cast<size_t>(-1)) {
            o.nonid += c.ret;
            o.status = 0;
            break;
        }
        o.status = c.err;
        if (c.err != E2BIG || calls > 64 * (in.size() + 4)) break;
    }
    o.in_left = in.size() - pos;
    return o;
}

// Feeds `in` in two parts cut at `cut`, as a reader of a stream would: the
// bytes of a character cut off by the end of the first part (EINVAL) are
// passed again at the front of the second.
inline outcome convert_split(const handle &h, const bytes &in, size_t cut) {
    const bytes first = in.substr(0, cut);
    outcome a = convert_in_rooms(h, first, 64);
    if (a.status != 0 && a.status != EINVAL) {
        a.in_left += in.size() - cut;
        return a;
    }
    const bytes rest = first.substr(first.size() - a.in_left) + in.substr(cut);
    const outcome b = convert_in_rooms(h, rest, 64);
    return outcome{a.out + b.out, b.status, b.in_left, a.nonid + b.nonid, a.overrun || b.overrun};
}

// Bytes of code points in a Unicode form (Big5 is given as raw bytes).
inline bytes encode(codeset c, const std::u32string &text) {
    bytes b;
    for (char32_t v : text) {
        if (c == codeset::ucs2le || (c == codeset::utf16le && v < 0x10000)) {
            b += static_cast<char>(v & 0xFF);
            b += static_cast<char>(v >> 8 & 0xFF);
        } else if (c == codeset::ucs4) {
            const uint32_t u = v;
            char four[4];
            memcpy(four, &u, 4);
            b.append(four, 4);
        } else if (c == codeset::utf16le) {
            const char32_t hi = 0xD800 + ((v - 0x10000) >> 10), lo = 0xDC00 + ((v - 0x10000) & 0x3FF);
            for (char32_t u : {hi, lo}) {
                b += static_cast<char>(u & 0xFF);
                b += static_cast<char>(u >> 8);
            }
        } else if (c == codeset::utf8) {
            if (v < 0x80) {
                b += static_cast<char>(v);
            } else if (v < 0x800) {
                b += static_cast<char>(0xC0 | v >> 6);
                b += static_cast<char>(0x80 | (v & 0x3F));
            } else if (v < 0x10000) {
                b += static_cast<char>(0xE0 | v >> 12);
                b += static_cast<char>(0x80 | (v >> 6 & 0x3F));
                b += static_cast<char>(0x80 | (v & 0x3F));
            } else {
                b += static_cast<char>(0xF0 | v >> 18);
                b += static_cast<char>(0x80 | (v >> 12 & 0x3F));
                b += static_cast<char>(0x80 | (v >> 6 & 0x3F));
                b += static_cast<char>(0x80 | (v & 0x3F));
            }
        } else {
            EXPECT_LT(v, 0x80u) << "only ASCII is encoded as a Big5 profile here";
            b += static_cast<char>(v);
        }
    }
    return b;
}

inline bytes raw(std::initializer_list<int> v) {
    bytes b;
    for (int c : v) b.push_back(static_cast<char>(c));
    return b;
}

} // namespace sib

#endif
