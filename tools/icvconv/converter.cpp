// Converting the inputs into one output; see converter.h.
#include "converter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "icv/generic_iconv.h"
#include "icv/icv.h"
#include "output.h"
#include "progress.h"
#include "reader.h"
#include "util.h"

namespace icvconv {

namespace {

constexpr size_t kFail = static_cast<size_t>(-1);
// Room for a carried character and the tail held back before an escape.
constexpr size_t kCarrySlack = 128;
// Held back at most this many bytes to keep an escape in one call.
constexpr size_t kGuardWindow = 64;
// Output of any single character (escapes, transliterations) fits here.
constexpr size_t kCharOutMax = 256;

}  // namespace

// Line and column of input offsets.  A line ends after U+000A (a 0x0A byte
// for sources other than UCS-2LE); lines and columns count from 1, columns
// in 2-byte code units for UCS-2LE (a byte-order mark or an illegal unit is
// a column too), in bytes otherwise.  Offsets are asked for in increasing
// order, so every byte is scanned at most once.  Counting costs as much as
// a fast conversion, so for a regular file nothing is counted while it
// streams: what lies before a problem is read back from the file when one
// is reported.  Other inputs are counted as they pass.
class Lines {
public:
    // fd: a regular file to read back from, or -1.
    Lines(size_t unit, int fd) : unit_(unit), fd_(fd) {}

    // The input up to file offset `to` has gone by; buf holds it from base.
    void streamed(const char *buf, uint64_t base, uint64_t to)
    {
        if (fd_ < 0)
            scan(buf, base, to);
    }

    // Counts up to file offset off, which buf (holding the input from
    // base) covers.
    void seek(const char *buf, uint64_t base, uint64_t off)
    {
        if (done_ < base && fd_ >= 0) {
            char chunk[65536];
            while (done_ < base) {
                size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, base - done_));
                ssize_t n = pread(fd_, chunk, want, static_cast<off_t>(done_));
                uint64_t before = done_;
                if (n <= 0)
                    break;
                scan(chunk, done_, done_ + static_cast<uint64_t>(n));
                if (done_ == before)
                    break;
            }
            done_ = base;
        }
        scan(buf, base, off);
    }

    uint64_t line() const { return line_; }
    uint64_t column(uint64_t off) const { return (off - line_start_) / unit_ + 1; }

private:
    void scan(const char *buf, uint64_t base, uint64_t to)
    {
        if (to <= done_)
            return;
        const char *p = buf + (done_ - base);
        const char *end = buf + (to - base);
        uint64_t stop = to;
        while (p < end) {
            const void *hit = std::memchr(p, '\n', static_cast<size_t>(end - p));
            if (hit == nullptr)
                break;
            const char *q = static_cast<const char *>(hit);
            uint64_t off = base + static_cast<uint64_t>(q - buf);
            if (unit_ == 1) {
                line_++;
                line_start_ = off + 1;
                p = q + 1;
            } else if (off % 2 != 0) {
                p = q + 1;
            } else if (q + 1 == end) {
                stop = off;  // the unit's other byte comes with the next scan
                break;
            } else {
                if (q[1] == 0) {
                    line_++;
                    line_start_ = off + 2;
                }
                p = q + 2;
            }
        }
        done_ = stop;
    }

    size_t unit_;
    int fd_;
    uint64_t line_ = 1;
    uint64_t line_start_ = 0;
    uint64_t done_ = 0;
};

Converter::Converter(const Settings &s, Output &out, Progress &progress)
    : s_(s), out_(out), progress_(progress)
{
}

Converter::~Converter()
{
    if (cd_ != nullptr)
        icvh_close(cd_);
    if (replay_cd_ != nullptr)
        icvh_close(replay_cd_);
}

bool Converter::open()
{
    char canon[ICVH_NAME_MAX + 1];
    if (icvh_canonical_name(s_.from.c_str(), 0, canon, sizeof canon, nullptr) == 0 &&
        std::strcmp(canon, "UCS-2LE") == 0)
        unit_ = 2;
    // String mode keeps a handle too: it holds the module loaded between
    // inputs and measures illegal sequences for messages.
    int flags = s_.string_mode ? ILLEGAL_DISCARD : s_.flags;
    cd_ = icvh_open_attr(s_.from.c_str(), s_.to.c_str(), s_.moddir.c_str(), flags);
    if (cd_ == nullptr) {
        message("cannot convert from %s to %s: %s", s_.from.c_str(), s_.to.c_str(), icvh_error());
        return false;
    }
    guard_restore_ = unit_ == 2 && (s_.flags & (ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX)) != 0;
    if (!s_.string_mode) {
        in_.resize(s_.in_size + kCarrySlack);
        outbuf_.resize(std::max(s_.out_size, kCharOutMax / 8));
        spare_.resize(outbuf_.size());
    }
    return true;
}

