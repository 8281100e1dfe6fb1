// Opening, writing and committing the output; see output.h.
#include "output.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "util.h"

namespace icvconv {

namespace {

// The name of a temporary file while one exists, for the signal handler,
// which may only make async-signal-safe calls.  Only the fallback for file
// systems without unnamed files, and the moment between linking the new
// file under a name and renaming it into place, need it.
char g_temp_path[PATH_MAX];
volatile sig_atomic_t g_temp_set = 0;

// Every signal whose default action ends the process, sent or caused:
// those of faults too (a kill -SEGV, or a real fault, which the handler
// survives long enough to remove the file), and the real-time signals.
constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,  SIGUSR1, SIGUSR2,
                                 SIGXFSZ, SIGXCPU, SIGABRT, SIGVTALRM, SIGPROF, SIGIO,    SIGSEGV, SIGBUS,
                                 SIGILL,  SIGFPE,  SIGTRAP, SIGSYS,    SIGPWR,  SIGSTKFLT};

void on_fatal_signal(int sig) {
    if (g_temp_set) ::unlink(g_temp_path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void catch_fatal(int sig, const struct sigaction &sa) {
    // A signal ignored at start-up (nohup, a background job) stays so.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    sigaction(sig, &sa, nullptr);
}

void guard_temp(const std::string &path) {
    if (path.size() >= sizeof g_temp_path) return;
    static bool installed = false;
    g_temp_set = 0;
    std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
    g_temp_set = 1;
    if (installed) return;
    installed = true;
    // A stack overflow's SIGSEGV needs a stack of its own to run on.
    static char alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    bool on_alt = sigaltstack(&ss, nullptr) == 0;
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sa.sa_flags = on_alt ? SA_ONSTACK : 0;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) catch_fatal(sig, sa);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) catch_fatal(sig, sa);
}

void unguard_temp() { g_temp_set = 0; }

// Holds back every catchable signal for its lifetime (on this thread, the
// only one left when it is used) and lets them take effect after.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old_);
    }
    ~SignalsHeld() {
        int e = errno;
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        errno = e;
    }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t old_;
};

// Smaller pieces are written at once: a thread gains nothing on them, and
// a terminal or a pipe read line by line gets them without delay.
constexpr size_t kDeferMin = 64 * 1024;

// Regular files, pipes and sockets cost a copy in the kernel worth doing
// beside the conversion; devices such as /dev/null or a terminal do not.
bool worth_deferring(int fd) {
    struct stat sb {};
    return ::fstat(fd, &sb) == 0 && (S_ISREG(sb.st_mode) || S_ISFIFO(sb.st_mode) || S_ISSOCK(sb.st_mode));
}

// The descriptor a path names (/dev/stdout, /dev/fd/3, /proc/self/fd/3,
// /proc/PID/fd/3 of this process), or -1.
int descriptor_named(const std::string &p) {
    if (p == "/dev/stdin") return 0;
    if (p == "/dev/stdout") return 1;
    if (p == "/dev/stderr") return 2;
    std::string rest;
    std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string &dir :
         {std::string("/dev/fd/"), std::string("/proc/self/fd/"), std::string("/proc/thread-self/fd/"), own})
        if (p.compare(0, dir.size(), dir) == 0) rest = p.substr(dir.size());
    if (rest.empty() || rest.size() > 9 || rest.find_first_not_of("0123456789") != rest.npos) return -1;
    return std::stoi(rest);
}

// The names of fd's extended attributes, each ended by a null byte; none
// where the file system keeps none.  False when they cannot be listed.
bool attribute_names(int fd, std::vector<char> &names) {
    for (;;) {
        ssize_t n = ::flistxattr(fd, nullptr, 0);
        if (n < 0) {
            names.clear();
            return errno == ENOTSUP;
        }
        names.resize(static_cast<size_t>(n));
        if (n == 0) return true;
        n = ::flistxattr(fd, names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<size_t>(n));
            return true;
        }
        if (errno != ERANGE) return false; // ERANGE: it grew meanwhile
    }
}

bool has_name(const std::vector<char> &names, const char *name) {
    for (size_t i = 0; i < names.size(); i += std::strlen(names.data() + i) + 1)
        if (std::strcmp(names.data() + i, name) == 0) return true;
    return false;
}

// Attributes that vouch for the old content (file capabilities, integrity
// hashes) are not carried over, as the set-user-ID bit is not.
bool bound_to_content(const char *name) {
    return std::strcmp(name, "security.capability") == 0 || std::strcmp(name, "security.ima") == 0 ||
           std::strcmp(name, "security.evm") == 0;
}

