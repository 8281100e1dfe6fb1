// The codesets a module of the list can name, as the shared opening sees
// them: each side's unit and descriptor, named as in the list (made C
// identifiers: UCS-2LE is UCS_2LE).  A pair's inline operations follow from
// its two sides.
#ifndef ICV_MODULES_SIDES_H
#define ICV_MODULES_SIDES_H

#include "encodings/BIG5/big5hkscs.h"
#include "encodings/BIG5/big5web.h"
#include "encodings/BIG5/cp950.h"
#include "encodings/pair_ops.h"

namespace icv::sides {

struct UCS_2LE {
    using unit = ucs2_unit;
    static constexpr const encoding_desc *desc() { return &ucs2le_desc; }
};
struct UTF_8 {
    using unit = utf8_unit;
    static constexpr const encoding_desc *desc() { return &utf8_desc; }
};
struct UCS_4 {
    using unit = ucs4_unit;
    static constexpr const encoding_desc *desc() { return &ucs4_desc; }
};
struct UTF_16LE {
    using unit = utf16le_unit;
    static constexpr const encoding_desc *desc() { return &utf16le_desc; }
};
template <class P>
struct big5_profile_side {
    using profile = P;
    using unit = big5_profile_unit<P>;
};
struct BIG5 : big5_profile_side<big5::strict_profile> {
    static constexpr const encoding_desc *desc() { return &big5_desc; }
};
struct CP950 : big5_profile_side<cp950::profile> {
    static constexpr const encoding_desc *desc() { return &cp950_desc; }
};
struct BIG5_HKSCS : big5_profile_side<big5hkscs::profile> {
    static constexpr const encoding_desc *desc() { return &big5hkscs_desc; }
};
struct BIG5_WEB : big5_profile_side<big5web::profile> {
    static constexpr const encoding_desc *desc() { return &big5web_desc; }
};

// The inline operations of a pair of sides.
template <class From, class To>
struct pair {
    using ops = pair_ops<typename From::unit, typename To::unit>;
};

} // namespace icv::sides

#endif
