// The codeset operations of UCS-2LE to a Big5 profile (this module's pair
// with strict Big5), bound directly so that the conversion loop inlines
// them.  Neither unit has
// checkpoints (save_udata and restore_udata are empty in both descriptors).
#ifndef ICV_UCS2LE_BIG5_OPS_H
#define ICV_UCS2LE_BIG5_OPS_H

#include "big5_kernels/plain_run.h"
#include "encodings/BIG5/big5.h"
#include "encodings/UCS-2/ucs2.h"
#include "generic_iconv/engine.h"

namespace icv::ucs2le_big5 {

// P: the Big5 profile written.
template <class P>
struct ops_for {
    static constexpr bool has_plain_runs = true;
    // The kernel of the plain runs' blocks; tests name each one in turn.
    const big5_kernels::kernel *kern = big5_kernels::chosen_kernel;

    int32_t read(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc) const {
        return ucs2::read_ucs2_char(st, in, left, inc);
    }
    int32_t output(generic_iconv_state *st, uint32_t inc, char *out, size_t left) const {
        return big5::output_big5_char(st, inc, out, left);
    }
    int32_t inc_to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) const {
        return ucs2::ucs2_inc_to_ucs4(ucs4, len, inc);
    }
    int32_t ucs4_to_inc(uint32_t *inc, const uint32_t *ucs4, size_t len) const {
        return big5::ucs4_to_big5_inc<P>(inc, ucs4, len);
    }
    void save_from(generic_iconv_state *) const {}
    void restore_from(generic_iconv_state *) const {}
    void save_to(generic_iconv_state *) const {}
    void restore_to(generic_iconv_state *) const {}

    // Plain characters are what no mode changes: no composition, no hook,
    // and no escape pending from an earlier call.  Under a restore flag the
    // run stops before each character that could begin an escape, for the
    // step to try; any other character fails that try at once, with no
    // effect.
    bool plain_runs_allowed(const generic_iconv_state *st) const {
        return st->restore_len == 0 && st->compose_tab == nullptr && st->char_hook == nullptr;
    }

    void plain_run(generic_iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                   size_t *outbytesleft) const {
        big5_kernels::stops s{{0xFFFF, 0xFFFF, 0xFFFF}};
        const bool restoring = (st->flags & RESTORE_FLAGS) != 0;
        if (st->via_iconvstr) s.unit[0] = 0;
        if (st->flags & ILLEGAL_RESTORE_HEX) s.unit[1] = static_cast<uint16_t>(st->from_enc->illegal_prefix[0]);
        if (st->flags & NON_ID_RESTORE_HEX) s.unit[2] = static_cast<uint16_t>(st->from_enc->non_id_prefix[0]);
        const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
        auto *out = reinterpret_cast<unsigned char *>(*outbuf);
        const size_t n =
            st->via_iconvstr || restoring
                ? big5_kernels::plain_run<true>(P::encoding, *kern, in, *inbytesleft, &out, outbytesleft, s)
                : big5_kernels::plain_run<false>(P::encoding, *kern, in, *inbytesleft, &out, outbytesleft, s);
        if (n == 0) return;
        // What reading the first of these characters would have decided.
        uint32_t *word = &static_cast<unicode_udata *>(st->from_enc_udata)->endian;
        if ((*word & ENDIAN_ASSIGNED) == 0) set_endianness(word, *inbuf);
        st->held_len = 0;
        *inbuf += n;
        *inbytesleft -= n;
        *outbuf = reinterpret_cast<char *>(out);
    }
};
using ops = ops_for<big5::strict_profile>;

} // namespace icv::ucs2le_big5

#endif
