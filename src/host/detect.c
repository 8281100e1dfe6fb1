/*
 * Detection: decodes one input under every codeset the module directory
 * reads, in one pass, and tells which read it without illegal input.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "icv/generic_iconv.h"
#include "icv/host.h"

/* Bytes decoded per call: small enough that finding the first doubtful
 * character of a call again one character at a time stays cheap. */
#define WINDOW      4096
/* Input bytes copied in at a time, and the room before them for what a
 * candidate carried over from the previous piece (a cut-off character). */
#define CHUNK       65536
#define HEADROOM    32
/* Longest illegal sequence or character measured. */
#define MAX_CHAR    16
/* The byte-order mark and the null bytes of the first this many bytes tell
 * whether an input is plainly 16- or 32-bit. */
#define STATS_BYTES 65536

enum out_kind { OUT_BYTES, OUT_UTF8, OUT_BIG5 };

/* The order of the candidates (narrowest first), the width of their code
 * units and the byte-order mark their reader drops (each a column of its
 * own); codesets not named here come after these, by name. */
static const struct {
    const char *name;
    int rank;
    int width;
    const char *mark;
} known[] = {
    {"ASCII", 0, 1, ""},           {"UTF-8", 1, 1, "\xEF\xBB\xBF"},
    {"UCS-2LE", 2, 2, "\xFF\xFE"}, {"UTF-16LE", 3, 2, "\xFF\xFE"},
    {"UCS-4", 4, 4, ""},           {"BIG5", 10, 1, ""},
    {"CP950", 11, 1, ""},          {"BIG5-HKSCS", 12, 1, ""},
    {"BIG5-WEB", 13, 1, ""},
};
#define RANK_OTHER 100

/* Targets a candidate is decoded into, best first: UTF-8 shows private use
 * characters; a Big5 target serves the Unicode sources. */
static const struct {
    const char *name;
    enum out_kind kind;
} targets[] = {{"UTF-8", OUT_UTF8}, {"BIG5", OUT_BIG5}, {"CP950", OUT_BIG5}};

struct cand {
    char name[ICVH_NAME_MAX + 1];
    char target[ICVH_NAME_MAX + 1];
    int rank;
    int width;
    int target_pref; /* index in targets[], or the count for another */
    const char *mark;
    enum out_kind out;
    icvh_conv *cd;    /* strict: stops at illegal input */
    icvh_conv *skip;  /* writes IL--hh: measures illegal input, and walks characters */
    icvh_conv *subst; /* writes one "?" for each illegal sequence */
    int left_out;     /* a wide form the statistics did not make plain */
    unsigned char carry[MAX_CHAR * 2];
    size_t carry_len;
    /* Where the decoding stands, until the first problem: the line, and the
     * characters since its start. */
    unsigned long long line, col;
    unsigned long long problems, doubtful, nulls;
    int first_incomplete;
    icvh_place first_problem, first_doubtful, first_null;
};

struct icvh_detector {
    struct cand *cands;
    size_t n, cap;
    char buf[HEADROOM + CHUNK];
    char out[4 * WINDOW + 256];
    char hex[6 * WINDOW + 256];
    unsigned long long base; /* input offset of the chunk being decoded */
    unsigned char head[4];   /* the first bytes, for a byte-order mark */
    size_t head_len;
    unsigned long long nul_even, nul_odd;
    /* ASCII, decoded here */
    unsigned long long a_line, a_col, a_problems, a_nulls;
    icvh_place a_first, a_null;
};

static int rank_of(const char *name, int *width, const char **mark) {
    for (size_t i = 0; i < sizeof known / sizeof *known; i++)
        if (strcmp(known[i].name, name) == 0) {
            *width = known[i].width;
            *mark = known[i].mark;
            return known[i].rank;
        }
    *width = 1;
    *mark = "";
    return RANK_OTHER;
}

static void set_place(icvh_place *pl, unsigned long long off, unsigned long long line, unsigned long long col,
                      const char *bytes, size_t len) {
    pl->offset = off;
    pl->line = line;
    pl->column = col;
    pl->len = (unsigned)len;
    memset(pl->bytes, 0, sizeof pl->bytes);
    memcpy(pl->bytes, bytes, len < sizeof pl->bytes ? len : sizeof pl->bytes);
}

/* Collects the sources of the directory's modules, each with its best
 * target. */
