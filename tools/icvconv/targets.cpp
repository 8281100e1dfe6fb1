// icvconv --check against several targets; see targets.h.
#include "targets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "icv/generic_iconv.h"
#include "icv/host.h"
#include "progress.h"
#include "reader.h"
#include "source_text.h"
#include "util.h"

namespace icvconv {

namespace {

// Takes each input chunk by chunk and runs every chunk first through a strict handle that stops at
// illegal input, then through two handles per target that count what the target has no form for.
// Findings are queued as events, sorted by offset and turned into located text, which is printed
// at once for illegal input and kept with the target for the closing summary. The strict pass has
// to come first, because it settles how many bytes are whole characters that the target passes may
// take. Counts add up over all the files, and trouble with one file ends the run before the
// summary.
constexpr size_t kFail = static_cast<size_t>(-1);
// Most bytes given to a handle in one call, and so also the most that is gone over again at a time
// when a target lacks something.
constexpr size_t kWindow = 4096;
constexpr size_t kSlack = 64; // room for a character carried to the next chunk

struct Closer {
    void operator()(icvh_conv *cd) const {
        if (cd != nullptr) icvh_close(cd);
    }
};
using Handle = std::unique_ptr<icvh_conv, Closer>;

struct Shown {
    std::string where; // file:line:col: ... at byte N (bytes)
};

// Lives for the whole run, so lost and shown span all the files; shown stops at kTargetsShown
// entries while lost goes on counting.
struct Target {
    std::string name;
    Handle bulk; // drops illegal input, writes "?" for what the target lacks
    Handle one;  // the same, given one character at a time
    uint64_t lost = 0;
    std::vector<Shown> shown;
};

// Something to report, found while a chunk is decoded; reported in the
// order of the input once the chunk is done.
struct Event {
    // Counted from the start of the input, not of the chunk; subtracting base_ gives the place in
    // the work buffer.
    uint64_t off;
    size_t len;
    int target; // -1: illegal input of the source
    // Changes the wording of the message only; a character cut off by the end of the input is
    // counted as illegal all the same.
    bool incomplete = false;
};

// Borrows the targets and the strict handle, which must outlive it. Its events and scratch buffer
// are shared by all the passes, so one Checker works on one input at a time.
class Checker {
public:
    Checker(Source src, std::vector<Target> &targets, icvh_conv *strict) : src_(src), t_(targets), strict_(strict) {}
    int input(int fd, const std::string &name, size_t chunk, Progress &progress);
    uint64_t illegal() const { return illegal_; }

private:
    size_t strict_pass(const char *b, size_t n, bool eof);
    void target_pass(size_t i, const char *b, size_t n);
    void report(Lines &lines, const std::string &name, const char *b, uint64_t base);

