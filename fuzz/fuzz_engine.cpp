// libFuzzer target for the conversion engine through the module's entry
// points.  The input chooses the behaviour flags, the text, a sequence of
// output rooms and a chunking of the text; the same text is then converted
// in one large call, in those rooms and in those chunks, and as a string.
//
// Checked on every call: consumed plus remaining input and written plus
// remaining room add up, nothing is written beyond the room, results and
// errno agree, and an ordinary handle only succeeds with all input taken.
// Across calls: resuming after E2BIG gives the output of one large call;
// without restore flags the output never ends inside a Big5 pair, chunked
// input gives the same output, and the output equals the unit-by-unit
// expectation of tests/reliability/rel_support.h.  The engine's generic
// loop, run on an equivalent handle, gives the same as the module's own.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rel_support.h"

#include "fuzz_check.h"

namespace {

using rel::bytes;

const int kFlagBits[9] = {STR_NULL_DISCARD,    ILLEGAL_REPLACE_CHAR, ILLEGAL_DISCARD,
                          ILLEGAL_REPLACE_HEX, ILLEGAL_RESTORE_HEX,  NON_ID_DISCARD,
                          NON_ID_REPLACE_HEX,  NON_ID_RESTORE_HEX,   NON_ID_TRANSLITERATE};
constexpr int kRestore = ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX;

// Code units that reach the interesting paths: escape characters, digits,
// problem characters and the fixture library's answers.
const uint16_t kAlphabet[32] = {'I',    'L',    'N',    '-',    '4',    '1',    'a',    'F',    'G',    '0',    'x',
                                0x0000, 0xD800, 0xDFFF, 0xFEFF, 0xFFFE, 0xFFFF, 0x4E00, 0x00E9, 0x20AC, 0x00BD, 0x2603,
                                0x2122, 0x00BF, 0x00C6, 0x0080, 0x3000, 0xFF64, 0x9FA4, 0xFA0C, 0x00A2, 'i'};

struct reader {
    const uint8_t *p;
    size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
};

// The outcome of a whole conversion: output, the errno that ended it (0
// when all input was taken), input consumed, and the flush's output.
struct run {
    bytes out;
    int status = 0;
    size_t used = 0;
};

constexpr uint8_t kSentinel = 0xA5;

// One checked conversion call with `room` bytes of room.
struct call_result {
    size_t ret;
    int err;
    size_t used, written;
};

call_result checked_call(generic_iconv_state *cd, const bytes &in, size_t pos, size_t len, size_t room, bytes &out) {
    std::vector<char> buf(room + 16, static_cast<char>(kSentinel));
    char *ip = const_cast<char *>(in.data()) + pos, *op = buf.data();
    size_t il = len, ol = room;
    errno = 0;
    const size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
    const int err = errno;
    const size_t used = static_cast<size_t>(ip - (in.data() + pos));
    const size_t written = static_cast<size_t>(op - buf.data());
    CHECK(used + il == len, "input: used %zu + left %zu != %zu", used, il, len);
    CHECK(written + ol == room, "output: written %zu + left %zu != room %zu", written, ol, room);
    for (size_t i = room; i < buf.size(); ++i)
        CHECK(static_cast<uint8_t>(buf[i]) == kSentinel, "byte %zu written beyond room %zu", i, room);
    if (r == static_cast<size_t>(-1)) {
        CHECK(err == E2BIG || err == EILSEQ || err == EINVAL, "errno %d", err);
        // No character needs more than a few dozen bytes.
        if (err == E2BIG) CHECK(ol < 32, "E2BIG with %zu bytes of room left", ol);
    } else {
        CHECK(err == 0, "success with errno %d", err);
        CHECK(il == 0, "success with %zu input bytes left", il);
    }
    out.append(buf.data(), written);
    return {r, err, used, written};
}

// A reset with an output buffer of `room` bytes; true when it succeeded.
bool checked_flush(generic_iconv_state *cd, size_t room, bytes &out) {
    std::vector<char> buf(room + 16, static_cast<char>(kSentinel));
    char *op = buf.data();
    size_t ol = room;
    errno = 12345;
    const size_t r = _icv_iconv(cd, nullptr, nullptr, &op, &ol);
    const size_t written = static_cast<size_t>(op - buf.data());
    CHECK(written + ol == room, "flush: written %zu + left %zu != %zu", written, ol, room);
    for (size_t i = room; i < buf.size(); ++i)
        CHECK(static_cast<uint8_t>(buf[i]) == kSentinel, "flush wrote beyond room");
    if (r == static_cast<size_t>(-1)) {
        CHECK(errno == E2BIG, "flush errno %d", errno);
        CHECK(written == 0, "failed flush wrote %zu bytes", written);
        return false;
    }
    CHECK(r == 0 && errno == 12345, "flush result %zu errno %d", r, errno);
    out.append(buf.data(), written);
    return true;
}

// Big5 output made only of ASCII and double-byte codes, ending on a
// character boundary.
bool whole_big5(const bytes &b) {
    for (size_t i = 0; i < b.size(); ++i) {
        const auto c = static_cast<uint8_t>(b[i]);
        if (c < 0x80) continue;
        if (c < 0xA1 || c == 0xFF || i + 1 == b.size()) return false;
        const auto t = static_cast<uint8_t>(b[++i]);
        if (!((t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE))) return false;
    }
    return true;
}

size_t ample(size_t len) { return 8 * len + 64; }

run one_call(int flags, const bytes &in) {
    rel::handle h(flags);
    CHECK(h.cd != ICV_OPEN_FAILED, "open");
    run r;
    const call_result c = checked_call(h.cd, in, 0, in.size(), ample(in.size()), r.out);
    r.used = c.used;
    r.status = c.ret == static_cast<size_t>(-1) ? c.err : 0;
    CHECK(r.status != E2BIG, "E2BIG with ample room");
    CHECK(checked_flush(h.cd, 64, r.out), "flush with ample room");
    return r;
}

// The same conversion on a handle prepared with a copy of the UCS-2
// descriptor: no loop specialised for the module's pair matches it, so it
// runs the engine's generic loop, which must behave identically.
run generic_loop(int flags, const bytes &in) {
    static const encoding_desc ucs2_copy = ucs2le_desc;
    auto *st = static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)));
    CHECK(st != nullptr, "calloc");
    st->from_enc = &ucs2_copy;
    st->to_enc = &big5_desc;
    st->flags = flags;
    CHECK(_generic_iconv_open(st) == 1, "generic open");
    run r;
    const call_result c = checked_call(st, in, 0, in.size(), ample(in.size()), r.out);
    r.used = c.used;
    r.status = c.ret == static_cast<size_t>(-1) ? c.err : 0;
    CHECK(checked_flush(st, 64, r.out), "flush with ample room");
    _generic_iconv_close(st);
    free(st);
    return r;
}

