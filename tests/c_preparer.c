/* A preparer of the exported engine written in C, linked against the module
 * itself: zero-filled record, descriptors set, open, convert, flush, close. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "icv/icv.h"

/* Takes one handle through open, convert, flush and close, then calls the module's own entry
   points and looks at its mapping table. A mapped character, an unmapped one and an unfinished
   escape meet in a single call. Failed checks are counted here and decide the exit status at the
   end. */
static int failures;

#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                                   \
            ++failures;                                                                                                \
        }                                                                                                              \
    } while (0)

int main(void) {
    generic_iconv_state *st = calloc(1, sizeof *st);
    CHECK(st != NULL);
    if (!st) return 1;
    st->from_enc = &ucs2le_desc;
    st->to_enc = &big5_desc;
    st->flags = NON_ID_REPLACE_HEX | ILLEGAL_RESTORE_HEX;
    if (!_generic_iconv_open(st)) {
        _generic_iconv_close(st);
        free(st);
        return 1;
    }

    /* "A", U+4E00, U+00E9, then the start of an escape left pending. */
    static const char in[] = {0x41, 0, 0x00, 0x4E, (char)0xE9, 0, 'I', 0, 'L', 0};
    char out[64];
    char *ip = (char *)in, *op = out;
    size_t il = sizeof in, ol = sizeof out;
    size_t r = _generic_iconv(st, &ip, &il, &op, &ol);
    CHECK(r == 2);
    CHECK(il == 0);
    /* 1 byte for "A", 2 for U+4E00 and 12 for U+00E9, whose source bytes E9 and 00 each become a
       six-byte NI-- escape. */
    CHECK((size_t)(op - out) == 15);
    CHECK(memcmp(out, "A\xA4\x40NI--E9NI--00", 15) == 0);
    /* The input counts as consumed although "IL" is still held in the state, so only a flush can
       bring it out. */
    CHECK(st->restore_len == 2);

    r = _generic_iconv(st, NULL, NULL, &op, &ol); /* the flush writes "IL" */
    CHECK(r == 0);
    CHECK((size_t)(op - out) == 17);
    CHECK(memcmp(out + 15, "IL", 2) == 0);

    _generic_iconv_close(st);
    /* Closing does not free the record, so it can still be read here and the caller must free it. */
    CHECK(st->from_enc_udata == NULL);
    free(st);

    /* The module's own entry points from C. */
    generic_iconv_state *cd = _icv_open();
    CHECK(cd != ICV_OPEN_FAILED);
    int v = -1;
    CHECK(_icv_iconvctl(cd, CTL_GET_FLAGS, &v) == 0 && v == 0);
    _icv_close(cd);

    uint32_t wc = 0;
    /* Lead A4 is 3 past A1 and trail 40 is position 0, giving 256 + 471 + 0 = 727. */
    CHECK(__mbtowc_dense_big5(NULL, &wc, "\xA4\x40", 2) == 2 && wc == 256 + 3 * 157);
    CHECK(unicode_big5_tab[0].key == 0xA2 && unicode_big5_tab[UNICODE_BIG5_TAB_LEN - 1].key == 0xFF64);

    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures != 0;
}
