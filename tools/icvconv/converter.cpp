// Converting the inputs into one output; see converter.h.
#include "converter.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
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
// Room for a carried character and the tail held back before an escape:
// six characters of at most four bytes, with some to spare.
constexpr size_t kCarrySlack = 128;
// Output of any single character (escapes, transliterations) fits here.
constexpr size_t kCharOutMax = 256;

} // namespace

Converter::Converter(const Settings &s, Output &out, Progress &progress) : s_(s), out_(out), progress_(progress) {}

Converter::~Converter() {
    if (cd_ != nullptr) icvh_close(cd_);
    if (replay_cd_ != nullptr) icvh_close(replay_cd_);
}

bool Converter::open() {
    char canon[ICVH_NAME_MAX + 1];
    if (icvh_canonical_name(s_.from.c_str(), 0, canon, sizeof canon, nullptr) == 0) src_ = source_of(canon);
    // String mode keeps a handle too: it holds the module loaded between
    // inputs and measures illegal sequences for messages.
    int flags = s_.string_mode ? ILLEGAL_DISCARD : s_.flags;
    cd_ = icvh_open_attr(s_.from.c_str(), s_.to.c_str(), s_.moddir.c_str(), flags);
    if (cd_ == nullptr) {
        int e = errno;
        char to[ICVH_NAME_MAX + 1];
        bool named = icvh_canonical_name(s_.from.c_str(), 0, canon, sizeof canon, nullptr) == 0 &&
                     icvh_canonical_name(s_.to.c_str(), 1, to, sizeof to, nullptr) == 0;
        std::string file = named ? s_.moddir + "/" + canon + "@" + to + ".so" : "";
        std::string foreign = named && e == ENOEXEC ? foreign_elf(file) : "";
        if (e == ENOENT && named)
            message("no conversion from %s to %s in %s (try 'icvconv --list')", printable(canon).c_str(),
                    printable(to).c_str(), printable(s_.moddir).c_str());
        else if (!foreign.empty())
            message("cannot convert from %s to %s: the module %s is built %s", printable(canon).c_str(),
                    printable(to).c_str(), printable(file).c_str(), foreign.c_str());
        else
            message("cannot convert from %s to %s: %s", shown_name(s_.from).c_str(), shown_name(s_.to).c_str(),
                    printable(icvh_error()).c_str());
        return false;
    }
    // Counting needs the second handle; without it, counts would be
    // silently short (a check finding nothing), so the run stops first.
    if ((s_.check || s_.count_exact) && !open_replay()) {
        message("cannot count problem characters: a second conversion from %s to %s does not open: %s",
                shown_name(s_.from).c_str(), shown_name(s_.to).c_str(), printable(icvh_error()).c_str());
        return false;
    }
    guard_restore_ = src_ != Source::other && (s_.flags & (ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX)) != 0;
    if (!s_.string_mode) {
        in_.resize(s_.in_size + kCarrySlack);
        outbuf_.resize(std::max(s_.out_size, kCharOutMax / 8));
        spare_.resize(outbuf_.size());
    }
    return true;
}

bool Converter::transliterates() const {
    // The module drops or escapes an unmappable character before it asks
    // for a transliteration.
    int on = 0, flags = 0;
    if (cd_ == nullptr || icvh_ctl(cd_, CTL_GET_TRANSLITERATE, &on) != 0 || on == 0) return false;
    return icvh_ctl(cd_, CTL_GET_FLAGS, &flags) != 0 || (flags & (NON_ID_DISCARD | NON_ID_REPLACE_HEX)) == 0;
}

int64_t Converter::unmappable_chars() const {
    switch (src_) {
    case Source::ucs2le: return static_cast<int64_t>(totals_.nonid_bytes / 2);
    case Source::ucs4: return static_cast<int64_t>(totals_.nonid_bytes / 4);
    case Source::utf8:
    case Source::utf16le:
    case Source::big5:
    case Source::cp950:
    case Source::big5hkscs:
    case Source::big5web: return static_cast<int64_t>(totals_.unmappable);
    case Source::other: break;
    }
    return -1;
}

bool Converter::open_replay() {
    if (replay_cd_ == nullptr && !replay_failed_) {
        replay_cd_ = icvh_open_attr(s_.from.c_str(), s_.to.c_str(), s_.moddir.c_str(), s_.flags);
        replay_failed_ = replay_cd_ == nullptr;
    }
    return replay_cd_ != nullptr;
}