static int collect(const char *from, const char *to, void *ctx) {
    icvh_detector *d = ctx;
    char f[ICVH_NAME_MAX + 1], t[ICVH_NAME_MAX + 1];
    if (icvh_canonical_name(from, 0, f, sizeof f, NULL) != 0 || strcmp(f, from) != 0 ||
        icvh_canonical_name(to, 1, t, sizeof t, NULL) != 0 || strcmp(t, to) != 0)
        return 0;
    int pref = (int)(sizeof targets / sizeof *targets);
    for (int i = 0; i < pref; i++)
        if (strcmp(targets[i].name, to) == 0) pref = i;
    for (size_t i = 0; i < d->n; i++)
        if (strcmp(d->cands[i].name, from) == 0) {
            if (pref < d->cands[i].target_pref) {
                d->cands[i].target_pref = pref;
                strcpy(d->cands[i].target, to);
            }
            return 0;
        }
    if (d->n == ICVH_DETECT_MAX - 1) return 0; /* room for ASCII */
    if (d->n == d->cap) {
        size_t ncap = d->cap != 0 ? d->cap * 2 : 8;
        struct cand *nc = realloc(d->cands, ncap * sizeof *nc);
        if (nc == NULL) return ENOMEM;
        d->cands = nc;
        d->cap = ncap;
    }
    struct cand *c = &d->cands[d->n++];
    memset(c, 0, sizeof *c);
    strcpy(c->name, from);
    strcpy(c->target, to);
    c->target_pref = pref;
    c->rank = rank_of(from, &c->width, &c->mark);
    return 0;
}

static int by_rank(const void *a, const void *b) {
    const struct cand *x = a, *y = b;
    if (x->rank != y->rank) return x->rank < y->rank ? -1 : 1;
    return strcmp(x->name, y->name);
}

static void reset_handle(icvh_conv *cd) {
    char scratch[64], *op = scratch;
    size_t ol = sizeof scratch;
    icvh_iconv(cd, NULL, NULL, &op, &ol);
}

static void reset_input(icvh_detector *d) {
    d->base = 0;
    d->head_len = 0;
    d->nul_even = d->nul_odd = 0;
    d->a_line = 1;
    d->a_col = d->a_problems = d->a_nulls = 0;
    for (size_t i = 0; i < d->n; i++) {
        struct cand *c = &d->cands[i];
        reset_handle(c->cd);
        reset_handle(c->skip);
        c->carry_len = 0;
        c->left_out = 0;
        c->line = 1;
        c->col = 0;
        c->problems = c->doubtful = c->nulls = 0;
        c->first_incomplete = 0;
    }
}

void icvh_detector_close(icvh_detector *d) {
    if (d == NULL) return;
    for (size_t i = 0; i < d->n; i++) {
        if (d->cands[i].cd != NULL) icvh_close(d->cands[i].cd);
        if (d->cands[i].skip != NULL) icvh_close(d->cands[i].skip);
        if (d->cands[i].subst != NULL) icvh_close(d->cands[i].subst);
    }
    free(d->cands);
    free(d);
}

icvh_detector *icvh_detector_open(const char *moddir) {
    icvh_detector *d = calloc(1, sizeof *d);
    if (d == NULL) {
        errno = ENOMEM;
        return NULL;
    }
    int r = icvh_list(moddir, collect, d);
    if (r != 0) {
        int e = r > 0 ? r : errno;
        icvh_detector_close(d);
        errno = e;
        return NULL;
    }
    /* Candidates whose conversion does not open (no module, or none that
     * loads) are left out, as icvconv --list leaves them out. */
    size_t kept = 0;
    for (size_t i = 0; i < d->n; i++) {
        struct cand c = d->cands[i];
        c.cd = icvh_open_attr(c.name, c.target, moddir, 0);
        c.skip = c.cd != NULL ? icvh_open_attr(c.name, c.target, moddir, ILLEGAL_REPLACE_HEX | NON_ID_DISCARD) : NULL;
        c.subst =
            c.skip != NULL ? icvh_open_attr(c.name, c.target, moddir, ILLEGAL_REPLACE_CHAR | NON_ID_DISCARD) : NULL;
        if (c.subst == NULL) {
            if (c.cd != NULL) icvh_close(c.cd);
            if (c.skip != NULL) icvh_close(c.skip);
            continue;
        }
        c.out = OUT_BYTES;
        for (size_t t = 0; t < sizeof targets / sizeof *targets; t++)
            if (strcmp(targets[t].name, c.target) == 0) c.out = targets[t].kind;
        d->cands[kept++] = c;
    }
    d->n = kept;
    if (d->n > 1) qsort(d->cands, d->n, sizeof *d->cands, by_rank);
    reset_input(d);
    return d;
}