bool Converter::open_replay()
{
    if (replay_cd_ == nullptr && !replay_failed_) {
        replay_cd_ = icvh_open_attr(s_.from.c_str(), s_.to.c_str(), s_.moddir.c_str(), s_.flags);
        replay_failed_ = replay_cd_ == nullptr;
    }
    return replay_cd_ != nullptr;
}

bool Converter::flush_output()
{
    if (out_used_ == 0)
        return true;
    size_t n = out_used_;
    out_used_ = 0;
    if (s_.check)
        return true;
    totals_.written += n;
    if (!out_.put(outbuf_.data(), n))
        return false;
    std::swap(outbuf_, spare_);  // what was put stays untouched while written
    return true;
}

int Converter::convert(int fd, const std::string &name)
{
    return s_.string_mode ? whole(fd, name) : stream(fd, name);
}

void Converter::report(const std::string &name, Lines &lines, const char *buf, uint64_t base,
                       uint64_t off, const char *what, const char *bytes, size_t len)
{
    lines.seek(buf, base, off);
    message("%s:%llu:%llu: %s at byte %llu (%s)", name.c_str(),
            static_cast<unsigned long long>(lines.line()),
            static_cast<unsigned long long>(lines.column(off)), what,
            static_cast<unsigned long long>(off), hex_bytes(bytes, len).c_str());
}

// With hex restoration, an escape prefix left pending at the end of one call
// is not matched again at the start of the next.  Ending each call where no
// prefix letter stands in the last five characters keeps escapes whole, so
// the output does not depend on where reads happen to end.
size_t Converter::safe_cut(const char *buf, size_t avail) const
{
    size_t top = avail & ~static_cast<size_t>(1);
    size_t lo = top > kGuardWindow ? top - kGuardWindow : 0;
    for (size_t c = top;; c -= 2) {
        bool ok = true;
        for (size_t u = c >= 10 ? c - 10 : 0; u < c; u += 2)
            if (buf[u + 1] == 0 && (buf[u] == 'I' || buf[u] == 'N')) {
                ok = false;
                break;
            }
        if (ok)
            return c;
        if (c <= lo)
            break;
    }
    return avail > kGuardWindow ? top : 0;
}

// Drops the illegal sequence at p on cd, growing the input one byte at a
// time until the handle takes it; returns its length.
size_t Converter::skip_illegal(icvh_conv *cd, char *&p, size_t &left)
{
    size_t fallback = std::min(unit_, left);
    int old = 0;
    if (icvh_ctl(cd, CTL_GET_FLAGS, &old) != 0) {
        p += fallback;
        left -= fallback;
        return fallback;
    }
    int discard = old | ILLEGAL_DISCARD;
    icvh_ctl(cd, CTL_SET_FLAGS, &discard);
    size_t len = 0;
    char scratch[kCharOutMax];
    for (size_t k = fallback; k <= left && len == 0; k++) {
        char *ip = p;
        size_t il = k;
        char *o = scratch;
        size_t ol = sizeof scratch;
        size_t r = icvh_iconv(cd, &ip, &il, &o, &ol);
        if (r != kFail)
            len = k - il;
        else if (errno != EINVAL)
            break;
    }
    icvh_ctl(cd, CTL_SET_FLAGS, &old);
    if (len == 0)
        len = fallback;
    p += len;
    left -= len;
    return len;
}

// Converts s[0, len) again, one character per call, on a handle of its own:
// each call's count tells whether that character was unmappable.  Used where
// a count is lost (a failed call) or, with --check, to find the characters.
void Converter::replay(const char *s, size_t len, uint64_t off, const std::string &name,
                       Lines &lines, const char *buf, uint64_t base)
{
    if (!open_replay())
        return;
    char scratch[kCharOutMax];
    char *o = scratch;
    size_t ol = sizeof scratch;
    icvh_iconv(replay_cd_, nullptr, nullptr, &o, &ol);
    size_t pos = 0;
    while (pos < len) {
        size_t k = std::min(unit_, len - pos);
        for (;;) {
            char *ip = const_cast<char *>(s + pos);
            size_t il = k;
            o = scratch;
            ol = sizeof scratch;
            size_t r = icvh_iconv(replay_cd_, &ip, &il, &o, &ol);
            if (r != kFail) {
                size_t used = k - il;
                if (r > 0) {
                    totals_.nonid_bytes += r;
                    if (s_.check) {
                        totals_.unmappable++;
                        report(name, lines, buf, base, off + pos, "unmappable character", s + pos,
                               used);
                    }
                }
                pos += used != 0 ? used : k;
                break;
            }
            if (errno == EINVAL && pos + k < len) {
                k++;
                continue;
            }
            return;  // the handles disagree; leave the rest uncounted
        }
    }
}

