/*
 * Into Big5: glibc's INTERNAL characters read by the module UCS-4@BIG5 as
 * they stand, in glibc's buffer, converted in pieces.
 *
 * glibc runs UCS-2LE -> INTERNAL -> ICV-BIG5 (or any other source charset
 * it knows), and the module's UCS-4 unit reads glibc's INTERNAL form
 * itself: every character, within the BMP or beyond it, is what the source
 * held, and none is staged or narrowed on the way.  Surrogates and values
 * above U+10FFFF (from UCS-4 or wchar_t input) are no characters: illegal
 * input, as for glibc's own converters (which write "?" for them with
 * //TRANSLIT, as the step does).  U+FEFF is dropped as the module drops a
 * mark; U+FFFE and U+FFFF are characters Big5 lacks.  Language tags
 * (U+E0000 to U+E007F) are passed over in every mode, as glibc's BIG5
 * passes them.
 *
 * Plain (neither //TRANSLIT nor //IGNORE), a character Big5 lacks stops the
 * call with ICV_GSTEP_ILLEGAL_INPUT at that character, everything before it
 * converted, as glibc's own steps do and as its callers rely on (xmllint
 * writes a character reference, vim refuses to write the file).  The
 * module has no mode that stops there: the step opens its handles with the
 * module's default, a counted substitute, and where a piece counts one it
 * finds the first (first_lacking).  With //TRANSLIT such characters are
 * transliterated or become "?", counted as irreversible, the module's
 * NON_ID_TRANSLITERATE.
 *
 * Under //IGNORE the module's ILLEGAL_DISCARD | NON_ID_DISCARD drop
 * characters.  The module counts the non-identical characters it drops but
 * drops illegal input silently, so the step counts the illegal values of
 * each piece itself.  Illegal input stops a call without //IGNORE or
 * //TRANSLIT with ICV_GSTEP_ILLEGAL_INPUT at that character.
 *
 * Whole characters only: a partial INTERNAL character at the end is
 * ICV_GSTEP_INCOMPLETE_INPUT.  The module's count of non-identical
 * characters is its result on success only, so the input goes over in
 * pieces whose worst-case output fits the room left; a piece that still
 * stops early (illegal input) is converted again up to where it stopped,
 * in place, to learn its count.
 *
 * A profile with codes for two characters (BIG5-HKSCS) holds U+00CA or
 * U+00EA in the module's handle, the engine's composition on input, until
 * the next character decides.  The handles belong to threads, not to
 * descriptors, so a character still held when a call ends moves into the
 * step's state (STATE_HELD_CHAR) and back into the handle at the next
 * call, and a flush writes it (encode_flush).  Where the step converts a
 * piece again, it puts back what the handle held at the piece's start.
 */
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "adapter.h"

#if defined(ICV_X86_KERNELS)
#include <emmintrin.h>
#endif

/* What the handle holds of a two-character code: nothing for profiles
 * without them.  Their sequences are two characters long, so at most one
 * is held. */
struct held {
    size_t len;
    uint32_t c;
};

static inline int holds_sequences(const generic_iconv_state *h) {
    return h->compose_tab != NULL && h->compose_mode == COMPOSE_ON_INPUT;
}

static inline struct held held_of(const generic_iconv_state *h) {
    return (struct held){.len = h->compose_len, .c = h->compose_buf[0]};
}

static inline void set_held(generic_iconv_state *h, struct held s) {
    h->compose_len = s.len;
    h->compose_buf[0] = s.c;
}

static inline uint32_t load_char(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

/* Values the module's UCS-4 unit reads as illegal input. */
static inline int illegal_value(uint32_t v) { return v > UNICODE_MAX || v >> 11 == 0xD800 >> 11; }

/* Language tags, which glibc's BIG5 passes over. */
static inline int language_tag(uint32_t v) { return v >> 7 == 0xE0000 >> 7; }

/* The characters at `in`, of n, before the first language tag. */
static size_t before_tag(const unsigned char *in, size_t n) {
    size_t i = 0;
#if defined(ICV_X86_KERNELS) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const __m128i tag = _mm_set1_epi32(0xE0000 >> 7);
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128((const __m128i *)(const void *)(in + i * WIDE));
        const __m128i b = _mm_loadu_si128((const __m128i *)(const void *)(in + i * WIDE + 16));
        const __m128i hit =
            _mm_or_si128(_mm_cmpeq_epi32(_mm_srli_epi32(a, 7), tag), _mm_cmpeq_epi32(_mm_srli_epi32(b, 7), tag));
        if (_mm_movemask_epi8(hit) != 0) break;
    }
#endif
    for (; i < n; ++i)
        if (language_tag(load_char(in + i * WIDE))) break;
    return i;
}

