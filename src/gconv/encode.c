/*
 * Into Big5: glibc's INTERNAL characters staged into the module's UCS-2LE
 * source, converted in pieces.
 *
 * glibc runs UCS-2LE -> INTERNAL -> ICV-BIG5, and the step turns each
 * character back into the UCS-2LE code unit it came from before handing it
 * to the module, so the module converts what the UCS-2LE input held.
 * (glibc's decoder stops at lone surrogates as the module would; U+FFFE,
 * U+FFFF and U+FEFF pass through to the module.)  Any other source charset
 * glibc knows works too.  Characters from U+10000 to U+10FFFF, which UCS-2
 * cannot carry, are characters Big5 lacks; values above U+10FFFF (from
 * UCS-4 or wchar_t input) are no characters: illegal input, as for glibc's
 * own converters (which write "?" for them with //TRANSLIT).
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
 * drops illegal input silently, so in that mode the step leaves the
 * illegal code units (surrogates, U+FFFE, U+FFFF) out of what it hands
 * over and counts them itself; input dense with them then costs no more
 * than clean input.  Illegal input stops a call without //IGNORE with
 * ICV_GSTEP_ILLEGAL_INPUT at that character.
 *
 * Whole characters only: a partial INTERNAL character at the end is
 * ICV_GSTEP_INCOMPLETE_INPUT.  The module's count of non-identical
 * characters is its result on success only, so the input goes over in
 * pieces whose worst-case output fits the room left; a piece that still
 * stops early (illegal input) is converted again up to where it stopped,
 * in place, to learn its count.
 */
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "adapter.h"

#if defined(ICV_X86_KERNELS)
#include <emmintrin.h>
#endif

/* Code units the module drops as illegal under ILLEGAL_DISCARD. */
static int illegal_unit(uint32_t u) { return (u >= 0xD800 && u <= 0xDFFF) || u >= 0xFFFE; }

/* The count of the units before `stop`, where a call on the piece at
 * `stage` stopped: they convert cleanly, so they are converted again over
 * the same output, from start_out on.  -1 if they do not (the module is
 * deterministic, so never), with *out where the first try left it. */
static size_t count_before_stop(const struct module *m, generic_iconv_state *h, const unsigned char *stage,
                                const unsigned char *stop, unsigned char *start_out, unsigned char **out,
                                const unsigned char *outend) {
    if (stop == stage) return 0;
    const unsigned char *sp = stage;
    unsigned char *op = start_out;
    const size_t r = convert(m, h, &sp, (size_t)(stop - stage), &op, outend);
    if (r == (size_t)-1 || sp != stop || op != *out) return (size_t)-1;
    return r;
}

/* Copies up to cap INTERNAL characters at `in` to `stage` as UCS-2LE
 * units, up to the first beyond UCS-2, which is left in *beyond.  The
 * number copied. */
static size_t stage_units(const unsigned char *in, size_t cap, unsigned char *stage, uint32_t *beyond) {
    enum { BLOCK = 8 };
    size_t n = 0;
#if defined(ICV_X86_KERNELS) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    /* Eight characters at a time; the last eight overlap the block before
     * them rather than go one by one. */
    const __m128i zero = _mm_setzero_si128();
    while (n + BLOCK <= cap || (n < cap && cap >= BLOCK)) {
        const size_t at = n + BLOCK <= cap ? n : cap - BLOCK;
        const __m128i a = _mm_loadu_si128((const __m128i *)(const void *)(in + at * WIDE));
        const __m128i b = _mm_loadu_si128((const __m128i *)(const void *)(in + at * WIDE + 16));
        const __m128i high = _mm_srli_epi32(_mm_or_si128(a, b), 16);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, zero)) != 0xFFFF) break;
        /* Each value's low half, sign-extended so that the signed pack keeps it. */
        const __m128i lo = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
        const __m128i hi = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
        _mm_storeu_si128((__m128i *)(void *)(stage + at * UNIT), _mm_packs_epi32(lo, hi));
        n = at + BLOCK;
    }
#endif
    /* Blocks without a test per character, so that the compiler packs them. */
    for (; n + BLOCK <= cap; n += BLOCK) {
        const unsigned char *p = in + n * WIDE;
        uint32_t any = 0;
        for (int i = 0; i < BLOCK; ++i) {
            uint32_t v;
            memcpy(&v, p + i * WIDE, sizeof v);
            any |= v;
        }
        if (any > 0xFFFF) break;
        for (int i = 0; i < BLOCK; ++i) {
            uint32_t v;
            memcpy(&v, p + i * WIDE, sizeof v);
            put_unit(stage + (n + (size_t)i) * UNIT, v);
        }
    }
    for (; n < cap; ++n) {
        uint32_t v;
        memcpy(&v, in + n * WIDE, sizeof v);
        if (v > 0xFFFF) {
            *beyond = v;
            break;
        }
        put_unit(stage + n * UNIT, v);
    }
    return n;
}

/* For //IGNORE: as stage_units, but leaving out the units the module would
 * drop as illegal, so that input dense with them costs no more than clean
 * input.  The number of INTERNAL characters read; *staged the units copied. */