int Converter::feed(char *buf, char *&p, size_t &left, uint64_t base, const std::string &name,
                    Lines &lines)
{
    // Only --check and --stats need to know about characters whose count a
    // failed call did not return.
    bool need_lost = s_.check || s_.count_exact;
    while (left > 0) {
        char *start = p;
        char *o = outbuf_.data() + out_used_;
        size_t ol = outbuf_.size() - out_used_;
        size_t r = icvh_iconv(cd_, &p, &left, &o, &ol);
        int e = errno;
        size_t produced = static_cast<size_t>(o - (outbuf_.data() + out_used_));
        out_used_ += produced;
        uint64_t off = base + static_cast<uint64_t>(start - buf);
        if (r != kFail) {
            if (s_.check && r > 0)
                replay(start, static_cast<size_t>(p - start), off, name, lines, buf, base);
            else
                totals_.nonid_bytes += r;
            continue;
        }
        if (p != start && need_lost)
            replay(start, static_cast<size_t>(p - start), off, name, lines, buf, base);
        if (e == E2BIG) {
            if (p == start && produced == 0 && out_used_ == 0) {
                if (!out_.settle())
                    return kExitTrouble;
                message("%s: output buffer too small for one character", name.c_str());
                return kExitTrouble;
            }
            if (!flush_output())
                return kExitTrouble;
            continue;
        }
        if (e == EINVAL)
            return kExitOk;  // a character cut off: carried to the next read
        if (e == EILSEQ) {
            char *bad = p;
            uint64_t bad_off = base + static_cast<uint64_t>(bad - buf);
            size_t n = skip_illegal(cd_, p, left);
            if (!out_.settle())
                return kExitTrouble;
            report(name, lines, buf, base, bad_off, "illegal input", bad, n);
            if (!s_.check)
                return kExitBadInput;
            totals_.illegal++;
            continue;
        }
        if (!out_.settle())
            return kExitTrouble;
        message("%s: conversion failed: %s", name.c_str(), std::strerror(e));
        return kExitTrouble;
    }
    return kExitOk;
}

// The flush after each input: pending output is written and the handle
// returns to its initial state for the next input.
bool Converter::reset_with_output()
{
    for (;;) {
        char *o = outbuf_.data() + out_used_;
        size_t ol = outbuf_.size() - out_used_;
        size_t r = icvh_iconv(cd_, nullptr, nullptr, &o, &ol);
        size_t produced = static_cast<size_t>(o - (outbuf_.data() + out_used_));
        out_used_ += produced;
        if (r != kFail)
            return true;
        int e = errno;
        if (e != E2BIG || (out_used_ == 0 && produced == 0)) {
            if (out_.settle())
                message("cannot end the conversion: %s", std::strerror(e));
            return false;
        }
        if (!flush_output())
            return false;
    }
}

int Converter::stream(int fd, const std::string &name)
{
    struct stat sb {};
    bool regular = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
    Lines lines(unit_, regular ? fd : -1);
    // A file that fits in one read gains nothing from a thread.
    bool ahead = !regular || static_cast<uint64_t>(sb.st_size) > s_.in_size;
    int status = read_loop(fd, name, lines, regular, ahead);
    if (status == kExitOk && !reset_with_output())
        status = kExitTrouble;
    if (status != kExitTrouble && !flush_output())
        status = kExitTrouble;
    if (!out_.settle())
        status = kExitTrouble;
    return status;
}