bool Converter::flush_output() {
    if (out_used_ == 0) return true;
    size_t n = out_used_;
    out_used_ = 0;
    if (s_.check) return true;
    totals_.written += n;
    if (!out_.put(outbuf_.data(), n)) return false;
    std::swap(outbuf_, spare_); // what was put stays untouched while written
    return true;
}

int Converter::convert(int fd, const std::string &name) {
    struct stat sb {};
    bool regular = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
    // Standard input may be a file opened at an offset: locations count
    // from where reading starts.
    off_t origin = regular ? lseek(fd, 0, SEEK_CUR) : 0;
    Input in(printable(name), fd, src_, regular && origin >= 0 ? fd : -1,
             origin > 0 ? static_cast<uint64_t>(origin) : 0);
    return s_.string_mode ? whole(in) : stream(in);
}

int Converter::count_failed(Input &in, uint64_t off) {
    return fail(kExitTrouble, "%s: cannot count the problem characters from byte %llu: %s", in.name.c_str(),
                static_cast<unsigned long long>(off), std::strerror(errno != 0 ? errno : EIO));
}

int Converter::fail(int status, const char *fmt, ...) {
    if (!out_.settle()) return kExitTrouble;
    std::va_list ap;
    va_start(ap, fmt);
    vmessage(fmt, ap);
    va_end(ap);
    return status;
}

void Converter::report(Input &in, uint64_t off, const char *what, const char *bytes, size_t len) {
    in.lines.seek(in.buf, in.base, off);
    message("%s:%llu:%llu: %s at byte %llu (%s)", in.name.c_str(), static_cast<unsigned long long>(in.lines.line()),
            static_cast<unsigned long long>(in.lines.column(off)), what, static_cast<unsigned long long>(off),
            hex_bytes(bytes, len).c_str());
}

// Drops the illegal sequence at p; returns its length.  A source of known
// shape tells the length; otherwise the input given to cd grows one byte at
// a time until the handle takes it.
size_t Converter::skip_illegal(icvh_conv *cd, char *&p, size_t &left) {
    size_t known = char_length(src_, reinterpret_cast<const unsigned char *>(p), left);
    size_t fallback = std::min<size_t>(known != 0 ? known : 1, left);
    int old = 0;
    if (src_ != Source::other || icvh_ctl(cd, CTL_GET_FLAGS, &old) != 0) {
        p += fallback;
        left -= fallback;
        return fallback;
    }
    int discard = old | ILLEGAL_DISCARD;
    icvh_ctl(cd, CTL_SET_FLAGS, &discard);
    size_t len = 0;
    char scratch[kCharOutMax];
    for (size_t k = 1; k <= left && len == 0; k++) {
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
    if (len == 0) len = fallback;
    p += len;
    left -= len;
    return len;
}

// Converts s[0, len) again, one character per call, on a handle of its own:
// each call's count tells whether that character was unmappable.  Used where
// a count is lost (a failed call), where characters rather than bytes are
// counted, or, with --check, to find the characters.
bool Converter::replay(Input &in, const char *s, size_t len, uint64_t off) {
    if (!open_replay()) return false;
    char scratch[kCharOutMax];
    char *o = scratch;
    size_t ol = sizeof scratch;
    icvh_iconv(replay_cd_, nullptr, nullptr, &o, &ol);
    size_t pos = 0;
    while (pos < len) {
        const size_t width = src_ == Source::ucs4 ? 4 : src_ == Source::ucs2le || src_ == Source::utf16le ? 2 : 1;
        size_t k = std::min<size_t>(width, len - pos);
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
                    totals_.unmappable++;
                    if (s_.check) report(in, off + pos, "unmappable character", s + pos, used);
                }
                pos += used != 0 ? used : k;
                break;
            }
            if (errno == EINVAL && pos + k < len) {
                k++;
                continue;
            }
            // A character cut off at the end of a string holds nothing
            // unmappable; anything else means the count would be wrong.
            return errno == EINVAL && s_.string_mode;
        }
    }
    return true;
}

