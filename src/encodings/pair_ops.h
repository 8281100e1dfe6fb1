// The codeset operations of a pair of units bound directly, for a module
// whose pair is fixed: the conversion loop instantiated with these inlines
// each unit's reading and writing instead of calling through the
// descriptors.  A pair is its two units (each unit's traits live beside it:
// ucs2_unit, utf8_unit, utf16le_unit, ucs4_unit, big5_profile_unit) and, into
// a Big5 profile from UCS-2LE, UTF-16LE, UTF-8 or UCS-4, the block kernels.
// For units without checkpoints (save_udata and restore_udata empty in both
// descriptors), in byte mode only.
#ifndef ICV_PAIR_OPS_H
#define ICV_PAIR_OPS_H

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "big5_kernels/big5_source_run.h"
#include "big5_kernels/kernels.h"
#include "big5_kernels/plain_run.h"
#include "encodings/BIG5/big5.h"
#include "encodings/UCS-2/ucs2.h"
#include "encodings/UCS-4/ucs4.h"
#include "encodings/UTF-16LE/utf16le.h"
#include "encodings/UTF-8/utf8.h"
#include "encodings/run_stops.h"

namespace icv {

template <class U>
concept big5_unit_type = requires {
    typename U::profile;
};

// A run of plain characters: ASCII, and characters that read with no
// problem and have an identical target character; for each of them the
// per-character step would do nothing but write that character.  A run
// stops before any other character, before each character that could begin
// an escape under a restore flag (for the step to try), before a null
// character in string mode, and where the output room ends.
template <class From, class To>
struct pair_ops {
    // A source of 16-bit units whose BMP characters the UCS-2LE kernels
    // read as they stand (they stop at every surrogate and at the mark).
    static constexpr bool units16 = std::is_same_v<From, ucs2_unit> || std::is_same_v<From, utf16le_unit>;
    // Into a Big5 profile from UCS-2LE, UTF-16LE, UTF-8 or UCS-4, the block
    // kernels go first.
    static constexpr bool kernel_blocks =
        big5_unit_type<To> && (units16 || std::is_same_v<From, utf8_unit> || std::is_same_v<From, ucs4_unit>);
    static constexpr bool has_plain_runs = From::ascii_bytes || kernel_blocks;
    // The kernel of the blocks, where there are blocks (tests name each one
    // in turn); a pair without them links no kernel.
    struct no_kernel {};
    using kernel_choice = std::conditional_t<kernel_blocks, const big5_kernels::kernel *, no_kernel>;
    static kernel_choice chosen() {
        if constexpr (kernel_blocks)
            return big5_kernels::chosen_kernel;
        else
            return {};
    }
    [[no_unique_address]] kernel_choice kern = chosen();

    // The per-character step's treatment of illegal input under the
    // handle's flags, where a run from Big5 can give it: dropped, the
    // target's substitute when that is one ASCII character, or the escapes
    // of its bytes (written as the run writes ASCII).  The step's other
    // treatments stay with the step.
    static big5_run::illegal_rule illegal_rule_of(const generic_iconv_state *st) {
        if (st->flags & ILLEGAL_DISCARD) return {big5_run::illegal_rule::drop, 0};
        const encoding_desc *to = st->to_enc;
        if (st->flags & ILLEGAL_REPLACE_CHAR) {
            if (to->non_id_chars_len == sizeof(uint32_t) && to->non_id_chars[0] < MSB)
                return {big5_run::illegal_rule::replace, static_cast<unsigned char>(to->non_id_chars[0])};
            return {big5_run::illegal_rule::stop, 0};
        }
        // Escapes of the input bytes; bytes held for an escape would be
        // rendered instead, which the step does.
        if ((st->flags & ILLEGAL_REPLACE_HEX) && st->held_len == 0) return {big5_run::illegal_rule::hex, 0};
        return {big5_run::illegal_rule::stop, 0};
    }

