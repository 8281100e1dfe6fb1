// Helpers shared by the codeset units.
#ifndef ICV_ENCODING_COMMON_H
#define ICV_ENCODING_COMMON_H

#include <cstddef>
#include <cstdint>

#include "icv/encoding.h"
#include "icv_assert.h"

namespace icv {

// High bit of a byte.
inline constexpr unsigned MSB = 0x80;

// Packs up to four bytes, the first most significant, into an inc.
inline uint32_t mb_to_inc(const unsigned char *mb, size_t len) {
    ICV_ASSERT(len <= 4);
    uint32_t inc = 0;
    for (size_t i = 0; i < len; ++i) inc = inc << 8 | mb[i];
    return inc;
}

// The bytes of an inc from its most significant non-zero byte down, at least
// one byte (the inc 0 is the single byte 0x00).
struct inc_bytes {
    unsigned char b[4];
    size_t len;
};

inline inc_bytes inc_to_mb(uint32_t inc) {
    inc_bytes r{};
    r.len = inc > 0xFFFFFF ? 4 : inc > 0xFFFF ? 3 : inc > 0xFF ? 2 : 1;
    for (size_t i = 0; i < r.len; ++i) r.b[i] = static_cast<unsigned char>(inc >> (8 * (r.len - 1 - i)));
    return r;
}

// Value of a hexadecimal-digit inc, -1 for anything else (compared unsigned,
// so large values are never digits).
constexpr int32_t hex_digit_value(uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int32_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int32_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<int32_t>(c - 'a' + 10);
    return -1;
}

} // namespace icv

#endif