int Converter::feed(Input &in, char *&p, size_t &left) {
    // Characters are counted one by one where the module's count of bytes
    // does not tell them (sources of several widths), and where a failed
    // call did not return its count; only --check and --stats ask.
    // A source of one width counts characters in bytes.
    const bool one_width = src_ == Source::ucs2le || src_ == Source::ucs4;
    bool by_char = s_.check || (s_.count_exact && !one_width);
    bool need_lost = s_.check || s_.count_exact;
    while (left > 0) {
        char *start = p;
        char *o = outbuf_.data() + out_used_;
        size_t ol = outbuf_.size() - out_used_;
        size_t r = icvh_iconv(cd_, &p, &left, &o, &ol);
        int e = errno;
        size_t produced = static_cast<size_t>(o - (outbuf_.data() + out_used_));
        out_used_ += produced;
        uint64_t off = in.base + static_cast<uint64_t>(start - in.buf);
        if (r != kFail) {
            if (!by_char || r == 0)
                totals_.nonid_bytes += r;
            else if (!replay(in, start, static_cast<size_t>(p - start), off))
                return count_failed(in, off);
            continue;
        }
        if (p != start && need_lost && !replay(in, start, static_cast<size_t>(p - start), off))
            return count_failed(in, off);
        if (e == E2BIG) {
            if (p == start && produced == 0 && out_used_ == 0)
                return fail(kExitTrouble, "%s: output buffer too small for one character", in.name.c_str());
            if (!flush_output()) return kExitTrouble;
            continue;
        }
        if (e == EINVAL) return kExitOk; // a character cut off: carried to the next read
        if (e == EILSEQ) {
            char *bad = p;
            uint64_t bad_off = in.base + static_cast<uint64_t>(bad - in.buf);
            size_t n = skip_illegal(cd_, p, left);
            if (!out_.settle()) return kExitTrouble;
            report(in, bad_off, "illegal input", bad, n);
            if (!s_.check) {
                p = bad; // what was read counts up to the error
                return kExitBadInput;
            }
            totals_.illegal++;
            continue;
        }
        return fail(kExitTrouble, "%s: conversion failed: %s", in.name.c_str(), std::strerror(e));
    }
    return kExitOk;
}

// The flush after each input (and where an escape attempt must be ended):
// pending output is written and the handle returns to its initial state.
bool Converter::reset_with_output() {
    for (;;) {
        char *o = outbuf_.data() + out_used_;
        size_t ol = outbuf_.size() - out_used_;
        size_t r = icvh_iconv(cd_, nullptr, nullptr, &o, &ol);
        size_t produced = static_cast<size_t>(o - (outbuf_.data() + out_used_));
        out_used_ += produced;
        if (r != kFail) return true;
        int e = errno;
        if (e != E2BIG || (out_used_ == 0 && produced == 0)) {
            fail(kExitTrouble, "cannot end the conversion: %s", std::strerror(e));
            return false;
        }
        if (!flush_output()) return false;
    }
}

int Converter::stream(Input &in) {
    struct stat sb {};
    bool regular = fstat(in.fd, &sb) == 0 && S_ISREG(sb.st_mode);
    // A file that fits in one read gains nothing from a thread.
    bool ahead = !regular || static_cast<uint64_t>(sb.st_size) > s_.in_size;
    int status = read_loop(in, regular, ahead);
    if (status == kExitOk && !reset_with_output()) status = kExitTrouble;
    if (status != kExitTrouble && !flush_output()) status = kExitTrouble;
    if (!out_.settle()) status = kExitTrouble;
    return status;
}

// Each chunk is converted where it was read, the bytes carried from the
// previous one copied into the room before it; only a carry too large for
// that room goes through in_, taking as much of the chunk as a read into
// in_ would have.
int Converter::read_loop(Input &in, bool regular, bool ahead) {
    Reader reader(in.fd, s_.in_size, kCarrySlack, regular, ahead);
    size_t carry = 0; // bytes at in_[0] left from the previous chunk
    for (;;) {
        size_t want = std::min(s_.in_size, in_.size() - carry);
        if (want == 0)
            return fail(kExitTrouble, "%s: character at byte %llu is longer than the input buffer", in.name.c_str(),
                        static_cast<unsigned long long>(in.base));
        Reader::View v = reader.peek();
        if (v.error != 0) return fail(kExitTrouble, "%s: %s", in.name.c_str(), std::strerror(v.error));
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
        in.buf = buf;
        bool eof = n == 0;
        if (progress_.due() && !out_.settle()) return kExitTrouble;
        progress_.add(n);
        size_t avail = carry + n;
        Cut cut{avail, false};
        if (guard_restore_ && !eof) cut = restore_cut(src_, s_.flags, buf, avail);
        char *p = buf;
        size_t left = cut.at;
        int status = feed(in, p, left);
        size_t consumed = static_cast<size_t>(p - buf);
        totals_.read += consumed;
        if (status != kExitOk) return status;
        if (cut.flush && left == 0 && !reset_with_output()) return kExitTrouble;
        in.lines.streamed(buf, in.base, in.base + consumed);
        carry = avail - consumed;
        if (eof) return end_of_input(in, p, carry);
        if (carry > 0) std::memmove(in_.data(), p, carry);
        reader.take(n); // after the carry is out of the chunk
        in.base += consumed;
        if (!flush_output()) return kExitTrouble;
    }
}

