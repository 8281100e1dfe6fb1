/*
 * Mapping tables of the codeset units: the pair type and the table lengths.
 * Stands alone, so that a codeset unit takes it without the entry points of
 * any module.
 */
#ifndef ICV_TABLES_H
#define ICV_TABLES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of a mapping table: tables are pairs ascending by key, no gaps. */
typedef struct code_pair {
    uint32_t key;
    uint32_t value;
} code_pair;

/* unicode_big5_tab: Unicode code point -> Big5 code (lead * 256 + trail). */
#define UNICODE_BIG5_TAB_LEN      13710
/* big5_unicode_tab of UCS-2LE@BIG5, which reads no double-byte Big5: the
 * entry (0, 0) alone. */
#define BIG5_UNICODE_TAB_LEN      1
/* big5_unicode_tab of the modules that read Big5: the inverse of
 * unicode_big5_tab, Big5 code -> Unicode code point. */
#define BIG5_UNICODE_FULL_TAB_LEN 13710

#ifdef __cplusplus
}
#endif

#endif