// Gives the new file `to` the access list and extended attributes of the
// target `from`, and drops those it got that the target lacks (a default
// access list of the directory).  False when any cannot be given.
bool keep_attributes(int from, int to) {
    std::vector<char> want, have, value;
    if (!attribute_names(from, want) || !attribute_names(to, have)) return false;
    for (size_t i = 0; i < have.size(); i += std::strlen(have.data() + i) + 1) {
        const char *name = have.data() + i;
        if ((!has_name(want, name) || bound_to_content(name)) && ::fremovexattr(to, name) != 0) return false;
    }
    for (size_t i = 0; i < want.size(); i += std::strlen(want.data() + i) + 1) {
        const char *name = want.data() + i;
        if (bound_to_content(name)) continue;
        ssize_t n;
        for (;;) {
            n = ::fgetxattr(from, name, nullptr, 0);
            if (n < 0) return false;
            value.resize(static_cast<size_t>(n));
            n = ::fgetxattr(from, name, value.data(), value.size());
            if (n >= 0 || errno != ERANGE) break;
        }
        if (n < 0 || ::fsetxattr(to, name, value.data(), static_cast<size_t>(n), 0) != 0) return false;
    }
    return true;
}

std::string directory_of(const std::string &p) {
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

} // namespace

Output::~Output() { abort(); }

void Output::use_stdout() {
    fd_ = STDOUT_FILENO;
    name_ = "standard output";
    can_defer_ = worth_deferring(fd_);
}

void Output::use_nothing() { discard_ = true; }

bool Output::open_descriptor(int fd) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || (fl & O_ACCMODE) == O_RDONLY) {
        message("%s: %s", name_.c_str(), std::strerror(EBADF));
        return false;
    }
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) {
        message("%s: %s", name_.c_str(), std::strerror(errno));
        return false;
    }
    own_fd_ = true;
    can_defer_ = worth_deferring(fd_);
    return true;
}

bool Output::open_file(const std::string &path) {
    name_ = printable(path);
    // Symbolic links are followed by hand, so that a dangling one names
    // the file to create and a link to a descriptor is seen as one.
    std::string p = path;
    for (int hops = 0;; hops++) {
        int dfd = descriptor_named(p);
        if (dfd >= 0) return open_descriptor(dfd);
        struct stat lsb {};
        if (::lstat(p.c_str(), &lsb) != 0 || !S_ISLNK(lsb.st_mode)) break;
        char link[PATH_MAX];
        ssize_t n = ::readlink(p.c_str(), link, sizeof link - 1);
        if (n <= 0 || hops == 40) {
            message("%s: %s", name_.c_str(), std::strerror(n <= 0 ? errno : ELOOP));
            return false;
        }
        std::string to(link, static_cast<size_t>(n));
        p = to[0] == '/' ? to : directory_of(p) + "/" + to;
    }
    struct stat sb {};
    bool exists = ::stat(p.c_str(), &sb) == 0;
    if (!exists && errno != ENOENT) {
        message("%s: %s", name_.c_str(), std::strerror(errno));
        return false;
    }
    if (exists && S_ISDIR(sb.st_mode)) {
        message("%s: %s", name_.c_str(), std::strerror(EISDIR));
        return false;
    }
    if (exists && !S_ISREG(sb.st_mode)) {
        fd_ = ::open(p.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) {
            message("%s: %s", name_.c_str(), std::strerror(errno));
            return false;
        }
        own_fd_ = true;
        can_defer_ = worth_deferring(fd_);
        return true;
    }
    return open_regular(p, exists, sb);
}

// An unnamed file in dir where the file system has them, else a named one
// that the signal handler removes; -1 with errno on failure.
int Output::create_temp(const std::string &dir) {
    // An unnamed file is given its name through /proc at the end.
    static const bool have_proc = ::access("/proc/self/fd", X_OK) == 0;
    if (have_proc) {
        int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            anonymous_ = true;
            return fd;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
    }
    // Named in temp_ before it exists, and signals held while it is
    // created, so that the handler always knows its name.
    temp_ = dir + "/.icvconv-XXXXXX";
    int fd;
    {
        SignalsHeld held;
        fd = ::mkostemp(temp_.data(), O_CLOEXEC);
        if (fd >= 0) guard_temp(temp_);
    }
    if (fd < 0) {
        int e = errno;
        temp_.clear();
        errno = e;
        return -1;
    }
    anonymous_ = false;
    return fd;
}