run in_rooms(int flags, const bytes &in, const std::vector<size_t> &rooms) {
    rel::handle h(flags);
    CHECK(h.cd != ICV_OPEN_FAILED, "open");
    run r;
    size_t k = 0, stalled = 0;
    // A room that cannot stall: once the given rooms made no progress for a
    // while, a large one is used.
    auto next_room = [&] { return stalled > rooms.size() ? size_t{64} : rooms[k++ % rooms.size()]; };
    for (int guard = 0;; ++guard) {
        CHECK(guard < 100000, "no end to resuming");
        const call_result c = checked_call(h.cd, in, r.used, in.size() - r.used, next_room(), r.out);
        r.used += c.used;
        stalled = c.used == 0 && c.written == 0 ? stalled + 1 : 0;
        if (c.ret != static_cast<size_t>(-1)) break;
        if (c.err != E2BIG) {
            r.status = c.err;
            break;
        }
        // All or nothing: no dangling lead byte of a pair.
        if ((flags & kRestore) == 0) CHECK(whole_big5(r.out), "E2BIG output ends inside a character");
    }
    stalled = 0;
    for (int guard = 0;; ++guard) {
        CHECK(guard < 1000, "no end to flushing");
        const size_t before = r.out.size();
        if (checked_flush(h.cd, next_room(), r.out)) break;
        stalled = r.out.size() == before ? stalled + 1 : 0;
    }
    return r;
}

// Chunks ending at the split points; input a call leaves (a cut-off
// character) is offered again with the next chunk, as a streaming caller
// does.
run in_chunks(int flags, const bytes &in, const std::vector<size_t> &ends) {
    rel::handle h(flags);
    CHECK(h.cd != ICV_OPEN_FAILED, "open");
    run r;
    for (size_t end : ends) {
        const call_result c = checked_call(h.cd, in, r.used, end - r.used, ample(end - r.used), r.out);
        r.used += c.used;
        if (c.ret != static_cast<size_t>(-1)) continue;
        CHECK(c.err != E2BIG, "E2BIG with ample room");
        if (c.err == EINVAL && end != in.size()) continue;
        r.status = c.err;
        break;
    }
    CHECK(checked_flush(h.cd, 64, r.out), "flush with ample room");
    return r;
}

// The unit-by-unit expectation for flags without restore bits.
run model(int flags, const bytes &in) {
    run r;
    for (size_t i = 0; i + 1 < in.size(); i += 2) {
        const uint32_t u = static_cast<uint8_t>(in[i]) | static_cast<uint8_t>(in[i + 1]) << 8;
        const rel::expect e = rel::expect_unit(u, flags, true);
        if (e.err != 0) {
            r.status = e.err;
            return r;
        }
        r.out += e.out;
        r.used += 2;
    }
    if (in.size() % 2 != 0) r.status = EINVAL;
    return r;
}

