// The fuzz targets' check: a failed condition prints what failed and
// aborts, which libFuzzer reports with the input that caused it.
#ifndef ICV_FUZZ_CHECK_H
#define ICV_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

// Evaluates the condition once and the message arguments only on failure, so neither should have
// side effects the target relies on. The argument after the condition must be a printf format
// string. The condition's text is printed through %s, so a percent sign in it does no harm, and
// the do-while wrapper makes the macro one statement in an unbraced if-else.
#define CHECK(cond, ...)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "check failed: %s: ", #cond);                                                              \
            fprintf(stderr, __VA_ARGS__);                                                                              \
            fputc('\n', stderr);                                                                                       \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)

#endif