/* Characters in a piece of output of the candidate's target. */
static unsigned long long out_chars(enum out_kind k, const unsigned char *p, size_t n) {
    unsigned long long chars = 0;
    switch (k) {
    case OUT_UTF8:
        /* A Big5 code of two characters (Big5-HKSCS 8862: U+00CA U+0304)
         * is one column: the macron or caron after Ê or ê is not counted. */
        for (size_t i = 0; i < n; i++)
            chars += (p[i] & 0xC0) != 0x80 &&
                     !(i >= 2 && p[i] == 0xCC && i + 1 < n && (p[i + 1] == 0x84 || p[i + 1] == 0x8C) &&
                       p[i - 2] == 0xC3 && (p[i - 1] == 0x8A || p[i - 1] == 0xAA));
        return chars;
    case OUT_BIG5:
        for (size_t i = 0; i < n; i += p[i] < 0x80 ? 1 : 2) chars++;
        return chars;
    case OUT_BYTES: break;
    }
    return n;
}

/* Byte-order marks among the whole code units of in[0, n), which starts at
 * input offset off: the readers drop them, yet each is a column. */
static unsigned long long marks_in(const struct cand *c, const char *in, size_t n, unsigned long long off) {
    size_t ml = strlen(c->mark);
    unsigned long long k = 0;
    if (ml == 0) return 0;
    for (const char *q = in; (q = memmem(q, (size_t)(in + n - q), c->mark, ml)) != NULL; q++)
        if (((off + (unsigned long long)(q - in)) % (unsigned)c->width) == 0) k++;
    return k;
}

/* Where the last line of in[0, n) starts: after its last line feed code
 * unit; null when it has none. */
static const char *last_line(const struct cand *c, const char *in, size_t n, unsigned long long off) {
    if (c->width == 1) {
        const char *nl = memrchr(in, '\n', n);
        return nl != NULL ? nl + 1 : NULL;
    }
    for (size_t i = n; i >= (size_t)c->width; i--) {
        const char *u = in + i - c->width;
        if (((off + (unsigned long long)(u - in)) % (unsigned)c->width) == 0 && u[0] == '\n' &&
            memcmp(u + 1, "\0\0\0", (size_t)c->width - 1) == 0)
            return u + c->width;
    }
    return NULL;
}

/* Moves the line and column over a piece of output, the decoding of the
 * input in[0, in_len) at offset off: a line feed byte is a line feed in each
 * target (no Big5 trail byte or UTF-8 continuation byte is one). */
static void advance(struct cand *c, const char *p, size_t n, const char *in, size_t in_len, unsigned long long off) {
    const char *nl = memrchr(p, '\n', n);
    if (nl == NULL) {
        c->col += out_chars(c->out, (const unsigned char *)p, n) + marks_in(c, in, in_len, off);
        return;
    }
    for (const char *q = p; (q = memchr(q, '\n', (size_t)(nl - q) + 1)) != NULL && q <= nl; q++) c->line++;
    c->col = out_chars(c->out, (const unsigned char *)nl + 1, (size_t)(p + n - nl - 1));
    const char *ls = *c->mark != '\0' ? last_line(c, in, in_len, off) : NULL;
    if (ls != NULL) c->col += marks_in(c, ls, (size_t)(in + in_len - ls), off + (unsigned long long)(ls - in));
}

/* Whether decoded output holds a private use character (UTF-8 of
 * U+E000-U+F8FF and of planes 15 and 16); counts them. */
/* Whether a word holds a byte of F0 or more, or of the form 111x111x (EE,
 * EF, FE, FF): every lead byte of a private use character does, and no
 * other byte of ordinary UTF-8 text but the leads F0-F4.  A shift by k
 * brings bit 7-k of each byte to its bit 7; what comes in from the byte
 * below lands in the bits the mask drops. */
