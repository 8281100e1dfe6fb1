// Where converted text goes: standard output, a device or other special
// file written in place, or a regular file replaced only on success.
#ifndef ICVCONV_OUTPUT_H
#define ICVCONV_OUTPUT_H

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace icvconv {

class Output {
public:
    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output();

    // Writes to standard output.
    void use_stdout();
    // Writes nothing at all (--check).
    void use_nothing();
    // Writes to path: a regular (or new) file through a temporary file in
    // the same directory, renamed over it by commit(); anything else (a
    // device, a FIFO) directly.  Reports and returns false on failure.
    bool open_file(const std::string &path);

    // Reports and returns false on failure.
    bool write(const char *data, size_t len);
    // Starts writing data[0, len) and may return before it is written: on
    // a thread, for large pieces going to a regular file, pipe or socket,
    // where the kernel's copy would hold up the conversion.  data must stay
    // untouched until the next put(), write() or settle().  A failure is
    // reported by the call that finds it (this one or a later one), which
    // returns false.
    bool put(const char *data, size_t len);
    // Waits until everything put is written; reports and returns false on
    // failure.  Call before reporting anything else, so that the order of
    // messages is that of writing at once.
    bool settle();
    // Makes the output final (renames the temporary file into place).
    bool commit();
    // Removes the temporary file, leaving any previous target untouched.
    void abort();

private:
    void run();
    bool wait_idle();
    void stop_thread();

    int fd_ = -1;
    bool discard_ = false;
    bool own_fd_ = false;
    bool can_defer_ = false;  // fd_ is a regular file, pipe or socket
    bool failed_ = false;     // a failure was reported: write nothing more

    // The piece being written on the thread (null when idle) and the errno
    // of a failed one.
    std::mutex mu_;
    std::condition_variable cv_;
    const char *pending_ = nullptr;
    size_t pending_len_ = 0;
    int error_ = 0;
    bool stop_ = false;
    std::thread thread_;
    std::string name_ = "standard output";
    std::string target_;  // with a temporary file: the path it replaces
    std::string temp_;
};

}  // namespace icvconv

#endif
