// Messages and small system helpers; see util.h.
#include "util.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include <poll.h>
#include <unistd.h>

namespace icvconv {

// Reports to stderr, renders bytes as hex, and wraps read(2) and write(2) so that interruptions
// and descriptors that are not ready yet stay hidden from callers. Messages pass through vmessage,
// which uses the flag below to end an open progress line first. Both I/O loops retry after
// wait_for has blocked in poll.
bool g_progress_line_open = false;

void vmessage(const char *fmt, std::va_list ap) {
    if (g_progress_line_open) {
        std::fputc('\n', stderr);
        g_progress_line_open = false;
    }
    std::fputs("icvconv: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
}

void message(const char *fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    vmessage(fmt, ap);
    va_end(ap);
}

std::string printable(const std::string &name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(name.size());
    for (char ch : name) {
        // Plain char may be signed; without the cast E9 would be negative and index before digits.
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7f) {
            s += "\\x";
            s += digits[c >> 4];
            s += digits[c & 15];
        } else {
            s += ch;
        }
    }
    return s;
}

namespace {

// Waits until a non-blocking descriptor is ready; false when poll fails.
bool wait_for(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, -1);
        // Also true on a hangup or error event: the repeated read or write then reports it.
        if (r >= 0) return true;
        if (errno != EINTR) return false;
    }
}

} // namespace

ssize_t read_retry(int fd, void *buf, size_t len) {
    for (;;) {
        ssize_t n = ::read(fd, buf, len);
        // May be fewer than len bytes; 0 is the end of the input.
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLIN)) continue;
        return n;
    }
}

bool write_all(int fd, const void *buf, size_t len) {
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT)) continue;
            return false;
        }
        // After a short write, say 4 of 10 bytes, the loop goes on with the remaining 6.
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

std::string hex_bytes(const char *p, size_t len) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < len; i++) {
        auto b = static_cast<unsigned char>(p[i]);
        // Separates bytes without a trailing space; len 0 gives an empty string.
        if (i > 0) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

} // namespace icvconv
