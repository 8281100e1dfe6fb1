// The engine's internal interface: the working storage of a step, the
// codeset operations through the descriptors, and the stages of a call.
// The loop that strings the stages together is in conversion_loop.h.
#ifndef ICV_ENGINE_H
#define ICV_ENGINE_H

#include <cstddef>
#include <cstdint>

#include "icv/generic_iconv.h"
#include "icv_assert.h"

namespace icv {

// Working storage of one conversion step.
//
// The output list holds the longest list any mode can produce for one
// character.  Hexadecimal replacement is the longest: six incs per rendered
// byte.  The bytes rendered are the character's input bytes or, when
// held_len is set, held_bytes (24 bytes).  A character's input is at most a
// composed sequence of four source characters of at most four bytes each (a
// multibyte inc packs up to four bytes, a wide character is four bytes): 16
// bytes.  So at most 24 bytes are rendered, 6 * 24 = 144 incs.  Every other
// list is shorter: the substitute text (asserted at use), a transliteration
// (8 incs), one inc from the hook or the UCS-4 route, up to six pending
// restoration or four pending composition characters.
inline constexpr size_t MAX_RENDERED_BYTES = sizeof(((generic_iconv_state *)nullptr)->held_bytes);
inline constexpr size_t INCS_PER_ESCAPED_BYTE = 6;
inline constexpr size_t OUTPUT_LIST_CAP = INCS_PER_ESCAPED_BYTE * MAX_RENDERED_BYTES;
static_assert(MAX_RENDERED_BYTES >= 4 * 4, "held_bytes covers a composed sequence");

// Room for a character's UCS-4 form and for a transliteration.
inline constexpr size_t UCS4_FORM_CAP = 8;

inline constexpr int32_t RESTORE_FLAGS = ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX;

// Codeset operations through the handle's descriptors, with the
// wide-character choice made once.  Every stage reaches the codesets
// through these; a module that binds a known pair may give the conversion
// loop its own operations of the same shape, inlined.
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
    int32_t inc_to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) const { return from->inc_to_ucs4(ucs4, len, inc); }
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

// The stages of a conversion call, out of line: none of them is on the path
// of a plain character.

// Hexadecimal restoration at the head of a step.
enum class restore_outcome { restored, pending, failed, no_escape };
restore_outcome restoration_stage(generic_iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                  size_t *outbytesleft);

// Composition on input, in place of the step's read.
enum class compose_outcome { character, pending, restart, failed };
compose_outcome compose_read(generic_iconv_state *st, const char *pos, size_t left, uint32_t *inc, size_t *consumed,
                             char **outbuf, size_t *outbytesleft);

// -1: no entry begins with buf; 0: the first that does is longer; 1: the
// first that does has exactly buf_len incs, its value stored at *inc.
int compose_match(const uint32_t *buf, size_t buf_len, const compose_entry *tab, size_t comp_len, uint32_t *inc);

// Output list for an illegal character of n input bytes at pos, or -1 when
// no rule applies and the call ends (err holds the error).
ptrdiff_t illegal_list(generic_iconv_state *st, const char *pos, size_t n, uint32_t *list);
// Output list for a non-identical character; counts it in nonid_count.
size_t nonid_list(generic_iconv_state *st, const char *pos, size_t n, const uint32_t *ucs4, size_t ucs4_len,
                  uint32_t *list);

// Appends six target incs per byte (prefix, high digit, low digit) to list;
// returns the number appended.
size_t replace_with_hex_string(const uint32_t *prefix, const unsigned char *bytes, size_t count,
                               const descriptor_ops &ops, uint32_t *list);

// Converts pending characters and writes them as one group.  False when
// they did not fit (err is then E2BIG) or the write failed otherwise.
bool write_pending(generic_iconv_state *st, const uint32_t *incs, size_t n, char **outbuf, size_t *outbytesleft);

// Converts pending source incs one by one into target incs (identical
// codesets: unchanged; else the hook; else through UCS-4).  Each must convert.
size_t incs_to_incs(generic_iconv_state *st, const uint32_t *incs, size_t n, uint32_t *list);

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
bool write_incs(generic_iconv_state *st, const Ops &ops, bool expand, const uint32_t *incs, size_t n, char **outbuf,
                size_t *outbytesleft) {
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

// _generic_iconv_open, with or without opening the transliteration library
// (the module's own handles take it later, when their flags ask for it).
int generic_iconv_open(generic_iconv_state *st, bool with_translit);

// Room for a codeset's private data in storage a caller provides (the
// Unicode units' word, with room to spare).
inline constexpr size_t UDATA_BLOCK_BYTES = 64;

// generic_iconv_open without the library, for a handle whose codesets'
// private data live in the caller's blocks (each UDATA_BLOCK_BYTES, of any
// content): each codeset's init_udata, given a block, sets it up in place
// whatever it held, as a reset does.  The caller clears the two pointers
// before _generic_iconv_close.
inline int generic_iconv_open_in(generic_iconv_state *st, void *from_block, void *to_block) {
    ICV_ASSERT(st->from_enc_udata == nullptr && st->to_enc_udata == nullptr && !st->from_wchar && !st->to_wchar);
    if (st->from_enc->init_udata) {
        st->from_enc_udata = from_block;
        if (st->from_enc->init_udata(&st->from_enc_udata) <= 0) return 0;
    }
    if (st->to_enc->init_udata) {
        st->to_enc_udata = to_block;
        if (st->to_enc->init_udata(&st->to_enc_udata) <= 0) return 0;
    }
    return 1;
}

// The module's own handles take the library when their flags first ask for
// transliteration rather than at open: loading or even finding a library
// costs more than the whole open of a handle, and most handles never
// transliterate.  Nothing else can tell the difference, as the library is
// only ever called for a handle with that flag set.
void translit_on_demand(generic_iconv_state *st);

// Sets the handle's codesets to the module's pair; provided by the module
// that binds the pair.
void bind_module_pair(generic_iconv_state *st);

// A new handle on the module's pair, without flags and so without the
// transliteration library: _icv_open's body and a string conversion's
// handle.  ICV_OPEN_FAILED on failure, errno set.
generic_iconv_state *open_module_handle();

// The reset of a call without input.
size_t generic_iconv_reset(generic_iconv_state *st, char **outbuf, size_t *outbytesleft);
// Its first half, with an output buffer: writes what the handle still
// holds; 0, or (size_t)-1 with E2BIG when that does not fit (it then stays
// held).  The codesets keep their state.
size_t generic_iconv_flush(generic_iconv_state *st, char **outbuf, size_t *outbytesleft);

// A conversion loop specialised for one pair of codesets, provided by the
// module that binds the pair.  _generic_iconv uses it for handles on exactly
// that pair in byte mode; every observable effect is the generic loop's.
struct specialised_loop {
    const encoding_desc *from;
    const encoding_desc *to;
    size_t (*convert)(generic_iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);
};
extern const specialised_loop specialised_loops[];
extern const size_t specialised_loops_count;

} // namespace icv

#endif