/* The illegal values among the n characters at `in`. */
static size_t count_illegal(const unsigned char *in, size_t n) {
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) k += (size_t)illegal_value(load_char(in + i * WIDE));
    return k;
}

/* Writes what the handle holds, as the module's flush writes it, ahead of
 * a stop: `status`, or ICV_GSTEP_FULL_OUTPUT (still held) where it does not
 * fit. */
static int write_held(const struct module *m, generic_iconv_state *h, struct call *c, int status) {
    if (h->compose_len == 0) return status;
    char *op = (char *)c->out;
    size_t ol = (size_t)(c->outend - c->out);
    if (m->conv(h, NULL, NULL, &op, &ol) == (size_t)-1) return ICV_GSTEP_FULL_OUTPUT;
    c->out = (unsigned char *)op;
    return status;
}

/* The count of the characters in [start, stop), where a call on a piece
 * from `start` stopped: they convert cleanly, so they are converted again
 * over the same output, from start_out on, from what the handle held at
 * the start (at_start).  -1 if they do not (the module is deterministic,
 * so never), with *out where the first try left it. */
static size_t count_before_stop(const struct module *m, generic_iconv_state *h, struct held at_start,
                                const unsigned char *start, const unsigned char *stop, unsigned char *start_out,
                                unsigned char **out, const unsigned char *outend) {
    if (stop == start) return 0;
    set_held(h, at_start);
    const unsigned char *sp = start;
    unsigned char *op = start_out;
    const size_t r = convert(m, h, &sp, (size_t)(stop - start), &op, outend);
    if (r == (size_t)-1 || sp != stop) return (size_t)-1;
    /* Where the first try stopped at illegal input, it wrote what was held
     * before that character (where its output did not fit, it holds it). */
    if (op != *out && h->compose_len != 0) {
        char *o = (char *)op;
        size_t ol = (size_t)(outend - op);
        if (m->conv(h, NULL, NULL, &o, &ol) == (size_t)-1) return (size_t)-1;
        op = (unsigned char *)o;
    }
    return op == *out ? r : (size_t)-1;
}

/* Plain mode: the first of the `taken` characters at `start` that the
 * module counted as a character Big5 lacks, when their output, written
 * from `out`, counted some.  Found by converting halves of the piece again
 * over the same output, which needs only the module's count: the
 * characters before it, of which *out is left at the end of the output,
 * count nothing.  The handle is left holding what it holds after them. */
static size_t first_lacking(const struct module *m, generic_iconv_state *h, const unsigned char *start, size_t taken,
                            unsigned char **out, const unsigned char *outend) {
    size_t clean = 0, lacking = taken; /* [0, clean) counts nothing, [0, lacking) does */
    struct held at_clean = held_of(h);
    while (lacking - clean > 1) {
        const size_t mid = clean + (lacking - clean) / 2;
        const unsigned char *sp = start + clean * WIDE;
        unsigned char *op = *out;
        set_held(h, at_clean);
        if (convert(m, h, &sp, (mid - clean) * WIDE, &op, outend) == 0) {
            clean = mid;
            *out = op;
            at_clean = held_of(h);
        } else {
            lacking = mid;
        }
    }
    set_held(h, at_clean);
    return clean;
}

/* Under //IGNORE, where the room cannot take the next character's
 * output: glibc's steps drop what cannot be converted before they look at
 * the room, so the character is tried alone on a scratch buffer, and taken
 * and counted if it is dropped (illegal, or lacking) writing nothing.  The
 * handle holds what the call that stopped left it (which may have written
 * a held character before it stopped). */
