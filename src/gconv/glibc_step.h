/*
 * What the adapter uses of glibc's conversion steps (gconv) that glibc does
 * not document: the layout of the records it hands a step, and how it
 * drives steps.  Nothing else in the adapter names a field of them; every
 * other file goes through the declarations here.
 *
 * The layout is declared here rather than taken from <gconv.h>, which glibc
 * ships only as a private header; the static assertions pin the offsets
 * read or written to those of glibc's LP64 and ILP32 layouts and, where
 * <gconv.h> is installed, to its declarations.  A glibc whose layout
 * differs fails to compile the adapter rather than run it on other fields.
 *
 * Behaviours relied on, each as glibc 2.34 to 2.41 has it:
 *  - Steps come from gconv-modules lines: glibc loads "<name>.so" from the
 *    line's directory and calls its gconv_init once per step record when a
 *    conversion comes into use, gconv for each call, and gconv_end when the
 *    conversion's last descriptor is closed; also after a failed gconv_init
 *    when it reuses the record, so gconv_end must accept a record whose
 *    init failed.  One record serves every descriptor of a conversion,
 *    possibly in several threads at once, and nothing tells a step that one
 *    descriptor was closed.
 *  - The steps of a descriptor are consecutive records, their call data
 *    too: the step after `step` is step + 1 with data + 1, up to the one
 *    whose data has ICV_GSTEP_IS_LAST.  A step that is not last writes into
 *    its data's buffer and calls the next step itself.
 *  - A step loaded from a file has a non-null shlib_handle and its function
 *    pointer kept encoded (pointer mangling, with no way offered to decode
 *    it); its modname names the loaded file, which exports that function as
 *    "gconv".  A builtin step has a null shlib_handle and a plain pointer.
 *  - //TRANSLIT (ICV_GSTEP_TRANSLIT) is handed only to steps that read
 *    INTERNAL; //IGNORE and iconv -c set ICV_GSTEP_IGNORE_ERRORS.
 *  - An iconv_t is the descriptor record (struct gstep_info): the number of
 *    steps, the steps, and the call data of each, in which a step may keep
 *    state of its own between calls (glibc's UTF-16 keeps its byte order
 *    in flags).  The adapter runs the steps after its chained one through
 *    iconv(3) on such a record of its own where it cannot call them.
 *  - iconv(3) passes consume_incomplete = 0.  The multibyte functions of a
 *    locale (mbrtowc, mbsrtowcs, wcrtomb, ... but not the wide streams)
 *    call the locale's charset through one step to or from INTERNAL, which
 *    is therefore last, with consume_incomplete = 1 and statep at the
 *    caller's mbstate_t: a character cut off at the end of the input is
 *    then taken and kept there, its byte count in the low three bits of
 *    count and its bytes in bytes[], and finished by the next call; a
 *    state whose count is 0 is the initial one (mbsinit).
 *  - iconv(3) turns ICV_GSTEP_ILLEGAL_INPUT into EILSEQ,
 *    ICV_GSTEP_INCOMPLETE_INPUT into EINVAL and ICV_GSTEP_FULL_OUTPUT into
 *    E2BIG; a call with do_flush set is a reset, passed down the steps.
 */
#ifndef ICV_GCONV_GLIBC_STEP_H
#define ICV_GCONV_GLIBC_STEP_H

#include <stddef.h>

struct gstep;
struct gstep_data;

/* A step's function, as glibc calls it. */
typedef int (*gstep_fct)(struct gstep *step, struct gstep_data *data, const unsigned char **inptrp,
                         const unsigned char *inend, unsigned char **outbufstart, size_t *irreversible, int do_flush,
                         int consume_incomplete);

/* glibc's mbstate_t. */
struct gstep_state {
    int count;
    union {
        unsigned int wch;
        char bytes[4];
    } value;
};

/* A step record (struct __gconv_step). */
struct gstep {
    void *shlib_handle;
    const char *modname;
    int counter; /* glibc's, under its lock */
    char *from_name;
    char *to_name;
    gstep_fct fct;
    void *btowc_fct;
    void *init_fct;
    void *end_fct;
    int min_needed_from;
    int max_needed_from;
    int min_needed_to;
    int max_needed_to;
    int stateful;
    void *data;
};

