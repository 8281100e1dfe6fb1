// The codeset operations of a pair of units bound directly, for a module
// whose pair is fixed: the conversion loop instantiated with these inlines
// each unit's reading and writing instead of calling through the
// descriptors.  For units without checkpoints (save_udata and
// restore_udata empty in both descriptors), in byte mode only.
#ifndef ICV_UNIT_OPS_H
#define ICV_UNIT_OPS_H

#include <algorithm>
#include <cstring>

#include "encodings/BIG5/big5.h"
#include "encodings/UCS-2/ucs2.h"
#include "encodings/UTF-8/utf8.h"

namespace icv {

// Each unit: its four operations, whether it reads ASCII as single bytes
// (ascii_bytes) and the bytes it writes an ASCII character as
// (ascii_width) with put_ascii, which also does what its output operation
// decides at the first character.
struct ucs2_unit {
    static constexpr bool ascii_bytes = false;
    static constexpr size_t ascii_width = 2;
    static void put_ascii(generic_iconv_state *st, const unsigned char *in, size_t n, char *out) {
        uint32_t *word = &static_cast<unicode_udata *>(st->to_enc_udata)->endian;
        if ((*word & ENDIAN_ASSIGNED) == 0) assign_endianness(word);
        for (size_t i = 0; i < n; ++i) {
            out[2 * i] = static_cast<char>(in[i]);
            out[2 * i + 1] = 0;
        }
    }
    static int32_t read(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc) {
        return ucs2::read_ucs2_char(st, in, left, inc);
    }
    static int32_t output(generic_iconv_state *st, uint32_t inc, char *out, size_t left) {
        return ucs2::output_ucs2_char(st, inc, out, left);
    }
    static int32_t to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) { return ucs2::ucs2_inc_to_ucs4(ucs4, len, inc); }
    static int32_t from_ucs4(uint32_t *inc, const uint32_t *ucs4, size_t len) {
        return ucs2::ucs4_to_ucs2_inc(inc, ucs4, len);
    }
};

struct utf8_unit {
    static constexpr bool ascii_bytes = true;
    static constexpr size_t ascii_width = 1;
    static void put_ascii(generic_iconv_state *, const unsigned char *in, size_t n, char *out) { memcpy(out, in, n); }
    static int32_t read(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc) {
        return utf8::read_utf8_char(st, in, left, inc);
    }
    static int32_t output(generic_iconv_state *st, uint32_t inc, char *out, size_t left) {
        return utf8::output_utf8_char(st, inc, out, left);
    }
    static int32_t to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) { return utf8::utf8_inc_to_ucs4(ucs4, len, inc); }
    static int32_t from_ucs4(uint32_t *inc, const uint32_t *ucs4, size_t len) {
        return utf8::ucs4_to_utf8_inc(inc, ucs4, len);
    }
};

struct big5_unit {
    static constexpr bool ascii_bytes = true;
    static constexpr size_t ascii_width = 1;
    static void put_ascii(generic_iconv_state *, const unsigned char *in, size_t n, char *out) { memcpy(out, in, n); }
    static int32_t read(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc) {
        return big5::read_big5_char(st, in, left, inc);
    }
    static int32_t output(generic_iconv_state *st, uint32_t inc, char *out, size_t left) {
        return big5::output_big5_char(st, inc, out, left);
    }
    static int32_t to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) { return big5::big5_inc_to_ucs4(ucs4, len, inc); }
    static int32_t from_ucs4(uint32_t *inc, const uint32_t *ucs4, size_t len) {
        return big5::ucs4_to_big5_inc(inc, ucs4, len);
    }
};

// A source that reads ASCII as single bytes converts runs of ASCII as a
// unit: what the per-character step does with each of them is to write it
// as the target's ASCII character.  A run stops before a byte from 0x80 up,
// before each character that could begin an escape under a restore flag
// (for the step to try), before a null character in string mode, and where
// the output room ends.
template <class From, class To>
struct unit_pair_ops {
    static constexpr bool has_plain_runs = From::ascii_bytes;

    bool plain_runs_allowed(const generic_iconv_state *st) const {
        return st->restore_len == 0 && st->compose_tab == nullptr && st->char_hook == nullptr;
    }

    void plain_run(generic_iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                   size_t *outbytesleft) const {
        // A stop of 0x80 never matches: the run stops there anyway.
        const unsigned s0 = st->via_iconvstr ? 0 : MSB;
        const unsigned s1 = st->flags & ILLEGAL_RESTORE_HEX ? st->from_enc->illegal_prefix[0] : MSB;
        const unsigned s2 = st->flags & NON_ID_RESTORE_HEX ? st->from_enc->non_id_prefix[0] : MSB;
        const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
        const size_t max = std::min(*inbytesleft, *outbytesleft / To::ascii_width);
        size_t n = 0;
        if (s0 == MSB && s1 == MSB && s2 == MSB) {
            while (n < max && in[n] < MSB) ++n;
        } else {
            while (n < max && in[n] < MSB && in[n] != s0 && in[n] != s1 && in[n] != s2) ++n;
        }
        if (n == 0) return;
        To::put_ascii(st, in, n, *outbuf);
        st->held_len = 0;
        *inbuf += n;
        *inbytesleft -= n;
        *outbuf += n * To::ascii_width;
        *outbytesleft -= n * To::ascii_width;
    }

    int32_t read(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc) const {
        return From::read(st, in, left, inc);
    }
    int32_t output(generic_iconv_state *st, uint32_t inc, char *out, size_t left) const {
        return To::output(st, inc, out, left);
    }
    int32_t inc_to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) const { return From::to_ucs4(ucs4, len, inc); }
    int32_t ucs4_to_inc(uint32_t *inc, const uint32_t *ucs4, size_t len) const { return To::from_ucs4(inc, ucs4, len); }
    void save_from(generic_iconv_state *) const {}
    void restore_from(generic_iconv_state *) const {}
    void save_to(generic_iconv_state *) const {}
    void restore_to(generic_iconv_state *) const {}
};

} // namespace icv

#endif
