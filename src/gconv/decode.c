/*
 * Out of Big5: the modules BIG5@UCS-4, BIG5@UCS-2LE (BIG5@UTF-16LE for a
 * profile beyond the BMP) and BIG5@UTF-8 read it, straight into glibc's
 * buffer: INTERNAL (for the step that glibc puts after this one), UCS-2LE,
 * UTF-16LE (BIG5@UCS-2LE's output as it stands) or UTF-8.  Every call of a direct
 * step does what the way through INTERNAL does, also where the room ends
 * (see decode_direct).
 *
 * Without //IGNORE the module stops at illegal input.  Under //IGNORE it
 * writes its substitute "?" for each illegal sequence (a lead with its bad
 * trail, or one byte that starts no character) without leaving its fast
 * run, and the step drops and counts the substitutes as it moves the units
 * on.  A "?" of the input itself stays: a module call under //IGNORE reads
 * no further than just past the input's next "?" (segment_end), so that
 * where it reads that far its last unit is that "?" (keeps_last).
 * //TRANSLIT concerns only the target.
 */
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "adapter.h"

/* Length of the illegal sequence that stopped the reader of profile p at
 * `at`: a lead with the non-ASCII byte after it, or one byte (any other
 * byte it stops at starts no character; a lead before an ASCII byte, which
 * is read again).  (The reader reports a lone lead at the end as
 * incomplete, so the byte after a lead is there.) */
static size_t illegal_big5_length(const struct profile *p, const unsigned char *at, const unsigned char *end) {
    const unsigned char b = *at;
    const int lead = b >= p->lead_min && b <= 0xFE;
    return !lead || end - at < 2 || at[1] < 0x80 ? 1 : 2;
}

/* Under //IGNORE, the end of the input the next module call reads, with
 * `room` bytes of output in units of `unit` bytes: just past the input's
 * next "?", and no further than the room can take, so that looking for it
 * costs no more than the call.  (A sequence is at most two bytes and writes
 * a unit at least, so the module stops for the room before a cut made
 * there, or at a lead cut off by it; see decode_result.)  Otherwise the
 * end of the input. */
static inline const unsigned char *segment_end(const struct call *c, size_t room, size_t unit) {
    if (!(c->mode & MODE_IGNORE)) return c->inend;
    size_t span = (size_t)(c->inend - c->in);
    const size_t most = 2 * (room / unit) + 2;
    if (span > most) span = most;
    const unsigned char *const q = memchr(c->in, SUBSTITUTE, span);
    return q != NULL ? q + 1 : c->in + span;
}

/* Whether the last unit of a module call that read up to c->in, of the
 * input up to `end`, is a "?" of the input rather than a substitute: it
 * read it all, and its last byte is "?" (never a trail byte, so a character
 * of its own, the last). */
static inline int keeps_last(const struct call *c, const unsigned char *end) {
    return c->in == end && end[-1] == SUBSTITUTE;
}

/* The module's substitutes for n illegal sequences, left out under
 * //IGNORE: dropped and counted. */
static void substitutes_dropped(struct call *c, size_t n) {
    if (n == 0) return;
    *c->irr += n;
    c->dropped = 1;
}

/* What a module call reading Big5 up to `end` that returned r (errno err)
 * means for the call: ICV_GSTEP_OK when it goes on. */
static inline int decode_result(struct call *c, const unsigned char *end, size_t r, int err) {
    if (err == 0) {
        *c->irr += r;
        return ICV_GSTEP_OK;
    }
    /* A lead cut off by segment_end, not by the end of the input, is read
     * with its trail by the next module call. */
    if (err == EINVAL) return end != c->inend ? ICV_GSTEP_OK : ICV_GSTEP_INCOMPLETE_INPUT;
    if (err == EILSEQ) {
        if (!c->ignore) return ICV_GSTEP_ILLEGAL_INPUT;
        c->in += illegal_big5_length(c->profile, c->in, c->inend);
        ++*c->irr;
        c->dropped = 1;
        return ICV_GSTEP_OK;
    }
    return err == E2BIG ? ICV_GSTEP_FULL_OUTPUT : ICV_GSTEP_INTERNAL_ERROR;
}

/* The unit at u, of `unit` bytes: UTF-8 (1), UCS-2LE (2) or INTERNAL (4,
 * host order). */
static inline uint32_t unit_at(const unsigned char *u, size_t unit) {
    if (unit == 1) return *u;
    if (unit == UNIT) return load_unit(u);
    uint32_t v;
    memcpy(&v, u, sizeof v);
    return v;
}

