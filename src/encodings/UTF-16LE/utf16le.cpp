// The UTF-16LE descriptor.
#include "encodings/UTF-16LE/utf16le.h"

#include "escape_prefixes.h"

namespace {
// Held as a 32-bit value, not as UTF-16 bytes, so its length below is 4.
constexpr uint32_t substitute[] = {0x3F}; // "?"
} // namespace

// Both read_char and output_char need the word init_udata allocates. The inc is a whole code
// point, so surrogates are joined on reading: bytes 3D D8 00 DE give 0x10000 + (0x3D << 10) +
// 0x200 = U+1F600.
extern "C" ICV_API const encoding_desc utf16le_desc = {
    .non_id_chars = substitute,
    .non_id_chars_len = sizeof substitute,
    .non_id_prefix = icv::NON_ID_ESCAPE_PREFIX,
    .non_id_prefix_len = sizeof icv::NON_ID_ESCAPE_PREFIX,
    .illegal_prefix = icv::ILLEGAL_ESCAPE_PREFIX,
    .illegal_prefix_len = sizeof icv::ILLEGAL_ESCAPE_PREFIX,
    .ascii_hex_to_int = icv::utf16le::ascii_hex_to_int,
    .init_udata = icv::utf16le::init_unicode_udata,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = icv::utf16le::read_utf16le_char,
    .read_wchar = nullptr,
    .output_char = icv::utf16le::output_utf16le_char,
    .output_wchar = nullptr,
    .reset_output = nullptr,
    .inc_to_ucs4 = icv::utf16le::utf16le_inc_to_ucs4,
    .ucs4_to_inc = icv::utf16le::ucs4_to_utf16le_inc,
};
