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

size_t blocks(big5_encoding tab, const unsigned char *in, size_t inlen, unsigned char **out, size_t room,
              const stops *s) {
    return s != nullptr ? run<true>(tab, in, inlen, out, room, *s) : run<false>(tab, in, inlen, out, room, stops{});
}

// Gives the shared UTF-8 code of this file an instantiation of its own.
struct where {};

template <bool Stopping, class Windows = utf8_windows>
size_t utf8_with(big5_encoding tab, const unsigned char *in, size_t inlen, unsigned char **out, size_t room,
                 const stops &s) {
    const auto ascii = [&s](const unsigned char *p, size_t n, unsigned char *o) {
        return ascii_vectors<Stopping>(p, n, o, s);
    };
    if constexpr (std::is_void_v<Windows>) {
        return utf8_direct<Stopping>(tab, in, inlen, out, room, s, ascii);
    } else {
        // The first bytes character by character (all of an input too
        // short for a window after them), without the windows' working
        // storage; windows only after a lead that nothing stopped.
        if (inlen < utf8_lead_in + utf8_window + 2) return utf8_direct<Stopping>(tab, in, inlen, out, room, s, ascii);
        unsigned char *const start = *out;
        const size_t lead = utf8_direct<Stopping>(tab, in, utf8_lead_in, out, room, s, ascii);
        // Before a character, or by the room: so would the windows (a
        // character of up to four bytes cut off by the lead's end is neither).
        if (lead + 3 < utf8_lead_in) return lead;
        return lead + utf8_run<Stopping, where>(tab, in + lead, inlen - lead, out,
                                                room - static_cast<size_t>(*out - start), s, ascii, Windows{}, blocks,
                                                utf8_unit_bytes, utf8_unit_bytes);
    }
}

size_t utf8_blocks(big5_encoding tab, const unsigned char *in, size_t inlen, unsigned char **out, size_t room,
                   const stops *s) {
    return s != nullptr ? utf8_with<true>(tab, in, inlen, out, room, *s)
                        : utf8_with<false>(tab, in, inlen, out, room, stops{});
}
