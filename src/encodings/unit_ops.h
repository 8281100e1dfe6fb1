// The codeset operations of a pair of units bound directly, for a module
// whose pair is fixed: the conversion loop instantiated with these inlines
// each unit's reading and writing instead of calling through the
// descriptors.  For units without checkpoints (save_udata and
// restore_udata empty in both descriptors), in byte mode only.
#ifndef ICV_UNIT_OPS_H
#define ICV_UNIT_OPS_H

#include "encodings/BIG5/big5.h"
#include "encodings/UCS-2/ucs2.h"
#include "encodings/UTF-8/utf8.h"

namespace icv {

struct ucs2_unit {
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

template <class From, class To>
struct unit_pair_ops {
    static constexpr bool has_plain_runs = false;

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
