// Reading an input in chunks, ahead of the conversion; see reader.h.
#include "reader.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace icvconv {

Reader::Reader(int fd, size_t chunk, size_t headroom, bool regular, bool ahead)
    : fd_(fd), chunk_(chunk), headroom_(headroom) {
    if (regular) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // A pipe or terminal may never end: the thread waits for it in poll()
    // beside a pipe of its own, so that stopping early need not wait for
    // input that may never come.
    if (ahead && !regular) {
        if (::pipe2(wake_, O_CLOEXEC) == 0)
            poll_ = true;
        else
            ahead = false;
    }
    size_t slots = std::clamp<size_t>(kRingBytes / chunk, 2, kMaxSlots);
    slots_.resize(ahead ? slots : 1);
    refill_at_ = slots_.size() / 2;
    for (Slot &s : slots_) s.mem.resize(headroom_ + chunk_);
    if (ahead) {
        try {
            thread_ = std::thread(&Reader::run, this);
        } catch (const std::system_error &) {
            // Every read happens in peek() instead; one slot is enough.
            poll_ = false;
            slots_.resize(1);
        }
    }
}

Reader::~Reader() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            stop_ = true;
        }
        free_cv_.notify_one();
        if (poll_) {
            char b = 0;
            ssize_t r = ::write(wake_[1], &b, 1);
            (void)r;
        }
        thread_.join();
    }
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

// One read of up to a chunk into s: len 0 with error 0 at the end of the
// input.  False when told to stop while waiting in poll().
bool Reader::fill(Slot &s, bool wait) {
    for (;;) {
        if (wait) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            int r = ::poll(p, 2, -1);
            if (r < 0) {
                if (errno != EINTR) wait = false; // read() will block or report the trouble
                continue;
            }
            if (p[1].revents != 0) return false;
        }
        ssize_t n = ::read(fd_, data(s), chunk_);
        if (n < 0 && (errno == EINTR || (wait && errno == EAGAIN))) continue;
        if (n < 0 && !wait && errno == EAGAIN) {
            // A non-blocking descriptor read without the thread: wait here.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
        }
        s.len = n > 0 ? static_cast<size_t>(n) : 0;
        s.error = n < 0 ? errno : 0;
        return true;
    }
}

// Reads into the slot after the filled ones, with the lock released while
// reading.  Called with the lock held, not reading_, a slot free, not ended_.
void Reader::read_next(std::unique_lock<std::mutex> &lk, bool wait) {
    Slot &s = slots_[(head_ + filled_) % slots_.size()];
    reading_ = true;
    lk.unlock();
    bool got = fill(s, wait);
    lk.lock();
    reading_ = false;
    if (!got) return;
    filled_++;
    ended_ = s.len == 0;
}

void Reader::run() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
        if (stop_ || ended_) return;
        if (filled_ == slots_.size()) {
            sleeping_ = true;
            free_cv_.wait(lk, [this] { return stop_ || filled_ <= refill_at_; });
            sleeping_ = false;
            continue;
        }
        if (reading_) {
            free_cv_.wait(lk, [this] { return stop_ || !reading_; });
            continue;
        }
        read_next(lk, poll_);
        ready_cv_.notify_one();
    }
}

Reader::View Reader::peek() {
    std::unique_lock<std::mutex> lk(mu_);
    // The end stays in its slot, so an empty ring means more to read.  When
    // the thread lags behind on a file (not scheduled, say), waiting for it
    // would cost more than reading here.  A pipe is read by the thread
    // alone: whatever waits on it must be what a stop can wake.
    while (filled_ == 0) {
        if (reading_ || poll_) {
            ready_cv_.wait(lk);
            continue;
        }
        read_next(lk, false);
        free_cv_.notify_one(); // the thread may be waiting for its turn
    }
    Slot &s = slots_[head_];
    View v;
    v.data = data(s) + used_;
    v.len = s.len - used_;
    v.error = s.error;
    v.fresh = used_ == 0;
    return v;
}

void Reader::take(size_t n) {
    Slot &s = slots_[head_]; // head_ changes only here
    used_ += n;
    if (s.len == 0 || used_ < s.len) return;
    used_ = 0;
    bool wake;
    {
        std::lock_guard<std::mutex> lk(mu_);
        head_ = (head_ + 1) % slots_.size();
        filled_--;
        wake = sleeping_ && filled_ <= refill_at_;
    }
    if (wake) free_cv_.notify_one();
}

} // namespace icvconv