static int drops_alone(const struct module *m, generic_iconv_state *h, struct call *c) {
    unsigned char scratch[MAX_OUT_TRANSLIT + MAX_OUT_HELD];
    const struct held now = held_of(h);
    const unsigned char *one = c->in;
    unsigned char *so = scratch;
    const size_t r = convert(m, h, &one, WIDE, &so, scratch + sizeof scratch);
    if (r == (size_t)-1 || one != c->in + WIDE || so != scratch || h->compose_len != now.len) {
        set_held(h, now);
        return 0;
    }
    *c->irr += r / WIDE + (size_t)illegal_value(load_char(c->in));
    c->in += WIDE;
    return 1;
}

/* Where the last call stopped at a character Big5 lacks, the next one
 * starts with small pieces, doubled as they go: a caller that replaces each
 * such character and calls again (xmllint, PHP) on text dense with them
 * would otherwise convert a whole piece beyond each of them. */
#define FIRST_PIECE_AFTER_STOP 32

/* INTERNAL to the module, converted in pieces. */
static __attribute__((noinline)) int encode_pieces(const struct module *m, generic_iconv_state *h, struct call *c) {
    const int max_out_shift = c->mode & MODE_TRANSLIT ? MAX_OUT_TRANSLIT_SHIFT : MAX_OUT_PLAIN_SHIFT;
    /* A character held from before a piece is written within it. */
    const size_t margin = holds_sequences(h) ? MAX_OUT_HELD : 0;
    /* Without //TRANSLIT or //IGNORE glibc's steps stop at a character the
     * target lacks; the module writes its substitute and counts it. */
    const int plain = c->mode == 0 && !c->ignore;
    size_t piece = plain && c->cache->stopped_lacking ? FIRST_PIECE_AFTER_STOP : PIECE_CHARS;
    int status = ICV_GSTEP_EMPTY_INPUT;
    int dropped = 0;
    while ((size_t)(c->inend - c->in) >= WIDE) {
        /* As many characters as fit the room whatever they become; at least
         * one, so that a call that stops early has converted nothing. */
        const size_t room = (size_t)(c->outend - c->out);
        size_t cap = (room > margin ? room - margin : 0) >> max_out_shift;
        if (cap == 0) cap = 1;
        if (cap > piece) cap = piece;
        const size_t avail = (size_t)(c->inend - c->in) / WIDE;
        if (cap > avail) cap = avail;
        const size_t n = before_tag(c->in, cap);
        if (n == 0) {
            /* As in glibc's steps, a full output stops the call before the
             * character is looked at. */
            if (!c->ignore && c->out == c->outend) {
                status = ICV_GSTEP_FULL_OUTPUT;
                break;
            }
            c->in += WIDE;
            continue;
        }

        const struct held at_start = held_of(h);
        const unsigned char *sp = c->in;
        unsigned char *start_out = c->out;
        size_t r = convert(m, h, &sp, n * WIDE, &c->out, c->outend);
        const int err = r == (size_t)-1 ? errno : 0;
        /* (count_before_stop fails only if the module were not deterministic:
         * then the call ends after what the first try wrote.) */
        if (err != 0) r = count_before_stop(m, h, at_start, c->in, sp, start_out, &c->out, c->outend);
        const size_t taken = (size_t)(sp - c->in) / WIDE;
        if (plain && r != 0 && r != (size_t)-1) {
            c->out = start_out;
            set_held(h, at_start);
            c->in += first_lacking(m, h, c->in, taken, &c->out, c->outend) * WIDE;
            c->cache->stopped_lacking = 1;
            return write_held(m, h, c, ICV_GSTEP_ILLEGAL_INPUT);
        }
        const size_t illegal = c->ignore ? count_illegal(c->in, taken) : 0;
        c->in = sp;
        if (r == (size_t)-1) {
            status = ICV_GSTEP_ILLEGAL_INPUT;
            break;
        }
        *c->irr += r / WIDE + illegal;
        if (c->ignore && (r != 0 || illegal != 0)) dropped = 1;
        if (piece < PIECE_CHARS) piece *= 2;
        if (err == 0) continue;
        if (err == E2BIG && taken == 0 && c->ignore && drops_alone(m, h, c)) {
            dropped = 1;
            continue;
        }
        if (err == E2BIG) {
            status = ICV_GSTEP_FULL_OUTPUT;
            break;
        }
        /* EILSEQ (EINVAL cannot occur on whole characters): illegal input,
         * which //TRANSLIT writes as "?", as glibc's own steps do. */
        if (!(c->mode & MODE_TRANSLIT)) {
            status = ICV_GSTEP_ILLEGAL_INPUT;
            break;
        }
        if (c->out == c->outend) {
            status = ICV_GSTEP_FULL_OUTPUT;
            break;
        }
        *c->out++ = SUBSTITUTE;
        ++*c->irr;
        c->in += WIDE;
    }
    if (plain && c->cache->stopped_lacking) c->cache->stopped_lacking = 0;
    if (status == ICV_GSTEP_EMPTY_INPUT) {
        /* glibc's //IGNORE: the drop is reported once the input is used up;
         * a character cut off there is reported instead. */
        if (c->in != c->inend)
            status = ICV_GSTEP_INCOMPLETE_INPUT;
        else if (dropped)
            status = ICV_GSTEP_ILLEGAL_INPUT;
    }
    return status;
}

