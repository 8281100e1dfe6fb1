// This module's opening: binds UCS-2 little-endian as the source and Big5 as
// the target.  The pair is fixed; codeset names are never looked at.
#include <cerrno>
#include <cstdlib>

#include "icv/icv.h"

extern "C" ICV_API generic_iconv_state *_icv_open(void) {
    auto *st = static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return ICV_OPEN_FAILED;
    }
    st->from_enc = &ucs2le_desc;
    st->to_enc = &big5_desc;
    if (!_generic_iconv_open(st)) {
        const int saved = errno; // what the failing codeset set-up left
        _icv_close(st);
        errno = saved;
        return ICV_OPEN_FAILED;
    }
    return st;
}
