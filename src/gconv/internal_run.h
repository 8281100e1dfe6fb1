/*
 * The adapter's own run of Big5 into INTERNAL (internal_run.cpp), for the
 * C files of the adapter.
 */
#ifndef ICV_GCONV_INTERNAL_RUN_H
#define ICV_GCONV_INTERNAL_RUN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Big5 of the profile at row `profile` of ICV_GCONV_PROFILES read from *in
 * (up to inend) into INTERNAL at *out (up to outend), both advanced, as far
 * as the module BIG5@UCS-4's run of plain characters on a handle without
 * flags reads it: ASCII and the codes of the table that stand for one
 * character, while they fit.  It stops before anything else (illegal input,
 * a code for two characters, a lead cut off at the end), which the module
 * then reads, and it touches nothing but the bytes it writes: a module
 * call on what it leaves gives what a module call on the whole would.
 * The common short call so needs no handle at all. */
__attribute__((visibility("hidden"))) void internal_run(size_t profile, const unsigned char **in,
                                                        const unsigned char *inend, unsigned char **out,
                                                        const unsigned char *outend);

#ifdef __cplusplus
}
#endif

#endif