static size_t stage_legal_units(const unsigned char *in, size_t cap, unsigned char *stage, size_t *staged,
                                uint32_t *beyond) {
    enum { BLOCK = 8 };
    size_t n = 0, k = 0;
    for (; n + BLOCK <= cap; n += BLOCK, k += BLOCK) {
        const unsigned char *p = in + n * WIDE;
        uint32_t any = 0;
        int bad = 0;
        for (int i = 0; i < BLOCK; ++i) {
            uint32_t v;
            memcpy(&v, p + i * WIDE, sizeof v);
            any |= v;
            bad |= illegal_unit(v);
        }
        if (any > 0xFFFF || bad) break;
        for (int i = 0; i < BLOCK; ++i) {
            uint32_t v;
            memcpy(&v, p + i * WIDE, sizeof v);
            put_unit(stage + (k + (size_t)i) * UNIT, v);
        }
    }
    for (; n < cap; ++n) {
        uint32_t v;
        memcpy(&v, in + n * WIDE, sizeof v);
        if (v > 0xFFFF) {
            *beyond = v;
            break;
        }
        if (!illegal_unit(v)) put_unit(stage + k++ * UNIT, v);
    }
    *staged = k;
    return n;
}

/* The INTERNAL characters at `in`, read by stage_legal_units, that hold its
 * first k units. */
static size_t chars_for_units(const unsigned char *in, size_t k) {
    size_t n = 0;
    for (; k != 0; ++n) {
        uint32_t v;
        memcpy(&v, in + n * WIDE, sizeof v);
        if (!illegal_unit(v)) --k;
    }
    return n;
}

/* A value the module cannot take: beyond UCS-2 a character Big5 lacks,
 * beyond Unicode illegal input, which glibc's //TRANSLIT turns into "?"
 * too; a language tag (U+E0000 to U+E007F), which glibc's BIG5 passes over
 * in every mode.  As in glibc's steps, a full output stops the call before
 * the character is looked at.  ICV_GSTEP_OK when the call goes on. */
static int beyond_ucs2(struct call *c, uint32_t v, int *dropped) {
    if (!c->ignore && c->out == c->outend) return ICV_GSTEP_FULL_OUTPUT;
    if (v >> 7 == 0xE0000 >> 7) {
        c->in += WIDE;
        return ICV_GSTEP_OK;
    }
    if (c->mode == 0 && (v > UNICODE_MAX || !c->ignore)) return ICV_GSTEP_ILLEGAL_INPUT;
    if (c->ignore)
        *dropped = 1;
    else
        *c->out++ = SUBSTITUTE;
    ++*c->irr;
    c->in += WIDE;
    return ICV_GSTEP_OK;
}

/* Plain mode: the first of the `taken` units at `stage` that the module
 * counted as a character Big5 lacks, when their output, written from `out`,
 * counted some.  Found by converting halves of the piece again over the
 * same output, which needs only the module's count: the units before it,
 * of which *out is left at the end of the output, count nothing. */
static size_t first_lacking(const struct module *m, generic_iconv_state *h, const unsigned char *stage, size_t taken,
                            unsigned char **out, const unsigned char *outend) {
    size_t clean = 0, lacking = taken; /* [0, clean) counts nothing, [0, lacking) does */
    while (lacking - clean > 1) {
        const size_t mid = clean + (lacking - clean) / 2;
        const unsigned char *sp = stage + clean * UNIT;
        unsigned char *op = *out;
        if (convert(m, h, &sp, (mid - clean) * UNIT, &op, outend) == 0) {
            clean = mid;
            *out = op;
        } else {
            lacking = mid;
        }
    }
    return clean;
}

/* Where the last call stopped at a character Big5 lacks, the next one
 * starts with small pieces, doubled as they go: a caller that replaces each
 * such character and calls again (xmllint, PHP) on text dense with them
 * would otherwise convert a whole piece beyond each of them. */
#define FIRST_PIECE_AFTER_STOP 32