int Converter::end_of_input(Input &in, const char *p, size_t left) {
    if (left == 0) return kExitOk;
    // An escape begun before the cut-off character is written as text.
    if (guard_restore_ && !reset_with_output()) return kExitTrouble;
    if (!flush_output() || !out_.settle()) return kExitTrouble;
    report(in, in.base + static_cast<uint64_t>(p - in.buf), "incomplete character", p, left);
    if (!s_.check) return kExitBadInput;
    totals_.illegal++;
    totals_.read += left;
    return kExitOk;
}

int Converter::whole(Input &in) {
    std::vector<char> data;
    struct stat sb {};
    bool regular = fstat(in.fd, &sb) == 0 && S_ISREG(sb.st_mode);
    if (regular && sb.st_size > 0) data.reserve(static_cast<size_t>(sb.st_size) + 1);
    size_t len = 0;
    for (;;) {
        if (!regular && len >= kStringPipeMax)
            return fail(kExitTrouble,
                        "%s: more than %zu MiB; --string reads at most that from "
                        "a pipe or device",
                        in.name.c_str(), kStringPipeMax >> 20);
        if (data.size() - len < 65536) data.resize(std::max<size_t>(data.capacity(), len + 65536));
        size_t room = data.size() - len;
        if (!regular) room = std::min(room, kStringPipeMax + 1 - len);
        ssize_t got = read_retry(in.fd, data.data() + len, room);
        if (got < 0) return fail(kExitTrouble, "%s: %s", in.name.c_str(), std::strerror(errno));
        if (got == 0) break;
        len += static_cast<size_t>(got);
        progress_.add(static_cast<uint64_t>(got));
    }
    if (!regular && len > kStringPipeMax)
        return fail(kExitTrouble,
                    "%s: more than %zu MiB; --string reads at most that from "
                    "a pipe or device",
                    in.name.c_str(), kStringPipeMax >> 20);
    // Big5 writes at most two bytes per two-byte character; other pairs may
    // need more, so E2BIG retries with a larger array.
    std::vector<char> out(2 * len + 64);
    size_t r = kFail;
    size_t inlen = 0, outlen = 0;
    int e = 0;
    for (int attempt = 0; attempt < 6; attempt++) {
        inlen = len;
        outlen = out.size();
        r = icvh_iconvstr(s_.from.c_str(), s_.to.c_str(), s_.moddir.c_str(), data.data(), &inlen, out.data(), &outlen,
                          s_.flags);
        e = errno;
        if (r != kFail || e != E2BIG) break;
        out.resize(out.size() * 4);
    }
    size_t produced = out.size() - outlen;
    totals_.written += produced;
    totals_.read += len - inlen;
    if (!out_.write(out.data(), produced)) return kExitTrouble;
    in.buf = data.data();
    in.base = 0;
    // The string call counts input bytes, and none before a failure: the
    // characters are counted again one by one, as a stream counts them.
    if (s_.count_exact && (r == kFail || (r > 0 && src_ != Source::ucs2le && src_ != Source::ucs4))) {
        if (!replay(in, data.data(), len - inlen, 0)) return count_failed(in, 0);
    } else if (r != kFail) {
        totals_.nonid_bytes += r;
    }
    if (r != kFail) return kExitOk;
    uint64_t off = len - inlen;
    char *p = data.data() + off;
    if (e == EILSEQ) {
        size_t left = inlen;
        size_t n = skip_illegal(cd_, p, left);
        report(in, off, "illegal input", data.data() + off, n);
        return kExitBadInput;
    }
    if (e == EINVAL) {
        report(in, off, "incomplete character", p, inlen);
        return kExitBadInput;
    }
    message("%s: conversion failed: %s", in.name.c_str(), e == E2BIG ? std::strerror(e) : icvh_error());
    return kExitTrouble;
}

} // namespace icvconv
