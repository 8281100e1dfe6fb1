// Opening, writing and committing the output; see output.h.
#include "output.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util.h"

namespace icvconv {

namespace {

// The temporary file's name for the signal handler, which may only make
// async-signal-safe calls.
char g_temp_path[PATH_MAX];
volatile sig_atomic_t g_temp_set = 0;

void on_fatal_signal(int sig)
{
    if (g_temp_set)
        ::unlink(g_temp_path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void guard_temp(const std::string &path)
{
    if (path.size() >= sizeof g_temp_path)
        return;
    std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
    g_temp_set = 1;
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

void unguard_temp()
{
    g_temp_set = 0;
}

}  // namespace

Output::~Output()
{
    abort();
}

namespace {

// Smaller pieces are written at once: a thread gains nothing on them, and
// a terminal or a pipe read line by line gets them without delay.
constexpr size_t kDeferMin = 64 * 1024;

// Regular files, pipes and sockets cost a copy in the kernel worth doing
// beside the conversion; devices such as /dev/null or a terminal do not.
bool worth_deferring(int fd)
{
    struct stat sb {};
    return ::fstat(fd, &sb) == 0 &&
           (S_ISREG(sb.st_mode) || S_ISFIFO(sb.st_mode) || S_ISSOCK(sb.st_mode));
}

}  // namespace

void Output::use_stdout()
{
    fd_ = STDOUT_FILENO;
    name_ = "standard output";
    can_defer_ = worth_deferring(fd_);
}

void Output::use_nothing()
{
    discard_ = true;
}

bool Output::open_file(const std::string &path)
{
    name_ = path;
    std::string real = path;
    struct stat sb {};
    if (::lstat(path.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode)) {
        // Replace the file the link points at, not the link.
        char buf[PATH_MAX];
        if (::realpath(path.c_str(), buf) != nullptr)
            real = buf;
    }
    bool exists = ::stat(real.c_str(), &sb) == 0;
    if (exists && S_ISDIR(sb.st_mode)) {
        message("%s: %s", path.c_str(), std::strerror(EISDIR));
        return false;
    }
    if (exists && !S_ISREG(sb.st_mode)) {
        fd_ = ::open(real.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) {
            message("%s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        own_fd_ = true;
        can_defer_ = worth_deferring(fd_);
        return true;
    }
    size_t slash = real.rfind('/');
    std::string dir = slash == std::string::npos ? "." : real.substr(0, slash + 1);
    std::string templ = dir + (slash == std::string::npos ? "/" : "") + ".icvconv-XXXXXX";
    std::string buf = templ;
    fd_ = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd_ < 0) {
        message("%s: cannot create a temporary file in %s: %s", path.c_str(), dir.c_str(),
                std::strerror(errno));
        return false;
    }
    own_fd_ = true;
    can_defer_ = true;
    temp_ = buf;
    target_ = real;
    guard_temp(temp_);
    mode_t mode;
    if (exists) {
        mode = sb.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd_, mode);
    return true;
}

bool Output::write(const char *data, size_t len)
{
    if (discard_ || len == 0)
        return true;
    if (!wait_idle())
        return false;
    if (!write_all(fd_, data, len)) {
        failed_ = true;
        message("write error on %s: %s", name_.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool Output::put(const char *data, size_t len)
{
    if (discard_ || len == 0)
        return true;
    if (failed_)
        return false;
    if (!can_defer_ || len < kDeferMin)
        return write(data, len);
    if (!wait_idle())
        return false;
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

bool Output::settle()
{
    return wait_idle();
}

// Waits for the piece being written; reports its failure.  One thread waits
// on cv_ at a time: this one while a piece is pending, the writer while
// none is.
bool Output::wait_idle()
{
    if (!thread_.joinable())
        return true;
    int e;
    {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [this] { return pending_ == nullptr; });
        e = error_;
        error_ = 0;
    }
    if (e == 0)
        return true;
    failed_ = true;
    message("write error on %s: %s", name_.c_str(), std::strerror(e));
    errno = e;
    return false;
}

void Output::run()
{
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
        cv_.wait(lk, [this] { return stop_ || pending_ != nullptr; });
        if (pending_ == nullptr)
            return;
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
void Output::stop_thread()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lk(mu_);
        stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
}

bool Output::commit()
{
    bool written = settle();
    stop_thread();
    if (!written) {
        abort();
        return false;
    }
    if (!own_fd_)
        return true;
    int fd = fd_;
    fd_ = -1;
    own_fd_ = false;
    if (::close(fd) != 0) {
        message("write error on %s: %s", name_.c_str(), std::strerror(errno));
        abort();
        return false;
    }
    if (temp_.empty())
        return true;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        message("cannot replace %s: %s", name_.c_str(), std::strerror(errno));
        abort();
        return false;
    }
    temp_.clear();
    unguard_temp();
    return true;
}

void Output::abort()
{
    stop_thread();  // nothing may still be writing to the descriptor
    if (own_fd_) {
        ::close(fd_);
        fd_ = -1;
        own_fd_ = false;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
        unguard_temp();
    }
}

}  // namespace icvconv
