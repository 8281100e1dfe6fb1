// Messages and small system helpers shared by the parts of icvconv.
#ifndef ICVCONV_UTIL_H
#define ICVCONV_UTIL_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

namespace icvconv {

// Exit statuses: everything converted; bad input; anything else.
constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitTrouble = 2;

// Set while a progress line without its newline stands on the terminal, so
// that a message starts on a line of its own.
extern bool g_progress_line_open;

// Prints "icvconv: " and the formatted text and a newline to stderr.
void message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void vmessage(const char *fmt, std::va_list ap) __attribute__((format(printf, 1, 0)));

// name with control and non-ASCII bytes written as \xHH, as the host
// library prints codeset names, so that no escape sequence reaches a
// terminal.
std::string printable(const std::string &name);

// A codeset name for a message: printable(name), cut to its first 40
// characters and "..." when it is longer than any name with suffixes the
// host takes (as the host's own messages show it).
std::string shown_name(const std::string &name);

// Where path is an ELF file built for another kind of machine than this
// program (another processor, word size or byte order), what both are, as
// "for 64-bit AArch64, not for this machine's 64-bit x86-64"; else "".  The
// loader reports such a file as missing.
std::string foreign_elf(const std::string &path);

// read(2) and write(2) that retry on EINTR and wait for a non-blocking
// descriptor; write_all writes everything.
ssize_t read_retry(int fd, void *buf, size_t len);
bool write_all(int fd, const void *buf, size_t len);

// A byte array left uninitialised: pages never written (most of a buffer
// sized for the worst case) cost neither page faults nor resident memory.
class Bytes {
public:
    // Replaces the contents with n indeterminate bytes.
    void resize(size_t n) {
        p_.reset(new char[n]);
        n_ = n;
    }
    char *data() { return p_.get(); }
    size_t size() const { return n_; }

private:
    std::unique_ptr<char[]> p_;
    size_t n_ = 0;
};

// "E9 00" for the bytes.
std::string hex_bytes(const char *p, size_t len);

} // namespace icvconv

#endif
