// The two entry points of a vector kernel's record, the same in every
// kernel file that includes this inside its unnamed namespace (so that each
// copy is built for that file's instruction set).  The file defines first:
//   run<Stopping>(tab, in, inlen, out, room, s)   its UCS-2LE blocks;
//   ascii_vectors<Stopping>(p, n, o, s)            whole vectors of ASCII;
//   utf8_windows                                   the class that classifies
//       UTF-8 windows (utf8_blocks.h), or void to convert UTF-8 character by
//       character with ASCII vectors in between;
//   utf8_unit_bytes                                the UCS-2LE blocks' least
//       input and room, for decoded windows.
// Included once per file, so no include guard.

// Large inputs in pieces, so that the streaming of long runs of ASCII
// (stream_ascii_units) stays out of the blocks' loop: between pieces, a run
// of ASCII that reaches a piece's end goes on in streaming stores while it
// lasts.  The 32 characters before are checked to be ASCII, which the
// stores may write again.
constexpr size_t piece = size_t{1} << 16;

size_t blocks(big5_encoding tab, const unsigned char *in, size_t inlen, unsigned char **out, size_t room,
              const stops *s) {
    if (s != nullptr) return run<true>(tab, in, inlen, out, room, *s);
    if (inlen < 2 * stream_from || room < stream_from) return run<false>(tab, in, inlen, out, room, stops{});
    const unsigned char *p = in;
    const unsigned char *const end = in + inlen;
    unsigned char *const oend = *out + room;
    for (;;) {
        const unsigned char *const stop = end - p > static_cast<ptrdiff_t>(piece) ? p + piece : end;
        p += run<false>(tab, p, static_cast<size_t>(stop - p), out, static_cast<size_t>(oend - *out), stops{});
        // Before a character, or at the end: done.
        if (stop == end || stop - p >= 32 || oend - *out < 32) return static_cast<size_t>(p - in);
        if (p - in < 64 || end - p < static_cast<ptrdiff_t>(2 * stream_from) ||
            oend - *out < static_cast<ptrdiff_t>(stream_from))
            continue;
        uint64_t w[8];
        memcpy(w, p - 64, sizeof w);
        if (((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) & 0xFF80FF80FF80FF80u) != 0) continue;
        const size_t n = stream_ascii_units(p, end, *out, oend);
        p += 2 * n;
        *out += n;
    }
}

// Gives the shared UTF-8 code of this file an instantiation of its own.
struct where {};

// The windows (a kernel without them names no_classes here, never called:
// void{} is no expression for every compiler).
using windows_or_none = std::conditional_t<std::is_void_v<utf8_windows>, no_classes, utf8_windows>;
template <bool Stopping, bool Far>
__attribute__((noinline)) size_t utf8_windowed(big5_encoding tab, const big5_plane2 *far, const unsigned char *in,
                                               size_t inlen, unsigned char **out, size_t room, const stops &s) {
    const auto ascii = [&s](const unsigned char *p, size_t n, unsigned char *o) {
        return ascii_vectors<Stopping>(p, n, o, s);
    };
    return utf8_run<Stopping, Far, where>(tab, far, in, inlen, out, room, s, ascii, windows_or_none{}, blocks,
                                          utf8_unit_bytes, utf8_unit_bytes);
}

// The record's utf8_windows, for a kernel with windows (a template, so
// that a kernel without names and builds none of it).
template <class = utf8_windows>
size_t utf8_windows_entry(big5_encoding tab, const big5_plane2 *far, const unsigned char *in, size_t inlen,
                          unsigned char **out, size_t room, const stops *s) {
    // Into a profile without characters beyond the BMP, code without the
    // lookups of plane 2.
    if (far != nullptr)
        return s != nullptr ? utf8_windowed<true, true>(tab, far, in, inlen, out, room, *s)
                            : utf8_windowed<false, true>(tab, far, in, inlen, out, room, stops{});
    return s != nullptr ? utf8_windowed<true, false>(tab, far, in, inlen, out, room, *s)
                        : utf8_windowed<false, false>(tab, far, in, inlen, out, room, stops{});
}
