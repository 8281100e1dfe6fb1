// Microsoft's code page 950 as a profile of the Big5 unit: leads from 0x81,
// the user-defined areas in private use, the euro sign, the ETEN box
// drawing, and the single bytes 0x80 and 0xFF.
#ifndef ICV_CP950_H
#define ICV_CP950_H

#include "encodings/BIG5/big5.h"
#include "encodings/BIG5/cp950_tables.h"

extern "C" const encoding_desc cp950_desc;

namespace icv::cp950 {

struct profile {
    static constexpr const char *name = "CP950";
    static constexpr unsigned lead_min = LEAD_MIN;
    static constexpr bool sorted_decode = false;
    static constexpr bool has_singles = true;
    static constexpr big5_encoding encoding = {page_index, pages};
    static const code_pair *single_encode() { return cp950::single_encode; }
    static constexpr size_t single_encode_len = SINGLE_ENCODE_LEN;
    static const uint32_t *single_decode() { return cp950::single_decode; }
    static const uint16_t *decode_index() { return cp950::decode_index; }
    static constexpr size_t decode_index_len = DECODE_INDEX_LEN;
};

} // namespace icv::cp950

#endif
