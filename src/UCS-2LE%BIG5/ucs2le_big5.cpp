// This module's opening: binds UCS-2 little-endian as the source and Big5 as
// the target.  The pair is fixed; codeset names are never looked at.  The
// conversion loop specialised for the pair is registered here too.
#include <iterator>

#include "UCS-2LE%BIG5/ucs2le_big5_ops.h"
#include "generic_iconv/conversion_loop.h"
#include "icv/icv.h"

namespace icv {

namespace {
size_t convert_ucs2le_big5(generic_iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                           size_t *outbytesleft) {
    return convert(st, ucs2le_big5::ops{}, inbuf, inbytesleft, outbuf, outbytesleft);
}
} // namespace

extern const specialised_loop specialised_loops[] = {
    {&ucs2le_desc, &big5_desc, convert_ucs2le_big5},
};
extern const size_t specialised_loops_count = std::size(specialised_loops);

} // namespace icv

void icv::bind_module_pair(generic_iconv_state *st) {
    st->from_enc = &ucs2le_desc;
    st->to_enc = &big5_desc;
}

extern "C" ICV_API generic_iconv_state *_icv_open(void) { return icv::open_module_handle(); }