    // The composition table of the pair's own modules (big5hkscs.h,
    // big5web.h), null for a pair without one.  Under it plain characters
    // are the same: out of such a profile a run stops before every code
    // that stands for two characters (its marker is no plain character);
    // into one the characters that begin a sequence are not in the pages,
    // so a run stops before each of them, and the step reads what follows.
    static const compose_entry *own_compose_tab() {
        if constexpr (big5_unit_type<From>) {
            if constexpr (requires { From::profile::sequences(); }) return From::profile::sequences();
        }
        if constexpr (big5_unit_type<To>) {
            if constexpr (requires { To::profile::sequences(); })
                if constexpr (big5::writes_sequences<typename To::profile>()) return To::profile::sequences();
        }
        return nullptr;
    }

    // Plain characters are what no mode changes: no composition but the
    // pair's own with nothing held, no hook, and no escape pending from an
    // earlier call.  Under a restore flag the run stops before each
    // character that could begin an escape, for the step to try; any other
    // character fails that try at once, with no effect.  (Within a call
    // nothing is held once a step has taken a character: a sequence left
    // open at the end of the input ends the call.)
    bool plain_runs_allowed(const generic_iconv_state *st) const {
        const bool own_composition =
            st->compose_tab == nullptr || (st->compose_tab == own_compose_tab() && st->compose_len == 0);
        return st->restore_len == 0 && own_composition && st->char_hook == nullptr;
    }

    // The characters it stops before are the call's, made once per call;
    // resumed, whether the run begins after a character the step took.
    void plain_run(generic_iconv_state *st, const run_stops &stops, bool resumed, char **inbuf, size_t *inbytesleft,
                   char **outbuf, size_t *outbytesleft) const {
        if constexpr (units16 && kernel_blocks) {
            do kernel_run_from_ucs2(st, stops, inbuf, inbytesleft, outbuf, outbytesleft);
            while (beyond_bmp_step(st, inbuf, inbytesleft, outbuf, outbytesleft));
            return;
        } else if constexpr (std::is_same_v<From, ucs4_unit> && kernel_blocks) {
            for (bool after = resumed;; after = true) {
                kernel_run_from_ucs4(stops, after, inbuf, inbytesleft, outbuf, outbytesleft);
                if (!beyond_bmp_step(st, inbuf, inbytesleft, outbuf, outbytesleft)) break;
            }
            return;
        } else {
            if constexpr (kernel_blocks) {
                for (bool after = resumed;; after = true) {
                    kernel_run_from_utf8(st, stops, after, inbuf, inbytesleft, outbuf, outbytesleft);
                    if (!beyond_bmp_step(st, inbuf, inbytesleft, outbuf, outbytesleft)) break;
                }
            }
            unit_run(st, stops, inbuf, inbytesleft, outbuf, outbytesleft);
        }
    }

    // The bytes of the n at in before the source's first null character
    // (n when there is none), read no further than that character.
    size_t bytes_before_null(const char *in, size_t n) const { return From::bytes_before_null(in, n); }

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

private:
    // Into a profile that writes characters beyond the BMP (which the
    // kernels' pages do not hold, so their runs stop before each): one such
    // character at the input, when it has a code and the room takes it,
    // written as the step would write it, so that the kernel's run goes on
    // after it.  False, with nothing done, for anything else.
    bool beyond_bmp_step(generic_iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                         size_t *outbytesleft) const {
        if constexpr (!kernel_blocks || !big5::has_encode_rest<typename To::profile>) {
            return false;
        } else {
            using P = typename To::profile;
            if (*inbytesleft < 4 || *outbytesleft < 2) return false;
            const auto *b = reinterpret_cast<const unsigned char *>(*inbuf);
            uint32_t v;
            if constexpr (std::is_same_v<From, utf8_unit>) {
                if (b[0] < 0xF0 || b[0] > 0xF4 || (b[1] & 0xC0) != 0x80 || (b[2] & 0xC0) != 0x80 ||
                    (b[3] & 0xC0) != 0x80 || (b[0] == 0xF0 && b[1] < 0x90) || (b[0] == 0xF4 && b[1] > 0x8F))
                    return false;
                v = (b[0] & 0x07u) << 18 | (b[1] & 0x3Fu) << 12 | (b[2] & 0x3Fu) << 6 | (b[3] & 0x3Fu);
            } else if constexpr (std::is_same_v<From, ucs4_unit>) {
                memcpy(&v, b, 4);
                if (v < 0x10000 || v > 0x10FFFF) return false;
            } else if constexpr (std::is_same_v<From, utf16le_unit>) {
                const uint32_t hi = b[0] | b[1] << 8, lo = b[2] | b[3] << 8;
                if (hi < 0xD800 || hi > 0xDBFF || lo < 0xDC00 || lo > 0xDFFF) return false;
                v = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
            } else {
                return false; // UCS-2 has none
            }
            const uint32_t code = big5_plane2_code(P::plane2, v);
            if (code == 0) return false;
            if constexpr (std::is_same_v<From, utf16le_unit>) {
                // What reading it would have decided.
                uint32_t *word = &static_cast<unicode_udata *>(st->from_enc_udata)->endian;
                if ((*word & ENDIAN_ASSIGNED) == 0) set_endianness(word, *inbuf);
            }
            st->held_len = 0;
            (*outbuf)[0] = static_cast<char>(code >> 8);
            (*outbuf)[1] = static_cast<char>(code & 0xFF);
            *outbuf += 2;
            *outbytesleft -= 2;
            *inbuf += 4;
            *inbytesleft -= 4;
            return true;
        }
    }

