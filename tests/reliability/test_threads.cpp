// Many threads at once, each with its own handles: conversions in varying
// output rooms, control requests, resets, string conversions, and handles
// opened and closed (each taking and dropping a reference to the
// transliteration library).  Every result must equal the one computed
// before the threads start; run under ThreadSanitizer by tools/ci/tsan.sh.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <random>
#include <thread>

#include "rel_support.h"

namespace {

using rel::bytes;

// A whole conversion in rooms of the given sizes, resuming after E2BIG,
// ended by a flush.
struct outcome {
    // The count of non-identical conversions is left out on purpose: small rooms spread it over
    // several calls, while a single large room gives it at once.
    bytes out;
    // 0 on success, the errno that stopped the conversion, or -1 when the closing flush failed,
    // which replaces an earlier errno.
    int status;
    size_t used;
    bool operator==(const outcome &o) const { return out == o.out && status == o.status && used == o.used; }
};

// The outcome must not depend on rooms, since results from small rooms are compared with those
// from one room of 256. The list must not be empty, and no entry may exceed the buffer's 256
// bytes.
outcome convert_all(generic_iconv_state *cd, const bytes &in, const std::vector<size_t> &rooms) {
    outcome o{{}, 0, 0};
    char buf[256];
    for (size_t k = 0, stalls = 0;; ++k) {
        // Three calls in a row without progress switch to the full buffer, or a character larger
        // than every room would loop for ever. With rooms {5, 0, 11} the 12-byte escape
        // IL--FEIL--FF fits none of them; the fourth call gets 256 bytes and writes it.
        const size_t room = stalls > 2 ? sizeof buf : rooms[k % rooms.size()];
        char *ip = const_cast<char *>(in.data()) + o.used, *op = buf;
        size_t il = in.size() - o.used, ol = room;
        const size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
        const size_t used = in.size() - o.used - il;
        o.used += used;
        o.out.append(buf, static_cast<size_t>(op - buf));
        // Output alone counts as progress too: pending escape characters that prove to be text can
        // be written before any new input is taken.
        stalls = used == 0 && op == buf ? stalls + 1 : 0;
        if (r != static_cast<size_t>(-1)) break;
        if (errno != E2BIG) {
            o.status = errno;
            break;
        }
    }
    char *op = buf;
    size_t ol = sizeof buf;
    // Writes escape characters still held at the end, such as IL-, and resets the handle. The
    // workers depend on this, as they run one handle through many conversions, some of which stop
    // on an error.
    if (_icv_iconv(cd, nullptr, nullptr, &op, &ol) != 0) o.status = -1;
    o.out.append(buf, static_cast<size_t>(op - buf));
    return o;
}

struct str_outcome {
    bytes out;
    size_t ret, left;
    int err;
    bool operator==(const str_outcome &o) const {
        return out == o.out && ret == o.ret && left == o.left && err == o.err;
    }
};

str_outcome convert_str(const bytes &in, int flags) {
    char buf[512];
    size_t il = in.size(), ol = sizeof buf;
    errno = 0;
    const size_t r = _icv_iconvstr(in.data(), &il, buf, &ol, flags);
    return {bytes(buf, sizeof buf - ol), r, il, r == static_cast<size_t>(-1) ? errno : 0};
}

const int kFlags[] = {0,
                      ILLEGAL_REPLACE_CHAR,
                      ILLEGAL_DISCARD | NON_ID_DISCARD,
                      ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX,
                      ILLEGAL_RESTORE_HEX,
                      NON_ID_RESTORE_HEX | ILLEGAL_RESTORE_HEX | ILLEGAL_REPLACE_CHAR,
                      NON_ID_TRANSLITERATE,
                      STR_NULL_DISCARD | NON_ID_TRANSLITERATE | ILLEGAL_DISCARD};

std::vector<bytes> inputs() {
    using rel::a16;
    using rel::u16;
    // The third input has whole escapes and ones that break off (IL-x, IL--4G); the fourth has
    // illegal units, a null and an odd last byte; the last leaves an escape pending for the flush.
    return {
        a16("plain ASCII text, nothing else"),
        u16({0x4E00, 0x3000, 0x00E9, 'A', 0x20AC, 0x00BD, 0x2603, 0x2122}),
        a16("IL--A4IL--40 NI--41 IL-x IL--4G") + u16({0xD800, 'z'}),
        u16({0xFEFF, 'a', 0xFFFE, 0, 'b', 0xDC00, 0x9FA4}) + bytes("\x41", 1),
        a16("tail escape IL-"),
    };
}

TEST(Threads, HandlesOfTheirOwnAtOnce) {
    const std::vector<bytes> in = inputs();
    const std::vector<std::vector<size_t>> rooms = {{1}, {2, 3}, {5, 0, 11}, {256}};
    // Expectations, computed before any thread runs.
    std::vector<outcome> want; // [input][flags]
    std::vector<str_outcome> want_str;
    for (const bytes &b : in)
        for (int f : kFlags) {
            rel::handle h(f);
            // Pushed with flags as the inner loop, so input i with flags f is at i * nf + f: input
            // 2 with flags 3 is entry 19 of 40. want_str follows the same order.
            want.push_back(convert_all(h.cd, b, {256}));
            want_str.push_back(convert_str(b, f));
        }
    const size_t nf = std::size(kFlags);

    constexpr int kThreads = 12;
    constexpr int kRounds = 300;
    std::atomic<int> bad{0};
    std::latch start(kThreads);
    auto worker = [&](int id) {
        // A fixed seed for each thread makes its sequence of inputs, flags and rooms the same in
        // every run; only the interleaving varies.
        std::mt19937 rng(static_cast<unsigned>(id) * 7919u + 1u);
        rel::handle mine(0);
        if (mine.cd == ICV_OPEN_FAILED) {
            ++bad;
            return;
        }
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            const size_t i = rng() % in.size(), f = rng() % nf;
            const std::vector<size_t> &r = rooms[rng() % rooms.size()];
            // got starts at -1, which no entry of kFlags equals, so a request that succeeds
            // without storing a value is noticed.
            int flags = kFlags[f], got = -1;
            // Control requests on this thread's handle.
            if (_icv_iconvctl(mine.cd, CTL_SET_FLAGS, &flags) != 0 ||
                _icv_iconvctl(mine.cd, CTL_GET_FLAGS, &got) != 0 || got != kFlags[f])
                ++bad;
            int discard = -1;
            // The answer is expected to be exactly 1 when either discard flag is set and 0
            // otherwise.
            if (_icv_iconvctl(mine.cd, CTL_GET_DISCARD, &discard) != 0 ||
                discard != ((kFlags[f] & (ILLEGAL_DISCARD | NON_ID_DISCARD)) != 0))
                ++bad;
            // The handle has served earlier rounds under other flags, so a match with a new
            // handle's result also shows that nothing carried over.
            if (!(convert_all(mine.cd, in[i], r) == want[i * nf + f])) ++bad;
            if (!(convert_str(in[i], kFlags[f]) == want_str[i * nf + f])) ++bad;
            // A handle opened and closed here.
            if (round % 8 == 0) {
                rel::handle fresh(kFlags[f]);
                if (fresh.cd == ICV_OPEN_FAILED || !(convert_all(fresh.cd, in[i], r) == want[i * nf + f])) ++bad;
            }
            // errno is this thread's own.
            errno = id;
            // Gives other threads a chance to run, and to set their own errno, between the store
            // and the check.
            std::this_thread::yield();
            if (errno != id) ++bad;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
}

// A child forked while other threads open and close handles that take the
// transliteration library must be able to open one itself: the loader's
// state as the fork left it must not block the child.
TEST(Threads, ForkWhileHandlesTakeTheLibrary) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's dlopen takes a lock of its own symbolizer, which
    // a child can inherit held by a thread it does not have, and then waits
    // for good, whatever the code under test does: the other builds run this.
    GTEST_SKIP() << "the sanitizer's dlopen is not safe across fork while threads load libraries";
#endif
    constexpr int kThreads = 4;
    constexpr int kForks = 60;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    auto worker = [&] {
        while (!stop.load(std::memory_order_relaxed)) {
            rel::handle h(NON_ID_TRANSLITERATE);
            if (h.cd == ICV_OPEN_FAILED || h->translit_func == nullptr) ++bad;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker);
    int hung = 0, failed = 0;
    for (int f = 0; f < kForks; ++f) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            _exit(rel::fresh_handle_transliterates() ? 0 : 1);
        }
        int status = 0;
        bool done = false;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             !done && std::chrono::steady_clock::now() < until;)
            if (waitpid(pid, &status, WNOHANG) == pid)
                done = true;
            else
                usleep(1000);
        if (!done) {
            ++hung;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    stop = true;
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(hung, 0) << "children that hung opening a handle";
    EXPECT_EQ(failed, 0) << "children whose handle did not transliterate";
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
