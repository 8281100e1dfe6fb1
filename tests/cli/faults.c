/* Preloaded into icvconv by the command-line tests to make one thing fail
 * at one moment, named by the environment variable ICVCONV_TEST_FAULT:
 *
 *   second-open       every allocation inside the second icvh_open_attr
 *                     call fails (the handle that counts problem characters)
 *   alloc-after-link  the first allocation after a file is linked into a
 *                     directory (linkat) fails
 *   no-xattr          fsetxattr fails with EPERM, as for an attribute that
 *                     the user may not give
 *   signal-in-copy    once space has been reserved (fallocate) or a file
 *                     truncated (ftruncate), the next write sends the
 *                     process SIGTERM before it is made
 *   no-fallocate      fallocate fails with EOPNOTSUPP, as on a file system
 *                     that cannot reserve space
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);

static int fault_is(const char *name) {
    const char *f = getenv("ICVCONV_TEST_FAULT");
    return f != NULL && strcmp(f, name) == 0;
}

static void *next(const char *name) { return dlsym(RTLD_NEXT, name); }

/* Allocations fail while failing > 0; fail_once fails the next one. */
static volatile int failing = 0;
static volatile int fail_once = 0;

static int refuse(void) {
    if (failing > 0 || fail_once) {
        fail_once = 0;
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

void *malloc(size_t n) { return refuse() ? NULL : __libc_malloc(n); }
void *calloc(size_t n, size_t size) { return refuse() ? NULL : __libc_calloc(n, size); }
void *realloc(void *p, size_t n) { return refuse() ? NULL : __libc_realloc(p, n); }

typedef struct icvh_conv icvh_conv;

icvh_conv *icvh_open_attr(const char *from, const char *to, const char *moddir, int flags) {
    static int calls = 0;
    icvh_conv *(*real)(const char *, const char *, const char *, int) =
        (icvh_conv * (*)(const char *, const char *, const char *, int)) next("icvh_open_attr");
    int inject = fault_is("second-open") && ++calls == 2;
    if (inject) failing++;
    icvh_conv *cd = real(from, to, moddir, flags);
    if (inject) failing--;
    return cd;
}

int linkat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags) {
    int (*real)(int, const char *, int, const char *, int) =
        (int (*)(int, const char *, int, const char *, int))next("linkat");
    int r = real(olddirfd, oldpath, newdirfd, newpath, flags);
    if (r == 0 && fault_is("alloc-after-link")) fail_once = 1;
    return r;
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags) {
    int (*real)(int, const char *, const void *, size_t, int) =
        (int (*)(int, const char *, const void *, size_t, int))next("fsetxattr");
    if (fault_is("no-xattr")) {
        errno = EPERM;
        return -1;
    }
    return real(fd, name, value, size, flags);
}

static volatile int armed = 0;

int fallocate(int fd, int mode, off_t offset, off_t len) {
    int (*real)(int, int, off_t, off_t) = (int (*)(int, int, off_t, off_t))next("fallocate");
    if (fault_is("no-fallocate")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int r = real(fd, mode, offset, len);
    /* The probe of one byte when the file is opened is not the copy. */
    if (len > 1 && fault_is("signal-in-copy")) armed = 1;
    return r;
}
int fallocate64(int fd, int mode, off_t offset, off_t len) { return fallocate(fd, mode, offset, len); }

int ftruncate(int fd, off_t len) {
    int (*real)(int, off_t) = (int (*)(int, off_t))next("ftruncate");
    if (fault_is("signal-in-copy")) armed = 1;
    return real(fd, len);
}
int ftruncate64(int fd, off_t len) { return ftruncate(fd, len); }

static void maybe_signal(void) {
    if (armed) {
        armed = 0;
        kill(getpid(), SIGTERM);
    }
}

ssize_t write(int fd, const void *buf, size_t n) {
    ssize_t (*real)(int, const void *, size_t) = (ssize_t(*)(int, const void *, size_t))next("write");
    if (fd > 2) maybe_signal();
    return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t off) {
    ssize_t (*real)(int, const void *, size_t, off_t) = (ssize_t(*)(int, const void *, size_t, off_t))next("pwrite");
    maybe_signal();
    return real(fd, buf, n, off);
}
ssize_t pwrite64(int fd, const void *buf, size_t n, off_t off) { return pwrite(fd, buf, n, off); }