// Each chunk is converted where it was read, the bytes carried from the
// previous one copied into the room before it; only a carry too large for
// that room goes through in_, taking as much of the chunk as a read into
// in_ would have.
int Converter::read_loop(int fd, const std::string &name, Lines &lines, bool regular,
                         bool ahead)
{
    Reader reader(fd, s_.in_size, kCarrySlack, regular, ahead);
    uint64_t base = 0;  // file offset of buf[0]
    size_t carry = 0;   // bytes at in_[0] left from the previous chunk
    for (;;) {
        size_t want = std::min(s_.in_size, in_.size() - carry);
        if (want == 0) {
            if (!out_.settle())
                return kExitTrouble;
            message("%s: character at byte %llu is longer than the input buffer", name.c_str(),
                    static_cast<unsigned long long>(base));
            return kExitTrouble;
        }
        Reader::View v = reader.peek();
        if (v.error != 0) {
            if (!out_.settle())
                return kExitTrouble;
            message("%s: %s", name.c_str(), std::strerror(v.error));
            return kExitTrouble;
        }
        char *buf;
        size_t n;
        if (v.fresh && carry <= kCarrySlack && v.len <= want && v.len > 0) {
            buf = v.data - carry;
            std::memcpy(buf, in_.data(), carry);
            n = v.len;
        } else {
            buf = in_.data();
            n = std::min(want, v.len);
            std::memcpy(buf + carry, v.data, n);
        }
        bool eof = n == 0;
        totals_.read += n;
        if (progress_.due() && !out_.settle())
            return kExitTrouble;
        progress_.add(n);
        size_t avail = carry + n;
        size_t hand = (guard_restore_ && !eof) ? safe_cut(buf, avail) : avail;
        char *p = buf;
        size_t left = hand;
        int status = feed(buf, p, left, base, name, lines);
        if (status != kExitOk)
            return status;
        size_t consumed = static_cast<size_t>(p - buf);
        lines.streamed(buf, base, base + consumed);
        carry = avail - consumed;
        if (eof)
            return end_of_input(name, lines, buf, base, p, carry);
        if (carry > 0)
            std::memmove(in_.data(), p, carry);
        reader.take(n);  // after the carry is out of the chunk
        base += consumed;
        if (!flush_output())
            return kExitTrouble;
    }
}

int Converter::end_of_input(const std::string &name, Lines &lines, const char *buf,
                            uint64_t base, const char *p, size_t left)
{
    if (left == 0)
        return kExitOk;
    if (!out_.settle())
        return kExitTrouble;
    report(name, lines, buf, base, base + static_cast<uint64_t>(p - buf), "incomplete character",
           p, left);
    if (!s_.check)
        return kExitBadInput;
    totals_.illegal++;
    return kExitOk;
}

int Converter::whole(int fd, const std::string &name)
{
    std::vector<char> data;
    struct stat sb {};
    if (fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size > 0)
        data.reserve(static_cast<size_t>(sb.st_size) + 1);
    size_t len = 0;
    for (;;) {
        if (data.size() - len < 65536)
            data.resize(std::max<size_t>(data.capacity(), len + 65536));
        ssize_t got = read_retry(fd, data.data() + len, data.size() - len);
        if (got < 0) {
            message("%s: %s", name.c_str(), std::strerror(errno));
            return kExitTrouble;
        }
        if (got == 0)
            break;
        len += static_cast<size_t>(got);
        totals_.read += static_cast<uint64_t>(got);
        progress_.add(static_cast<uint64_t>(got));
    }
    // Big5 writes at most two bytes per two-byte character; other pairs may
    // need more, so E2BIG retries with a larger array.
    std::vector<char> out(2 * len + 64);
    size_t r = kFail;
    size_t inlen = 0, outlen = 0;
    int e = 0;
    for (int attempt = 0; attempt < 6; attempt++) {
        inlen = len;
        outlen = out.size();
        r = icvh_iconvstr(s_.from.c_str(), s_.to.c_str(), s_.moddir.c_str(), data.data(), &inlen,
                          out.data(), &outlen, s_.flags);
        e = errno;
        if (r != kFail || e != E2BIG)
            break;
        out.resize(out.size() * 4);
    }
    size_t produced = out.size() - outlen;
    totals_.written += produced;
    if (!out_.write(out.data(), produced))
        return kExitTrouble;
    if (r != kFail) {
        totals_.nonid_bytes += r;
        return kExitOk;
    }
    Lines lines(unit_, -1);
    uint64_t off = len - inlen;
    char *p = data.data() + off;
    if (e == EILSEQ) {
        size_t left = inlen;
        size_t n = skip_illegal(cd_, p, left);
        report(name, lines, data.data(), 0, off, "illegal input", data.data() + off, n);
        return kExitBadInput;
    }
    if (e == EINVAL) {
        report(name, lines, data.data(), 0, off, "incomplete character", p, inlen);
        return kExitBadInput;
    }
    message("%s: conversion failed: %s", name.c_str(),
            e == E2BIG ? std::strerror(e) : icvh_error());
    return kExitTrouble;
}

}  // namespace icvconv
