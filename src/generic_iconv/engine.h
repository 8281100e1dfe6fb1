// Engine internals shared by the conversion loop, the reset and the tests.
#ifndef ICV_ENGINE_H
#define ICV_ENGINE_H

#include <cstddef>
#include <cstdint>

#include "icv/generic_iconv.h"

namespace icv {

// Working storage of one conversion step.
//
// The output list holds the longest list any mode can produce for one
// character.  Hexadecimal replacement is the longest: six incs per rendered
// byte.  The bytes rendered are the character's input bytes or, when
// held_len is set, held_bytes (24 bytes).  A character's input is at most a
// composed sequence of four source characters of at most four bytes each (a
// multibyte inc packs up to four bytes, a wide character is four bytes): 16
// bytes.  So at most 24 bytes are rendered, 6 * 24 = 144 incs.  Every other
// list is shorter: the substitute text (asserted at use), a transliteration
// (8 incs), one inc from the hook or the UCS-4 route, up to six pending
// restoration or four pending composition characters.
inline constexpr size_t MAX_RENDERED_BYTES = sizeof(((generic_iconv_state *)nullptr)->held_bytes);
inline constexpr size_t INCS_PER_ESCAPED_BYTE = 6;
inline constexpr size_t OUTPUT_LIST_CAP = INCS_PER_ESCAPED_BYTE * MAX_RENDERED_BYTES;
static_assert(MAX_RENDERED_BYTES >= 4 * 4, "held_bytes covers a composed sequence");

// Room for a character's UCS-4 form and for a transliteration.
inline constexpr size_t UCS4_FORM_CAP = 8;

inline constexpr int32_t RESTORE_FLAGS = ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX;

// Appends six target incs per byte (prefix, high digit, low digit) to list;
// returns the number appended.
size_t replace_with_hex_string(const uint32_t *prefix, const unsigned char *bytes, size_t count,
                               const encoding_desc *to, uint32_t *list);

// -1: no entry begins with buf; 0: the first that does is longer; 1: the
// first that does has exactly buf_len incs, its value stored at *inc.
int compose_match(const uint32_t *buf, size_t buf_len, const compose_entry *tab, size_t comp_len,
                  uint32_t *inc);

// Converts pending source incs one by one into target incs (identical
// codesets: unchanged; else the hook; else through UCS-4).  Each must convert.
size_t incs_to_incs(generic_iconv_state *st, const uint32_t *incs, size_t n, uint32_t *list);

// A conversion loop specialised for one pair of codesets, provided by the
// module that binds the pair.  _generic_iconv uses it for handles on exactly
// that pair in byte mode; every observable effect is the generic loop's.
struct specialised_loop {
    const encoding_desc *from;
    const encoding_desc *to;
    size_t (*convert)(generic_iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                      size_t *outbytesleft);
};
extern const specialised_loop specialised_loops[];
extern const size_t specialised_loops_count;

// The reset of a call without input.
size_t generic_iconv_reset(generic_iconv_state *st, char **outbuf, size_t *outbytesleft);

} // namespace icv

#endif
