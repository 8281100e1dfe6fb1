/* A library at the transliteration path that lacks the entry "transliterate". */
#include <stddef.h>
#include <stdint.h>

#include "icv/export.h"

ICV_API int transliterate_v2(uint32_t *repl, size_t *repl_len, const uint32_t *ch, size_t ch_len) {
    (void)repl;
    (void)repl_len;
    (void)ch;
    (void)ch_len;
    return 0;
}