/* INTERNAL to the module's UCS-2LE source, converted in pieces. */
static __attribute__((noinline)) int encode_pieces(const struct module *m, generic_iconv_state *h, struct call *c) {
    const int max_out_shift = c->mode & MODE_TRANSLIT ? MAX_OUT_TRANSLIT_SHIFT : MAX_OUT_PLAIN_SHIFT;
    /* Without //TRANSLIT or //IGNORE glibc's steps stop at a character the
     * target lacks; the module writes its substitute and counts it. */
    const int plain = c->mode == 0 && !c->ignore;
    size_t piece = plain && c->cache->stopped_lacking ? FIRST_PIECE_AFTER_STOP : STAGE_UNITS;
    int status = ICV_GSTEP_EMPTY_INPUT;
    int dropped = 0;
    unsigned char stage[STAGE_UNITS * UNIT];
    while ((size_t)(c->inend - c->in) >= WIDE) {
        /* As many units as fit the room whatever they become; at least one,
         * so that a call that stops early has converted nothing. */
        size_t cap = (size_t)(c->outend - c->out) >> max_out_shift;
        if (cap == 0) cap = 1;
        if (cap > piece) cap = piece;
        const size_t avail = (size_t)(c->inend - c->in) / WIDE;
        if (cap > avail) cap = avail;
        uint32_t v = 0;
        size_t staged = 0;
        const size_t n = c->ignore ? stage_legal_units(c->in, cap, stage, &staged, &v)
                                   : (staged = stage_units(c->in, cap, stage, &v));
        if (n == 0) {
            status = beyond_ucs2(c, v, &dropped);
            if (status != ICV_GSTEP_OK) break;
            status = ICV_GSTEP_EMPTY_INPUT;
            continue;
        }
        if (staged == 0) { /* illegal units only, dropped */
            c->in += n * WIDE;
            *c->irr += n;
            dropped = 1;
            continue;
        }

        const unsigned char *sp = stage;
        unsigned char *start_out = c->out;
        size_t r = convert(m, h, &sp, staged * UNIT, &c->out, c->outend);
        const int err = r == (size_t)-1 ? errno : 0;
        /* (count_before_stop fails only if the module were not deterministic:
         * then the call ends after what the first try wrote.) */
        if (err != 0) r = count_before_stop(m, h, stage, sp, start_out, &c->out, c->outend);
        /* The input characters behind the units taken, and among them the
         * illegal ones left out. */
        const size_t taken = (size_t)(sp - stage) / UNIT;
        if (plain && r != 0 && r != (size_t)-1) {
            c->out = start_out;
            c->in += first_lacking(m, h, stage, taken, &c->out, c->outend) * WIDE;
            c->cache->stopped_lacking = 1;
            return ICV_GSTEP_ILLEGAL_INPUT;
        }
        const size_t used = taken == staged ? n : c->ignore ? chars_for_units(c->in, taken) : taken;
        c->in += used * WIDE;
        if (r == (size_t)-1) {
            status = ICV_GSTEP_ILLEGAL_INPUT;
            break;
        }
        *c->irr += r / UNIT + (used - taken);
        if (c->ignore && (r != 0 || used != taken)) dropped = 1;
        if (piece < STAGE_UNITS) piece *= 2;
        if (err == 0) continue;
        /* EILSEQ without //IGNORE; EINVAL cannot occur on whole units. */
        status = err == E2BIG ? ICV_GSTEP_FULL_OUTPUT : ICV_GSTEP_ILLEGAL_INPUT;
        break;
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

/* Calls of a few characters, the commonest, in one piece on a small stage
 * of their own: characters within UCS-2, room for them whatever they
 * become, nothing to drop.  Anything else goes over in pieces. */
#define SHORT_CALL 64

/* The n characters at `in` as UCS-2LE units at `stage`; 0 if one is
 * beyond UCS-2 (the stage then holds no use). */
static inline int stage_short(const unsigned char *in, size_t n, unsigned char *stage) {
#if defined(ICV_X86_KERNELS) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (n >= 8) {
        /* Eight at a time, the last eight overlapping the block before. */
        __m128i any = _mm_setzero_si128();
        for (size_t i = 0;; i += 8) {
            const size_t at = i + 8 <= n ? i : n - 8;
            const __m128i a = _mm_loadu_si128((const __m128i *)(const void *)(in + at * WIDE));
            const __m128i b = _mm_loadu_si128((const __m128i *)(const void *)(in + at * WIDE + 16));
            any = _mm_or_si128(any, _mm_or_si128(a, b));
            const __m128i lo = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
            const __m128i hi = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
            _mm_storeu_si128((__m128i *)(void *)(stage + at * UNIT), _mm_packs_epi32(lo, hi));
            if (at + 8 == n) break;
        }
        return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(any, 16), _mm_setzero_si128())) == 0xFFFF;
    }
#endif
    uint32_t any = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t v;
        memcpy(&v, in + i * WIDE, sizeof v);
        any |= v;
        put_unit(stage + i * UNIT, v);
    }
    return any <= 0xFFFF;
}

int encode_loop(const struct module *m, generic_iconv_state *h, struct call *c) {
    const size_t len = (size_t)(c->inend - c->in);
    const size_t n = len / WIDE;
    const int shift = c->mode & MODE_TRANSLIT ? MAX_OUT_TRANSLIT_SHIFT : MAX_OUT_PLAIN_SHIFT;
    if (n - 1 < SHORT_CALL && len % WIDE == 0 && !c->ignore && !c->cache->stopped_lacking &&
        (size_t)(c->outend - c->out) >> shift >= n) {
        unsigned char stage[SHORT_CALL * UNIT];
        if (stage_short(c->in, n, stage)) {
            const unsigned char *sp = stage;
            unsigned char *op = c->out;
            const size_t r = convert(m, h, &sp, n * UNIT, &op, c->outend);
            if (r == 0 || (r != (size_t)-1 && c->mode != 0)) {
                *c->irr += r / UNIT;
                c->in = c->inend;
                c->out = op;
                return ICV_GSTEP_EMPTY_INPUT;
            }
        }
    }
    return encode_pieces(m, h, c);
}