/* The first of the units from i to n at p that is the substitute, or n.  A
 * "?" byte is found a vector at a time; it is the substitute where it is
 * the low byte of a unit that is "?" (in UTF-8 no byte of a longer
 * character is "?"). */
static inline size_t next_substitute(const unsigned char *p, size_t i, size_t n, size_t unit) {
    const unsigned char *s = p + i * unit, *const end = p + n * unit;
    for (;;) {
        const unsigned char *const q = memchr(s, SUBSTITUTE, (size_t)(end - s));
        if (q == NULL) return n;
        const size_t at = (size_t)(q - p) / unit;
        if (unit_at(p + at * unit, unit) == SUBSTITUTE) return at;
        s = q + 1;
    }
}

/* The n code units of `unit` bytes at p with the module's substitutes left
 * out in place, the last unit kept whatever it is where `keep_last` says
 * so: stretches between substitutes are moved as a whole, so that output
 * with few of them costs a search for "?".  The units kept; *last the units
 * up to and with the last one kept, as they were. */
static inline size_t drop_substitutes(unsigned char *p, size_t n, size_t unit, int keep_last, size_t *last) {
    const size_t m = keep_last ? n - 1 : n;
    size_t k = 0, l = 0;
    for (size_t i = 0; i < m;) {
        const size_t j = next_substitute(p, i, m, unit);
        if (j != i) {
            if (k != i) memmove(p + k * unit, p + i * unit, (j - i) * unit);
            k += j - i;
            l = j;
        }
        i = j + 1;
    }
    if (keep_last) {
        memmove(p + k * unit, p + m * unit, unit);
        ++k;
        l = n;
    }
    *last = l;
    return k;
}

/* Big5 through the module's UCS-4 straight into glibc's INTERNAL buffer at
 * c->out.  The module takes a character only with its whole output
 * written (both characters of a code that stands for two).  Its count of
 * non-identical characters is its result on success only; reading Big5 it
 * has none (every code of the table is the character it names), so nothing
 * is lost when it stops.  Under //IGNORE the module's substitutes are left
 * out in place. */
int decode_loop(const struct module *m, generic_iconv_state *h, struct call *c) {
    while (c->in != c->inend) {
        const size_t room = (size_t)(c->outend - c->out);
        if (room < WIDE) return ICV_GSTEP_FULL_OUTPUT;
        const unsigned char *const in = c->in;
        unsigned char *const start = c->out;
        const unsigned char *const end = segment_end(c, room, WIDE);
        const size_t r = convert(m, h, &c->in, (size_t)(end - c->in), &c->out, c->outend);
        const int err = r == (size_t)-1 ? errno : 0;
        if (c->mode & MODE_IGNORE) {
            const size_t n = (size_t)(c->out - start) / WIDE;
            size_t last;
            const size_t k = drop_substitutes(start, n, WIDE, keeps_last(c, end), &last);
            substitutes_dropped(c, n - k);
            c->out = start + k * WIDE;
        }
        const int status = decode_result(c, end, r, err);
        /* Room again after substitutes left out; none where the next
         * character's output does not fit. */
        if (status == ICV_GSTEP_FULL_OUTPUT && c->in != in) continue;
        if (status != ICV_GSTEP_OK) return status;
    }
    return ICV_GSTEP_EMPTY_INPUT;
}

/* Where a call reading Big5 straight into glibc's buffer stood right after
 * its last character written.  When substitutes followed that character in
 * the output of the module call that wrote it, the place is found again by
 * converting that call once more from its start (`in`, `irr`, `dropped`,
 * reading up to `end`) into just the `len` bytes it wrote up to and with
 * the character, at `out`. */
struct mark {
    const unsigned char *in;
    const unsigned char *end; /* of the input that call read */
    size_t irr;
    int dropped;
    unsigned char *out;
    size_t len; /* 0: `in` is the place itself */
};

/* Ends a call whose room cannot take the next character, as through
 * INTERNAL: glibc's step after that one then reads on from right after the
 * last character it wrote, so what was dropped after it is left to the
 * next call. */
static int back_to_mark(const struct module *m, generic_iconv_state *h, struct call *c, size_t unit,
                        const struct mark *q) {
    c->in = q->in;
    *c->irr = q->irr;
    c->dropped = q->dropped;
    if (q->len != 0) {
        unsigned char *op = q->out;
        (void)convert(m, h, &c->in, (size_t)(q->end - c->in), &op, q->out + q->len);
        size_t last;
        const size_t n = (size_t)(op - q->out) / unit,
                     k = drop_substitutes(q->out, n, unit, keeps_last(c, q->end), &last);
        substitutes_dropped(c, n - k);
        /* (The module is deterministic: the same output again.) */
        if (q->out + k * unit != c->out) return ICV_GSTEP_INTERNAL_ERROR;
    }
    return ICV_GSTEP_FULL_OUTPUT;
}