/* A step's call data (struct __gconv_step_data). */
struct gstep_data {
    unsigned char *outbuf;
    unsigned char *outbufend;
    int flags;
    int invocation_counter;
    int internal_use;
    struct gstep_state *statep;
    struct gstep_state state; /* statep's target where glibc keeps none */
};

/* A descriptor record, what an iconv_t points to (struct __gconv_info). */
struct gstep_info {
    size_t nsteps;
    struct gstep *steps;
    struct gstep_data data[];
};

/* Statuses (the __GCONV_* values). */
enum {
    ICV_GSTEP_OK = 0,
    ICV_GSTEP_NOCONV = 1,
    ICV_GSTEP_NOMEM = 3,
    ICV_GSTEP_EMPTY_INPUT = 4,
    ICV_GSTEP_FULL_OUTPUT = 5,
    ICV_GSTEP_ILLEGAL_INPUT = 6,
    ICV_GSTEP_INCOMPLETE_INPUT = 7,
    ICV_GSTEP_ILLEGAL_DESCRIPTOR = 8,
    ICV_GSTEP_INTERNAL_ERROR = 9,
};

/* Bits of gstep_data.flags. */
enum {
    ICV_GSTEP_IS_LAST = 0x1,
    ICV_GSTEP_IGNORE_ERRORS = 0x2,
    ICV_GSTEP_SWAP = 0x4, /* a step's own, kept across its calls */
    ICV_GSTEP_TRANSLIT = 0x8,
};

/* The bytes of a cut-off character kept in the state: their number. */
#define ICV_GSTEP_HELD_MASK 7

/* The offsets read or written, in glibc's layouts (LP64, ILP32). */
#define ICV_GSTEP_AT(lp64, ilp32) (sizeof(void *) == 8 ? (lp64) : (ilp32))
_Static_assert(sizeof(void *) == 8 || sizeof(void *) == 4, "an LP64 or ILP32 layout");
_Static_assert(offsetof(struct gstep, shlib_handle) == 0, "gstep.shlib_handle");
_Static_assert(offsetof(struct gstep, modname) == ICV_GSTEP_AT(8, 4), "gstep.modname");
_Static_assert(offsetof(struct gstep, from_name) == ICV_GSTEP_AT(24, 12), "gstep.from_name");
_Static_assert(offsetof(struct gstep, to_name) == ICV_GSTEP_AT(32, 16), "gstep.to_name");
_Static_assert(offsetof(struct gstep, fct) == ICV_GSTEP_AT(40, 20), "gstep.fct");
_Static_assert(offsetof(struct gstep, btowc_fct) == ICV_GSTEP_AT(48, 24), "gstep.btowc_fct");
_Static_assert(offsetof(struct gstep, min_needed_from) == ICV_GSTEP_AT(72, 36), "gstep.min_needed_from");
_Static_assert(offsetof(struct gstep, stateful) == ICV_GSTEP_AT(88, 52), "gstep.stateful");
_Static_assert(offsetof(struct gstep, data) == ICV_GSTEP_AT(96, 56), "gstep.data");
_Static_assert(sizeof(struct gstep) == ICV_GSTEP_AT(104, 60), "gstep: the steps of a descriptor follow each other");
_Static_assert(offsetof(struct gstep_data, outbufend) == ICV_GSTEP_AT(8, 4), "gstep_data.outbufend");
_Static_assert(offsetof(struct gstep_data, flags) == ICV_GSTEP_AT(16, 8), "gstep_data.flags");
_Static_assert(offsetof(struct gstep_data, invocation_counter) == ICV_GSTEP_AT(20, 12),
               "gstep_data.invocation_counter");
_Static_assert(offsetof(struct gstep_data, statep) == ICV_GSTEP_AT(32, 20), "gstep_data.statep");
_Static_assert(sizeof(struct gstep_data) == ICV_GSTEP_AT(48, 32),
               "gstep_data: the data of a descriptor follow each other");
