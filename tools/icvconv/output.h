// Where converted text goes: standard output, a device or other special
// file written in place, or a regular file replaced only on success.
#ifndef ICVCONV_OUTPUT_H
#define ICVCONV_OUTPUT_H

#include <cstddef>
#include <string>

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
    // Makes the output final (renames the temporary file into place).
    bool commit();
    // Removes the temporary file, leaving any previous target untouched.
    void abort();

private:
    int fd_ = -1;
    bool discard_ = false;
    bool own_fd_ = false;
    std::string name_ = "standard output";
    std::string target_;  // with a temporary file: the path it replaces
    std::string temp_;
};

}  // namespace icvconv

#endif
