// The conversion loop, written once over a set of codeset operations.
//
// The engine instantiates it with `descriptor_ops`, which drives any pair of
// codesets through their descriptors.  A module that binds a known pair may
// instantiate it with its units' inline operations, so that they inline
// into the loop; the engine itself never names a codeset.
#ifndef ICV_CONVERSION_LOOP_H
#define ICV_CONVERSION_LOOP_H

#include <cerrno>
#include <cstddef>

#include "encodings/run_stops.h"
#include "generic_iconv/engine.h"
#include "icv_assert.h"

namespace icv {

// What the handle's modes make of a call's plain runs, decided once when
// the call starts (nothing a call does changes them): whether there are
// runs, the characters they stop before, and where a string ends.
struct run_setup {
    bool runs = false;
    run_stops stops;
    const char *string_end = nullptr;
};

// One run of plain characters from *inbuf, within the string's end where
// there is one.  resumed: the run begins after a character the step took,
// where another such character may well come soon.
template <class Ops>
inline void run_plain(generic_iconv_state *st, const Ops &ops, const run_setup &set, bool resumed, char **inbuf,
                      size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    if (set.string_end == nullptr) {
        ops.plain_run(st, set.stops, resumed, inbuf, inbytesleft, outbuf, outbytesleft);
    } else {
        size_t before_null = *inbuf < set.string_end ? static_cast<size_t>(set.string_end - *inbuf) : 0;
        const size_t after = *inbytesleft - before_null;
        ops.plain_run(st, set.stops, resumed, inbuf, &before_null, outbuf, outbytesleft);
        *inbytesleft = before_null + after;
    }
}

// The steps of a call with input, from *inbuf on: the per-character loop,
// with each run of plain characters converted as a unit where `set` has
// runs, and the end of the call.  `run_first` false: the input begins at a
// character a run has just stopped before.
template <class Ops>
__attribute__((noinline)) size_t convert_steps(generic_iconv_state *st, const Ops &ops, const run_setup &set,
                                               bool run_first, char **inbuf, size_t *inbytesleft, char **outbuf,
                                               size_t *outbytesleft) {
    const bool compose_in = st->compose_tab != nullptr && st->compose_mode == COMPOSE_ON_INPUT;
    const bool expand = expands_markers(st);
    const bool same = st->from_enc == st->to_enc;
    const bool runs = set.runs;
    uint32_t list[OUTPUT_LIST_CAP];

    while (*inbytesleft > 0 && *outbytesleft > 0) {
        if constexpr (Ops::has_plain_runs) {
            if (runs && run_first) {
                run_plain(st, ops, set, true, inbuf, inbytesleft, outbuf, outbytesleft);
                if (*inbytesleft == 0 || *outbytesleft == 0) break;
            }
            run_first = true;
        }
        const char *pos = *inbuf;
        size_t left = *inbytesleft;
        uint32_t inc = ICV_INC_NONE;
        size_t consumed;
        size_t n = 0;
        bool cut_off = false;
        bool no_char = false;

        ops.save_from(st);
        // Pending escape characters are handled here even when the restore
        // flags were cleared since: without a flag no escape is recognised,
        // so they are written as text before anything else.  A pending
        // composition is continued or written first, so that the output
        // keeps the order of the input.
        if (st->compose_len == 0 && ((st->flags & RESTORE_FLAGS) != 0 || st->restore_len != 0)) {
            const restore_outcome r = restoration_stage(st, inbuf, inbytesleft, outbuf, outbytesleft);
            if (r == restore_outcome::restored) continue;
            // pending: the input is used up, or cut off inside a character
            // (err EINVAL); failed: E2BIG.
            if (r != restore_outcome::no_escape) break;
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
            // Bytes that stand for no character: consumed, nothing written,
            // and no character completed, so bytes held for an escape stay.
            no_char = true;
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
            // E2BIG, or EILSEQ for an inc the target cannot write: the
            // character stays unconsumed.
            if (st->err != 0) break;
            // A write that failed without recording an error drops the
            // character.
        }
        if (!no_char) st->held_len = 0;
        if (compose_in) st->compose_len = 0;  // a sequence completed from earlier calls is now taken
        if (cut_off) consumed = *inbytesleft; // the rest of the string is the cut-off character
        ICV_ASSERT(consumed != 0);            // a reader that takes nothing without EINVAL would loop forever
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

// A call on a handle whose modes give plain characters a meaning of their
// own (an escape prefix under a restore flag, a string's null character):
// its run set-up made once, the first run, and the steps.
template <class Ops>
inline size_t convert_with_stops(generic_iconv_state *st, const Ops &ops, char **inbuf, size_t *inbytesleft,
                                 char **outbuf, size_t *outbytesleft) {
    run_setup set;
    set.runs = true;
    // A string ends at its null character, whatever length it was given
    // with: the runs, which read ahead in blocks, never read past it.
    // Bounded so, they need not stop at null characters, which they do only
    // where the step drops them.
    if (st->via_iconvstr && (st->flags & STR_NULL_DISCARD) == 0)
        set.string_end = *inbuf + ops.bytes_before_null(*inbuf, *inbytesleft);
    set.stops = run_stops::of(st, set.string_end != nullptr);
    if (*inbytesleft == 0) return 0;
    if (*outbytesleft != 0) {
        run_plain(st, ops, set, false, inbuf, inbytesleft, outbuf, outbytesleft);
        if (*inbytesleft == 0) return 0;
    }
    return convert_steps(st, ops, set, false, inbuf, inbytesleft, outbuf, outbytesleft);
}

// _generic_iconv with input.  Ops supplies the codeset operations; when it
// has plain runs, the handle's modes are looked at once per call, and the
// first run goes before anything else is set up: a call that it converts
// whole ends there.  The rest of the call converts each further run of
// plain characters as a unit before the per-character step takes the
// character that ends it.  On a handle that no mode touches (the common
// case, told apart by one test of the two fields that could make one) the
// runs stop before nothing of their own and need no set-up at all.
template <class Ops>
size_t convert(generic_iconv_state *st, const Ops &ops, char **inbuf, size_t *inbytesleft, char **outbuf,
               size_t *outbytesleft) {
    st->nonid_count = 0;
    st->err = 0;
    errno = 0;
    if constexpr (Ops::has_plain_runs) {
        if (ops.plain_runs_allowed(st)) {
            if (((st->flags & RESTORE_FLAGS) | st->via_iconvstr) != 0)
                return convert_with_stops(st, ops, inbuf, inbytesleft, outbuf, outbytesleft);
            static constexpr run_setup quiet{.runs = true, .stops = {}, .string_end = nullptr};
            if (*inbytesleft == 0) return 0;
            if (*outbytesleft != 0) {
                ops.plain_run(st, quiet.stops, false, inbuf, inbytesleft, outbuf, outbytesleft);
                if (*inbytesleft == 0) return 0;
            }
            return convert_steps(st, ops, quiet, false, inbuf, inbytesleft, outbuf, outbytesleft);
        }
    }
    static constexpr run_setup no_runs{};
    return convert_steps(st, ops, no_runs, true, inbuf, inbytesleft, outbuf, outbytesleft);
}

} // namespace icv

#endif
