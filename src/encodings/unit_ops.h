// The codeset operations of a pair of units bound directly, for a module
// whose pair is fixed: the conversion loop instantiated with these inlines
// each unit's reading and writing instead of calling through the
// descriptors.  For units without checkpoints (save_udata and
// restore_udata empty in both descriptors), in byte mode only.
#ifndef ICV_UNIT_OPS_H
#define ICV_UNIT_OPS_H

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "encodings/BIG5/big5.h"
#include "encodings/UCS-2/ucs2.h"
#include "encodings/UTF-8/utf8.h"
#include "encodings/big5_source_run.h"

namespace icv {

// Each unit: its four operations, whether it reads ASCII as single bytes
// (ascii_bytes) and the bytes it writes an ASCII character as
// (ascii_width) with put_ascii; plain_char, the code point and length of a
// non-ASCII character that reads as one with no problem (0 for any other);
// and plain_put, the bytes of a code point with an identical target
// character, written when they fit (0 written otherwise).  Both writers
// also do what the unit's output operation decides at the first character.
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
    // Code points read from Big5: all in the BMP, none a surrogate or above
    // U+FFFD, so all written as they are.
    static size_t plain_put(generic_iconv_state *st, uint32_t v, char *out, size_t room) {
        if (room < 2) return 0;
        uint32_t *word = &static_cast<unicode_udata *>(st->to_enc_udata)->endian;
        if ((*word & ENDIAN_ASSIGNED) == 0) assign_endianness(word);
        out[0] = static_cast<char>(v & 0xFF);
        out[1] = static_cast<char>(v >> 8);
        return 2;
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
    // Two- and three-byte forms, the mark excepted (it stands for nothing).
    static size_t plain_char(const unsigned char *b, size_t left, uint32_t *v) {
        const unsigned b0 = b[0];
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            if (left < 2 || (b[1] & 0xC0) != 0x80) return 0;
            *v = (b0 & 0x1F) << 6 | (b[1] & 0x3F);
            return 2;
        }
        if (b0 < 0xE0 || b0 > 0xEF || left < 3) return 0;
        const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
        if (b[1] < lo || b[1] > hi || (b[2] & 0xC0) != 0x80) return 0;
        *v = (b0 & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F);
        return *v == 0xFEFF ? 0 : 3;
    }
    static size_t plain_put(generic_iconv_state *, uint32_t v, char *out, size_t room) {
        unsigned char mb[4];
        const size_t n = utf8::encode_utf8(v, mb);
        if (n == 0 || n > room) return 0;
        memcpy(out, mb, n);
        return n;
    }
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

// A Big5 profile as a unit; big5_unit is strict Big5.
template <class P>
struct big5_profile_unit {
    using profile = P;
    static constexpr bool ascii_bytes = true;
    static constexpr size_t ascii_width = 1;
    static void put_ascii(generic_iconv_state *, const unsigned char *in, size_t n, char *out) { memcpy(out, in, n); }
    // A double-byte code of the table, through its direct-index form (so
    // only in a module that reads Big5 and carries that index).
    static size_t plain_char(const unsigned char *b, size_t left, uint32_t *v) {
        if (left < 2 || !big5_is_lead<P>(b[0]) || !big5_is_trail(b[1])) return 0;
        *v = P::decode_index()[(b[0] - P::lead_min) * 157 + big5_trail_position(b[1])];
        return *v != 0 ? 2 : 0;
    }
    // Two-byte codes only: a single-byte one is left to the step.
    static size_t plain_put(generic_iconv_state *, uint32_t v, char *out, size_t room) {
        if (v > 0xFFFF || room < 2) return 0;
        const uint32_t code = P::encoding.pages[P::encoding.page_index[v >> 8]][v & 0xFF];
        if (code == 0) return 0;
        out[0] = static_cast<char>(code >> 8);
        out[1] = static_cast<char>(code & 0xFF);
        return 2;
    }
    static int32_t read(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc) {
        return big5::read_big5_char<P>(st, in, left, inc);
    }
    static int32_t output(generic_iconv_state *st, uint32_t inc, char *out, size_t left) {
        return big5::output_big5_char(st, inc, out, left);
    }
    static int32_t to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) {
        return big5::big5_inc_to_ucs4<P>(ucs4, len, inc);
    }
    static int32_t from_ucs4(uint32_t *inc, const uint32_t *ucs4, size_t len) {
        return big5::ucs4_to_big5_inc<P>(inc, ucs4, len);
    }
};
using big5_unit = big5_profile_unit<big5::strict_profile>;

template <class U>
concept big5_source = requires {
    typename U::profile;
};