bool Output::open_regular(const std::string &path, bool exists, const struct stat &sb) {
    dir_ = directory_of(path);
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    long name_max = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
    if (base.size() > static_cast<size_t>(name_max > 0 ? name_max : NAME_MAX) || path.size() >= PATH_MAX) {
        message("%s: %s", name_.c_str(), std::strerror(ENAMETOOLONG));
        return false;
    }
    target_ = path;
    if (!exists) {
        fd_ = create_temp(dir_);
        if (fd_ < 0) {
            message("%s: %s", name_.c_str(), std::strerror(errno));
            return false;
        }
        own_fd_ = true;
        can_defer_ = true;
        replace_ = true;
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
        return true;
    }
    // Refused here when a shell's > would refuse it: no write permission,
    // a read-only file system, a program being run.
    target_fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (target_fd_ < 0) {
        message("%s: %s", name_.c_str(), std::strerror(errno));
        return false;
    }
    // Why the text cannot go to a new file, or null.
    const char *why = sb.st_nlink > 1 ? "it has several links" : nullptr;
    if (why == nullptr) {
        fd_ = create_temp(dir_);
        struct stat tsb {};
        if (fd_ < 0 || ::fstat(fd_, &tsb) != 0)
            why = "its directory takes no new file";
        else if (((tsb.st_uid != sb.st_uid || tsb.st_gid != sb.st_gid) && ::fchown(fd_, sb.st_uid, sb.st_gid) != 0) ||
                 ::fchmod(fd_, sb.st_mode & 01777) != 0)
            why = "its owner, group or mode cannot be given to a new file";
        else if (!keep_attributes(target_fd_, fd_))
            why = "its access list or extended attributes cannot be given to a new file";
    }
    if (why == nullptr) {
        ::close(target_fd_);
        target_fd_ = -1;
        own_fd_ = true;
        can_defer_ = true;
        replace_ = true;
        return true;
    }
    // Written in place, the file keeps its old text only if the space for
    // the new one can be set aside before the first byte is overwritten.
    if (::fallocate(target_fd_, FALLOC_FL_KEEP_SIZE, 0, 1) != 0 && (errno == EOPNOTSUPP || errno == ENOSYS)) {
        message("%s: not replaced: %s, so it would be rewritten in place, and its file system cannot reserve the "
                "space for that beforehand (%s), so a failure could leave it half written",
                name_.c_str(), why, std::strerror(errno));
        return false;
    }
    // The text waits in a file of its own, in the target's directory or
    // the temporary directory, that never needs a name.
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
        unguard_temp();
    }
    const char *tmpdir = std::getenv("TMPDIR");
    fd_ = -1;
    for (const std::string &d : {dir_, std::string(tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp")}) {
        fd_ = create_temp(d);
        if (fd_ >= 0) break;
    }
    if (fd_ < 0) {
        message("%s: cannot create a temporary file: %s", name_.c_str(), std::strerror(errno));
        return false;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
        unguard_temp();
    }
    anonymous_ = false;
    own_fd_ = true;
    can_defer_ = true;
    return true;
}

bool Output::write(const char *data, size_t len) {
    if (discard_ || len == 0) return true;
    if (!wait_idle()) return false;
    if (!write_all(fd_, data, len)) {
        failed_ = true;
        message("write error on %s: %s", name_.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool Output::put(const char *data, size_t len) {
    if (discard_ || len == 0) return true;
    if (failed_) return false;
    if (!can_defer_ || len < kDeferMin) return write(data, len);
    if (!wait_idle()) return false;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&Output::run, this);
        } catch (const std::system_error &) {
            can_defer_ = false;
            return write(data, len);
        }
    }
    {
        std::lock_guard<std::mutex> lk(mu_);
        pending_ = data;
        pending_len_ = len;
    }
    cv_.notify_one();
    return true;
}

bool Output::settle() { return wait_idle(); }

// Waits for the piece being written; reports its failure.  One thread waits
// on cv_ at a time: this one while a piece is pending, the writer while
// none is.
bool Output::wait_idle() {
    if (!thread_.joinable()) return true;
    int e;
    {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [this] { return pending_ == nullptr; });
        e = error_;
        error_ = 0;
    }
    if (e == 0) return true;
    failed_ = true;
    message("write error on %s: %s", name_.c_str(), std::strerror(e));
    errno = e;
    return false;
}