    // UCS-2LE or UTF-16LE into Big5: the kernel's blocks and its exact tail
    // do it all.
    void kernel_run_from_ucs2(generic_iconv_state *st, const run_stops &stops, char **inbuf, size_t *inbytesleft,
                              char **outbuf, size_t *outbytesleft) const {
        const big5_encoding tab = To::profile::encoding;
        const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
        auto *out = reinterpret_cast<unsigned char *>(*outbuf);
        const size_t n = stops.any()
                             ? big5_kernels::plain_run<true>(tab, *kern, in, *inbytesleft, &out, outbytesleft, stops)
                             : big5_kernels::plain_run<false>(tab, *kern, in, *inbytesleft, &out, outbytesleft, stops);
        if (n == 0) return;
        // What reading the first of these characters would have decided.
        uint32_t *word = &static_cast<unicode_udata *>(st->from_enc_udata)->endian;
        if ((*word & ENDIAN_ASSIGNED) == 0) set_endianness(word, *inbuf);
        st->held_len = 0;
        *inbuf += n;
        *inbytesleft -= n;
        *outbuf = reinterpret_cast<char *>(out);
    }

    // UCS-4 into Big5: the characters within the BMP narrowed, a stage at a
    // time, to the UCS-2LE units they are, for the kernel's UCS-2LE run.
    // Every character the UCS-2LE run takes as plain (ASCII or a table
    // character: never a surrogate, a mark or U+FFFE/U+FFFF, which it
    // stops before) is plain here with the same bytes, and one unit stands
    // for one character, so the run's stop is this run's stop.  A value
    // beyond U+FFFF ends the stage: the step takes it.  In a run resumed
    // after a character the step took, where the next is seldom far, the
    // first stage is short and each stage taken whole doubles the next, so
    // that a run that soon stops again narrows little past its stop (a
    // full stage narrowed for a run of twenty characters cost more than the
    // run).
    void kernel_run_from_ucs4(const run_stops &stops, bool resumed, char **inbuf, size_t *inbytesleft, char **outbuf,
                              size_t *outbytesleft) const {
        constexpr size_t STAGE = 256, FIRST_STAGE = 32;
        unsigned char stage[STAGE * 2];
        const big5_encoding tab = To::profile::encoding;
        const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
        auto *out = reinterpret_cast<unsigned char *>(*outbuf);
        size_t chars = *inbytesleft / ucs4::WIDTH;
        size_t taken = 0;
        size_t most = resumed ? FIRST_STAGE : STAGE;
        while (chars != 0 && *outbytesleft != 0) {
            const size_t n = std::min(chars, most);
            const size_t m = narrow_to_ucs2(in + taken * ucs4::WIDTH, n, stage);
            if (m == 0) break;
            const size_t k = stops.any()
                                 ? big5_kernels::plain_run<true>(tab, *kern, stage, m * 2, &out, outbytesleft, stops)
                                 : big5_kernels::plain_run<false>(tab, *kern, stage, m * 2, &out, outbytesleft, stops);
            taken += k / 2;
            chars -= k / 2;
            if (k != m * 2 || m != n) break;
            most = std::min(2 * most, STAGE);
        }
        if (taken == 0) return;
        *inbuf += taken * ucs4::WIDTH;
        *inbytesleft -= taken * ucs4::WIDTH;
        *outbuf = reinterpret_cast<char *>(out);
    }