static int may_start_private_use(uint64_t w) {
    uint64_t top3 = w & (w << 1) & (w << 2);
    uint64_t hit = (top3 & (w << 3)) | (top3 & (w << 4) & (w << 5) & (w << 6));
    return (hit & 0x8080808080808080ull) != 0;
}

static unsigned long long private_uses(const unsigned char *p, size_t n) {
    unsigned long long k = 0;
    for (size_t i = 0; i < n; i++) {
        if ((i & 7) == 0 && i + 8 <= n) {
            uint64_t w;
            memcpy(&w, p + i, 8);
            if (!may_start_private_use(w)) {
                i += 7;
                continue;
            }
        }
        unsigned char b = p[i];
        if (b < 0xEE) continue;
        if (b == 0xEE || (b == 0xEF && i + 1 < n && p[i + 1] <= 0xA3) || (b == 0xF3 && i + 1 < n && p[i + 1] >= 0xB0) ||
            b == 0xF4)
            k++;
    }
    return k;
}

/* The length of the character at s, of the n bytes there, which hold no
 * illegal input; out gets its output.  0 when the bytes end inside it. */
static size_t one_char(struct cand *c, const char *s, size_t n, char *out, size_t *out_len) {
    size_t lim = n < MAX_CHAR ? n : MAX_CHAR;
    for (size_t k = 1; k <= lim; k++) {
        char *ip = (char *)s, *op = out;
        size_t il = k, ol = 64;
        size_t r = icvh_iconv(c->skip, &ip, &il, &op, &ol);
        int e = errno;
        size_t used = k - il;
        if (r == (size_t)-1 && e == EINVAL && used == 0) continue;
        reset_handle(c->skip);
        *out_len = 64 - ol;
        return used;
    }
    return 0;
}

/* One call of cd on s[0, k) into out; the bytes taken, the bytes written
 * in *produced, the result in *r (errno in *e); the handle is reset. */
static size_t probe(icvh_conv *cd, const char *s, size_t k, char *out, size_t room, size_t *produced, size_t *r,
                    int *e) {
    char *ip = (char *)s, *op = out;
    size_t il = k, ol = room;
    *r = icvh_iconv(cd, &ip, &il, &op, &ol);
    *e = errno;
    *produced = room - ol;
    reset_handle(cd);
    return k - il;
}

/* The length of the illegal sequence at s, of the n bytes there, which the
 * strict handle refused: 0 when more bytes are needed to tell.  The handles
 * that write IL--hh for each illegal byte and "?" for each illegal
 * sequence are given one byte more at a time until they take something:
 * then the escapes count the illegal bytes, and the substitutes tell
 * whether they are one sequence, or that sequence and one of a single code
 * unit whose byte told where the first ended. */
static size_t illegal_length(struct cand *c, const char *s, size_t n) {
    size_t lim = n < MAX_CHAR ? n : MAX_CHAR;
    for (size_t k = 1; k <= lim; k++) {
        char hex[MAX_CHAR * 6 + 64], sub[MAX_CHAR + 64];
        size_t hex_len, sub_len, r;
        int e;
        size_t used = probe(c->skip, s, k, hex, sizeof hex, &hex_len, &r, &e);
        if (r == (size_t)-1 && e == EINVAL && used == 0) continue;
        size_t escapes = 0;
        while ((escapes + 1) * 6 <= hex_len && memcmp(hex + escapes * 6, "IL--", 4) == 0) escapes++;
        if (escapes == 0) return used > 0 ? used : 1;
        probe(c->subst, s, k, sub, sizeof sub, &sub_len, &r, &e);
        /* What follows the escapes is at most one character, whose output
         * the substitutes' output ends with as well. */
        size_t after = hex_len - escapes * 6;
        size_t marks = 0;
        while (marks < sub_len - (after <= sub_len ? after : sub_len) && sub[marks] == '?') marks++;
        if (marks > 1 && escapes > (size_t)c->width) return escapes - (size_t)c->width;
        return escapes;
    }
    return n >= MAX_CHAR ? 1 : 0;
}

/* Walks s[0, n), decoded without problems from (line, col), one character
 * at a time to the first that decodes to a private use character or a null
 * byte, recording where they are. */
