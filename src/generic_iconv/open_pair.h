// What the _icv_open of a module built on the engine does: a zero-filled
// handle bound to the module's codeset pair, opened, or ICV_OPEN_FAILED with
// errno as the failing codeset set-up left it.
#ifndef ICV_OPEN_PAIR_H
#define ICV_OPEN_PAIR_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "icv/generic_iconv.h"

namespace icv {

inline generic_iconv_state *open_pair(const encoding_desc *from, const encoding_desc *to) {
    auto *st = static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return reinterpret_cast<generic_iconv_state *>(static_cast<intptr_t>(-1));
    }
    st->from_enc = from;
    st->to_enc = to;
    if (!_generic_iconv_open(st)) {
        const int saved = errno;
        _generic_iconv_close(st);
        free(st);
        errno = saved;
        return reinterpret_cast<generic_iconv_state *>(static_cast<intptr_t>(-1));
    }
    return st;
}

} // namespace icv

#endif
