// The conversion of one input after another into one output, streamed
// through fixed-size buffers or, in string mode, one whole input per call.
#ifndef ICVCONV_CONVERTER_H
#define ICVCONV_CONVERTER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "icv/host.h"
#include "util.h"

namespace icvconv {

class Output;
class Progress;
class Lines;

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
    uint64_t read = 0;
    uint64_t written = 0;
    uint64_t nonid_bytes = 0; // sum of the module's counts: input bytes
    uint64_t illegal = 0;     // --check: illegal or incomplete characters
    uint64_t unmappable = 0;  // --check: unmappable characters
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
    // Writes what is still buffered.
    bool flush_output();
    const Totals &totals() const { return totals_; }
    // Bytes per character of the source for counting (2 for UCS-2LE).
    size_t unit() const { return unit_; }

private:
    int stream(int fd, const std::string &name);
    int whole(int fd, const std::string &name);
    int read_loop(int fd, const std::string &name, Lines &lines, bool regular, bool ahead);
    int end_of_input(const std::string &name, Lines &lines, const char *buf, uint64_t base,
                     const char *p, size_t left);
    int feed(char *buf, char *&p, size_t &left, uint64_t base, const std::string &name,
             Lines &lines);
    bool reset_with_output();
    size_t skip_illegal(icvh_conv *cd, char *&p, size_t &left);
    void replay(const char *s, size_t len, uint64_t off, const std::string &name, Lines &lines,
                const char *buf, uint64_t base);
    bool open_replay();
    size_t safe_cut(const char *buf, size_t avail) const;
    void report(const std::string &name, Lines &lines, const char *buf, uint64_t base,
                uint64_t off, const char *what, const char *bytes, size_t len);

    Settings s_;
    Output &out_;
    Progress &progress_;
    icvh_conv *cd_ = nullptr;
    icvh_conv *replay_cd_ = nullptr;
    bool replay_failed_ = false;
    size_t unit_ = 1;
    bool guard_restore_ = false;
    Bytes in_;
    Bytes outbuf_;
    Bytes spare_;  // the other output buffer: one fills while one is written
    size_t out_used_ = 0;
    Totals totals_;
};

}  // namespace icvconv

#endif
