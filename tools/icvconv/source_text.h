// What icvconv knows of the characters of a source codeset: where one ends,
// which are ASCII, where lines and columns are, and where a conversion call
// may end when hex escapes are restored.
#ifndef ICVCONV_SOURCE_TEXT_H
#define ICVCONV_SOURCE_TEXT_H

#include <cstddef>
#include <cstdint>

namespace icvconv {

// Sources whose characters icvconv can tell apart; any other is taken a
// byte at a time.
enum class Source { other, ucs2le, utf8, big5, cp950, utf16le, ucs4, big5hkscs, big5web };

// The source for a canonical codeset name.
Source source_of(const char *canonical);

// What the source's reader takes at p, of the n > 0 bytes there.  The
// reader is the codeset unit the modules are built on, so every boundary
// here is one the module draws: a UTF-8 maximal ill-formed subsequence, a
// Big5 lead alone before an ASCII byte it makes no character with.
struct Piece {
    size_t len = 0;       // bytes; 0 when they end inside a character
    bool illegal = false; // an illegal sequence, or a character without a Unicode value
    uint32_t inc = 0;     // the unit's code of the character (ICV_INC_NONE: a byte-order mark)
};
Piece read_piece(Source src, const unsigned char *p, size_t n);

// read_piece(...).len, without asking for the Unicode value.
size_t char_length(Source src, const unsigned char *p, size_t n);

// Where a conversion call over buf[0, avail) may end under the restore flags
// so that the output is that of one call over the whole input, buf[0] being
// such a place itself: an escape being recognised at the end of a call waits
// in the handle, and when the next call shows it was none, the engine does
// not try the first new character as the start of an escape.  at: the end
// of the call.  flush: a prefix run stands just before `at` that the
// character at `at` shows to be no escape; the handle is flushed after the
// call so that it writes the run as text and starts afresh, as one call
// would.  at 0 when no such place is known yet.
struct Cut {
    size_t at = 0;
    bool flush = false;
};
Cut restore_cut(Source src, int flags, const char *buf, size_t avail);

// Line and column of input offsets.  A line ends after a line feed
// character; lines and columns count from 1, columns in characters (a
// byte-order mark or an illegal sequence is a column too; UCS-2LE counts
// 2-byte code units, UTF-16LE characters (a surrogate pair is one column),
// UCS-4 4-byte units, other sources of unknown shape bytes).  Offsets are
// asked for in increasing order, so every byte is scanned at most once.
// Counting costs as much as a fast conversion, so for a regular file
// nothing is counted while it streams: what lies before a problem is read
// back from the file when one is reported.  Other inputs are counted as
// they pass.
class Lines {
public:
    // fd: a regular file to read back from, or -1; origin: the file offset
    // of the first byte of the input.
    Lines(Source src, int fd, uint64_t origin) : src_(src), fd_(fd), origin_(origin) {}

    // The input up to offset `to`, a character boundary, has gone by; buf
    // holds it from base.
    void streamed(const char *buf, uint64_t base, uint64_t to) {
        if (fd_ < 0) scan(buf, base, to, true);
    }

    // Counts up to input offset off, a character boundary, which buf
    // (holding the input from base) covers.
    void seek(const char *buf, uint64_t base, uint64_t off);

    uint64_t line() const { return line_; }
    // The column of offset off, the last one sought.
    uint64_t column(uint64_t off) const;

private:
    // at_boundary: `to` is a character boundary, so bytes there that end
    // inside a character are an illegal sequence decided by what follows.
    void scan(const char *buf, uint64_t base, uint64_t to, bool at_boundary);

    Source src_;
    int fd_;
    uint64_t origin_;
    uint64_t line_ = 1;
    uint64_t line_start_ = 0;
    uint64_t chars_ = 0; // characters from line_start_ to done_
    uint64_t done_ = 0;
};

} // namespace icvconv

#endif
