// The conversion of one input after another into one output, streamed
// through fixed-size buffers or, in string mode, one whole input per call.
#ifndef ICVCONV_CONVERTER_H
#define ICVCONV_CONVERTER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "icv/host.h"
#include "source_text.h"
#include "util.h"

namespace icvconv {

class Output;
class Progress;

// The most --string reads from a pipe or device: the whole input is held
// in memory, with room for its output beside it.
constexpr size_t kStringPipeMax = 64u << 20;

struct Settings {
    std::string from;
    std::string to;
    std::string moddir;
    int flags = 0;            // behaviour flags for the module
    bool check = false;       // report problem characters, write nothing
    bool string_mode = false; // one _icv_iconvstr call per input
    bool count_exact = false; // keep the unmappable count exact (--stats)
    size_t in_size = 0;       // bytes per read
    size_t out_size = 0;      // bytes of output buffer
};

struct Totals {
    uint64_t read = 0; // input bytes converted (up to an error)
    uint64_t written = 0;
    uint64_t nonid_bytes = 0; // sum of the module's counts: input bytes
    uint64_t illegal = 0;     // --check: illegal or incomplete characters
    uint64_t unmappable = 0;  // characters counted one by one (--check, --stats)
};

// One input being converted: how messages name it, and where its errors
// are located.  buf holds the input from offset base.
struct Input {
    Input(std::string n, int f, Source src, int back_fd, uint64_t origin)
        : name(std::move(n)), fd(f), lines(src, back_fd, origin) {}
    std::string name;
    int fd;
    Lines lines;
    const char *buf = nullptr;
    uint64_t base = 0;
};

class Converter {
public:
    Converter(const Settings &s, Output &out, Progress &progress);
    ~Converter();
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // Opens the conversion; reports and returns false on failure.
    bool open();
    // Converts one input; name is how messages call it.  Returns an exit
    // status (kExitOk, kExitBadInput, kExitTrouble); with --check, problem
    // characters are counted in totals() and kExitOk is returned.
    int convert(int fd, const std::string &name);
    const Totals &totals() const { return totals_; }
    Source source() const { return src_; }
    // Whether the handle transliterates unmappable characters (asks for
    // transliterations and neither drops nor escapes them).
    bool transliterates() const;
    // The number of unmappable characters, or -1 when only their input
    // bytes are known (totals().nonid_bytes).
    int64_t unmappable_chars() const;

private:
    int stream(Input &in);
    int whole(Input &in);
    int read_loop(Input &in, bool regular, bool ahead);
    int end_of_input(Input &in, const char *p, size_t left);
    int feed(Input &in, char *&p, size_t &left);
    bool flush_output();
    bool reset_with_output();
    size_t skip_illegal(icvh_conv *cd, char *&p, size_t &left);
    // False (errno set) when the characters could not all be counted.
    bool replay(Input &in, const char *s, size_t len, uint64_t off);
    int count_failed(Input &in, uint64_t off);
    bool open_replay();
    void report(Input &in, uint64_t off, const char *what, const char *bytes, size_t len);
    // Settles the output, then prints the message; returns status.
    int fail(int status, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

    Settings s_;
    Output &out_;
    Progress &progress_;
    icvh_conv *cd_ = nullptr;
    icvh_conv *replay_cd_ = nullptr;
    bool replay_failed_ = false;
    Source src_ = Source::other;
    bool guard_restore_ = false;
    Bytes in_;
    Bytes outbuf_;
    Bytes spare_; // the other output buffer: one fills while one is written
    size_t out_used_ = 0;
    Totals totals_;
};

} // namespace icvconv

#endif
