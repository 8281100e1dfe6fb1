// The ASCII characters that end a run of plain characters because a mode
// gives them a meaning of their own: the null character in string mode, the
// first character of an escape prefix under a restore flag.  Made once per
// call from the handle (and not at all on a handle with no such mode), for
// the block kernels and the units' runs alike.
#ifndef ICV_RUN_STOPS_H
#define ICV_RUN_STOPS_H

#include <cstdint>

#include "icv/generic_iconv.h"

namespace icv {

struct run_stops {
    // An unused slot: no plain character, and as a byte (0xFF) no ASCII one.
    static constexpr uint16_t unused = 0xFFFF;
    uint16_t unit[3] = {unused, unused, unused};

    bool any() const { return unit[0] != unused || unit[1] != unused || unit[2] != unused; }
    bool stops_at(uint32_t c) const { return c == unit[0] || c == unit[1] || c == unit[2]; }

    // bounded: a string's runs are given only the input before its null
    // character, so they need not look for it.
    static run_stops of(const generic_iconv_state *st, bool bounded = false) {
        run_stops s;
        if (st->via_iconvstr && !bounded) s.unit[0] = 0;
        if (st->flags & ILLEGAL_RESTORE_HEX) s.unit[1] = static_cast<uint16_t>(st->from_enc->illegal_prefix[0]);
        if (st->flags & NON_ID_RESTORE_HEX) s.unit[2] = static_cast<uint16_t>(st->from_enc->non_id_prefix[0]);
        return s;
    }
};

} // namespace icv

#endif
