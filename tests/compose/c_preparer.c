/* The test preparer in C: the calling order a C module follows. */
#include <errno.h>
#include <stdlib.h>

#include "preparer.h"

/* Builds engine handles from test parameters and hands them out through a table of functions. An
   optional hook maps characters and logs what it was asked. The log is shared by all handles made
   here, and each open restarts its count, so it must be read before the next open. */
static uint32_t hook_log[HOOK_LOG_CAP];
static size_t hook_count;

static int cmp_key(const void *key, const void *elem) {
    const uint32_t k = *(const uint32_t *)key;
    const uint32_t e = ((const code_pair *)elem)->key;
    /* Compares rather than subtracts, because an unsigned difference would wrap. */
    return k < e ? -1 : k > e;
}

static int test_hook(uint32_t *out, uint32_t inc) {
    if (hook_count < HOOK_LOG_CAP) hook_log[hook_count] = inc;
    ++hook_count;
    /* These capitals are taken before the case swap below, so 'Z' is refused with -1 while 'z'
       still becomes 'Z' (0x7A ^ 0x20 = 0x5A). */
    switch (inc) {
    case 'Z': return -1;
    case 'Y': return 0;
    case 'M':
    case '-': *out = 0xFFFF0000u; return 1;
    case 'W': *out = 0xFFFF0001u; return 1;
    case 'V': *out = 0xFFFFFFFFu; return 1;
    default: break;
    }
    if ((inc >= 'a' && inc <= 'z') || (inc >= 'A' && inc <= 'Z')) {
        *out = inc ^ 0x20u;
        return 1;
    }
    if (inc < 0x80) {
        *out = inc;
        return 1;
    }
    const code_pair *e = bsearch(&inc, unicode_big5_tab, UNICODE_BIG5_TAB_LEN, sizeof *e, cmp_key);
    if (e == NULL) return 0;
    *out = e->value;
    return 1;
}

static generic_iconv_state *c_open(const prep_params *p) {
    generic_iconv_state *st = calloc(1, sizeof *st);
    if (st == NULL) {
        errno = ENOMEM;
        return NULL;
    }
    st->from_enc = &ucs2le_desc;
    st->to_enc = p->identical ? &ucs2le_desc : &big5_desc;
    st->flags = p->flags;
    if (p->hook) st->char_hook = test_hook;
    st->compose_mode = p->compose_mode;
    st->compose_tab = p->tab;
    st->compose_tab_len = p->tab_len;
    hook_count = 0;
    if (!_generic_iconv_open(st)) {
        /* Closing and freeing may change errno, so the reason for the failed open is kept across
           them. */
        const int saved = errno;
        _generic_iconv_close(st);
        free(st);
        errno = saved;
        return NULL;
    }
    return st;
}

static void c_close(generic_iconv_state *st) {
    _generic_iconv_close(st);
    free(st);
}

static size_t c_hook_calls(const uint32_t **log) {
    *log = hook_log;
    /* The count goes on past HOOK_LOG_CAP, so it can exceed the number of entries stored. */
    return hook_count;
}

const preparer c_preparer = {"C", c_open, c_close, c_hook_calls};
