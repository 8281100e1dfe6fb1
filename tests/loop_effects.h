// What one call of a conversion loop did, in every effect a caller or the
// next call can see: for comparing two loops on twin handles (the
// differential tests and the siblings' fuzzer).  Needs the engine's
// internal headers, nothing of a test framework.
#ifndef ICV_TESTS_LOOP_EFFECTS_H
#define ICV_TESTS_LOOP_EFFECTS_H

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "encodings/ucs_common.h"
#include "generic_iconv/conversion_loop.h"

namespace icvtest {

struct loop_effects {
    size_t ret;
    int err_no;
    size_t in_used, out_used;
    size_t out_moved;   // how far *outbuf moved, to set against out_used
    std::string buffer; // the whole output buffer: the room and past it
    int32_t err;
    size_t nonid, restore_len, held_len;
    uint32_t from_word, to_word;
    int32_t raw_restored;
    bool operator==(const loop_effects &) const = default;
};

inline uint32_t endian_word(void *udata) { return udata ? static_cast<icv::unicode_udata *>(udata)->endian : 0; }

// Two handles on the same pair, flags and mode, one for each loop; false
// when either cannot be opened.
inline bool open_twins(generic_iconv_state *a, generic_iconv_state *b, const encoding_desc *from,
                       const encoding_desc *to, int flags, bool string_mode) {
    for (generic_iconv_state *st : {a, b}) {
        st->from_enc = from;
        st->to_enc = to;
        st->flags = flags;
        st->via_iconvstr = string_mode;
        if (icv::generic_iconv_open(st, false) != 1) return false;
    }
    return true;
}

// One call on `st` over `len` bytes of `in` from `from`, offered the first
// `room` bytes of `buf` (filled by the caller), or a flush: through `ops`
// when `use_ops`, else through the codesets' descriptors.
template <class Ops>
loop_effects call_loop(const Ops &ops, generic_iconv_state *st, bool use_ops, const std::string &in, size_t from,
                       size_t len, std::vector<char> &buf, size_t room, bool flush) {
    char *ip = const_cast<char *>(in.data()) + from, *op = buf.data();
    size_t il = len, ol = room;
    errno = 4321;
    size_t r;
    if (flush)
        r = icv::generic_iconv_reset(st, &op, &ol);
    else if (use_ops)
        r = icv::convert(st, ops, &ip, &il, &op, &ol);
    else
        r = icv::convert(st, icv::descriptor_ops(st), &ip, &il, &op, &ol);
    return {r,
            errno,
            len - il,
            room - ol,
            static_cast<size_t>(op - buf.data()),
            std::string(buf.data(), buf.size()),
            st->err,
            st->nonid_count,
            st->restore_len,
            st->held_len,
            endian_word(st->from_enc_udata),
            endian_word(st->to_enc_udata),
            st->raw_restored};
}

} // namespace icvtest

#endif
