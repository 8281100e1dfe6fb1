// Messages and small system helpers; see util.h.
#include "util.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace icvconv {

// Holds the message output, the text forms of names and bytes, the ELF comparison and the retrying
// reads and writes that the tool's other code builds on. This flag is the one piece of shared
// state: while it is set, a progress line without a newline stands on stderr, and the next message
// ends that line first and clears the flag. The rest keeps nothing between calls.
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

// Works on bytes, not characters: a UTF-8 é comes out as \xC3\xA9. A backslash passes unchanged,
// so the result is for display and cannot be turned back reliably.
std::string printable(const std::string &name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(name.size());
    for (char ch : name) {
        // Where char is signed, bytes from 0x80 up would be negative and give a wrong index into
        // digits.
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

std::string shown_name(const std::string &name) {
    constexpr size_t kLongest = 128, kShown = 40;
    // Cut before escaping, so no escape is split: a 129-byte name shows its first 40 bytes, at
    // most 160 characters, and the dots.
    return name.size() > kLongest ? printable(name.substr(0, kShown)) + "..." : printable(name);
}

namespace {

// The identification and machine of an ELF header: e_ident[0, EI_NIDENT)
// and e_machine, which sits at the same place for every word size.
struct ElfKind {
    unsigned char ident[EI_NIDENT];
    unsigned char machine[2];
};

// k may be used only when this returns true; a file shorter than 20 bytes or without the ELF magic
// gives false.
bool read_kind(const char *path, ElfKind &k) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char h[20];
    bool ok = ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && std::memcmp(h, ELFMAG, SELFMAG) == 0;
    ::close(fd);
    static_assert(offsetof(Elf32_Ehdr, e_machine) == 18 && offsetof(Elf64_Ehdr, e_machine) == 18);
    std::memcpy(k.ident, h, EI_NIDENT);
    std::memcpy(k.machine, h + 18, 2);
    return ok;
}

std::string describe(const ElfKind &k) {
    static const struct {
        unsigned number;
        const char *name;
    } machines[] = {{EM_386, "x86"},      {EM_X86_64, "x86-64"},      {EM_ARM, "ARM"},         {EM_AARCH64, "AArch64"},
                    {EM_RISCV, "RISC-V"}, {EM_PPC, "PowerPC"},        {EM_PPC64, "PowerPC64"}, {EM_S390, "S/390"},
                    {EM_MIPS, "MIPS"},    {EM_LOONGARCH, "LoongArch"}};
    bool big = k.ident[EI_DATA] == ELFDATA2MSB;
    // The file's own byte order decides: 3E 00 in a little-endian header is 62, x86-64, but would
    // be 15872 read the other way.
    unsigned m = big ? (k.machine[0] << 8 | k.machine[1]) : (k.machine[1] << 8 | k.machine[0]);
    std::string s = k.ident[EI_CLASS] == ELFCLASS64 ? "64-bit " : k.ident[EI_CLASS] == ELFCLASS32 ? "32-bit " : "";
    s += big ? "big-endian " : "";
    std::string name = "ELF machine " + std::to_string(m);
    for (const auto &e : machines)
        if (e.number == m) name = e.name;
    return s + name;
}

} // namespace

// An empty result means no mismatch was found or one of the headers could not be read, so it does
// not prove that the file will load. Otherwise it reads like "for 64-bit AArch64, not for this
// machine's 64-bit x86-64".
std::string foreign_elf(const std::string &path) {
    ElfKind theirs{}, ours{};
    if (!read_kind(path.c_str(), theirs) || !read_kind("/proc/self/exe", ours)) return "";
    if (theirs.ident[EI_CLASS] == ours.ident[EI_CLASS] && theirs.ident[EI_DATA] == ours.ident[EI_DATA] &&
        std::memcmp(theirs.machine, ours.machine, 2) == 0)
        return "";
    return "for " + describe(theirs) + ", not for this machine's " + describe(ours);
}

namespace {

// Waits until a non-blocking descriptor is ready; false when poll fails.
bool wait_for(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, -1);
        // Also true on a hangup or an error condition; the read or write that follows then reports
        // it.
        if (r >= 0) return true;
        if (errno != EINTR) return false;
    }
}

} // namespace

// May return fewer bytes than asked for, and 0 at the end of the input; a negative result leaves
// the cause in errno.
ssize_t read_retry(int fd, void *buf, size_t len) {
    for (;;) {
        ssize_t n = ::read(fd, buf, len);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLIN)) continue;
        return n;
    }
}

// On false, part of the data may already have been written, so calling again with the same buffer
// could repeat it.
bool write_all(int fd, const void *buf, size_t len) {
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT)) continue;
            return false;
        }
        // A pipe or socket may take only part of the data; the loop goes on with the rest.
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Gives "E2 82 AC" for those three bytes and an empty string for len 0.
std::string hex_bytes(const char *p, size_t len) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < len; i++) {
        auto b = static_cast<unsigned char>(p[i]);
        if (i > 0) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

} // namespace icvconv