static void find_doubtful(struct cand *c, const char *s, size_t n, unsigned long long off, unsigned long long line,
                          unsigned long long col, int want_private, int want_null) {
    size_t pos = 0;
    while (pos < n && (want_private || want_null)) {
        char out[64];
        size_t out_len = 0;
        size_t len = one_char(c, s + pos, n - pos, out, &out_len);
        if (len == 0) return;
        const unsigned char *o = (const unsigned char *)out;
        if (want_private && c->out == OUT_UTF8 && private_uses(o, out_len) > 0) {
            set_place(&c->first_doubtful, off + pos, line, col + 1, s + pos, len);
            want_private = 0;
        }
        if (want_null && memchr(out, 0, out_len) != NULL) {
            set_place(&c->first_null, off + pos, line, col + 1, s + pos, len);
            want_null = 0;
        }
        if (out_len == 1 && out[0] == '\n') {
            line++;
            col = 0;
        } else {
            col++;
        }
        pos += len;
    }
}

/* Decodes s[0, n), which starts at input offset off; what a cut-off
 * character leaves is carried to the next piece unless `last`. */
static size_t count_byte(const char *p, size_t n, char b) {
    size_t k = 0;
    for (const char *q = p; (q = memchr(q, b, (size_t)(p + n - q))) != NULL; q++) k++;
    return k;
}

/* After the first problem only the count is wanted: the handle that writes
 * "?" for each illegal sequence (and drops unmappable characters) decodes a
 * window, and the substitutes beyond the question marks of the input are
 * the illegal sequences.  In a codeset of single bytes, the byte 3F is a
 * question mark wherever it stands (no trail byte of the known codesets is
 * 3F); in others the handle that writes IL--hh instead decodes the same
 * bytes to count the question marks.  p is moved over what was decoded;
 * returns the bytes of the window left (a character cut off by it). */
static size_t count_window(icvh_detector *d, struct cand *c, const char **p, size_t w, size_t *r, int *e) {
    char *ip = (char *)*p, *op = d->out;
    size_t il = w, ol = sizeof d->out;
    *r = icvh_iconv(c->subst, &ip, &il, &op, &ol);
    *e = errno;
    size_t used = (size_t)(ip - *p);
    size_t subst = count_byte(d->out, sizeof d->out - ol, '?'), plain = 0;
    if (c->width == 1 && c->rank != RANK_OTHER) {
        plain = count_byte(*p, used, '?');
    } else {
        char *hp = (char *)*p;
        size_t hl = used;
        while (hl > 0) {
            char *hop = d->hex;
            size_t hol = sizeof d->hex;
            size_t hr = icvh_iconv(c->skip, &hp, &hl, &hop, &hol);
            plain += count_byte(d->hex, sizeof d->hex - hol, '?');
            if (hr == (size_t)-1 && errno != E2BIG) break;
        }
    }
    if (subst > plain) c->problems += subst - plain;
    *p = ip;
    return il;
}

static void decode(icvh_detector *d, struct cand *c, const char *s, size_t n, unsigned long long off, int last) {
    const char *p = s, *end = s + n;
    while (p < end) {
        size_t w = (size_t)(end - p) < WINDOW ? (size_t)(end - p) : WINDOW;
        if (c->problems > 0) {
            size_t r;
            int e;
            size_t il = count_window(d, c, &p, w, &r, &e);
            if (r != (size_t)-1 || e == E2BIG) continue;
            if (e == EINVAL && p + il < end) continue;
            if (e != EINVAL) {
                c->problems++; /* no module reports this; counted, and the piece left */
                p = end;
            }
            break;
        }
        char *ip = (char *)p, *op = d->out;
        size_t il = w, ol = sizeof d->out;
        size_t r = icvh_iconv(c->cd, &ip, &il, &op, &ol);
        int e = errno;
        size_t produced = sizeof d->out - ol;
        unsigned long long at = off + (unsigned long long)(p - s);
        if (ip > p) {
            const unsigned char *o = (const unsigned char *)d->out;
            unsigned long long pu = c->out == OUT_UTF8 ? private_uses(o, produced) : 0;
            int nul = c->width == 1 && produced > 0 && memchr(d->out, 0, produced) != NULL;
            int want_p = pu > 0 && c->doubtful == 0 && c->problems == 0;
            int want_n = nul && c->nulls == 0 && c->problems == 0;
            if (want_p || want_n) find_doubtful(c, p, (size_t)(ip - p), at, c->line, c->col, want_p, want_n);
            c->doubtful += pu;
            if (nul)
                for (size_t i = 0; i < produced; i++) c->nulls += d->out[i] == 0;
            if (c->problems == 0) advance(c, d->out, produced, p, (size_t)(ip - p), at);
        }
        p = ip;
        if (r != (size_t)-1 || e == E2BIG) continue;
        at = off + (unsigned long long)(p - s);
        if (e == EINVAL) {
            if (ip + il < end) continue; /* the window cut the character */
            break;                       /* the piece did */
        }
        size_t len = illegal_length(c, p, (size_t)(end - p));
        if (len == 0 && !last) break;
        if (len == 0) len = (size_t)(end - p);
        if (c->problems++ == 0) set_place(&c->first_problem, at, c->line, c->col + 1, p, len);
        p += len;
    }
    size_t left = (size_t)(end - p);
    if (left == 0) {
        c->carry_len = 0;
        return;
    }
    if (last) {
        unsigned long long at = off + (unsigned long long)(p - s);
        if (c->problems++ == 0) {
            set_place(&c->first_problem, at, c->line, c->col + 1, p, left);
            c->first_incomplete = 1;
        }
        c->carry_len = 0;
        return;
    }
    if (left > sizeof c->carry) {
        /* Cannot happen for a codeset whose characters are at most
         * MAX_CHAR bytes; counted as a problem rather than kept. */
        if (c->problems++ == 0)
            set_place(&c->first_problem, off + (unsigned long long)(p - s), c->line, c->col + 1, p, left);
        c->carry_len = 0;
        return;
    }
    memmove(c->carry, p, left);
    c->carry_len = left;
}

