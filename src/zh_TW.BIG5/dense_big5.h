// The Big5 locale's dense wide-character pair, for the Big5 unit's
// wide-character operations.  The meaning of the values is in icv/icv.h.
#ifndef ICV_DENSE_BIG5_H
#define ICV_DENSE_BIG5_H

#include <cstddef>
#include <cstdint>

#include "icv/export.h"

extern "C" ICV_API int __mbtowc_dense_big5(void *locale, uint32_t *pwc, const char *s, size_t n);
extern "C" ICV_API int __wctomb_dense_big5(void *locale, char *s, uint32_t wc);

#endif
