// icvconv --detect; see detect.h.
#include "detect.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "icv/host.h"
#include "progress.h"
#include "reader.h"
#include "util.h"

namespace icvconv {

namespace {

// Lets a unique_ptr own the detector, so that detect_inputs closes it on its early returns as well
// as at its end.
struct DetectorCloser {
    void operator()(icvh_detector *d) const { icvh_detector_close(d); }
};
using DetectorPtr = std::unique_ptr<icvh_detector, DetectorCloser>;

std::string place_text(const std::string &name, const icvh_place &p) {
    char buf[128];
    std::snprintf(buf, sizeof buf, ":%llu:%llu", p.line, p.column);
    return name + buf;
}

// The length is capped at the size of the bytes array: a place may claim more bytes than it can
// hold, and then the ones it holds are shown.
std::string bytes_of(const icvh_place &p) {
    return hex_bytes(reinterpret_cast<const char *>(p.bytes), p.len < sizeof p.bytes ? p.len : sizeof p.bytes);
}

// The index is tested before the fit, so the chosen candidate shows as "chosen" even when it fits
// with doubts. A negative r.chosen matches no index, and every candidate then shows its own fit.
const char *fit_word(const icvh_detection &r, size_t i) {
    const icvh_candidate &c = r.candidates[i];
    if (static_cast<int>(i) == r.chosen) return "chosen";
    switch (c.fit) {
    case ICVH_FITS: return "fits";
    case ICVH_FITS_PRIVATE: return "private-use";
    case ICVH_FITS_NULLS: return "nulls";
    default: return "fails";
    }
}

// "A, B and C".
std::string joined(const std::vector<std::string> &names) {
    std::string s;
    for (size_t i = 0; i < names.size(); i++) {
        // With three names the separators are ", " and then " and "; with two there is just " and
        // ", and a single name stands alone.
        if (i > 0) s += i + 1 == names.size() ? " and " : ", ";
        s += names[i];
    }
    return s;
}

// One row of eight tab-separated columns per candidate: input, codeset, fit, count, line, column,
// byte offset, bytes. A candidate that fits without doubts has no place to show and fills the last
// four with dashes, so the number of columns stays the same.
void print_tsv(const std::string &name, const icvh_detection &r) {
    for (size_t i = 0; i < r.count; i++) {
        const icvh_candidate &c = r.candidates[i];
        // The place and the count below must follow the same choice: the first problem goes with
        // problems, the first doubtful character with doubtful. A null p stands for a plain fit,
        // and n is then not printed.
        const icvh_place *p = c.fit == ICVH_FAILS ? &c.first_problem : c.fit != ICVH_FITS ? &c.first_doubtful : nullptr;
        unsigned long long n = c.fit == ICVH_FAILS ? c.problems : c.doubtful;
        if (p == nullptr)
            std::printf("%s\t%s\t%s\t0\t-\t-\t-\t-\n", name.c_str(), c.codeset, fit_word(r, i));
        else
            std::printf("%s\t%s\t%s\t%llu\t%llu\t%llu\t%llu\t%s\n", name.c_str(), c.codeset, fit_word(r, i), n, p->line,
                        p->column, p->offset, bytes_of(*p).c_str());
    }
}

// The codes that ruled out the candidates before the chosen one, each
// with the candidates it ruled out.
std::string deciding_codes(const std::string &name, const icvh_detection &r) {
    // The place points into r, which outlives this list.
    struct Code {
        const icvh_place *place;
        int fit;
        std::vector<std::string> who;
    };
    std::vector<Code> codes;
    for (int i = 0; i < r.chosen; i++) {
        const icvh_candidate &c = r.candidates[i];
        const icvh_place *p = c.fit != ICVH_FAILS ? &c.first_doubtful : &c.first_problem;
        bool merged = false;
        // Candidates share an entry when they stopped at the same bytes for the same reason. Two
        // that fail on the same two bytes at offset 10 give one clause, "which A and B lack",
        // instead of two clauses that repeat the bytes.
        for (Code &k : codes)
            if (!merged && k.fit == c.fit && k.place->offset == p->offset && k.place->len == p->len) {
                k.who.emplace_back(c.codeset);
                merged = true;
            }
        if (!merged) codes.push_back({p, c.fit, {c.codeset}});
    }
    std::string s;
    for (const Code &k : codes) {
        if (!s.empty()) s += "; ";
        char at[64];
        std::snprintf(at, sizeof at, " (byte %llu)", k.place->offset);
        s += bytes_of(*k.place) + " at " + place_text(name, *k.place) + at;
        std::string verb = k.who.size() > 1 ? " read" : " reads";
        if (k.fit == ICVH_FAILS)
            s += ", which " + joined(k.who) + (k.who.size() > 1 ? " lack" : " lacks");
        else if (k.fit == ICVH_FITS_PRIVATE)
            s += ", which " + joined(k.who) + verb + " only as a private use character";
        else
            s += ", a null byte, which " + joined(k.who) + verb + " in a text that is plainly 16- or 32-bit";
    }
    // r.chosen must not be negative here; print_text calls this function only after ruling that
    // out.
    const icvh_candidate &chosen = r.candidates[r.chosen];
    bool others = false;
    for (size_t i = static_cast<size_t>(r.chosen) + 1; i < r.count; i++) others |= r.candidates[i].fit != ICVH_FAILS;
    // Codes that ruled out earlier candidates do not explain why the chosen one is preferred to
    // later ones that also fit, so this clause is added then. It stands alone when nothing came
    // before the chosen candidate.
    if (s.empty() || others) s += std::string(s.empty() ? "" : "; ") + "no code outside " + chosen.codeset;
    return s;
}

void print_text(const std::string &name, const icvh_detection &r) {
    if (r.chosen < 0) {
        std::printf("%s: no candidate fits\n", name.c_str());
    } else {
        // Lists plain fits only, as in "(also fits: B, C)". Candidates that fit with private use
        // characters or null bytes are left to their own lines below.
        std::vector<std::string> also;
        for (size_t i = 0; i < r.count; i++)
            if (static_cast<int>(i) != r.chosen && r.candidates[i].fit == ICVH_FITS)
                also.emplace_back(r.candidates[i].codeset);
        std::string more;
        for (const std::string &a : also) more += (more.empty() ? " (also fits: " : ", ") + a;
        if (!more.empty()) more += ")";
        std::printf("%s: %s%s\n", name.c_str(), r.candidates[r.chosen].codeset, more.c_str());
        std::printf("  decided by: %s\n", deciding_codes(name, r).c_str());
    }
    for (size_t i = 0; i < r.count; i++) {
        const icvh_candidate &c = r.candidates[i];
        std::string what;
        if (c.fit == ICVH_FITS) {
            what = "fits";
        } else if (c.fit == ICVH_FAILS) {
            const icvh_place &p = c.first_problem;
            char buf[160];
            std::snprintf(buf, sizeof buf, "%llu problem character%s, first ", c.problems, c.problems == 1 ? "" : "s");
            what = buf + place_text(name, p) + ": " + (c.first_incomplete ? "incomplete character" : "illegal input");
            // buf can be formatted again here because its first text was copied into what on the
            // line before.
            std::snprintf(buf, sizeof buf, " at byte %llu (", p.offset);
            what += buf + bytes_of(p) + ")";
        } else {
            const icvh_place &p = c.first_doubtful;
            char buf[160];
            std::snprintf(buf, sizeof buf, "fits, but reads %llu %s, first ", c.doubtful,
                          c.fit == ICVH_FITS_PRIVATE
                              ? (c.doubtful == 1 ? "private use character" : "private use characters")
                              : (c.doubtful == 1 ? "null byte" : "null bytes"));
            what = buf + place_text(name, p);
            std::snprintf(buf, sizeof buf, " at byte %llu (", p.offset);
            what += buf + bytes_of(p) + ")";
        }
        std::printf("  %-11s %s\n", c.codeset, what.c_str());
    }
}

// Feeds one input to the detector; an exit status.
int detect_one(icvh_detector *d, int fd, const std::string &name, size_t chunk, Progress &progress, icvh_detection &r) {
    struct stat sb {};
    bool regular = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
    if (regular || S_ISDIR(sb.st_mode)) {
        if (S_ISDIR(sb.st_mode)) {
            message("%s: %s", name.c_str(), std::strerror(EISDIR));
            return kExitTrouble;
        }
    }
    // The last argument is false just for a regular file that fits in one chunk. The size is
    // looked at for regular files alone, since st_size says nothing about how much a pipe will
    // deliver.
    Reader reader(fd, chunk, 0, regular, !regular || static_cast<uint64_t>(sb.st_size) > chunk);
    for (;;) {
        Reader::View v = reader.peek();
        if (v.error != 0) {
            message("%s: %s", name.c_str(), std::strerror(v.error));
            icvh_detector_end(d, &r);
            return kExitTrouble;
        }
        // An empty view without an error is the end of the input. An empty file gets here at once,
        // and the detector is then ended without having been fed.
        if (v.len == 0) break;
        if (icvh_detector_feed(d, v.data, v.len) != 0) {
            message("%s: %s", name.c_str(), std::strerror(errno));
            return kExitTrouble;
        }
        progress.add(v.len);
        // The bytes are given back to the reader only after the detector has been fed from them.
        reader.take(v.len);
    }
    if (icvh_detector_end(d, &r) != 0) {
        message("%s: %s", name.c_str(), std::strerror(errno));
        return kExitTrouble;
    }
    return kExitOk;
}

} // namespace

// One detector and one result serve the inputs in turn, with detect_one ending one detection
// before the next begins. An input that no candidate fits does not stop the run: the later ones
// are still read and printed. Trouble returns at once, and the input that caused it gets no result
// lines.
int detect_inputs(const std::vector<std::string> &files, const std::string &moddir, bool stdin_closed,
                  DetectFormat format, size_t chunk, Progress &progress) {
    DetectorPtr d(icvh_detector_open(moddir.c_str()));
    if (!d) {
        message("%s", printable(icvh_error()).c_str());
        return kExitTrouble;
    }
    int status = kExitOk;
    auto r = std::make_unique<icvh_detection>();
    for (const std::string &f : files) {
        bool is_stdin = f == "-";
        std::string name = printable(is_stdin ? "<stdin>" : f);
        if (is_stdin && stdin_closed) {
            message("<stdin>: %s", std::strerror(EBADF));
            return kExitTrouble;
        }
        int fd = is_stdin ? STDIN_FILENO : open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            message("%s: %s", name.c_str(), std::strerror(errno));
            return kExitTrouble;
        }
        int st = detect_one(d.get(), fd, name, chunk, progress, *r);
        if (!is_stdin) close(fd);
        if (st != kExitOk) return st;
        // Pushes out the result lines of earlier inputs, which stdio may still hold when standard
        // output is not a terminal.
        if (progress.due()) std::fflush(stdout);
        if (format == DetectFormat::tsv)
            print_tsv(name, *r);
        else
            print_text(name, *r);
        // Once set, this status stays: a later input that fits does not turn it back to kExitOk.
        if (r->chosen < 0) status = kExitBadInput;
    }
    return status;
}

} // namespace icvconv