static void decode_ascii(icvh_detector *d, const char *s, size_t n) {
    size_t i = 0;
    if (d->a_problems != 0) {
        /* Only the count is wanted now: the high bits of each word. */
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            memcpy(&w, s + i, 8);
            d->a_problems += (unsigned long long)__builtin_popcountll(w & 0x8080808080808080ull);
        }
    }
    for (; i < n; i++) {
        unsigned char b = (unsigned char)s[i];
        if (b >= 0x80) {
            if (d->a_problems++ == 0) set_place(&d->a_first, d->base + i, d->a_line, d->a_col + 1, s + i, 1);
            continue;
        }
        if (b == 0 && d->a_nulls++ == 0) set_place(&d->a_null, d->base + i, d->a_line, d->a_col + 1, s + i, 1);
        if (d->a_problems != 0) continue;
        if (b == '\n') {
            d->a_line++;
            d->a_col = 0;
        } else {
            d->a_col++;
        }
    }
}

static int plain(const icvh_detector *d, int width);

static void decode_chunk(icvh_detector *d, size_t n) {
    char *chunk = d->buf + HEADROOM;
    for (size_t i = 0; i < n && d->head_len < sizeof d->head; i++) d->head[d->head_len++] = (unsigned char)chunk[i];
    size_t counted = d->base >= STATS_BYTES                ? 0
                     : (size_t)(STATS_BYTES - d->base) < n ? (size_t)(STATS_BYTES - d->base)
                                                           : n;
    for (const char *z = chunk; (z = memchr(z, 0, (size_t)(chunk + counted - z))) != NULL; z++) {
        if (((d->base + (unsigned long long)(z - chunk)) & 1) != 0)
            d->nul_odd++;
        else
            d->nul_even++;
    }
    decode_ascii(d, chunk, n);
    for (size_t i = 0; i < d->n; i++) {
        struct cand *c = &d->cands[i];
        if (c->left_out) continue;
        char *start = chunk - c->carry_len;
        memcpy(start, c->carry, c->carry_len);
        decode(d, c, start, c->carry_len + n, d->base - c->carry_len, 0);
    }
    d->base += n;
    /* The statistics are in: a wide form they do not make plain is
     * decoded no further. */
    if (d->base >= STATS_BYTES && d->base - n < STATS_BYTES)
        for (size_t i = 0; i < d->n; i++)
            if (d->cands[i].width > 1 && !plain(d, d->cands[i].width)) d->cands[i].left_out = 1;
}

int icvh_detector_feed(icvh_detector *d, const char *buf, size_t len) {
    if (d == NULL) {
        errno = EBADF;
        return -1;
    }
    if (buf == NULL && len != 0) {
        errno = EINVAL;
        return -1;
    }
    while (len > 0) {
        size_t n = len < CHUNK ? len : CHUNK;
        memcpy(d->buf + HEADROOM, buf, n);
        decode_chunk(d, n);
        buf += n;
        len -= n;
    }
    return 0;
}