void same(const run &a, const run &b, const char *what) {
    CHECK(a.out == b.out, "%s: output %s differs from one call's %s", what, rel::hex(b.out).c_str(),
          rel::hex(a.out).c_str());
    CHECK(a.status == b.status, "%s: status %d, one call %d", what, b.status, a.status);
    CHECK(a.used == b.used, "%s: used %zu, one call %zu", what, b.used, a.used);
}

void string_mode(int flags, const bytes &in, const std::vector<size_t> &rooms) {
    struct str_run {
        bytes out;
        size_t ret, left;
        int err;
    };
    auto convert = [&](int f, size_t room) {
        std::vector<char> buf(room + 16, static_cast<char>(kSentinel));
        size_t il = in.size(), ol = room;
        errno = 0;
        const size_t r = _icv_iconvstr(in.data(), &il, buf.data(), &ol, f);
        const int err = errno;
        CHECK(il <= in.size() && ol <= room, "string lengths grew");
        for (size_t i = room; i < buf.size(); ++i)
            CHECK(static_cast<uint8_t>(buf[i]) == kSentinel, "string conversion wrote beyond room");
        if (r == static_cast<size_t>(-1)) CHECK(err == E2BIG || err == EILSEQ || err == EINVAL, "errno %d", err);
        return str_run{bytes(buf.data(), room - ol), r, il, r == static_cast<size_t>(-1) ? err : 0};
    };
    const str_run big = convert(flags, ample(in.size()));
    CHECK(big.err != E2BIG, "string E2BIG with ample room");
    // Only the two low flag bits reach a string conversion.
    const str_run low = convert(flags & 3, ample(in.size()));
    CHECK(low.out == big.out && low.ret == big.ret && low.left == big.left && low.err == big.err,
          "string conversion honours flags beyond the low two");
    for (size_t room : rooms) {
        const str_run s = convert(flags, room);
        if (s.err == E2BIG) {
            CHECK(big.out.compare(0, s.out.size(), s.out) == 0, "E2BIG output is no prefix");
            CHECK(s.left >= big.left, "E2BIG took more input than the whole conversion");
        } else {
            CHECK(s.out == big.out && s.ret == big.ret && s.left == big.left && s.err == big.err,
                  "string conversion depends on the room");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader rd{data, size};
    const unsigned fbits = rd.byte() | (rd.byte() & 1u) << 8;
    int flags = 0;
    for (int i = 0; i < 9; ++i)
        if (fbits >> i & 1) flags |= kFlagBits[i];
    const uint8_t opts = rd.byte();
    std::vector<size_t> rooms((rd.byte() & 7u) + 1);
    for (size_t &r : rooms) r = rd.byte() & 31u;
    std::vector<uint8_t> cuts((rd.byte() & 7u));
    for (uint8_t &c : cuts) c = rd.byte();

    // The text: raw bytes, or (opts bit 0) one alphabet unit per byte with
    // an odd byte at the end when opts bit 1 is set.
    bytes in;
    if (opts & 1) {
        while (rd.n > 0 && in.size() < 4096) {
            // The high bits repeat the unit, making the long runs of plain
            // characters that are converted sixteen at a time.
            const uint8_t b = rd.byte();
            const uint16_t u = kAlphabet[b & 31u];
            const int repeat = (b >> 5) == 7 ? 40 : 1 + (b >> 5);
            for (int i = 0; i < repeat; ++i) {
                in.push_back(static_cast<char>(u & 0xFF));
                in.push_back(static_cast<char>(u >> 8));
            }
        }
        if (opts & 2) in.push_back('\x41');
    } else {
        in.assign(reinterpret_cast<const char *>(rd.p), rd.n > 8192 ? 8192 : rd.n);
    }

    // Chunk ends: at even offsets, or anywhere when opts bit 2 is set.
    std::vector<size_t> ends;
    for (uint8_t c : cuts) {
        size_t e = in.size() * c / 256;
        if ((opts & 4) == 0) e &= ~size_t{1};
        if (e > 0 && e < in.size()) ends.push_back(e);
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    ends.push_back(in.size());

    const run ref = one_call(flags, in);
    same(ref, in_rooms(flags, in, rooms), "output rooms");
    same(ref, generic_loop(flags, in), "generic loop");
    const run chunked = in_chunks(flags, in, ends);
    if ((flags & kRestore) == 0) {
        same(ref, chunked, "input chunks");
        same(model(flags, in), ref, "unit-by-unit expectation");
        CHECK(whole_big5(ref.out), "output is not whole Big5 characters");
    }
    if (opts & 8) string_mode(flags, in, rooms);
    return 0;
}