    // The low halves of the first values at `in`, up to n and up to the
    // first beyond U+FFFF, as UCS-2LE units at `stage`; their number.
    static size_t narrow_to_ucs2(const unsigned char *in, size_t n, unsigned char *stage) {
        size_t i = 0;
#if defined(ICV_X86_KERNELS)
        // Eight at a time while all eight are within the BMP.
        for (; i + 8 <= n; i += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i * 4));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i * 4 + 16));
            const __m128i high = _mm_srli_epi32(_mm_or_si128(a, b), 16);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) != 0xFFFF) break;
            // Sign-extended low halves, which the signed pack keeps as they are.
            const __m128i lo = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
            const __m128i hi = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(stage + i * 2), _mm_packs_epi32(lo, hi));
        }
#endif
        for (; i < n; ++i) {
            const uint32_t v = ucs4::load(in + i * 4);
            if (v > 0xFFFF) break;
            stage[2 * i] = static_cast<unsigned char>(v);
            stage[2 * i + 1] = static_cast<unsigned char>(v >> 8);
        }
        return i;
    }

    // The profile's pages of plane 2, null for a profile without.
    template <class P>
    static const big5_plane2 *plane2_of() {
        if constexpr (requires { P::plane2; })
            return &P::plane2;
        else
            return nullptr;
    }

    // UTF-8 into Big5: the kernel's blocks first; the unit run does what
    // they leave (the last bytes, a small room, or the character they
    // stopped before, which that run stops before too).
    void kernel_run_from_utf8(generic_iconv_state *st, const run_stops &stops, bool resumed, char **inbuf,
                              size_t *inbytesleft, char **outbuf, size_t *outbytesleft) const {
        if (*inbytesleft == 0 || *outbytesleft == 0) return;
        const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
        auto *out = reinterpret_cast<unsigned char *>(*outbuf);
        const size_t n =
            big5_kernels::utf8_blocks(*kern, To::profile::encoding, plane2_of<typename To::profile>(), in, *inbytesleft,
                                      &out, *outbytesleft, stops.any() ? &stops : nullptr, resumed);
        if (n == 0) return;
        st->held_len = 0;
        *inbuf += n;
        *inbytesleft -= n;
        *outbytesleft -= static_cast<size_t>(reinterpret_cast<char *>(out) - *outbuf);
        *outbuf = reinterpret_cast<char *>(out);
    }

    // A source that reads ASCII as single bytes: from Big5 into Unicode the
    // run in blocks (big5_source_run.h), else character by character.
    void unit_run(generic_iconv_state *st, const run_stops &stops, char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft) const {
        static_assert(From::ascii_bytes);
        const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
        char *out = *outbuf;
        size_t in_left = *inbytesleft, room = *outbytesleft;
        if constexpr (big5_unit_type<From> && (std::is_same_v<To, utf8_unit> || std::is_same_v<To, ucs2_unit> ||
                                               std::is_same_v<To, ucs4_unit> || std::is_same_v<To, utf16le_unit>)) {
            using P = typename From::profile;
            using W = std::conditional_t<
                std::is_same_v<To, utf8_unit>, big5_run::utf8_writer<P>,
                std::conditional_t<std::is_same_v<To, ucs4_unit>, big5_run::ucs4_writer,
                                   std::conditional_t<std::is_same_v<To, ucs2_unit>, big5_run::ucs2le_writer,
                                                      big5_run::utf16le_writer<P>>>>;
            const big5_run::illegal_rule illegal = illegal_rule_of(st);
            auto *o = reinterpret_cast<unsigned char *>(out);
            const unsigned char *p =
                stops.any() ? big5_run::convert_run<P, W, true>(in, in + in_left, &o, o + room, stops, illegal)
                            : big5_run::convert_run<P, W, false>(in, in + in_left, &o, o + room, stops, illegal);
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
        const bool stopping = stops.any();
        for (;;) {
            const size_t max = std::min(in_left, room / To::ascii_width);
            size_t n = 0;
            if (!stopping) {
                while (n < max && in[n] < MSB) ++n;
            } else {
                while (n < max && in[n] < MSB && !stops.stops_at(in[n])) ++n;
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
};

} // namespace icv

#endif