void Output::run() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
        cv_.wait(lk, [this] { return stop_ || pending_ != nullptr; });
        if (pending_ == nullptr) return;
        const char *data = pending_;
        size_t len = pending_len_;
        lk.unlock();
        int e = write_all(fd_, data, len) ? 0 : errno;
        lk.lock();
        error_ = e;
        pending_ = nullptr;
        cv_.notify_one();
    }
}

// Ends the thread once the piece it writes is written.
void Output::stop_thread() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lk(mu_);
        stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
}

// Rewrites the target with the finished text; it keeps its inode, links,
// owner, mode, access list and attributes.  The space is reserved first and
// every catchable signal waits, so that the old text stays whole unless
// the disk fails under the copy.
Output::Copy Output::copy_into_target() {
    struct stat sb {};
    if (::fstat(fd_, &sb) != 0) return Copy::untouched;
    SignalsHeld held; // a signal that comes meanwhile takes effect after the copy
    return rewrite_target(sb.st_size);
}

Output::Copy Output::rewrite_target(off_t size) {
    if (size > 0 && ::fallocate(target_fd_, FALLOC_FL_KEEP_SIZE, 0, size) != 0) return Copy::untouched;
    // New content carries no set-user-ID or set-group-ID bit (where the
    // owner cannot be given, the kernel drops them on writing anyway).
    struct stat sb {};
    if (::fstat(target_fd_, &sb) == 0 && (sb.st_mode & 06000) != 0) ::fchmod(target_fd_, sb.st_mode & 01777);
    char buf[1 << 16];
    for (off_t at = 0; at < size;) {
        ssize_t n = ::pread(fd_, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO; // the text file shrank under us
            return at == 0 ? Copy::untouched : Copy::damaged;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::pwrite(target_fd_, buf + done, static_cast<size_t>(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = ENOSPC;
                return at + done == 0 ? Copy::untouched : Copy::damaged;
            }
            done += w;
        }
        at += n;
    }
    if (::ftruncate(target_fd_, size) != 0) return Copy::damaged;
    return ::fsync(target_fd_) == 0 || errno == EINVAL ? Copy::done : Copy::damaged;
}

// Gives the synced new file the target's name in one step: an unnamed file
// is first linked under a temporary name.
bool Output::link_into_place() {
    if (anonymous_) {
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
        for (unsigned i = 0;; i++) {
            // Named in temp_ before the link exists: nothing may fail
            // between linking and recording the name.
            temp_ = dir_ + "/.icvconv-" + std::to_string(::getpid()) + "-" + std::to_string(i);
            bool linked;
            {
                SignalsHeld held; // the handler removes the name only once it is ours
                linked = ::linkat(AT_FDCWD, proc, AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0;
                if (linked) guard_temp(temp_);
            }
            if (linked) break;
            int e = errno;
            temp_.clear(); // another's file, or none: never to be removed
            errno = e;
            if (e != EEXIST || i == 100) return false;
        }
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    temp_.clear();
    unguard_temp();
    int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool Output::commit() {
    bool written = settle();
    stop_thread();
    if (!written) {
        abort();
        return false;
    }
    if (!own_fd_) return true;
    if (target_fd_ >= 0) {
        Copy c = copy_into_target();
        if (c != Copy::done) {
            if (c == Copy::untouched)
                message("write error on %s: %s", name_.c_str(), std::strerror(errno));
            else
                message("write error on %s: %s; it is left partly rewritten", name_.c_str(), std::strerror(errno));
            abort();
            return false;
        }
        if (::close(target_fd_) != 0) {
            target_fd_ = -1;
            message("write error on %s: %s", name_.c_str(), std::strerror(errno));
            abort();
            return false;
        }
        target_fd_ = -1;
    } else if (replace_) {
        if (::fsync(fd_) != 0) {
            message("write error on %s: %s", name_.c_str(), std::strerror(errno));
            abort();
            return false;
        }
        if (!link_into_place()) {
            message("cannot replace %s: %s", name_.c_str(), std::strerror(errno));
            abort();
            return false;
        }
    }
    int fd = fd_;
    fd_ = -1;
    own_fd_ = false;
    if (::close(fd) != 0 && !replace_) {
        message("write error on %s: %s", name_.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

void Output::abort() {
    stop_thread(); // nothing may still be writing to the descriptor
    if (own_fd_) {
        ::close(fd_);
        fd_ = -1;
        own_fd_ = false;
    }
    if (target_fd_ >= 0) {
        ::close(target_fd_);
        target_fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
        unguard_temp();
    }
}

} // namespace icvconv
