// The progress line on standard error; see progress.h.
#include "progress.h"

#include <cstdio>
#include <ctime>

#include <unistd.h>

#include "util.h"

namespace icvconv {

namespace {

// Monotonic, so that setting the system clock cannot distort the rate or the interval.
double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double mib(uint64_t n) { return static_cast<double>(n) / (1024.0 * 1024.0); }

} // namespace

void Progress::start(int mode, uint64_t total, bool total_known) {
    tty_ = isatty(STDERR_FILENO) != 0;
    known_ = total_known;
    total_ = total;
    // An unknown size comes in as 0, below the threshold, so only mode 1 shows progress for it.
    if (mode < 0)
        enabled_ = tty_ && total > kAutoThreshold;
    else
        enabled_ = mode > 0;
    // The first line waits a full interval from here.
    t0_ = last_ = now();
}

// A terminal line is redrawn often; a log gets a line per few seconds.
double Progress::interval() const { return tty_ ? 0.25 : 2.0; }

bool Progress::due() const { return enabled_ && now() - last_ >= interval(); }

void Progress::tick(bool last) {
    double t = now();
    if (!last && t - last_ < interval()) return;
    last_ = t;
    double elapsed = t - t0_;
    double rate = elapsed > 0 ? mib(done_) / elapsed : 0;
    char line[160];
    if (known_ && total_ > 0) {
        double frac = static_cast<double>(done_) / static_cast<double>(total_);
        if (frac > 1) frac = 1;
        // Capping done_ keeps the unsigned subtraction from wrapping when more than total_ was
        // read. With 60 MiB left at 8 MiB/s, 7.5 s rounds to 8 and prints 0:08.
        long left = rate > 0 ? static_cast<long>((mib(total_ - (done_ < total_ ? done_ : total_))) / rate + 0.5) : 0;
        std::snprintf(line, sizeof line, "icvconv: %3d%% %.1f of %.1f MiB, %.1f MiB/s, %ld:%02ld left",
                      static_cast<int>(frac * 100), mib(done_), mib(total_), rate, left / 60, left % 60);
    } else {
        std::snprintf(line, sizeof line, "icvconv: %.1f MiB, %.1f MiB/s", mib(done_), rate);
    }
    if (tty_) {
        // The escape clears what a longer earlier line left; with no newline here, finish() has to
        // end the line.
        std::fprintf(stderr, "\r%s\033[K", line);
        g_progress_line_open = true;
    } else
        std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

void Progress::finish() {
    if (!enabled_) return;
    // Passes the interval check, so the final figures are shown.
    tick(true);
    if (g_progress_line_open) {
        std::fputc('\n', stderr);
        g_progress_line_open = false;
    }
    // A second finish() does nothing, and add() then only counts.
    enabled_ = false;
}

} // namespace icvconv