    Source src_;
    std::vector<Target> &t_;
    icvh_conv *strict_;
    std::vector<Event> events_;
    // Input offset of the first byte in the work buffer: 0 at the start of an input, then moved on
    // by the bytes used up after each chunk.
    uint64_t base_ = 0;
    uint64_t illegal_ = 0;
    // Converted output lands here and is overwritten by the next call; only return values and
    // input pointers are looked at.
    char scratch_[4 * kWindow + 256];
};

// Finds the source's illegal input in b[0, n); returns where the last whole
// character ends (the rest is carried to the next chunk, or at the end of
// the input is a character cut off).
size_t Checker::strict_pass(const char *b, size_t n, bool eof) {
    const char *p = b, *end = b + n;
    while (p < end) {
        size_t w = std::min<size_t>(static_cast<size_t>(end - p), kWindow);
        char *ip = const_cast<char *>(p), *op = scratch_;
        size_t il = w, ol = sizeof scratch_;
        size_t r = icvh_iconv(strict_, &ip, &il, &op, &ol);
        int e = errno;
        p = ip;
        // A full scratch buffer is no error: p already stands where the handle stopped, and the
        // next round starts with the buffer free again. r is tested first because errno means
        // nothing after a success.
        if (r != kFail || e == E2BIG) continue;
        if (e == EINVAL) {
            // If a 3-byte character starts at byte 4095 of the window, the handle stops there with
            // il 1; the next window starts at that character and holds it whole.
            if (ip + il < end) continue; // the window cut the character
            break;
        }
        // Measured up to end rather than to the edge of the window, so that a sequence lying
        // across that edge gets its full length.
        size_t len = char_length(src_, reinterpret_cast<const unsigned char *>(p), static_cast<size_t>(end - p));
        if (len == 0) {
            if (!eof) break; // more bytes tell
            len = static_cast<size_t>(end - p);
        }
        events_.push_back({base_ + static_cast<uint64_t>(p - b), len, -1});
        // Stepping over the sequence here is what lets the loop go on; the handle was left
        // standing in front of it.
        p += len;
    }
    char *op = scratch_;
    size_t ol = sizeof scratch_;
    // As with iconv, a call without input puts the handle back in its initial state, ready for the
    // next chunk or file.
    icvh_iconv(strict_, nullptr, nullptr, &op, &ol);
    return static_cast<size_t>(p - b);
}

// Counts the characters target i lacks in b[0, n), whole characters; a
// window the module counted any in is gone through again a character at a
// time, which tells which.
void Checker::target_pass(size_t i, const char *b, size_t n) {
    Target &t = t_[i];
    const char *p = b, *end = b + n;
    while (p < end) {
        size_t w = std::min<size_t>(static_cast<size_t>(end - p), kWindow);
        char *ip = const_cast<char *>(p), *op = scratch_;
        size_t il = w, ol = sizeof scratch_;
        size_t r = icvh_iconv(t.bulk.get(), &ip, &il, &op, &ol);
        if (r == kFail && ip == p && errno != E2BIG) break; // cannot happen on whole characters
        // A count above zero says that something was lost but not where, so the same bytes go
        // through the second handle one character per call. The bulk handle has already moved past
        // them and keeps its own state.
        if (r != kFail && r > 0) {
            for (const char *q = p; q < ip;) {
                size_t len = char_length(src_, reinterpret_cast<const unsigned char *>(q), static_cast<size_t>(ip - q));
                if (len == 0) break;
                char *cp = const_cast<char *>(q), *co = scratch_;
                size_t cl = len, col = sizeof scratch_;
                size_t cr = icvh_iconv(t.one.get(), &cp, &cl, &co, &col);
                if (cr != kFail && cr > 0) {
                    // The old value is compared, so losses 1 to 5 become events and the sixth is
                    // only counted. The limit holds for the run, not for each file.
                    if (t.lost++ < kTargetsShown)
                        events_.push_back({base_ + static_cast<uint64_t>(q - b), len, static_cast<int>(i)});
                }
                q += len;
            }
        }
        p = ip;
    }
    char *op = scratch_;
    size_t ol = sizeof scratch_;
    icvh_iconv(t.bulk.get(), nullptr, nullptr, &op, &ol);
}

void Checker::report(Lines &lines, const std::string &name, const char *b, uint64_t base) {
    // Each pass appends its own findings from the start of the chunk, while Lines wants offsets in
    // increasing order. The stable sort keeps targets that lack the same character in the order
    // they were given.
    std::stable_sort(events_.begin(), events_.end(), [](const Event &x, const Event &y) { return x.off < y.off; });
    for (const Event &ev : events_) {
        lines.seek(b, base, ev.off);
        char where[160];
        std::snprintf(where, sizeof where, "%s:%llu:%llu: %s at byte %llu (", name.c_str(),
                      static_cast<unsigned long long>(lines.line()),
                      static_cast<unsigned long long>(lines.column(ev.off)),
                      ev.target >= 0  ? "unmappable character"
                      : ev.incomplete ? "incomplete character"
                                      : "illegal input",
                      static_cast<unsigned long long>(ev.off));
        std::string text = where + hex_bytes(b + (ev.off - base), ev.len) + ")";
        if (ev.target < 0) {
            illegal_++;
            // The text holds a file name, so it is passed as an argument; a percent sign in it
            // must not be read as a format.
            message("%s", text.c_str());
        } else {
            t_[static_cast<size_t>(ev.target)].shown.push_back({text});
        }
    }
    events_.clear();
}

int Checker::input(int fd, const std::string &name, size_t chunk, Progress &progress) {
    struct stat sb {};
    bool regular = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
    if (S_ISDIR(sb.st_mode)) {
        message("%s: %s", name.c_str(), std::strerror(EISDIR));
        return kExitTrouble;
    }
    // Standard input may be a file already read in part. Offsets in messages count from this
    // position, and Lines needs it to find the same bytes in the file.
    off_t origin = regular ? lseek(fd, 0, SEEK_CUR) : 0;
    Lines lines(src_, regular && origin >= 0 ? fd : -1, origin > 0 ? static_cast<uint64_t>(origin) : 0);
    Reader reader(fd, chunk, 0, regular, !regular || static_cast<uint64_t>(sb.st_size) > chunk);
    Bytes work;
    work.resize(chunk + kSlack);
    size_t carry = 0;
    base_ = 0;
    for (;;) {
        Reader::View v = reader.peek();
        if (v.error != 0) {
            message("%s: %s", name.c_str(), std::strerror(v.error));
            return kExitTrouble;
        }
        bool eof = v.len == 0;
        // Fits because carry is at most kSlack by the check below, and the buffer is chunk +
        // kSlack long.
        std::memcpy(work.data() + carry, v.data, v.len);
        size_t avail = carry + v.len;
        progress.add(v.len);
        size_t upto = strict_pass(work.data(), avail, eof);
        for (size_t i = 0; i < t_.size(); i++) target_pass(i, work.data(), upto);
        // With UTF-8 input ending in E2 82, the two bytes are carried, the last round gets no
        // more, and they are reported as one incomplete character of 2 bytes.
        if (eof && upto < avail) events_.push_back({base_ + upto, avail - upto, -1, true});
        // Must come before the memmove below, as the events point at bytes still in the work
        // buffer.
        report(lines, name, work.data(), base_);
        if (eof) return kExitOk;
        lines.streamed(work.data(), base_, base_ + upto);
        carry = avail - upto;
        if (carry > kSlack) {
            message("%s: character at byte %llu is longer than the input buffer", name.c_str(),
                    static_cast<unsigned long long>(base_ + upto));
            return kExitTrouble;
        }
        std::memmove(work.data(), work.data() + upto, carry);
        base_ += upto;
        reader.take(v.len);
    }
}

} // namespace

int check_targets(const std::string &from, const std::vector<std::string> &targets, const std::string &moddir,
                  const std::vector<std::string> &files, bool stdin_closed, size_t chunk, Progress &progress) {
    char canon[ICVH_NAME_MAX + 1];
    // A name that does not resolve is treated as Source::other and so refused below.
    Source src =
        icvh_canonical_name(from.c_str(), 0, canon, sizeof canon, nullptr) == 0 ? source_of(canon) : Source::other;
    if (src == Source::other || src == Source::big5 || src == Source::cp950) {
        message("-t with several targets checks a Unicode source (UTF-8, UCS-2LE, UTF-16LE, UCS-4), not %s",
                shown_name(from).c_str());
        return kExitTrouble;
    }
    std::vector<Target> t(targets.size());
    for (size_t i = 0; i < targets.size(); i++) {
        char name[ICVH_NAME_MAX + 1];
        if (icvh_canonical_name(targets[i].c_str(), 1, name, sizeof name, nullptr) != 0) {
            message("%s", printable(icvh_error()).c_str());
            return kExitTrouble;
        }
        t[i].name = name;
        t[i].bulk.reset(icvh_open_attr(from.c_str(), name, moddir.c_str(), ILLEGAL_DISCARD));
        t[i].one.reset(icvh_open_attr(from.c_str(), name, moddir.c_str(), ILLEGAL_DISCARD));
        if (!t[i].bulk || !t[i].one) {
            message("cannot convert from %s to %s: %s", shown_name(from).c_str(), shown_name(targets[i]).c_str(),
                    printable(icvh_error()).c_str());
            return kExitTrouble;
        }
    }
    // Opened without the discard flag, so that it stops at illegal input. A conversion needs some
    // target, and the first one serves; targets must therefore not be empty.
    Handle strict(icvh_open_attr(from.c_str(), t[0].name.c_str(), moddir.c_str(), 0));
    if (!strict) {
        message("cannot convert from %s to %s: %s", shown_name(from).c_str(), t[0].name.c_str(),
                printable(icvh_error()).c_str());
        return kExitTrouble;
    }
    auto checker = std::make_unique<Checker>(src, t, strict.get());
    for (const std::string &f : files) {
        bool is_stdin = f == "-";
        std::string name = printable(is_stdin ? "<stdin>" : f);
        // With stdin closed, descriptor 0 could by now belong to another file opened since, so it
        // is not read.
        if (is_stdin && stdin_closed) {
            message("<stdin>: %s", std::strerror(EBADF));
            return kExitTrouble;
        }
        int fd = is_stdin ? STDIN_FILENO : open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            message("%s: %s", name.c_str(), std::strerror(errno));
            return kExitTrouble;
        }
        int st = checker->input(fd, name, chunk, progress);
        if (!is_stdin) close(fd);
        if (st != kExitOk) return st;
    }
    bool some_takes_all = false;
    for (const Target &x : t) {
        if (x.lost == 0) {
            message("%s: takes every character", x.name.c_str());
            some_takes_all = true;
            continue;
        }
        // With 7 lost and 5 shown this reads "would lose 7 characters, the first:"; with 1 lost,
        // "would lose 1 character:".
        message("%s: would lose %llu character%s%s", x.name.c_str(), static_cast<unsigned long long>(x.lost),
                x.lost == 1 ? "" : "s", x.lost > x.shown.size() ? ", the first:" : ":");
        for (const Shown &s : x.shown) message("  %s", s.where.c_str());
    }
    if (checker->illegal() > 0)
        message("%llu illegal or incomplete character%s in the source",
                static_cast<unsigned long long>(checker->illegal()), checker->illegal() == 1 ? "" : "s");
    // One target without losses is enough for success, but a single illegal sequence in any file
    // rules it out.
    return checker->illegal() == 0 && some_takes_all ? kExitOk : kExitBadInput;
}

} // namespace icvconv
