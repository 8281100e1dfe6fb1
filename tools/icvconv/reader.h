// Reads one input in fixed-size chunks, ahead of the conversion on a thread
// of its own when the input is larger than one chunk, so that the kernel's
// copy of the next chunks overlaps the conversion of the current one.
// Memory stays bounded: a few chunks are read ahead at most.
#ifndef ICVCONV_READER_H
#define ICVCONV_READER_H

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "util.h"

namespace icvconv {

class Reader {
public:
    // Chunks read ahead by the thread: up to kMaxSlots, within kRingBytes
    // unless chunks are larger.  Waking a sleeping thread costs about as
    // much as converting a few KiB (more in a virtual machine), so the
    // thread, once it has filled every slot, sleeps until half are free
    // again rather than being woken for each one.
    static constexpr size_t kMaxSlots = 8;
    static constexpr size_t kRingBytes = 2u << 20;

    // What the converter sees of the current chunk.  len 0 and error 0:
    // the end of the input.  error: the errno of a failed read.  Room for
    // `headroom` bytes lies before data while fresh (nothing taken yet).
    struct View {
        char *data = nullptr;
        size_t len = 0;
        int error = 0;
        bool fresh = false;
    };

    // chunk: bytes per read; regular: fd is a regular file; ahead: read
    // ahead on a thread (without one, every read happens in peek()).
    Reader(int fd, size_t chunk, size_t headroom, bool regular, bool ahead);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // The current chunk, read first if need be; the same until take() has
    // used it up.
    View peek();
    // Marks n bytes of the current chunk used; a chunk used up goes back
    // to be read into.
    void take(size_t n);

private:
    struct Slot {
        Bytes mem; // headroom, then the chunk
        size_t len = 0;
        int error = 0;
    };
    char *data(Slot &s) { return s.mem.data() + headroom_; }
    bool fill(Slot &s, bool wait);
    void read_next(std::unique_lock<std::mutex> &lk, bool wait);
    void run();

    int fd_;
    size_t chunk_;
    size_t headroom_;
    bool poll_ = false; // the thread waits in poll() so that it sees a stop
    int wake_[2] = {-1, -1};
    std::vector<Slot> slots_;
    size_t used_ = 0; // bytes of the current chunk taken (converter only)

    // Slots head_ .. head_ + filled_ - 1 hold chunks in input order; the
    // one after them is the next to be read into, by whichever thread
    // holds `reading_` (the converter when the thread lags behind).
    std::mutex mu_;
    std::condition_variable ready_cv_; // a chunk was read
    std::condition_variable free_cv_;  // for the thread: room, the turn to read, or stop
    size_t head_ = 0;
    size_t filled_ = 0;
    bool reading_ = false;
    bool ended_ = false;   // the end or a failed read is in a slot
    size_t refill_at_ = 0; // the thread sleeps until this few are filled
    bool sleeping_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace icvconv

#endif
