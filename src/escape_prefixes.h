// The prefixes of the hexadecimal escapes, "IL--" for illegal input and
// "NI--" for a character without an identical target character, as UCS-4:
// what the engine writes and what every codeset's descriptor names for its
// restoration, defined once.
#ifndef ICV_ESCAPE_PREFIXES_H
#define ICV_ESCAPE_PREFIXES_H

#include <cstdint>

namespace icv {

inline constexpr uint32_t ILLEGAL_ESCAPE_PREFIX[4] = {'I', 'L', '-', '-'};
inline constexpr uint32_t NON_ID_ESCAPE_PREFIX[4] = {'N', 'I', '-', '-'};

} // namespace icv

#endif
