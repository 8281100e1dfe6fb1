// Helpers of the transliteration tests.
#ifndef ICV_TL_SUPPORT_H
#define ICV_TL_SUPPORT_H

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support.h"

namespace tl {

using icvtest::bytes;

// UCS-2LE of a text, for tables written as text.
inline bytes ucs2(const std::u16string &s) { return icvtest::u16(s); }

// What the module writes for `text` without transliteration: the Big5 form
// of characters the table has.
inline bytes big5_of(const std::u16string &text) {
    icvtest::handle h;
    return icvtest::convert(h.cd, ucs2(text), 0, 64).out;
}

// Whether a library is loaded in this process, without loading it.
inline bool loaded(const char *path) {
    void *h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    dlclose(h);
    return true;
}

// Every handle given to dlclose in this executable, oldest first
// (dlclose_spy.cpp, in the tests that link it).
extern std::vector<void *> closed_handles;

inline size_t times_closed(void *h) {
    return static_cast<size_t>(std::count(closed_handles.begin(), closed_handles.end(), h));
}

} // namespace tl

#endif