/* Calls of a few characters, the commonest, in one module call: room for
 * them whatever they become, no language tag, nothing to drop.  Anything
 * else goes over in pieces. */
#define SHORT_CALL 64

static int encode_chars(const struct module *m, generic_iconv_state *h, struct call *c) {
    const size_t len = (size_t)(c->inend - c->in);
    const size_t n = len / WIDE;
    const int shift = c->mode & MODE_TRANSLIT ? MAX_OUT_TRANSLIT_SHIFT : MAX_OUT_PLAIN_SHIFT;
    const size_t room = (size_t)(c->outend - c->out);
    if (n - 1 < SHORT_CALL && len % WIDE == 0 && !c->ignore && !c->cache->stopped_lacking &&
        room >= (n << shift) + (holds_sequences(h) ? MAX_OUT_HELD : 0) && before_tag(c->in, n) == n) {
        const struct held at_start = held_of(h);
        const unsigned char *sp = c->in;
        unsigned char *op = c->out;
        const size_t r = convert(m, h, &sp, len, &op, c->outend);
        if (r == 0 || (r != (size_t)-1 && c->mode != 0)) {
            *c->irr += r / WIDE;
            c->in = c->inend;
            c->out = op;
            return ICV_GSTEP_EMPTY_INPUT;
        }
        set_held(h, at_start);
    }
    return encode_pieces(m, h, c);
}

int encode_loop(const struct module *m, generic_iconv_state *h, struct call *c) {
    if (!holds_sequences(h)) return encode_chars(m, h, c);
    struct gstep_state *const st = c->state;
    if (st != NULL && (st->count & STATE_HELD_CHAR) != 0) set_held(h, (struct held){.len = 1, .c = st->value.wch});
    int status = encode_chars(m, h, c);
    /* More than one held (a longer sequence than the profiles have) is
     * written as it stands. */
    if (h->compose_len > 1 || st == NULL) status = write_held(m, h, c, status);
    if (st != NULL) {
        if (h->compose_len == 1) {
            st->value.wch = h->compose_buf[0];
            st->count |= STATE_HELD_CHAR;
        } else {
            st->count &= ~STATE_HELD_CHAR;
        }
    }
    h->compose_len = 0;
    return status;
}

/* The flush of a step that holds a character: it is written as the
 * module's flush writes it (U+00CA alone is 88 66), or stays held where it
 * does not fit. */
int encode_flush(const struct module *m, generic_iconv_state *h, struct call *c) {
    struct gstep_state *const st = c->state;
    if (!holds_sequences(h) || (st->count & STATE_HELD_CHAR) == 0) return ICV_GSTEP_OK;
    set_held(h, (struct held){.len = 1, .c = st->value.wch});
    const int status = write_held(m, h, c, ICV_GSTEP_OK);
    if (status == ICV_GSTEP_OK) st->count &= ~STATE_HELD_CHAR;
    h->compose_len = 0;
    return status;
}
