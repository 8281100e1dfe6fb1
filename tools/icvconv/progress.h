// The progress line on standard error for long conversions.
#ifndef ICVCONV_PROGRESS_H
#define ICVCONV_PROGRESS_H

#include <cstdint>

namespace icvconv {

class Progress {
public:
    // Inputs larger than this show progress on a terminal without asking.
    static constexpr uint64_t kAutoThreshold = 16u << 20;

    // mode: -1 automatic, 0 off, 1 forced.  total: the input size, or 0
    // when it is not known (a pipe among the inputs).
    void start(int mode, uint64_t total, bool total_known);
    // Whether add() would show the line now.
    bool due() const;
    void add(uint64_t bytes) {
        done_ += bytes;
        if (enabled_) tick(false);
    }
    // Ends the line.
    void finish();

private:
    void tick(bool last);
    double interval() const;
    bool enabled_ = false;
    bool tty_ = false;
    bool known_ = false;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    double t0_ = 0;
    double last_ = 0;
};

} // namespace icvconv

#endif
