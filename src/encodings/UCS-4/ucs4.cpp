// The UCS-4 (host byte order) descriptor.
#include "encodings/UCS-4/ucs4.h"

#include "escape_prefixes.h"

namespace {
// A single 32-bit value, counted in bytes by sizeof below: 4.
constexpr uint32_t substitute[] = {0x3F}; // "?"
} // namespace

// init_udata is null because values are copied in host byte order and no operation here touches
// private data. ucs4_to_inc lets composition markers through, but output_char returns 0 for one
// and leaves err as it was.
extern "C" ICV_API const encoding_desc ucs4_desc = {
    .non_id_chars = substitute,
    .non_id_chars_len = sizeof substitute,
    .non_id_prefix = icv::NON_ID_ESCAPE_PREFIX,
    .non_id_prefix_len = sizeof icv::NON_ID_ESCAPE_PREFIX,
    .illegal_prefix = icv::ILLEGAL_ESCAPE_PREFIX,
    .illegal_prefix_len = sizeof icv::ILLEGAL_ESCAPE_PREFIX,
    .ascii_hex_to_int = icv::ucs4::ascii_hex_to_int,
    .init_udata = nullptr,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = icv::ucs4::read_ucs4_char,
    .read_wchar = nullptr,
    .output_char = icv::ucs4::output_ucs4_char,
    .output_wchar = nullptr,
    .reset_output = nullptr,
    .inc_to_ucs4 = icv::ucs4::ucs4_inc_to_ucs4,
    .ucs4_to_inc = icv::ucs4::ucs4_to_ucs4_inc,
};
