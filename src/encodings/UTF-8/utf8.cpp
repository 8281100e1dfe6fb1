// The UTF-8 descriptor.
#include "encodings/UTF-8/utf8.h"

#include "escape_prefixes.h"

namespace {
// Kept to one ASCII character: illegal_rule_of in pair_ops.h then lets a run from Big5 write the
// replacement itself, while a longer or non-ASCII one would stop the run at each illegal sequence.
constexpr uint32_t substitute[] = {0x3F}; // "?"
} // namespace

// The lengths count bytes, not elements, so the single substitute gives 4. The save and restore
// entries must stay null while pair_ops serves this unit, since its own checkpoint operations do
// nothing.
extern "C" ICV_API const encoding_desc utf8_desc = {
    .non_id_chars = substitute,
    .non_id_chars_len = sizeof substitute,
    .non_id_prefix = icv::NON_ID_ESCAPE_PREFIX,
    .non_id_prefix_len = sizeof icv::NON_ID_ESCAPE_PREFIX,
    .illegal_prefix = icv::ILLEGAL_ESCAPE_PREFIX,
    .illegal_prefix_len = sizeof icv::ILLEGAL_ESCAPE_PREFIX,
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
