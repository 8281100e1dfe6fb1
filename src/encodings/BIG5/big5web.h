// The web's big5 (the Encoding Standard's index-big5, what browsers read
// for the label "big5") as a profile of the Big5 unit: Big5-HKSCS with the
// ETEN and Microsoft additions, its four two-character codes read through
// the engine's composition table, and the standard's encoder, which writes
// no code whose lead is below 0xA1 (so none of those four).
#ifndef ICV_BIG5WEB_H
#define ICV_BIG5WEB_H

#include "encodings/BIG5/big5.h"
#include "encodings/BIG5/big5web_tables.h"

extern "C" const encoding_desc big5web_desc;

namespace icv::big5web {

struct profile {
    static constexpr const char *name = "BIG5-WEB";
    static constexpr unsigned lead_min = LEAD_MIN;
    static constexpr bool sorted_decode = false;
    static constexpr bool has_singles = false;
    static constexpr big5_encoding encoding = {page_index, pages};
    static constexpr big5_plane2 plane2 = {plane2_index, plane2_pages};
    static const code_pair *single_encode() { return nullptr; }
    static constexpr size_t single_encode_len = 0;
    static const uint32_t *single_decode() { return nullptr; }
    static const code_pair *encode_rest() { return big5web::encode_rest; }
    static constexpr size_t encode_rest_len = ENCODE_REST_LEN;
    static const uint32_t *decode_index() { return big5web::decode_index; }
    static constexpr size_t decode_index_len = DECODE_INDEX_LEN;
    // The four codes' markers expanded when reading.
    static const compose_entry *sequences() { return big5web::sequences; }
};

} // namespace icv::big5web

#endif
