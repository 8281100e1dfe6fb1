// This module's opening: binds UTF-8 as the source and Big5 as the target.
// A character above U+FFFF has no Big5 form and is non-identical like any
// other the table lacks.
// The conversion loop is instantiated with both units' operations inline
// and the block kernels of the plain runs.
#include <iterator>

#include "UTF-8%BIG5/utf8_big5_ops.h"
#include "generic_iconv/conversion_loop.h"

namespace icv {

namespace {
size_t convert_utf8_big5(generic_iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                         size_t *outbytesleft) {
    return convert(st, utf8_big5::ops{}, inbuf, inbytesleft, outbuf, outbytesleft);
}
} // namespace

extern const specialised_loop specialised_loops[] = {
    {&utf8_desc, &big5_desc, convert_utf8_big5},
};
extern const size_t specialised_loops_count = std::size(specialised_loops);

} // namespace icv

void icv::bind_module_pair(generic_iconv_state *st) {
    st->from_enc = &utf8_desc;
    st->to_enc = &big5_desc;
}

extern "C" ICV_API generic_iconv_state *_icv_open(void) { return icv::open_module_handle(); }