/* The room cannot take even a substitute, and the module stops there (with
 * no room left, without looking at the input).  Through INTERNAL the input
 * would be read on into glibc's buffer between the steps, so what comes
 * next decides: a character ends the call at the mark (E2BIG), illegal
 * input stops it there or is dropped under //IGNORE, a character cut off at
 * the end or the end of the input ends it.  Found by converting into a
 * buffer of its own. */
static int decide_by_what_follows(const struct module *m, generic_iconv_state *h, struct call *c, size_t unit,
                                  const struct mark *q) {
    while (c->in != c->inend) {
        unsigned char scratch[16];
        unsigned char *sp = scratch;
        const unsigned char *const end = segment_end(c, sizeof scratch, unit);
        const size_t r = convert(m, h, &c->in, (size_t)(end - c->in), &sp, scratch + sizeof scratch);
        const int err = r == (size_t)-1 ? errno : 0;
        const size_t n = (size_t)(sp - scratch) / unit;
        size_t last = 0;
        const size_t k = c->mode & MODE_IGNORE ? drop_substitutes(scratch, n, unit, keeps_last(c, end), &last) : n;
        if (k != 0) return back_to_mark(m, h, c, unit, q);
        substitutes_dropped(c, n);
        const int status = decode_result(c, end, r, err);
        if (status == ICV_GSTEP_FULL_OUTPUT) continue; /* substitutes only */
        if (status != ICV_GSTEP_OK) return status;
    }
    return ICV_GSTEP_EMPTY_INPUT;
}

/* Big5 through the module straight into glibc's buffer at c->out, in its
 * code units of `unit` bytes, with what glibc's steps through INTERNAL
 * would give: the same output, and the same stops where the room ends
 * (see back_to_mark and decide_by_what_follows). */
static inline int decode_direct(const struct module *m, generic_iconv_state *h, struct call *c, size_t unit) {
    /* Without //IGNORE nothing is dropped: the input stands at the mark
     * whenever the room ends. */
    struct mark q = {.in = c->in, .irr = *c->irr, .dropped = c->dropped};
    while (c->in != c->inend) {
        if ((size_t)(c->outend - c->out) < unit) {
            if (!c->ignore) q = (struct mark){.in = c->in, .irr = *c->irr, .dropped = c->dropped};
            return decide_by_what_follows(m, h, c, unit, &q);
        }
        unsigned char *const start = c->out;
        const unsigned char *const seg = c->in;
        const size_t irr_before = *c->irr;
        const int dropped_before = c->dropped;
        const unsigned char *const end = segment_end(c, (size_t)(c->outend - c->out), unit);
        const size_t r = convert(m, h, &c->in, (size_t)(end - c->in), &c->out, c->outend);
        const int err = r == (size_t)-1 ? errno : 0;
        const size_t n = (size_t)(c->out - start) / unit;
        size_t k = n, last = n;
        if (c->mode & MODE_IGNORE) {
            k = drop_substitutes(start, n, unit, keeps_last(c, end), &last);
            substitutes_dropped(c, n - k);
            c->out = start + k * unit;
        }
        if (c->ignore && k != 0) {
            if (last == n)
                q = (struct mark){.in = c->in, .irr = *c->irr, .dropped = c->dropped};
            else
                q = (struct mark){.in = seg,
                                  .end = end,
                                  .irr = irr_before,
                                  .dropped = dropped_before,
                                  .out = start,
                                  .len = last * unit};
        }
        const int status = decode_result(c, end, r, err);
        if (status == ICV_GSTEP_OK) continue;
        if (status != ICV_GSTEP_FULL_OUTPUT) return status;
        if (k != n || (size_t)(c->outend - c->out) < unit) continue; /* room again, or what follows decides */
        return c->ignore ? back_to_mark(m, h, c, unit, &q) : ICV_GSTEP_FULL_OUTPUT;
    }
    return ICV_GSTEP_EMPTY_INPUT;
}

/* Big5 through the module straight into UCS-2LE or UTF-16LE. */
int decode_utf16_loop(const struct module *m, generic_iconv_state *h, struct call *c) {
    return decode_direct(m, h, c, UNIT);
}

/* Big5 through the module straight into UTF-8. */
int decode_utf8_loop(const struct module *m, generic_iconv_state *h, struct call *c) {
    return decode_direct(m, h, c, 1);
}