_Static_assert(offsetof(struct gstep_state, value) == 4 && sizeof(struct gstep_state) == 8, "mbstate_t");
_Static_assert(offsetof(struct gstep_info, steps) == ICV_GSTEP_AT(8, 4), "gstep_info.steps");
_Static_assert(offsetof(struct gstep_info, data) == ICV_GSTEP_AT(16, 8), "gstep_info.data");

#if defined(__has_include)
#if __has_include(<gconv.h>)
#include <gconv.h>
#define ICV_GSTEP_SAME(ours, theirs)                                                                                   \
    _Static_assert(offsetof(struct gstep, ours) == offsetof(struct __gconv_step, theirs), "<gconv.h>: " #theirs)
ICV_GSTEP_SAME(shlib_handle, __shlib_handle);
ICV_GSTEP_SAME(modname, __modname);
ICV_GSTEP_SAME(from_name, __from_name);
ICV_GSTEP_SAME(to_name, __to_name);
ICV_GSTEP_SAME(fct, __fct);
ICV_GSTEP_SAME(btowc_fct, __btowc_fct);
ICV_GSTEP_SAME(min_needed_from, __min_needed_from);
ICV_GSTEP_SAME(max_needed_from, __max_needed_from);
ICV_GSTEP_SAME(min_needed_to, __min_needed_to);
ICV_GSTEP_SAME(max_needed_to, __max_needed_to);
ICV_GSTEP_SAME(stateful, __stateful);
ICV_GSTEP_SAME(data, __data);
#undef ICV_GSTEP_SAME
#define ICV_GSTEP_DATA_SAME(ours, theirs)                                                                              \
    _Static_assert(offsetof(struct gstep_data, ours) == offsetof(struct __gconv_step_data, theirs),                    \
                   "<gconv.h>: " #theirs)
ICV_GSTEP_DATA_SAME(outbuf, __outbuf);
ICV_GSTEP_DATA_SAME(outbufend, __outbufend);
ICV_GSTEP_DATA_SAME(flags, __flags);
ICV_GSTEP_DATA_SAME(invocation_counter, __invocation_counter);
ICV_GSTEP_DATA_SAME(statep, __statep);
#undef ICV_GSTEP_DATA_SAME
_Static_assert(sizeof(struct gstep) == sizeof(struct __gconv_step), "<gconv.h>: __gconv_step");
_Static_assert(sizeof(struct gstep_data) == sizeof(struct __gconv_step_data), "<gconv.h>: __gconv_step_data");
_Static_assert(offsetof(struct gstep_info, data) == offsetof(struct __gconv_info, __data), "<gconv.h>: __data");
_Static_assert(offsetof(__mbstate_t, __value) == offsetof(struct gstep_state, value), "<gconv.h>: __mbstate_t");
#define ICV_GSTEP_SAME_VALUE(ours, theirs) _Static_assert((int)(ours) == (int)(theirs), "<gconv.h>: " #theirs)
ICV_GSTEP_SAME_VALUE(ICV_GSTEP_EMPTY_INPUT, __GCONV_EMPTY_INPUT);
ICV_GSTEP_SAME_VALUE(ICV_GSTEP_INCOMPLETE_INPUT, __GCONV_INCOMPLETE_INPUT);
ICV_GSTEP_SAME_VALUE(ICV_GSTEP_NOMEM, __GCONV_NOMEM);
ICV_GSTEP_SAME_VALUE(ICV_GSTEP_INTERNAL_ERROR, __GCONV_INTERNAL_ERROR);
ICV_GSTEP_SAME_VALUE(ICV_GSTEP_IS_LAST, __GCONV_IS_LAST);
ICV_GSTEP_SAME_VALUE(ICV_GSTEP_IGNORE_ERRORS, __GCONV_IGNORE_ERRORS);
ICV_GSTEP_SAME_VALUE(ICV_GSTEP_TRANSLIT, __GCONV_TRANSLIT);
#undef ICV_GSTEP_SAME_VALUE
#endif
#endif

#endif
