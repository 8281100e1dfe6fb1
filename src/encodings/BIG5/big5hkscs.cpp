// The Big5-HKSCS:2008 descriptor: the Big5 unit's operations on its profile.  It
// has no wide-character form (the dense form is strict Big5's).
#include "encodings/BIG5/big5hkscs.h"

#include "escape_prefixes.h"

namespace {
using P = icv::big5hkscs::profile;
constexpr uint32_t substitute[] = {0x3F}; // "?"
} // namespace

extern "C" const encoding_desc big5hkscs_desc = {
    .non_id_chars = substitute,
    .non_id_chars_len = sizeof substitute,
    .non_id_prefix = icv::NON_ID_ESCAPE_PREFIX,
    .non_id_prefix_len = sizeof icv::NON_ID_ESCAPE_PREFIX,
    .illegal_prefix = icv::ILLEGAL_ESCAPE_PREFIX,
    .illegal_prefix_len = sizeof icv::ILLEGAL_ESCAPE_PREFIX,
    .ascii_hex_to_int = icv::big5::ascii_hex_to_int,
    .init_udata = nullptr,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = icv::big5::read_big5_char<P>,
    .read_wchar = nullptr,
    .output_char = icv::big5::output_big5_char,
    .output_wchar = nullptr,
    .reset_output = nullptr,
    .inc_to_ucs4 = icv::big5::big5_inc_to_ucs4<P>,
    .ucs4_to_inc = icv::big5::ucs4_to_big5_inc<P>,
};
