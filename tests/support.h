// Test helpers: handles of the module and conversion runs.
#ifndef ICV_TEST_SUPPORT_H
#define ICV_TEST_SUPPORT_H

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "icv/icv.h"

namespace icvtest {

// A handle of the module that closes itself.
struct handle {
    generic_iconv_state *cd;
    explicit handle(int flags = 0) : cd(_icv_open_attr(flags, nullptr)) {}
    ~handle() {
        if (cd != ICV_OPEN_FAILED) _icv_close(cd);
    }
    handle(const handle &) = delete;
    handle &operator=(const handle &) = delete;
    generic_iconv_state *operator->() const { return cd; }
};

// What one call did.
struct call {
    bytes out;
    size_t ret;
    int err;     // errno after the call
    size_t used; // input bytes consumed
};

// One conversion call with `room` bytes of output room.  The output buffer
// is filled with a sentinel beyond the room; a byte written there is
// reported as a result of ~0 with err -1.
inline call convert(generic_iconv_state *cd, const bytes &in, size_t from, size_t room) {
    std::vector<char> buf(room + 64, '\x5A');
    char *ip = const_cast<char *>(in.data()) + from;
    size_t il = in.size() - from;
    char *op = buf.data();
    size_t ol = room;
    errno = 12345;
    const size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
    call c{bytes(buf.data(), static_cast<size_t>(op - buf.data())), r, errno,
           static_cast<size_t>(ip - (in.data() + from))};
    if (static_cast<size_t>(op - buf.data()) + ol != room || il + c.used != in.size() - from) c.err = -2;
    for (size_t i = room; i < buf.size(); ++i)
        if (buf[i] != '\x5A') c.err = -1;
    return c;
}

// A reset call; with room == SIZE_MAX no output buffer is given.
inline call reset(generic_iconv_state *cd, size_t room) {
    std::vector<char> buf(room == SIZE_MAX ? 64 : room + 64, '\x5A');
    char *op = buf.data();
    size_t ol = room == SIZE_MAX ? 0 : room;
    errno = 12345;
    const size_t r = room == SIZE_MAX ? _icv_iconv(cd, nullptr, nullptr, nullptr, nullptr)
                                      : _icv_iconv(cd, nullptr, nullptr, &op, &ol);
    call c{bytes(buf.data(), static_cast<size_t>(op - buf.data())), r, errno, 0};
    for (size_t i = room == SIZE_MAX ? 0 : room; i < buf.size(); ++i)
        if (buf[i] != '\x5A') c.err = -1;
    return c;
}

// The outcome of converting a whole input, however many calls it took.
struct outcome {
    bytes out;
    int status;     // 0 on success, else the errno of the final call
    size_t in_left; // input bytes not consumed at the end
    size_t nonid;   // sum of the successful calls' results
    size_t calls;
    bool overrun; // a byte was written past the room given
};

// Converts `in` with output rooms of `room` bytes, resuming after E2BIG,
// until the input is used up or a call fails otherwise.  A room too small
// for the next character grows by a byte at a time until that character
// fits, then returns to `room`.
inline outcome convert_in_rooms(generic_iconv_state *cd, const bytes &in, size_t room) {
    outcome o{{}, 0, 0, 0, 0, false};
    size_t pos = 0;
    size_t extra = 0;
    for (;;) {
        const call c = convert(cd, in, pos, room + extra);
        extra = c.err == E2BIG && c.used == 0 && c.out.empty() ? extra + 1 : 0;
        ++o.calls;
        o.out += c.out;
        pos += c.used;
        if (c.ret != static_cast<size_t>(-1)) o.nonid += c.ret;
        if (c.err < 0) o.overrun = true;
        if (c.ret != static_cast<size_t>(-1)) {
            o.status = 0;
            if (pos == in.size() || c.used == 0) break;
            continue; // stopped early (string mode): let the caller see it
        }
        o.status = c.err;
        if (c.err != E2BIG || o.calls > in.size() * 8 + 16) break;
    }
    o.in_left = in.size() - pos;
    return o;
}

} // namespace icvtest

#endif
