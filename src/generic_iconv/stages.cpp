// The out-of-line stages of a conversion call: none of them is on the
// path of a plain character.  Problem characters (substitutes, escapes,
// transliteration), the restoration of escapes, and composition.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "escape_prefixes.h"
#include "generic_iconv/conversion_loop.h"
#include "generic_iconv/engine.h"
#include "icv_assert.h"

namespace icv {
namespace {

constexpr const uint32_t (&GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX)[4] = ILLEGAL_ESCAPE_PREFIX;
constexpr const uint32_t (&GENERIC_NON_ID_UCS4_REPLACE_PREFIX)[4] = NON_ID_ESCAPE_PREFIX;
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// Characters in a transliteration's replacement.
constexpr size_t TRANSLIT_CAP = 8;

// The target's substitute text: for a non-identical character taken as incs
// as it stands, for illegal input converted character by character (every
// substitute character is representable in its own codeset, so the results
// are not tested).
size_t substitute_list(const generic_iconv_state *st, uint32_t *list, bool convert) {
    const descriptor_ops ops(st);
    const size_t n = ops.to->non_id_chars_len / 4;
    ICV_ASSERT(n <= OUTPUT_LIST_CAP);
    if (!convert) {
        memcpy(list, ops.to->non_id_chars, n * sizeof *list);
        return n;
    }
    for (size_t i = 0; i < n; ++i) ops.ucs4_to_inc(&list[i], &ops.to->non_id_chars[i], 4);
    return n;
}

// The bytes an escape renders: held_bytes when set, else the input bytes.
size_t escape_list(const generic_iconv_state *st, const uint32_t *prefix, const char *pos, size_t n, uint32_t *list) {
    const descriptor_ops ops(st);
    if (st->held_len != 0) return replace_with_hex_string(prefix, st->held_bytes, st->held_len, ops, list);
    return replace_with_hex_string(prefix, reinterpret_cast<const unsigned char *>(pos), n, ops, list);
}

// Asks the library; the number of incs, or -1 when it gave up.  The length is
// preset to a value that counts as giving up, and an answer longer than the
// replacement buffer or not a whole number of characters is refused, so a
// misbehaving library can never make the engine read past the buffer.
ptrdiff_t transliterate(generic_iconv_state *st, const uint32_t *ucs4, size_t ucs4_len, uint32_t *list) {
    const descriptor_ops ops(st);
    uint32_t repl[TRANSLIT_CAP];
    size_t repl_len = static_cast<size_t>(-1);
    if (st->translit_func(repl, &repl_len, ucs4, ucs4_len) == 0) return -1;
    if (repl_len > sizeof repl || repl_len % 4 != 0) return -1;
    size_t k = 0;
    for (size_t off = 0; off < repl_len; ++k) {
        const int32_t r = ops.ucs4_to_inc(&list[k], repl + off / 4, repl_len - off);
        if (r <= 0 || r % 4 != 0 || static_cast<size_t>(r) > repl_len - off) return -1;
        off += static_cast<size_t>(r);
    }
    return static_cast<ptrdiff_t>(k);
}

} // namespace

// Converts pending characters and writes them as one group.  False when they
// did not fit (err is then E2BIG) or the write failed otherwise.
bool write_pending(generic_iconv_state *st, const uint32_t *incs, size_t n, char **outbuf, size_t *outbytesleft) {
    uint32_t list[OUTPUT_LIST_CAP];
    const size_t k = incs_to_incs(st, incs, n, list);
    return write_incs(st, descriptor_ops(st), expands_markers(st), list, k, outbuf, outbytesleft);
}

size_t replace_with_hex_string(const uint32_t *prefix, const unsigned char *bytes, size_t count,
                               const descriptor_ops &ops, uint32_t *list) {
    ICV_ASSERT(count <= MAX_RENDERED_BYTES);
    uint32_t pre[4];
    for (size_t i = 0; i < 4; ++i) {
        const int32_t len = ops.ucs4_to_inc(&pre[i], &prefix[i], 4);
        ICV_ASSERT(len == sizeof(uint32_t));
    }
    size_t k = 0;
    for (size_t b = 0; b < count; ++b) {
        for (size_t i = 0; i < 4; ++i) list[k++] = pre[i];
        const uint32_t hi = static_cast<unsigned char>(HEX_DIGITS[bytes[b] >> 4]);
        const uint32_t lo = static_cast<unsigned char>(HEX_DIGITS[bytes[b] & 0xF]);
        int32_t len = ops.ucs4_to_inc(&list[k++], &hi, 4);
        ICV_ASSERT(len == sizeof(uint32_t));
        len = ops.ucs4_to_inc(&list[k++], &lo, 4);
        ICV_ASSERT(len == sizeof(uint32_t));
    }
    return k;
}

int compose_match(const uint32_t *buf, size_t buf_len, const compose_entry *tab, size_t comp_len, uint32_t *inc) {
    ICV_ASSERT_MSG(buf_len >= 1 && comp_len >= 1 && inc != nullptr, "buf_len >= 1 && comp_len >= 1 && inc != NULL");
    for (size_t i = 0; i < comp_len; ++i) {
        const compose_entry &e = tab[i];
        if (e.seq_len < buf_len || memcmp(e.seq, buf, buf_len * sizeof *buf) != 0) continue;
        if (e.seq_len > buf_len) return 0;
        *inc = e.value;
        return 1;
    }
    return -1;
}

size_t incs_to_incs(generic_iconv_state *st, const uint32_t *incs, size_t n, uint32_t *list) {
    const descriptor_ops ops(st);
    for (size_t i = 0; i < n; ++i) {
        if (st->from_enc == st->to_enc) {
            list[i] = incs[i];
        } else if (st->char_hook != nullptr) {
            const int ret_len = st->char_hook(&list[i], incs[i]);
            ICV_ASSERT(ret_len > 0);
        } else {
            uint32_t ucs4[UCS4_FORM_CAP];
            size_t ucs4_len = 0;
            int32_t ret_len = ops.inc_to_ucs4(ucs4, &ucs4_len, incs[i]);
            ICV_ASSERT(ret_len > 0);
            ret_len = ops.ucs4_to_inc(&list[i], ucs4, ucs4_len);
            ICV_ASSERT(ret_len > 0);
        }
    }
    return n;
}

const compose_entry *find_marker(const generic_iconv_state *st, uint32_t marker) {
    for (size_t i = 0; i < st->compose_tab_len; ++i)
        if (st->compose_tab[i].value == marker) return st->compose_tab[i].seq_len >= 1 ? &st->compose_tab[i] : nullptr;
    return nullptr;
}

ptrdiff_t illegal_list(generic_iconv_state *st, const char *pos, size_t n, uint32_t *list) {
    ICV_ASSERT(st->err != EINVAL || st->via_iconvstr);
    const int32_t flags = st->flags;
    if (flags & ILLEGAL_DISCARD) {
        st->err = 0;
        return 0;
    }
    if (flags & ILLEGAL_REPLACE_CHAR) {
        st->err = 0;
        return static_cast<ptrdiff_t>(substitute_list(st, list, true));
    }
    if (flags & ILLEGAL_REPLACE_HEX) {
        st->err = 0;
        return static_cast<ptrdiff_t>(escape_list(st, GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX, pos, n, list));
    }
    if (st->err == 0) st->err = EILSEQ;
    return -1;
}

size_t nonid_list(generic_iconv_state *st, const char *pos, size_t n, const uint32_t *ucs4, size_t ucs4_len,
                  uint32_t *list) {
    st->nonid_count += n;
    const int32_t flags = st->flags;
    if (flags & NON_ID_DISCARD) return 0;
    if (flags & NON_ID_REPLACE_HEX) return escape_list(st, GENERIC_NON_ID_UCS4_REPLACE_PREFIX, pos, n, list);
    if ((flags & NON_ID_TRANSLITERATE) && st->translit_func != nullptr && ucs4_len != 0) {
        const ptrdiff_t k = transliterate(st, ucs4, ucs4_len, list);
        if (k >= 0) return static_cast<size_t>(k);
    }
    return substitute_list(st, list, false);
}

// Recognises an escape at the head of a step.  The characters read ahead
// are committed only when they complete an escape or end the input; a
// mismatch writes any characters pending from earlier calls as text and
// gives the rest back to the ordinary step.
restore_outcome restoration_stage(generic_iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                  size_t *outbytesleft) {
    const descriptor_ops ops(st);
    const encoding_desc *from = ops.from;
    const size_t held_before = st->restore_len;
    const char *p = *inbuf;
    size_t left = *inbytesleft;

    while (st->restore_len < 6 && left != 0) {
        uint32_t c = ICV_INC_NONE;
        const int32_t r = ops.read(st, p, left, &c);
        st->restore_buf[st->restore_len] = c;
        if (st->err == EINVAL && st->restore_len != 0 && !st->via_iconvstr) {
            // A character cut off by the end of the input may go on with
            // the escape: what was accepted stays pending and its input
            // taken, as at the end of the input, and the call fails with
            // EINVAL at the cut-off bytes, which the caller passes again
            // with the rest.  (A string has no next call: there the
            // cut-off character is illegal input, below.)
            *inbuf = const_cast<char *>(p);
            *inbytesleft = left;
            ops.save_from(st);
            return restore_outcome::pending;
        }
        if (st->err != 0 || r <= 0) goto mismatch;
        {
            const uint32_t first = st->restore_buf[0];
            const uint32_t *prefix = nullptr;
            if ((st->flags & NON_ID_RESTORE_HEX) && first == from->non_id_prefix[0]) prefix = from->non_id_prefix;
            if ((st->flags & ILLEGAL_RESTORE_HEX) && first == from->illegal_prefix[0]) prefix = from->illegal_prefix;
            const size_t k = st->restore_len;
            const bool accepted = prefix != nullptr && (k < 4 ? c == prefix[k] : from->ascii_hex_to_int(c) != -1);
            if (!accepted) goto mismatch;
        }
        ICV_ASSERT(static_cast<size_t>(r) <= left);
        p += r;
        left -= static_cast<size_t>(r);
        st->restore_len++;
    }

    if (st->restore_len == 6) {
        const int32_t i0 = from->ascii_hex_to_int(st->restore_buf[4]);
        const int32_t i1 = from->ascii_hex_to_int(st->restore_buf[5]);
        ICV_ASSERT(i0 != -1 && i1 != -1);
        // The raw byte goes out unconverted; the loop runs only with room left.
        **outbuf = static_cast<char>(i0 * 16 + i1);
        ++*outbuf;
        --*outbytesleft;
        st->raw_restored = 1;
        *inbuf = const_cast<char *>(p);
        *inbytesleft = left;
        st->restore_len = 0;
        return restore_outcome::restored;
    }
    {
        const size_t src_len = left;
        ICV_ASSERT(src_len == 0);
        *inbuf = const_cast<char *>(p);
        *inbytesleft = 0;
        return restore_outcome::pending;
    }

mismatch:
    st->err = 0; // a read error is left to the ordinary step, which reads the character again
    st->restore_len = held_before;
    if (held_before > 0 && !write_pending(st, st->restore_buf, held_before, outbuf, outbytesleft) && st->err == E2BIG)
        return restore_outcome::failed;
    ops.restore_from(st);
    st->err = 0;
    st->restore_len = 0;
    return restore_outcome::no_escape;
}

// Reads one character, or a sequence of the composition table as one.
//
// Decisions where the table's rules leave room (all keep every input
// character consumed exactly once, and never leave a character both pending
// and converted):
//  - a read that fails, or reads no character, after the first character of
//    a step ends the collection like a sequence that fails to continue: the
//    first character goes on alone and the rest are read again later (but
//    see the cut-off character below);
//  - a character cut off by the end of the input (EINVAL outside string
//    mode) does not end a sequence: the characters before it are taken and
//    held as at the end of the input, and the call ends with EINVAL, so that
//    a next call given the whole character continues the sequence;
//  - a sequence pending from an earlier call that fails to continue (by a
//    mismatch or by a failing read) is written first, as a flush would write
//    it, and the step then starts afresh (restart) at its own first
//    character, which may begin an escape or a new sequence.  When the
//    pending characters do not fit, the call ends with E2BIG and they stay
//    pending;
//  - a sequence completed in this call keeps the part pending from earlier
//    calls in compose_len until the loop commits the character, so that an
//    output that does not fit, or an illegal composed value, loses nothing.
compose_outcome compose_read(generic_iconv_state *st, const char *pos, size_t left, uint32_t *inc, size_t *consumed,
                             char **outbuf, size_t *outbytesleft) {
    const descriptor_ops ops(st);
    const size_t held_before = st->compose_len;
    const char *p = pos;
    size_t l = left;
    uint32_t first_inc = ICV_INC_NONE;
    size_t first_len = 0;
    for (size_t i = 0;; ++i) {
        uint32_t c = ICV_INC_NONE;
        const int32_t r = ops.read(st, p, l, &c);
        const size_t len = r > 0 ? static_cast<size_t>(r) : 0;
        ICV_ASSERT(len <= l);
        const bool no_char = st->err != 0 || c == ICV_INC_NONE;
        if (no_char && i == 0 && held_before == 0) {
            *inc = c; // as after a plain read; compose_buf stays as it was
            *consumed = len;
            return compose_outcome::character;
        }
        if (no_char && st->err == EINVAL && !st->via_iconvstr) {
            ops.save_from(st);
            *consumed = left - l;
            return compose_outcome::pending;
        }
        if (no_char) {
            st->err = 0;
            break;
        }
        if (i == 0) {
            first_inc = c;
            first_len = len;
        }
        ICV_ASSERT(st->compose_len < 4);
        st->compose_buf[st->compose_len++] = c;
        uint32_t value = 0;
        const int m = compose_match(st->compose_buf, st->compose_len, st->compose_tab, st->compose_tab_len, &value);
        if (m < 0) {
            st->compose_len--;
            break;
        }
        p += len;
        l -= len;
        if (m == 1) {
            st->compose_len = held_before; // cleared when the character is committed
            *inc = value;
            *consumed = left - l;
            return compose_outcome::character;
        }
        if (l == 0) {
            ops.save_from(st);
            *consumed = left;
            return compose_outcome::pending;
        }
    }
    // The collection failed to continue.
    if (held_before == 0) {
        st->compose_len = 0;
        if (ops.from->restore_udata && p != pos) {
            // Put a stateful source back to just after the first character.
            ops.restore_from(st);
            uint32_t c = ICV_INC_NONE;
            ops.read(st, pos, left, &c);
        }
        *inc = first_inc;
        *consumed = first_len;
        return compose_outcome::character;
    }
    st->compose_len = held_before;
    if (!write_pending(st, st->compose_buf, held_before, outbuf, outbytesleft) && st->err == E2BIG)
        return compose_outcome::failed;
    st->compose_len = 0;
    ops.restore_from(st);
    st->err = 0;
    return compose_outcome::restart;
}

} // namespace icv
