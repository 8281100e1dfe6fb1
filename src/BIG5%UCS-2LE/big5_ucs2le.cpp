// This module's opening: binds Big5 as the source and UCS-2 little-endian as
// the target.  Big5 is read through the module's own big5_unicode_tab, the
// full inverse of unicode_big5_tab.
// The conversion loop is instantiated with both units' operations inline.
#include <iterator>

#include "encodings/unit_ops.h"
#include "generic_iconv/conversion_loop.h"

namespace icv {

namespace {
size_t convert_big5_ucs2le(generic_iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                           size_t *outbytesleft) {
    return convert(st, unit_pair_ops<big5_unit, ucs2_unit>{}, inbuf, inbytesleft, outbuf, outbytesleft);
}
} // namespace

extern const specialised_loop specialised_loops[] = {
    {&big5_desc, &ucs2le_desc, convert_big5_ucs2le},
};
extern const size_t specialised_loops_count = std::size(specialised_loops);

} // namespace icv

void icv::bind_module_pair(generic_iconv_state *st) {
    st->from_enc = &big5_desc;
    st->to_enc = &ucs2le_desc;
}

extern "C" ICV_API generic_iconv_state *_icv_open(void) { return icv::open_module_handle(); }