/* Whether a wide candidate is plain: a byte-order mark of its width, or null
 * bytes where its code units put them. */
static int plain(const icvh_detector *d, int width) {
    unsigned long long len = d->base < STATS_BYTES ? d->base : STATS_BYTES;
    const unsigned char *h = d->head;
    unsigned long long nul = d->nul_even + d->nul_odd;
    if (width == 2) {
        if (d->head_len >= 2 && h[0] == 0xFF && h[1] == 0xFE) return 1;
        return d->nul_odd > 0 && d->nul_odd >= 4 * d->nul_even && d->nul_odd * 512 >= len;
    }
    if (d->head_len >= 4 && ((h[0] == 0xFF && h[1] == 0xFE && h[2] == 0 && h[3] == 0) ||
                             (h[0] == 0 && h[1] == 0 && h[2] == 0xFE && h[3] == 0xFF)))
        return 1;
    return nul * 2 >= len && len > 0;
}

static void fill(icvh_candidate *o, const char *name, unsigned long long problems, int incomplete,
                 const icvh_place *first) {
    memset(o, 0, sizeof *o);
    strcpy(o->codeset, name);
    o->problems = problems;
    o->first_incomplete = incomplete;
    if (problems > 0) o->first_problem = *first;
    o->fit = problems == 0 ? ICVH_FITS : ICVH_FAILS;
}

int icvh_detector_end(icvh_detector *d, icvh_detection *out) {
    if (d == NULL) {
        errno = EBADF;
        return -1;
    }
    if (out == NULL) {
        errno = EINVAL;
        return -1;
    }
    for (size_t i = 0; i < d->n; i++) {
        struct cand *c = &d->cands[i];
        if (c->carry_len == 0 || c->left_out) continue;
        char *start = d->buf + HEADROOM - c->carry_len;
        memcpy(start, c->carry, c->carry_len);
        decode(d, c, start, c->carry_len, d->base - c->carry_len, 1);
    }
    memset(out, 0, sizeof *out);
    out->bytes = d->base;
    int wide_plain = 0;
    for (size_t i = 0; i < d->n; i++)
        if (d->cands[i].width > 1 && d->cands[i].problems == 0 && plain(d, d->cands[i].width)) wide_plain = 1;

    icvh_candidate *o = &out->candidates[out->count++];
    fill(o, "ASCII", d->a_problems, 0, &d->a_first);
    if (o->fit == ICVH_FITS && wide_plain && d->a_nulls > 0) {
        o->fit = ICVH_FITS_NULLS;
        o->doubtful = d->a_nulls;
        o->first_doubtful = d->a_null;
    }
    for (size_t i = 0; i < d->n && out->count < ICVH_DETECT_MAX; i++) {
        struct cand *c = &d->cands[i];
        if (c->width > 1 && !plain(d, c->width)) continue;
        o = &out->candidates[out->count++];
        fill(o, c->name, c->problems, c->first_incomplete, &c->first_problem);
        if (o->fit != ICVH_FITS) continue;
        if (c->doubtful > 0) {
            o->fit = ICVH_FITS_PRIVATE;
            o->doubtful = c->doubtful;
            o->first_doubtful = c->first_doubtful;
        } else if (c->width == 1 && wide_plain && c->nulls > 0) {
            o->fit = ICVH_FITS_NULLS;
            o->doubtful = c->nulls;
            o->first_doubtful = c->first_null;
        }
    }
    out->chosen = -1;
    for (size_t i = 0; i < out->count && out->chosen < 0; i++)
        if (out->candidates[i].fit == ICVH_FITS) out->chosen = (int)i;
    for (size_t i = 0; i < out->count && out->chosen < 0; i++)
        if (out->candidates[i].fit != ICVH_FAILS) out->chosen = (int)i;
    reset_input(d);
    return 0;
}

int icvh_detect(const char *moddir, const char *buf, size_t len, icvh_detection *out) {
    icvh_detector *d = icvh_detector_open(moddir);
    if (d == NULL) return -1;
    int r = icvh_detector_feed(d, buf, len);
    if (r == 0) r = icvh_detector_end(d, out);
    int e = errno;
    icvh_detector_close(d);
    errno = e;
    return r;
}