// A source that reads ASCII as single bytes converts runs of plain
// characters as a unit: ASCII, and characters that read with no problem and
// have an identical target character; for each of them the per-character
// step would do nothing but write that character.  A run stops before any
// other character, before each character that could begin an escape under
// a restore flag (for the step to try), before a null character in string
// mode, and where the output room ends.
template <class From, class To>
struct unit_pair_ops {
    static constexpr bool has_plain_runs = From::ascii_bytes;

    // The per-character step's treatment of illegal input under the
    // handle's flags, where the run can give it: dropped, or the target's
    // substitute when that is one ASCII character (written as the run
    // writes ASCII).  The step's other treatments stay with the step.
    static big5_run::illegal_rule illegal_rule_of(const generic_iconv_state *st) {
        if (st->flags & ILLEGAL_DISCARD) return {big5_run::illegal_rule::drop, 0};
        const encoding_desc *to = st->to_enc;
        if ((st->flags & ILLEGAL_REPLACE_CHAR) && to->non_id_chars_len == sizeof(uint32_t) && to->non_id_chars[0] < MSB)
            return {big5_run::illegal_rule::replace, static_cast<unsigned char>(to->non_id_chars[0])};
        return {big5_run::illegal_rule::stop, 0};
    }

    bool plain_runs_allowed(const generic_iconv_state *st) const {
        return st->restore_len == 0 && st->compose_tab == nullptr && st->char_hook == nullptr;
    }

    void plain_run(generic_iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                   size_t *outbytesleft) const {
        // A stop of 0x80 never matches: the run stops there anyway.
        const unsigned s0 = st->via_iconvstr ? 0 : MSB;
        const unsigned s1 = st->flags & ILLEGAL_RESTORE_HEX ? st->from_enc->illegal_prefix[0] : MSB;
        const unsigned s2 = st->flags & NON_ID_RESTORE_HEX ? st->from_enc->non_id_prefix[0] : MSB;
        const bool no_stops = s0 == MSB && s1 == MSB && s2 == MSB;
        const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
        char *out = *outbuf;
        size_t in_left = *inbytesleft, room = *outbytesleft;
        // Read from Big5: the same run in blocks (big5_source_run.h).
        if constexpr (big5_source<From> && (std::is_same_v<To, utf8_unit> || std::is_same_v<To, ucs2_unit>)) {
            using W = std::conditional_t<std::is_same_v<To, utf8_unit>, big5_run::utf8_writer, big5_run::ucs2le_writer>;
            const unsigned stop[3] = {s0, s1, s2};
            const big5_run::illegal_rule illegal = illegal_rule_of(st);
            auto *o = reinterpret_cast<unsigned char *>(out);
            const unsigned char *p = no_stops ? big5_run::convert_run<typename From::profile, W, false>(
                                                    in, in + in_left, &o, o + room, stop, illegal)
                                              : big5_run::convert_run<typename From::profile, W, true>(
                                                    in, in + in_left, &o, o + room, stop, illegal);
            if (p == in) return;
            // Input dropped as illegal writes nothing, and decides nothing.
            if (o != reinterpret_cast<unsigned char *>(out)) W::wrote(st);
            st->held_len = 0;
            *inbuf = const_cast<char *>(reinterpret_cast<const char *>(p));
            *inbytesleft = in_left - static_cast<size_t>(p - in);
            *outbuf = reinterpret_cast<char *>(o);
            *outbytesleft = room - static_cast<size_t>(reinterpret_cast<char *>(o) - out);
            return;
        }
        for (;;) {
            const size_t max = std::min(in_left, room / To::ascii_width);
            size_t n = 0;
            if (no_stops) {
                while (n < max && in[n] < MSB) ++n;
            } else {
                while (n < max && in[n] < MSB && in[n] != s0 && in[n] != s1 && in[n] != s2) ++n;
            }
            if (n != 0) {
                To::put_ascii(st, in, n, out);
                in += n;
                in_left -= n;
                out += n * To::ascii_width;
                room -= n * To::ascii_width;
            }
            if (in_left == 0 || *in < MSB) break; // a stop, or no room
            uint32_t v;
            const size_t len = From::plain_char(in, in_left, &v);
            if (len == 0) break;
            const size_t w = To::plain_put(st, v, out, room);
            if (w == 0) break;
            in += len;
            in_left -= len;
            out += w;
            room -= w;
        }
        if (in_left == *inbytesleft) return;
        st->held_len = 0;
        *inbuf = const_cast<char *>(reinterpret_cast<const char *>(in));
        *inbytesleft = in_left;
        *outbuf = out;
        *outbytesleft = room;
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
