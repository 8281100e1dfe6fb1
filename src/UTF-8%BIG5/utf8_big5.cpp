// This module's opening: binds UTF-8 as the source and Big5 as the target.
// A character above U+FFFF has no Big5 form and is non-identical like any
// other the table lacks.  No loop is specialised for the pair.
#include "encodings/BIG5/big5.h"
#include "encodings/UTF-8/utf8.h"
#include "generic_iconv/engine.h"
#include "generic_iconv/open_pair.h"

namespace icv {
extern const specialised_loop specialised_loops[] = {{nullptr, nullptr, nullptr}};
extern const size_t specialised_loops_count = 0;
} // namespace icv

extern "C" ICV_API generic_iconv_state *_icv_open(void) { return icv::open_pair(&utf8_desc, &big5_desc); }
