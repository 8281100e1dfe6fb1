// Where converted text goes: standard output, a device or other special
// file written in place, or a regular file replaced only on success.
#ifndef ICVCONV_OUTPUT_H
#define ICVCONV_OUTPUT_H

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include <sys/stat.h>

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
    // Writes to path, checked before anything is converted:
    // - a name for an open descriptor (/dev/stdout, /dev/fd/N,
    //   /proc/self/fd/N) writes through that descriptor, at its offset;
    // - a device, FIFO or socket is written in place;
    // - a regular file (or a new one, also at the end of a dangling
    //   symbolic link) is written as a new file, synced and renamed over it
    //   by commit(), with the old file's owner, group, mode (less setuid
    //   and setgid), access list and extended attributes;
    // - where that cannot keep who may read and write it (a file with
    //   several links, an owner, group or attribute this process may not
    //   give, a directory that takes no new file), the text goes to a file
    //   of its own and is copied into the target, opened now as a shell's
    //   `>` would, by commit(), with the space reserved first; a target
    //   whose file system reserves no space is refused.
    // Reports and returns false when the target cannot be written.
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
    bool open_descriptor(int fd);
    bool open_regular(const std::string &path, bool exists, const struct stat &sb);
    int create_temp(const std::string &dir);
    enum class Copy { done, untouched, damaged };
    Copy copy_into_target();
    Copy rewrite_target(off_t size);
    bool link_into_place();

    int fd_ = -1;
    bool discard_ = false;
    bool own_fd_ = false;
    bool can_defer_ = false; // fd_ is a regular file, pipe or socket
    bool failed_ = false;    // a failure was reported: write nothing more
    bool replace_ = false;   // fd_ becomes the target at commit()
    bool anonymous_ = false; // fd_ is a file without a name yet
    int target_fd_ = -1;     // the target, opened for copying into
    std::string dir_;        // the target's directory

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
    std::string target_; // with a temporary file: the path it replaces
    std::string temp_;
};

} // namespace icvconv

#endif
