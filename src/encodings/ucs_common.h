// Private data shared by the Unicode codeset units: the endianness word.
#ifndef ICV_UCS_COMMON_H
#define ICV_UCS_COMMON_H

#include <cstdint>

namespace icv {

// Three 4-bit fields in the low 12 bits; the bits above carry nothing and
// are left as they are.
struct unicode_udata {
    uint32_t endian;
};

inline constexpr uint32_t ENDIAN_ASSIGNED = 0x00F; // byte order decided
inline constexpr uint32_t LITTLE_ENDIAN_F = 0x0F0; // low byte first
inline constexpr uint32_t BOM_DONE = 0xF00;        // no mark due before output
inline constexpr uint32_t ENDIAN_FIELDS = ENDIAN_ASSIGNED | LITTLE_ENDIAN_F | BOM_DONE;

// These constants make the unit little-endian and free of a byte-order mark.
inline void assign_endianness(uint32_t *word) { *word = (*word & ~ENDIAN_FIELDS) | 0x111; }
// The byte order is fixed by the unit, never taken from the data.
inline void detect_endianness(uint32_t *, const char *) {}
inline void set_endianness(uint32_t *word, const char *in) {
    assign_endianness(word);
    detect_endianness(word, in);
}

} // namespace icv

#endif
