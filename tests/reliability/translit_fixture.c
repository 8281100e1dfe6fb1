/*
 * A small transliteration library for the reliability tests, loaded by the
 * module in place of the installed one.  Its answers are mirrored by
 * rel::fixture_translit in rel_support.h.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define SET(...)                                                  \
    do {                                                          \
        static const uint32_t r_[] = {__VA_ARGS__};               \
        memcpy(repl, r_, sizeof r_);                              \
        *repl_len = sizeof r_;                                    \
    } while (0)

__attribute__((visibility("default"))) int transliterate(uint32_t *repl, size_t *repl_len,
                                                         const uint32_t *ch, size_t ch_len) {
    if (ch_len != 4) return 0;
    switch (ch[0]) {
    case 0x20AC: SET('E', 'U', 'R'); return 1;
    case 0x00E9: SET('e'); return 1;
    case 0x00C6: SET('A', 'E'); return 1;
    case 0x2122: *repl_len = 0; return 1;
    case 0x00BD: SET(0x4E00, '/', '2'); return 1;
    case 0x00BF: SET('x', 0x00E9); return 1;
    case 0x2603: SET('S', 'N', 'O', 'W', 'M', 'A', 'N', '!'); return 1;
    default: return 0;
    }
}
