// The UTF-8 descriptor.
#include "encodings/UTF-8/utf8.h"

namespace {
constexpr uint32_t substitute[] = {0x3F}; // "?"
// Held as 32-bit character values, not as UTF-8 bytes, so the length is again 16.
constexpr uint32_t non_id_prefix[] = {'N', 'I', '-', '-'};
constexpr uint32_t illegal_prefix[] = {'I', 'L', '-', '-'};
} // namespace

// No udata is needed: each sequence decodes from its own bytes, and a mark is skipped at any
// position. read_char passes a mark on as ICV_INC_NONE, which inc_to_ucs4 answers with -1, so the
// two must keep agreeing on that value.
extern "C" ICV_API const encoding_desc utf8_desc = {
    .non_id_chars = substitute,
    .non_id_chars_len = sizeof substitute,
    .non_id_prefix = non_id_prefix,
    .non_id_prefix_len = sizeof non_id_prefix,
    .illegal_prefix = illegal_prefix,
    .illegal_prefix_len = sizeof illegal_prefix,
    .ascii_hex_to_int = icv::utf8::ascii_hex_to_int,
    .init_udata = nullptr,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = icv::utf8::read_utf8_char,
    .read_wchar = nullptr,
    .output_char = icv::utf8::output_utf8_char,
    .output_wchar = nullptr,
    .reset_output = nullptr,
    .inc_to_ucs4 = icv::utf8::utf8_inc_to_ucs4,
    .ucs4_to_inc = icv::utf8::ucs4_to_utf8_inc,
};
