// icvconv --mixed; see mixed.h.
#include "mixed.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "output.h"
#include "progress.h"
#include "reader.h"

namespace icvconv {

namespace {

// What iconv returns on failure, with the reason in errno.
constexpr size_t kFail = static_cast<size_t>(-1);
constexpr size_t kOutSize = 256 * 1024;
// Room for the UTF-8 between the two steps of a route that has no direct module.
constexpr size_t kStageSize = 64 * 1024;
// Output of any single character fits here.
constexpr size_t kCharRoom = 256;

} // namespace

// Strict: overlong forms, surrogates, values above U+10FFFF and sequences cut off by the end are
// refused. ascii is true only if no byte has its high bit set, and it is false whenever the result
// is false. An empty range is well formed and ASCII.
bool well_formed_utf8(const unsigned char *p, size_t n, bool &ascii) {
    ascii = true;
    size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        while (i + 8 <= n) {
            uint64_t w;
            // Copied because p + i need not be aligned for a 64-bit read. The mask tests the high
            // bit of the eight bytes at once, in whichever byte order they were loaded.
            std::memcpy(&w, p + i, 8);
            if ((w & 0x8080808080808080u) != 0) break;
            i += 8;
        }
        if (i >= n) break;
        unsigned char b = p[i];
        if (b < 0x80) {
            i++;
            continue;
        }
        ascii = false;
        size_t len;
        unsigned char lo = 0x80, hi = 0xBF; // the second byte's range
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            // Only the second byte needs special ranges. After E0, a byte below A0 would be an
            // overlong form; after ED, one above 9F a surrogate. After F0, below 90 is overlong
            // again, and after F4, above 8F lies past U+10FFFF. So E0 9F BF is refused and E0 A0
            // 80 accepted.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // The bytes 80 to C1 and F5 to FF cannot begin a character.
            return false;
        }
        // The length is tested first, so that a lead byte at the very end does not cause a read
        // past n.
        if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return false;
        for (size_t k = 2; k < len; k++)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// A route may have no handle (copied), one (direct) or two (through UTF-8). One that open_route
// left half open after a failure is closed here too.
Mixed::~Mixed() {
    for (Route *r : {&utf8_, &prof_}) {
        if (r->first != nullptr) icvh_close(r->first);
        if (r->second != nullptr) icvh_close(r->second);
    }
}

// Settles how lines of one source reach the target: copied, by a direct module, or in two steps
// through UTF-8. On failure the message has already been printed.
bool Mixed::open_route(Route &r, const std::string &from, const char *canon_from) {
    char to[ICVH_NAME_MAX + 1];
    int sfx = 0;
    if (icvh_canonical_name(s_.to.c_str(), 1, to, sizeof to, &sfx) != 0) {
        message("%s", printable(icvh_error()).c_str());
        return false;
    }
    r.src = source_of(canon_from);
    if (std::strcmp(canon_from, to) == 0 && r.src == Source::utf8) {
        r.copy = true; // well-formed already: copied as it is
        return true;
    }
    r.first = icvh_open_attr(from.c_str(), s_.to.c_str(), s_.moddir.c_str(), s_.flags);
    if (r.first != nullptr) return true;
    // Only ENOENT is taken as a missing direct module and leads to the detour; other errors are
    // reported as they are.
    if (errno != ENOENT) {
        message("cannot convert from %s to %s: %s", shown_name(from).c_str(), shown_name(s_.to).c_str(),
                printable(icvh_error()).c_str());
        return false;
    }
    // No module from the one to the other: through UTF-8.
    r.first = icvh_open_attr(from.c_str(), "UTF-8", s_.moddir.c_str(), s_.flags | sfx);
    // When the target is UTF-8 itself the first step already arrives there, and second stays null.
    if (r.first != nullptr && std::strcmp(to, "UTF-8") != 0)
        r.second = icvh_open_attr("UTF-8", s_.to.c_str(), s_.moddir.c_str(), s_.flags);
    if (r.first == nullptr || (r.second == nullptr && std::strcmp(to, "UTF-8") != 0)) {
        message("no conversion from %s to %s in %s, directly or through UTF-8 (try 'icvconv --list')",
                shown_name(from).c_str(), shown_name(s_.to).c_str(), printable(s_.moddir).c_str());
        return false;
    }
    return true;
}

bool Mixed::open() {
    char prof[ICVH_NAME_MAX + 1];
    if (icvh_canonical_name(s_.profile.c_str(), 0, prof, sizeof prof, nullptr) != 0) {
        message("--mixed: %s", printable(icvh_error()).c_str());
        return false;
    }
    if (std::strcmp(prof, "UTF-8") == 0) {
        message("--mixed: the lines that are not UTF-8 need a Big5 profile, not UTF-8%s", "");
        return false;
    }
    if (!open_route(utf8_, "UTF-8", "UTF-8") || !open_route(prof_, s_.profile, prof)) return false;
    outbuf_.resize(kOutSize);
    stage_.resize(kStageSize);
    return true;
}

bool Mixed::flush() {
    if (out_used_ == 0) return true;
    size_t n = out_used_;
    // Cleared before the write, so that a failed write is not repeated: run_mixed calls flush once
    // more after an error.
    out_used_ = 0;
    totals_.written += n;
    return out_.write(outbuf_.data(), n);
}

// Takes pieces larger than the buffer. With 300 KiB and an empty buffer, 256 KiB fill it, the next
// round flushes, and 44 KiB remain in it.
bool Mixed::put(const char *p, size_t n) {
    while (n > 0) {
        if (out_used_ == outbuf_.size() && !flush()) return false;
        size_t k = std::min(n, outbuf_.size() - out_used_);
        std::memcpy(outbuf_.data() + out_used_, p, k);
        out_used_ += k;
        p += k;
        n -= k;
    }
    return true;
}

// UTF-8 from the first step into the target; a reset after the last piece.
bool Mixed::second_step(Route &r, const char *p, size_t n) {
    char *ip = const_cast<char *>(p);
    size_t il = n;
    // A length of zero asks for the reset, so through does not call this for a piece that turned
    // out empty in the middle of a line.
    bool reset = n == 0;
    for (;;) {
        if (outbuf_.size() - out_used_ < kCharRoom && !flush()) return false;
        char *op = outbuf_.data() + out_used_;
        size_t ol = outbuf_.size() - out_used_;
        size_t got =
            reset ? icvh_iconv(r.second, nullptr, nullptr, &op, &ol) : icvh_iconv(r.second, &ip, &il, &op, &ol);
        // Saved at once, since the flush below may change errno.
        int e = errno;
        out_used_ = static_cast<size_t>(op - outbuf_.data());
        // Done when the reset went through or the whole piece was taken. Otherwise the buffer is
        // flushed and the loop goes on from where ip stands.
        if (got != kFail && (reset || il == 0)) return true;
        if (got == kFail && e != E2BIG) {
            message("conversion from UTF-8 to %s failed: %s", shown_name(s_.to).c_str(), std::strerror(e));
            return false;
        }
        if (!flush()) return false;
    }
}

void Mixed::report(const std::string &name, Source src, const char *line, const char *at, const char *what,
                   size_t len) {
    // Columns count the characters before, as the source's reader takes
    // them (bytes for a source icvconv does not know).
    uint64_t col = 1;
    // In Big5, an ASCII letter and a two-byte character before the problem put it in column 3, at
    // offset 3 of the line. A length of zero would stop the loop from moving on, so the rest up to
    // the problem then counts as one character.
    for (const char *q = line; q < at; col++) {
        size_t k = char_length(src, reinterpret_cast<const unsigned char *>(q), static_cast<size_t>(at - q));
        q += k != 0 ? k : static_cast<size_t>(at - q);
    }
    uint64_t off = line_off_ + static_cast<uint64_t>(at - line);
    message("%s:%llu:%llu: %s at byte %llu (%s)", name.c_str(), static_cast<unsigned long long>(line_no_),
            static_cast<unsigned long long>(col), what, static_cast<unsigned long long>(off),
            hex_bytes(at, len).c_str());
}

// Converts one whole line along its route. On kExitBadInput the output made before the problem has
// been written and the message printed.
int Mixed::through(Route &r, const std::string &name, const char *p, size_t n) {
    if (r.copy) {
        if (!put(p, n)) return kExitTrouble;
        totals_.read += n;
        return kExitOk;
    }
    char *ip = const_cast<char *>(p);
    size_t il = n;
    bool staged = r.second != nullptr;
    while (il > 0) {
        if (!staged && outbuf_.size() - out_used_ < kCharRoom && !flush()) return kExitTrouble;
        char *dst = staged ? stage_.data() : outbuf_.data() + out_used_;
        size_t room = staged ? stage_.size() : outbuf_.size() - out_used_;
        char *op = dst;
        size_t ol = room;
        size_t got = icvh_iconv(r.first, &ip, &il, &op, &ol);
        int e = errno;
        size_t produced = static_cast<size_t>(op - dst);
        // Output is taken over before the error is looked at, because a call that fails may have
        // converted characters ahead of the problem.
        if (!staged)
            out_used_ += produced;
        else if (produced > 0 && !second_step(r, dst, produced))
            return kExitTrouble;
        // A full buffer is no error: the stage was emptied just above, and the output buffer is
        // flushed at the top of the loop.
        if (got != kFail || e == E2BIG) continue;
        // The converted text goes out before the message about what follows it.
        if (!flush() || !out_.settle()) return kExitTrouble;
        if (e == EILSEQ) {
            // Kept within the line, and at least one byte is shown even when no character length
            // can be told.
            size_t len = std::min(char_length(r.src, reinterpret_cast<const unsigned char *>(ip), il), il);
            report(name, r.src, p, ip, "illegal input", len != 0 ? len : 1);
        } else if (e == EINVAL) {
            // The line was handed over whole, so no later bytes can complete the character.
            report(name, r.src, p, ip, "incomplete character", il);
        } else {
            message("%s: conversion failed: %s", name.c_str(), std::strerror(e));
            return kExitTrouble;
        }
        totals_.read += static_cast<uint64_t>(ip - p);
        return kExitBadInput;
    }
    char *op = stage_.data();
    size_t ol = stage_.size();
    if (staged) {
        // Both routes write into the same output, so whatever a handle still holds must come out
        // before the next line. The first step's remainder passes through the second, which is
        // then reset itself. Each line thus starts from the initial state.
        icvh_iconv(r.first, nullptr, nullptr, &op, &ol);
        if (!second_step(r, stage_.data(), static_cast<size_t>(op - stage_.data())) || !second_step(r, nullptr, 0))
            return kExitTrouble;
    } else {
        if (outbuf_.size() - out_used_ < kCharRoom && !flush()) return kExitTrouble;
        op = outbuf_.data() + out_used_;
        ol = outbuf_.size() - out_used_;
        icvh_iconv(r.first, nullptr, nullptr, &op, &ol);
        out_used_ = static_cast<size_t>(op - outbuf_.data());
    }
    totals_.read += n;
    return kExitOk;
}

// One line, its line feed included (none at the end of an input).
int Mixed::line(const std::string &name, const char *p, size_t n, bool last) {
    bool ascii = false;
    bool utf8 = well_formed_utf8(reinterpret_cast<const unsigned char *>(p), n, ascii);
    if (ascii)
        totals_.ascii++;
    else if (utf8)
        totals_.utf8++;
    else
        totals_.profile++;
    // A pure ASCII line is well-formed UTF-8 and takes that route. The line is counted before its
    // conversion, so a line that fails is in the totals too.
    int status = through(utf8 ? utf8_ : prof_, name, p, n);
    if (status != kExitOk) return status;
    // Moved on only after success, because report needs the number and offset of the line being
    // converted.
    line_off_ += n;
    if (!last) line_no_++;
    return kExitOk;
}

// Cuts the input at line feeds and passes each line on whole. Line numbers and offsets start anew
// for each input, but the output buffer carries over, which joins the inputs into one output.
int Mixed::convert(int fd, const std::string &name_in) {
    std::string name = printable(name_in);
    struct stat sb {};
    bool regular = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
    if (fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode)) {
        message("%s: %s", name.c_str(), std::strerror(EISDIR));
        return kExitTrouble;
    }
    line_no_ = 1;
    line_off_ = 0;
    pending_.clear();
    Reader reader(fd, s_.in_size, 0, regular, !regular || static_cast<uint64_t>(sb.st_size) > s_.in_size);
    for (;;) {
        Reader::View v = reader.peek();
        if (v.error != 0) {
            if (!flush() || !out_.settle()) return kExitTrouble;
            message("%s: %s", name.c_str(), std::strerror(v.error));
            return kExitTrouble;
        }
        // When progress is due, the text converted so far is sent out first.
        if (progress_.due() && !(flush() && out_.settle())) return kExitTrouble;
        progress_.add(v.len);
        if (v.len == 0) break;
        const char *p = v.data, *end = v.data + v.len;
        while (p < end) {
            // In UTF-8 and Big5 the byte 0x0A is never part of a longer character, so the cut can
            // be made before it is known which of them the line is in.
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char *stop = nl != nullptr ? nl + 1 : end;
            // Tested before anything is appended, so pending_ does not grow beyond kMixedLineMax.
            if (pending_.size() + static_cast<size_t>(stop - p) > kMixedLineMax) {
                if (!flush() || !out_.settle()) return kExitTrouble;
                message("%s:%llu: line longer than %zu MiB; --mixed holds each line whole", name.c_str(),
                        static_cast<unsigned long long>(line_no_), kMixedLineMax >> 20);
                return kExitTrouble;
            }
            if (nl == nullptr) {
                // The start of a line whose end is in a later chunk. With "ab" here and "c\n"
                // opening the next chunk, "abc\n" is converted in one call, and a character split
                // between chunks is joined again.
                pending_.append(p, static_cast<size_t>(end - p));
                break;
            }
            int status;
            if (pending_.empty()) {
                // A line that lies within one chunk is converted from the reader's own buffer,
                // without a copy.
                status = line(name, p, static_cast<size_t>(stop - p), false);
            } else {
                pending_.append(p, static_cast<size_t>(stop - p));
                status = line(name, pending_.data(), pending_.size(), false);
                pending_.clear();
            }
            if (status != kExitOk) return status;
            p = stop;
        }
        // Only now, since p pointed into these bytes during the loop.
        reader.take(v.len);
    }
    // What is left has no line feed: the last line of the input.
    if (!pending_.empty()) {
        int status = line(name, pending_.data(), pending_.size(), true);
        pending_.clear();
        if (status != kExitOk) return status;
    }
    return kExitOk;
}

} // namespace icvconv
