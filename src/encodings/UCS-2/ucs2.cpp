// The UCS-2 little-endian descriptor.
#include "encodings/UCS-2/ucs2.h"

#include "escape_prefixes.h"

namespace {
// One 32-bit value; the descriptor gives its length in bytes, so 4 and not 1.
constexpr uint32_t substitute[] = {0x3F}; // "?"
} // namespace

// init_udata must succeed before read_char or output_char runs: both dereference the state's
// endianness word without a null check, and the first character handled settles the byte order
// there.
extern "C" ICV_API const encoding_desc ucs2le_desc = {
    .non_id_chars = substitute,
    .non_id_chars_len = sizeof substitute,
    .non_id_prefix = icv::NON_ID_ESCAPE_PREFIX,
    .non_id_prefix_len = sizeof icv::NON_ID_ESCAPE_PREFIX,
    .illegal_prefix = icv::ILLEGAL_ESCAPE_PREFIX,
    .illegal_prefix_len = sizeof icv::ILLEGAL_ESCAPE_PREFIX,
    .ascii_hex_to_int = icv::ucs2::ascii_hex_to_int,
    .init_udata = icv::ucs2::init_unicode_udata,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = icv::ucs2::read_ucs2_char,
    .read_wchar = nullptr,
    .output_char = icv::ucs2::output_ucs2_char,
    .output_wchar = nullptr,
    .reset_output = nullptr,
    .inc_to_ucs4 = icv::ucs2::ucs2_inc_to_ucs4,
    .ucs4_to_inc = icv::ucs2::ucs4_to_ucs2_inc,
};
