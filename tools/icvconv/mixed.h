// icvconv --mixed=PROFILE: an input whose lines are each either UTF-8 or
// Big5 of one profile, converted line by line into one target.
#ifndef ICVCONV_MIXED_H
#define ICVCONV_MIXED_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "icv/host.h"
#include "source_text.h"
#include "util.h"

namespace icvconv {

class Output;
class Progress;

// The longest line held whole (a line is read one way or the other only
// once all of it is seen).
constexpr size_t kMixedLineMax = 16u << 20;

struct MixedSettings {
    std::string profile; // the Big5 profile of the lines that are not UTF-8
    std::string to;      // the target, with its suffixes
    std::string moddir;
    int flags = 0; // behaviour flags for the modules
    size_t in_size = 0;
};

struct MixedTotals {
    uint64_t read = 0;
    uint64_t written = 0;
    uint64_t ascii = 0; // lines of ASCII alone, the same in both
    uint64_t utf8 = 0;
    uint64_t profile = 0;
};

// Whether p[0, n) is well-formed UTF-8 (no overlong form, surrogate, value
// above U+10FFFF, stray or missing continuation byte); ascii tells whether
// it is ASCII alone.
bool well_formed_utf8(const unsigned char *p, size_t n, bool &ascii);

class Mixed {
public:
    Mixed(const MixedSettings &s, Output &out, Progress &progress) : s_(s), out_(out), progress_(progress) {}
    ~Mixed();
    Mixed(const Mixed &) = delete;
    Mixed &operator=(const Mixed &) = delete;

    // Opens the conversions; reports and returns false on failure.
    bool open();
    // Converts one input; an exit status.
    int convert(int fd, const std::string &name);
    // Writes what is buffered; false (reported) on failure.
    bool flush();
    const MixedTotals &totals() const { return totals_; }

private:
    // How the lines of one source reach the target: copied as they are, or
    // through one module, or through UTF-8 (source to UTF-8, UTF-8 to the
    // target) where no module joins the two directly.
    struct Route {
        icvh_conv *first = nullptr;
        icvh_conv *second = nullptr;
        bool copy = false;
        Source src = Source::other;
    };
    bool open_route(Route &r, const std::string &from, const char *canon_from);
    int line(const std::string &name, const char *p, size_t n, bool last);
    int through(Route &r, const std::string &name, const char *p, size_t n);
    bool put(const char *p, size_t n);
    bool second_step(Route &r, const char *p, size_t n);
    void report(const std::string &name, Source src, const char *line, const char *at, const char *what, size_t len);

    MixedSettings s_;
    Output &out_;
    Progress &progress_;
    Route utf8_;
    Route prof_;
    std::string pending_; // a line begun in an earlier chunk
    Bytes outbuf_;
    size_t out_used_ = 0;
    Bytes stage_; // the UTF-8 between the two steps of a route
    uint64_t line_no_ = 1;
    uint64_t line_off_ = 0; // input offset of the line being converted
    MixedTotals totals_;
};

} // namespace icvconv

#endif
