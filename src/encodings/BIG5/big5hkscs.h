// Big5-HKSCS:2008 as a profile of the Big5 unit: the Hong Kong characters
// (about 1,700 of them beyond the BMP), the single byte 0x80, and four codes
// that stand for two characters (88 62 is U+00CA U+0304, 88 64 U+00CA
// U+030C, 88 A3 U+00EA U+0304, 88 A5 U+00EA U+030C), read and written
// through the engine's composition table.
#ifndef ICV_BIG5HKSCS_H
#define ICV_BIG5HKSCS_H

#include "encodings/BIG5/big5.h"
#include "encodings/BIG5/big5hkscs_tables.h"

extern "C" const encoding_desc big5hkscs_desc;

namespace icv::big5hkscs {

struct profile {
    static constexpr const char *name = "BIG5-HKSCS";
    static constexpr unsigned lead_min = LEAD_MIN;
    static constexpr bool sorted_decode = false;
    static constexpr bool has_singles = true;
    static constexpr bool writes_sequences = true;
    static constexpr big5_encoding encoding = {page_index, pages};
    static constexpr big5_plane2 plane2 = {plane2_index, plane2_pages};
    static constexpr code_pair singles[] = {{0x80, 0x80}};
    static const code_pair *single_encode() { return singles; }
    static constexpr size_t single_encode_len = 1;
    static const uint32_t *single_decode() { return big5hkscs::single_decode; }
    static const code_pair *encode_rest() { return big5hkscs::encode_rest; }
    static constexpr size_t encode_rest_len = ENCODE_REST_LEN;
    static const uint32_t *decode_index() { return big5hkscs::decode_index; }
    static constexpr size_t decode_index_len = DECODE_INDEX_LEN;
    // The composition table of the four codes: their markers expanded when
    // reading, the sequences read as them when writing.
    static const compose_entry *sequences() { return big5hkscs::sequences; }
};

} // namespace icv::big5hkscs

#endif
