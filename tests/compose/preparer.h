/* Test handles on the exported engine, made by a preparer written in C
 * (c_preparer.c) and one written in C++ (cpp_preparer.cpp), so that the same
 * cases show both languages driving the extension points.
 *
 * The test hook, the same in both languages:
 *   'Z'            -1 (illegal)
 *   'Y'             0 (no identical target)
 *   'M', '-'       marker 0xFFFF0000
 *   'W'            marker 0xFFFF0001
 *   'V'            marker 0xFFFFFFFF
 *   other letters  the letter in the other case (the hook's work is visible)
 *   other ASCII    itself
 *   anything else  its Big5 code from unicode_big5_tab, else 0
 * Every call is logged, so that tests can say what the hook was asked. */
#ifndef COMPOSE_PREPARER_H
#define COMPOSE_PREPARER_H

#include <stddef.h>
#include <stdint.h>

#include "icv/icv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct prep_params {
    int identical; /* UCS-2LE to UCS-2LE instead of UCS-2LE to Big5 */
    int32_t flags;
    int hook; /* install the test hook */
    int32_t compose_mode;
    const compose_entry *tab; /* null: no table */
    size_t tab_len;
} prep_params;

#define HOOK_LOG_CAP 64

typedef struct preparer {
    const char *name;
    /* A handle ready for _generic_iconv, or null (errno set). */
    generic_iconv_state *(*open)(const prep_params *p);
    void (*close)(generic_iconv_state *st);
    /* The incs the hook was called with since the last open (at most
     * HOOK_LOG_CAP kept); the result is the number of calls. */
    size_t (*hook_calls)(const uint32_t **log);
} preparer;

extern const preparer c_preparer;
extern const preparer cpp_preparer;

#ifdef __cplusplus
}
#endif

#endif
