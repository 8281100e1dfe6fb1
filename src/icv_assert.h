// Invariant checks that stay on in every build.  The message is the
// condition's own text, reported through the C library's assertion-failure
// routine with file, line and function; a broken invariant is a programming
// error of a preparer or codeset, never the way input errors are reported.
#ifndef ICV_ASSERT_H
#define ICV_ASSERT_H

// The C library's assertion-failure routine, declared here because
// <assert.h> leaves it out when NDEBUG is set.
extern "C" void __assert_fail(const char *assertion, const char *file, unsigned int line, const char *function) noexcept
    __attribute__((__noreturn__));

#define ICV_ASSERT(cond) ((cond) ? (void)0 : __assert_fail(#cond, __FILE__, __LINE__, __func__))

// For a condition whose text the compiler would rather see parenthesised.
#define ICV_ASSERT_MSG(cond, text) ((cond) ? (void)0 : __assert_fail(text, __FILE__, __LINE__, __func__))

#endif
