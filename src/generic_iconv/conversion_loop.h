// The conversion loop, written once over a set of codeset operations.
//
// `descriptor_ops` drives any pair of codesets through their descriptors.  A
// module that binds a known pair may instantiate the same loop with its
// units' inline operations, so that they inline into the loop; the engine
// itself never names a codeset.
#ifndef ICV_CONVERSION_LOOP_H
#define ICV_CONVERSION_LOOP_H

#include <cerrno>

#include "generic_iconv/engine.h"
#include "icv_assert.h"

namespace icv {

// Codeset operations through the handle's descriptors, with the
// wide-character choice made once per call.
struct descriptor_ops {
    // Only a pair whose units are known can convert plain runs as a unit.
    static constexpr bool has_plain_runs = false;

    const encoding_desc *from;
    const encoding_desc *to;
    int32_t (*read_fn)(generic_iconv_state *, const char *, size_t, uint32_t *);
    int32_t (*output_fn)(generic_iconv_state *, uint32_t, char *, size_t);

    explicit descriptor_ops(const generic_iconv_state *st)
        : from(st->from_enc), to(st->to_enc),
          read_fn(st->from_wchar ? st->from_enc->read_wchar : st->from_enc->read_char),
          output_fn(st->to_wchar ? st->to_enc->output_wchar : st->to_enc->output_char) {}

    int32_t read(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc) const {
        return read_fn(st, in, left, inc);
    }
    int32_t output(generic_iconv_state *st, uint32_t inc, char *out, size_t left) const {
        return output_fn(st, inc, out, left);
    }
    int32_t inc_to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) const {
        return from->inc_to_ucs4(ucs4, len, inc);
    }
    int32_t ucs4_to_inc(uint32_t *inc, const uint32_t *ucs4, size_t len) const {
        return to->ucs4_to_inc(inc, ucs4, len);
    }
    void save_from(generic_iconv_state *st) const {
        if (from->save_udata) from->save_udata(st->from_enc_udata);
    }
    void restore_from(generic_iconv_state *st) const {
        if (from->restore_udata) from->restore_udata(st->from_enc_udata);
    }
    void save_to(generic_iconv_state *st) const {
        if (to->save_udata) to->save_udata(st->to_enc_udata);
    }
    void restore_to(generic_iconv_state *st) const {
        if (to->restore_udata) to->restore_udata(st->to_enc_udata);
    }
};

// Out-of-line stages: none of them is on the path of a plain character.
enum class restore_outcome { restored, pending, failed, no_escape };
restore_outcome restoration_stage(generic_iconv_state *st, char **inbuf, size_t *inbytesleft,
                                  char **outbuf, size_t *outbytesleft);

enum class compose_outcome { character, pending, restart, failed };
compose_outcome compose_read(generic_iconv_state *st, const char *pos, size_t left, uint32_t *inc,
                             size_t *consumed, char **outbuf, size_t *outbytesleft);

// Output list for an illegal character of n input bytes at pos, or -1 when
// no rule applies and the call ends (err holds the error).
ptrdiff_t illegal_list(generic_iconv_state *st, const char *pos, size_t n, uint32_t *list);
// Output list for a non-identical character; counts it in nonid_count.
size_t nonid_list(generic_iconv_state *st, const char *pos, size_t n, const uint32_t *ucs4,
                  size_t ucs4_len, uint32_t *list);
// First composition entry whose value is the marker, or null.
const compose_entry *find_marker(const generic_iconv_state *st, uint32_t marker);

inline bool expands_markers(const generic_iconv_state *st) {
    return st->compose_tab != nullptr && st->compose_mode == COMPOSE_ON_OUTPUT;
}

// The output stage: writes n incs as one group, all or nothing.  On a write
// that fails, the output pointer and room stay where the group began, the
// target is rolled back, and false is returned (err tells whether it was
// E2BIG).
template <class Ops>
bool write_incs(generic_iconv_state *st, const Ops &ops, bool expand, const uint32_t *incs,
                size_t n, char **outbuf, size_t *outbytesleft) {
    ops.save_to(st);
    char *out = *outbuf;
    size_t left = *outbytesleft;
    auto put = [&](uint32_t inc) {
        const int32_t r = ops.output(st, inc, out, left);
        if (r <= 0) return false;
        ICV_ASSERT(static_cast<size_t>(r) <= left);
        out += r;
        left -= static_cast<size_t>(r);
        return true;
    };
    for (size_t i = 0; i < n; ++i) {
        bool ok = true;
        if (expand && incs[i] >= COMPOSE_MARKER_MIN) {
            // A marker without an entry is written as nothing.
            if (const compose_entry *e = find_marker(st, incs[i])) {
                ICV_ASSERT(e->seq_len <= 4);
                for (size_t j = 0; ok && j < e->seq_len; ++j) ok = put(e->seq[j]);
            }
        } else {
            ok = put(incs[i]);
        }
        if (!ok) {
            ops.restore_to(st);
            return false;
        }
    }
    *outbuf = out;
    *outbytesleft = left;
    return true;
}

