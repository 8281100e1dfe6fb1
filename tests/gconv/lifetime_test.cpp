// The process around the adapter: exit, fork and unload while threads
// convert, each run in processes of their own.
#include "gconv_support.h"

namespace {

using namespace gconvtest;

// Runs the stress program with `args`; its wait status.
int run_stress(std::vector<std::string> args) {
    args.insert(args.begin(), ICV_TEST_GCONV_STRESS);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

std::string describe(int status) {
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

// Runs of the exit race: under ThreadSanitizer a run takes a second and
// races show without repeating; under AddressSanitizer (ICV_TEST_SANITIZED)
// a run costs several times more, and a third of the count runs there (all
// of it in the other builds).
#if defined(__SANITIZE_THREAD__)
#define ICV_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ICV_TEST_TSAN 1
#endif
#endif
#if defined(ICV_TEST_TSAN)
constexpr int exit_runs = 10;
#elif defined(ICV_TEST_SANITIZED)
constexpr int exit_runs = 100;
#else
constexpr int exit_runs = 300;
#endif

TEST(Lifetime, ExitWhileThreadsConvert) {
    // The crash was a narrow race: about 1 run in 30 crashed before the
    // exit path was made safe.
    int bad = 0;
    std::string first;
    for (int i = 0; i < exit_runs; ++i) {
        const int status = run_stress({"exit"});
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
        if (bad++ == 0) first = describe(status);
    }
    EXPECT_EQ(bad, 0) << "of " << exit_runs << " runs; the first: " << first;
}

TEST(Lifetime, ForkWhileThreadsConvert) {
#ifdef ICV_TEST_SANITIZED
    // A child forked while other threads allocate can find AddressSanitizer's
    // own locks held (its allocator's regions, its depot of allocation
    // stacks) and wait on them for good, whatever the code under test does,
    // as under ThreadSanitizer: the other builds run this test.
    GTEST_SKIP() << "the sanitizer's allocator is not safe across fork while threads allocate";
#endif
    const int status = run_stress({"fork", "100"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
}

TEST(Lifetime, UnloadedAndLoadedAgain) {
    const int status = run_stress({"unload", ICV_TEST_MODULE});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
}

} // namespace
