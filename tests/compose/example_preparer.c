/* An example module on the exported engine, written as a module author
 * would: UCS-2LE to Big5 with the engine's extension points filled in by its
 * own _icv_open.  The engine, the codeset descriptors and the mapping table
 * come from the UCS-2LE@BIG5 module it links against; the six entry points a
 * host calls are its own.  Two variants are built from this file:
 *
 *   UCS-2LE@BIG5-TYPO     composition on input: ASCII spellings such as
 *                         "--" and "..." are read as the Big5 punctuation
 *                         they stand for.
 *   UCS-2LE@BIG5-SPELLED  (EXAMPLE_SPELLED) a character hook converts
 *                         through the mapping table, refuses the private use
 *                         area as illegal, and turns a few characters that
 *                         Big5 lacks into markers which the expansion table
 *                         spells out in ASCII ("(TM)", "1/2").
 */
#include <errno.h>
#include <stdlib.h>

#include "icv/icv.h"

#ifndef EXAMPLE_SPELLED

/* The table is searched in order and the first entry that begins with what
 * was read decides, so no entry here is a prefix of another. */
static const compose_entry typo_tab[] = {
    {{'-', '-'}, 2, 0x2013},      /* en dash */
    {{'.', '.', '.'}, 3, 0x2026}, /* ellipsis */
    {{'-', '>'}, 2, 0x2192},      /* rightwards arrow */
    {{'<', '-'}, 2, 0x2190},      /* leftwards arrow */
    {{'<', '='}, 2, 0x2266},      /* less-than over equal */
    {{'>', '='}, 2, 0x2267},      /* greater-than over equal */
    {{'!', '='}, 2, 0x2260},      /* not equal */
};

static void prepare(generic_iconv_state *st) {
    st->compose_mode = COMPOSE_ON_INPUT;
    st->compose_tab = typo_tab;
    st->compose_tab_len = sizeof typo_tab / sizeof typo_tab[0];
}

#else

#define MARK_TM      (COMPOSE_MARKER_MIN + 0)
#define MARK_HALF    (COMPOSE_MARKER_MIN + 1)
#define MARK_QUARTER (COMPOSE_MARKER_MIN + 2)

/* On output seq holds target incs: Big5 ASCII bytes here. */
static const compose_entry spelled_tab[] = {
    {{'(', 'T', 'M', ')'}, 4, MARK_TM},
    {{'1', '/', '2'}, 3, MARK_HALF},
    {{'1', '/', '4'}, 3, MARK_QUARTER},
};

static int cmp_key(const void *key, const void *elem) {
    const uint32_t k = *(const uint32_t *)key;
    const uint32_t e = ((const code_pair *)elem)->key;
    return k < e ? -1 : k > e;
}

/* Source inc (a UCS-2 value) to Big5 inc.  Never called with the null
 * character nor for a handle whose codesets are identical. */
static int spelled_hook(uint32_t *out, uint32_t inc) {
    switch (inc) {
    case 0x2122: *out = MARK_TM; return 1;
    case 0x00BD: *out = MARK_HALF; return 1;
    case 0x00BC: *out = MARK_QUARTER; return 1;
    default: break;
    }
    if (inc >= 0xE000 && inc <= 0xF8FF) return -1; /* no agreed meaning */
    if (inc < 0x80) {
        *out = inc;
        return 1;
    }
    const code_pair *e = bsearch(&inc, unicode_big5_tab, UNICODE_BIG5_TAB_LEN, sizeof *e, cmp_key);
    if (e == NULL) return 0;
    *out = e->value;
    return 1;
}

static void prepare(generic_iconv_state *st) {
    st->char_hook = spelled_hook;
    st->compose_mode = COMPOSE_ON_OUTPUT;
    st->compose_tab = spelled_tab;
    st->compose_tab_len = sizeof spelled_tab / sizeof spelled_tab[0];
}

#endif

ICV_API generic_iconv_state *_icv_open_attr(int flags, void *reserved) {
    (void)reserved;
    generic_iconv_state *st = calloc(1, sizeof *st);
    if (st == NULL) {
        errno = ENOMEM;
        return ICV_OPEN_FAILED;
    }
    st->from_enc = &ucs2le_desc;
    st->to_enc = &big5_desc;
    st->flags = flags;
    prepare(st); /* before the first conversion call, never changed after */
    if (!_generic_iconv_open(st)) {
        const int saved = errno;
        _generic_iconv_close(st);
        free(st);
        errno = saved;
        return ICV_OPEN_FAILED;
    }
    return st;
}

ICV_API generic_iconv_state *_icv_open(void) { return _icv_open_attr(0, NULL); }

ICV_API size_t _icv_iconv(generic_iconv_state *cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                          size_t *outbytesleft) {
    return _generic_iconv(cd, inbuf, inbytesleft, outbuf, outbytesleft);
}

ICV_API void _icv_close(generic_iconv_state *cd) {
    if (cd == NULL) {
        errno = EBADF;
        return;
    }
    _generic_iconv_close(cd); /* the tables are ours and static: nothing to free */
    free(cd);
}

ICV_API int _icv_iconvctl(generic_iconv_state *cd, int request, int *arg) {
    const int discard = ILLEGAL_DISCARD | NON_ID_DISCARD;
    if (cd == NULL || arg == NULL) {
        errno = cd == NULL ? EBADF : EINVAL;
        return -1;
    }
    switch (request) {
    case CTL_GET_FLAGS: *arg = cd->flags; return 0;
    case CTL_GET_DISCARD: *arg = (cd->flags & discard) != 0; return 0;
    case CTL_GET_TRANSLITERATE: *arg = (cd->flags & NON_ID_TRANSLITERATE) != 0; return 0;
    case CTL_SET_FLAGS: cd->flags = *arg; return 0;
    case CTL_SET_DISCARD: cd->flags = *arg ? cd->flags | discard : cd->flags & ~discard; return 0;
    case CTL_SET_TRANSLITERATE:
        cd->flags = *arg ? cd->flags | NON_ID_TRANSLITERATE : cd->flags & ~NON_ID_TRANSLITERATE;
        return 0;
    case CTL_GET_VALUE: *arg = cd->ctl_value; return 0;
    default: errno = ENOTSUP; return -1;
    }
}

/* One whole string on a temporary handle, ended by the flush so that a
 * composition still open at the end is written. */
ICV_API size_t _icv_iconvstr(const char *inarray, size_t *inlen, char *outarray, size_t *outlen, int flags) {
    generic_iconv_state *st = _icv_open_attr(flags & (STR_NULL_DISCARD | ILLEGAL_REPLACE_CHAR), NULL);
    if (st == ICV_OPEN_FAILED) return (size_t)-1;
    st->via_iconvstr = 1;
    char *in = (char *)inarray; /* never written through */
    char *out = outarray;
    size_t ret = _generic_iconv(st, &in, inlen, &out, outlen);
    const int err = st->err;
    if (err == 0) {
        if (_generic_iconv(st, NULL, NULL, &out, outlen) == (size_t)-1) ret = (size_t)-1;
    } else if (err == EILSEQ || err == EINVAL) {
        _generic_iconv(st, NULL, NULL, &out, outlen);
        errno = err;
    }
    const int saved = errno;
    _icv_close(st);
    errno = saved;
    return ret;
}
