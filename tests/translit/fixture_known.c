/*
 * A transliteration library with known answers, some of them deliberately
 * wrong, for the edge cases of the engine's call, loaded by the module in
 * place of the installed one.  Every call is counted.  The reliability
 * tests mirror its answers in rel::fixture_translit (rel_support.h).
 */
#include <stddef.h>
#include <stdint.h>

#include "icv/export.h"

ICV_API int translit_fixture_calls;
ICV_API size_t translit_fixture_last_len;

static int give(uint32_t *repl, size_t *repl_len, const uint32_t *text, size_t n, size_t len) {
    for (size_t i = 0; i < n; ++i) repl[i] = text[i];
    *repl_len = len;
    return 1;
}

#define GIVE(len, ...)                                                                                                 \
    do {                                                                                                               \
        static const uint32_t t_[] = {__VA_ARGS__};                                                                    \
        return give(repl, repl_len, t_, sizeof t_ / sizeof t_[0], (len));                                              \
    } while (0)
#define ANSWER(...) GIVE(sizeof((const uint32_t[]){__VA_ARGS__}), __VA_ARGS__)

ICV_API int transliterate(uint32_t *repl, size_t *repl_len, const uint32_t *ch, size_t ch_len) {
    /* Handles on many threads call it at once in the reliability tests. */
    __atomic_fetch_add(&translit_fixture_calls, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&translit_fixture_last_len, ch_len, __ATOMIC_RELAXED);
    switch (ch[0]) {
    case 0x00E9: ANSWER('e');
    case 0x00DF: ANSWER('s', 's');
    case 0x0100: *repl_len = 0; return 1;                            /* the character vanishes */
    case 0x0101: ANSWER('a', 0x00E9);                                /* the second has no Big5 code */
    case 0x0102: ANSWER('A', 0x4E00);                                /* one byte, then two */
    case 0x0103: GIVE(1000, 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'); /* longer than the buffer */
    case 0x0104: GIVE(6, 'Y', 'Y');                                  /* not whole characters */
    case 0x0105: {                                                   /* success, no length stored */
        for (int i = 0; i < 8; ++i) repl[i] = 'Z';
        return 1;
    }
    case 0x0106: return 0;                                         /* no replacement */
    case 0x0107: ANSWER('A', 'B', 'C', 'D', 'E', 'F', 'G', 'H');   /* the most allowed */
    case 0x0108: GIVE(36, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'); /* one character too many */
    case 0x20AC: ANSWER('E', 'U', 'R');
    case 0x00C6: ANSWER('A', 'E');
    case 0x2122: *repl_len = 0; return 1;
    case 0x00BD: ANSWER(0x4E00, '/', '2'); /* with a Big5 pair */
    case 0x00BF: ANSWER('x', 0x00E9);      /* second unmappable */
    case 0x2603: ANSWER('S', 'N', 'O', 'W', 'M', 'A', 'N', '!');
    case 0x1F600: ANSWER(':', ')'); /* for a UCS-2 target */
    default: return 0;
    }
}
