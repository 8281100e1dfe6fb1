// Byte strings for tests: building UCS-2LE input and showing bytes in hex.
// Standard library only, so that any test can take it.
#ifndef ICV_TEST_BYTES_H
#define ICV_TEST_BYTES_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace icvtest {

using bytes = std::string;

// UCS-2LE bytes of a list of code units.
inline bytes u16(std::initializer_list<uint32_t> units) {
    bytes b;
    for (uint32_t u : units) b += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8 & 0xFF)};
    return b;
}

// UCS-2LE bytes of a UTF-16 text.
inline bytes u16(std::u16string_view s) {
    bytes b;
    for (char16_t u : s) b += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    return b;
}

// Appends one UCS-2LE code unit.
inline void put16(bytes &b, uint32_t u) { b += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8 & 0xFF)}; }

// UCS-2LE bytes of an ASCII text, which may hold null characters.
inline bytes ascii16(std::string_view s) {
    bytes b;
    for (unsigned char c : s) b += {static_cast<char>(c), '\0'};
    return b;
}

inline bytes raw(std::initializer_list<int> v) {
    bytes b;
    for (int c : v) b.push_back(static_cast<char>(c));
    return b;
}

// "41 A4 40": upper-case pairs, separated by spaces unless `sep` says
// otherwise.
inline std::string hex(std::string_view b, std::string_view sep = " ") {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        if (!s.empty()) s += sep;
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

} // namespace icvtest

#endif
