// Messages and small system helpers; see util.h.
#include "util.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include <unistd.h>

namespace icvconv {

bool g_progress_line_open = false;

void message(const char *fmt, ...)
{
    if (g_progress_line_open) {
        std::fputc('\n', stderr);
        g_progress_line_open = false;
    }
    std::va_list ap;
    va_start(ap, fmt);
    std::fputs("icvconv: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
}

ssize_t read_retry(int fd, void *buf, size_t len)
{
    for (;;) {
        ssize_t n = ::read(fd, buf, len);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool write_all(int fd, const void *buf, size_t len)
{
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

std::string hex_bytes(const char *p, size_t len)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < len; i++) {
        auto b = static_cast<unsigned char>(p[i]);
        if (i > 0)
            s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace icvconv
