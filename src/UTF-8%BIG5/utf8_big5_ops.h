// The codeset operations of UTF-8 to a Big5 profile: the units' operations
// inline, with the plain runs' blocks in the block kernel chosen
// for this process, the same kernels UCS-2LE@BIG5 uses.
#ifndef ICV_UTF8_BIG5_OPS_H
#define ICV_UTF8_BIG5_OPS_H

#include "big5_kernels/kernels.h"
#include "encodings/unit_ops.h"
#include "generic_iconv/engine.h"

namespace icv::utf8_big5 {

// P: the Big5 profile written.
template <class P>
struct ops_for {
    using pair = unit_pair_ops<utf8_unit, big5_profile_unit<P>>;
    static constexpr bool has_plain_runs = true;
    // The kernel of the plain runs' blocks; tests name each one in turn.
    const big5_kernels::kernel *kern = big5_kernels::chosen_kernel;

    bool plain_runs_allowed(const generic_iconv_state *st) const { return pair{}.plain_runs_allowed(st); }

    // The kernel's blocks first, then the pair's own run for what they
    // leave: the last bytes, a small room, or the character they stopped
    // before, which that run stops before too.
    void plain_run(generic_iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                   size_t *outbytesleft) const {
        if (*inbytesleft >= kern->utf8_min_in && *outbytesleft >= kern->utf8_min_room) {
            big5_kernels::stops s{{0xFFFF, 0xFFFF, 0xFFFF}};
            if (st->via_iconvstr) s.unit[0] = 0;
            if (st->flags & ILLEGAL_RESTORE_HEX) s.unit[1] = static_cast<uint16_t>(st->from_enc->illegal_prefix[0]);
            if (st->flags & NON_ID_RESTORE_HEX) s.unit[2] = static_cast<uint16_t>(st->from_enc->non_id_prefix[0]);
            const bool stopping = st->via_iconvstr || (st->flags & RESTORE_FLAGS) != 0;
            const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
            auto *out = reinterpret_cast<unsigned char *>(*outbuf);
            const size_t n =
                kern->utf8_blocks(P::encoding, in, *inbytesleft, &out, *outbytesleft, stopping ? &s : nullptr);
            if (n != 0) {
                st->held_len = 0;
                *inbuf += n;
                *inbytesleft -= n;
                *outbytesleft -= static_cast<size_t>(reinterpret_cast<char *>(out) - *outbuf);
                *outbuf = reinterpret_cast<char *>(out);
            }
        }
        pair{}.plain_run(st, inbuf, inbytesleft, outbuf, outbytesleft);
    }

    int32_t read(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc) const {
        return pair{}.read(st, in, left, inc);
    }
    int32_t output(generic_iconv_state *st, uint32_t inc, char *out, size_t left) const {
        return pair{}.output(st, inc, out, left);
    }
    int32_t inc_to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) const { return pair{}.inc_to_ucs4(ucs4, len, inc); }
    int32_t ucs4_to_inc(uint32_t *inc, const uint32_t *ucs4, size_t len) const {
        return pair{}.ucs4_to_inc(inc, ucs4, len);
    }
    void save_from(generic_iconv_state *) const {}
    void restore_from(generic_iconv_state *) const {}
    void save_to(generic_iconv_state *) const {}
    void restore_to(generic_iconv_state *) const {}
};
using ops = ops_for<big5::strict_profile>;

} // namespace icv::utf8_big5

#endif
