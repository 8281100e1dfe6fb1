// velkaro.so.1, the transliteration library the module's handles open: a
// replacement for a character its Big5 table cannot write.  A lookup in
// constant tables and nothing else: no state, no allocation, so it is safe
// to call from any number of threads at once.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "icv/generic_iconv.h"
#include "translit/translit_table.h"

extern "C" ICV_API int transliterate(uint32_t *repl, size_t *repl_len, const uint32_t *ch, size_t ch_len);

static_assert(std::is_same_v<decltype(&transliterate), icv_translit_func>, "the entry has the type the engine calls");

extern "C" int transliterate(uint32_t *repl, size_t *repl_len, const uint32_t *ch, size_t ch_len) {
    using namespace icv::translit;
    // The engine asks for one character at a time; anything else has no
    // answer rather than an answer for part of it.
    if (repl == nullptr || repl_len == nullptr || ch == nullptr || ch_len != sizeof *ch) return 0;
    const uint32_t c = ch[0];
    if (c > 0xFFFF) return 0;

    size_t lo = 0;
    size_t hi = entry_count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (keys[mid] < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == entry_count || keys[lo] != c) return 0;

    const uint32_t span = spans[lo];
    const size_t len = span & 0xF;
    // The caller's buffer holds max_length characters and nothing tells how
    // long it is: never write more, whatever the table says.
    if (len > max_length) return 0;
    const uint16_t *text = pool + (span >> 4);
    for (size_t i = 0; i < len; ++i) repl[i] = text[i];
    *repl_len = len * sizeof *repl;
    return 1;
}
