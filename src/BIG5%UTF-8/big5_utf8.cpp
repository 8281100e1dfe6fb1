// This module's opening: binds Big5 as the source and UTF-8 as the target.
// Big5 is read through the module's own big5_unicode_tab, the full inverse
// of unicode_big5_tab.  No loop is specialised for the pair.
#include "encodings/BIG5/big5.h"
#include "encodings/UTF-8/utf8.h"
#include "generic_iconv/engine.h"
#include "generic_iconv/open_pair.h"

namespace icv {
extern const specialised_loop specialised_loops[] = {{nullptr, nullptr, nullptr}};
extern const size_t specialised_loops_count = 0;
} // namespace icv

extern "C" ICV_API generic_iconv_state *_icv_open(void) { return icv::open_pair(&big5_desc, &utf8_desc); }
