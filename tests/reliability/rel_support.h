// Helpers of the reliability tests: byte strings, guarded buffers, handles,
// and an expectation of the module's output built only from the table data
// and the conversion rules (never from the module's own lookup code).
#ifndef ICV_REL_SUPPORT_H
#define ICV_REL_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "../support.h"
#include "icv/icv.h"

namespace rel {

using icvtest::bytes;
using icvtest::hex;
using icvtest::u16;

// UCS-2LE bytes of an ASCII text.
inline bytes a16(const char *s) { return icvtest::ascii16(s); }

// Two pages, the second inaccessible: tail(n) is n bytes ending exactly at
// the inaccessible page, so any access past them faults.
class guarded {
public:
    guarded() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) abort();
        base_ = static_cast<char *>(p);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) abort();
        memset(base_, 0x5A, page_);
    }
    ~guarded() { munmap(base_, 2 * page_); }
    guarded(const guarded &) = delete;
    guarded &operator=(const guarded &) = delete;

    char *tail(size_t n) { return base_ + page_ - n; }
    // Copies data so that it ends at the guard; returns its first byte.
    char *place(const bytes &data) {
        memset(base_, 0x5A, page_);
        char *p = tail(data.size());
        memcpy(p, data.data(), data.size());
        return p;
    }
    size_t page() const { return page_; }

private:
    char *base_;
    size_t page_;
};

// A handle of the module, closed at scope end.
using icvtest::handle;

// Big5 code of every BMP code point from the committed table (0: none).
inline const std::vector<uint32_t> &table_codes() {
    static const std::vector<uint32_t> codes = [] {
        std::vector<uint32_t> c(0x10000, 0);
        for (const code_pair &p : unicode_big5_tab)
            if (p.key < 0x10000) c[p.key] = p.value;
        return c;
    }();
    return codes;
}

// What the transliteration fixture library (translit/fixture_known.c)
// answers as the engine takes it: true with the replacement, false when it
// gives up (answers that are too long, not whole characters or without a
// length count as giving up).
inline bool fixture_translit(uint32_t u, std::vector<uint32_t> &repl) {
    switch (u) {
    case 0x00DF: repl = {'s', 's'}; return true;
    case 0x0100: repl = {}; return true;
    case 0x0101: repl = {'a', 0x00E9}; return true;
    case 0x0102: repl = {'A', 0x4E00}; return true;
    case 0x0107: repl = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}; return true;
    case 0x20AC: repl = {'E', 'U', 'R'}; return true;
    case 0x00E9: repl = {'e'}; return true;
    case 0x00C6: repl = {'A', 'E'}; return true;
    case 0x2122: repl = {}; return true;                                       // vanishes
    case 0x00BD: repl = {0x4E00, '/', '2'}; return true;                       // with a Big5 pair
    case 0x00BF: repl = {'x', 0x00E9}; return true;                            // second unmappable
    case 0x2603: repl = {'S', 'N', 'O', 'W', 'M', 'A', 'N', '!'}; return true; // the most allowed
    default: return false;
    }
}

// Whether a handle opened now transliterates through the fixture library:
// U+00E9 becomes "e".  For a forked child, which can only report by its exit.
inline bool fresh_handle_transliterates() {
    generic_iconv_state *cd = _icv_open_attr(NON_ID_TRANSLITERATE, nullptr);
    if (cd == ICV_OPEN_FAILED) return false;
    char in[] = "\xE9\x00", out[8], *ip = in, *op = out;
    size_t il = 2, ol = sizeof out;
    const bool ok = _icv_iconv(cd, &ip, &il, &op, &ol) == 2 && op - out == 1 && out[0] == 'e';
    _icv_close(cd);
    return ok;
}

// Big5 bytes of one code point that has an identical form, else empty.
inline bytes big5_of(uint32_t u, bool *ok) {
    *ok = true;
    if (u < 0x80) return bytes(1, static_cast<char>(u));
    const uint32_t c = u < 0x10000 ? table_codes()[u] : 0;
    if (c == 0) {
        *ok = false;
        return {};
    }
    return bytes{static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
}

inline bytes escape(const char *prefix, const bytes &in) {
    static const char d[] = "0123456789ABCDEF";
    bytes s;
    for (unsigned char c : in) {
        s += prefix;
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// What one call with a single code unit and ample room should do.
struct expect {
    bytes out;       // written by the conversion call
    size_t ret;      // its result
    int err;         // errno after it (0 on success)
    size_t consumed; // input bytes taken
    bytes flush;     // written by a following reset with an output buffer
};

// The rules, for one UCS-2 code unit on an ordinary handle.  `translit`
// tells whether the handle found the fixture library.
inline expect expect_unit(uint32_t u, int flags, bool translit) {
    const bytes in{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    expect e{{}, 0, 0, 2, {}};
    if (u == 0xFEFF) return e; // byte-order mark: nothing
    if (u == 0xFFFE || u == 0xFFFF || (u >= 0xD800 && u <= 0xDFFF)) {
        if (flags & ILLEGAL_DISCARD) return e;
        if (flags & ILLEGAL_REPLACE_CHAR) return e.out = "?", e;
        if (flags & ILLEGAL_REPLACE_HEX) return e.out = escape("IL--", in), e;
        return expect{{}, static_cast<size_t>(-1), EILSEQ, 0, {}};
    }
    // A lone first character of an escape waits for the rest; a flush
    // writes it as text.
    if (((flags & ILLEGAL_RESTORE_HEX) && u == 'I') || ((flags & NON_ID_RESTORE_HEX) && u == 'N'))
        return e.flush = bytes(1, static_cast<char>(u)), e;
    bool ok;
    e.out = big5_of(u, &ok);
    if (ok) return e;
    e.ret = 2;
    if (flags & NON_ID_DISCARD) return e;
    if (flags & NON_ID_REPLACE_HEX) return e.out = escape("NI--", in), e;
    std::vector<uint32_t> repl;
    if ((flags & NON_ID_TRANSLITERATE) && translit && fixture_translit(u, repl)) {
        bytes t;
        bool all = true;
        for (uint32_t r : repl) {
            bool rok;
            t += big5_of(r, &rok);
            all = all && rok;
        }
        if (all) return e.out = t, e;
    }
    return e.out = "?", e;
}

} // namespace rel

#endif