// _generic_iconv with input.  Ops supplies the codeset operations; when it
// has plain runs, it is asked once per call whether the handle's modes
// allow them, and then converts each run of plain characters as a unit
// before the per-character step takes the character that ends it.
template <class Ops>
size_t convert(generic_iconv_state *st, const Ops &ops, char **inbuf, size_t *inbytesleft,
               char **outbuf, size_t *outbytesleft) {
    st->nonid_count = 0;
    st->err = 0;
    errno = 0;

    const bool compose_in = st->compose_tab != nullptr && st->compose_mode == COMPOSE_ON_INPUT;
    const bool expand = expands_markers(st);
    const bool same = st->from_enc == st->to_enc;
    bool runs = false;
    if constexpr (Ops::has_plain_runs) runs = ops.plain_runs_allowed(st);
    uint32_t list[OUTPUT_LIST_CAP];

    while (*inbytesleft > 0 && *outbytesleft > 0) {
        if constexpr (Ops::has_plain_runs) {
            if (runs) {
                ops.plain_run(st, inbuf, inbytesleft, outbuf, outbytesleft);
                if (*inbytesleft == 0 || *outbytesleft == 0) break;
            }
        }
        const char *pos = *inbuf;
        size_t left = *inbytesleft;
        uint32_t inc = ICV_INC_NONE;
        size_t consumed;
        size_t n = 0;
        bool cut_off = false;

        ops.save_from(st);
        // Pending escape characters are handled here even when the restore
        // flags were cleared since: without a flag no escape is recognised,
        // so they are written as text before anything else.  A pending
        // composition is continued or written first, so that the output
        // keeps the order of the input.
        if (st->compose_len == 0 && ((st->flags & RESTORE_FLAGS) != 0 || st->restore_len != 0)) {
            const restore_outcome r = restoration_stage(st, inbuf, inbytesleft, outbuf, outbytesleft);
            if (r == restore_outcome::restored) continue;
            if (r != restore_outcome::no_escape) break; // pending: input used up; failed: E2BIG
            pos = *inbuf;
            left = *inbytesleft;
        }

        if (compose_in) {
            const compose_outcome r = compose_read(st, pos, left, &inc, &consumed, outbuf, outbytesleft);
            if (r == compose_outcome::pending) {
                // All the input is taken, or all before a character cut off
                // at its end (err is then EINVAL).
                *inbuf += consumed;
                *inbytesleft -= consumed;
                break;
            }
            if (r == compose_outcome::restart) continue; // pending characters were written
            if (r == compose_outcome::failed) break;
        } else {
            const int32_t r = ops.read(st, pos, left, &inc);
            consumed = r > 0 ? static_cast<size_t>(r) : 0;
        }
        ICV_ASSERT(consumed <= left);

        if (st->err != 0) {
            if (st->err == EINVAL && st->via_iconvstr) {
                cut_off = true; // a string has no later call: treated as illegal
            } else if (st->err != EILSEQ) {
                break; // EINVAL outside string mode: the bytes stay for the next call
            }
            const ptrdiff_t k = illegal_list(st, pos, consumed, list);
            if (k < 0) break;
            n = static_cast<size_t>(k);
        } else if (inc == 0) {
            if (st->via_iconvstr) {
                if ((st->flags & STR_NULL_DISCARD) == 0) break; // the string ends here
            } else {
                list[0] = 0;
                n = 1;
            }
        } else if (inc == ICV_INC_NONE) {
            // bytes that stand for no character: consumed, nothing written
        } else if (same) {
            list[0] = inc;
            n = 1;
        } else if (st->char_hook != nullptr) {
            const int r = st->char_hook(&list[0], inc);
            if (r == -1) {
                const ptrdiff_t k = illegal_list(st, pos, consumed, list);
                if (k < 0) break;
                n = static_cast<size_t>(k);
            } else if (r == 0) {
                uint32_t ucs4[UCS4_FORM_CAP];
                size_t ucs4_len = 0;
                if (ops.inc_to_ucs4(ucs4, &ucs4_len, inc) <= 0) ucs4_len = 0;
                n = nonid_list(st, pos, consumed, ucs4, ucs4_len, list);
            } else {
                n = 1;
            }
        } else {
            uint32_t ucs4[UCS4_FORM_CAP];
            size_t ucs4_len = 0;
            if (ops.inc_to_ucs4(ucs4, &ucs4_len, inc) <= 0) {
                const ptrdiff_t k = illegal_list(st, pos, consumed, list);
                if (k < 0) break;
                n = static_cast<size_t>(k);
            } else {
                const int32_t r = ops.ucs4_to_inc(list, ucs4, ucs4_len);
                if (r > 0) {
                    ICV_ASSERT(static_cast<size_t>(r) <= sizeof list);
                    n = static_cast<size_t>(r) / 4;
                } else {
                    n = nonid_list(st, pos, consumed, ucs4, ucs4_len, list);
                }
            }
        }

        if (n != 0 && !write_incs(st, ops, expand, list, n, outbuf, outbytesleft)) {
            if (st->err != 0) break; // E2BIG: the character stays unconsumed
            // A write that failed without E2BIG drops the character.
        }
        st->held_len = 0;
        if (compose_in) st->compose_len = 0; // a sequence completed from earlier calls is now taken
        if (cut_off) consumed = *inbytesleft; // the rest of the string is the cut-off character
        ICV_ASSERT(consumed != 0); // a reader that takes nothing without EINVAL would loop forever
        *inbuf += consumed;
        *inbytesleft -= consumed;
    }

    if (st->err != 0) {
        ops.restore_from(st);
        if (st->err != 0) {
            errno = st->err;
            return static_cast<size_t>(-1);
        }
    }
    if (*inbytesleft != 0 && *outbytesleft == 0) {
        st->err = E2BIG;
        errno = E2BIG;
        return static_cast<size_t>(-1);
    }
    return st->nonid_count;
}

} // namespace icv

#endif
