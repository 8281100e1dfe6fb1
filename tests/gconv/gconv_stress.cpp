// Programs around the gconv adapter that a test runs many times, each in a
// process of its own (GCONV_PATH names the adapter's directory):
//
//   gconv_stress exit     threads convert on descriptors of every mode while
//                         main returns (some only starting then);
//                         must exit with status 0
//   gconv_stress fork N   forks N times while threads convert and others
//                         start and end; each child converts in every mode
//                         and must finish (a hang ends it by SIGALRM)
//   gconv_stress unload   threads convert and end, their descriptors are
//                         closed, glibc unloads the adapter (other
//                         conversions are opened and closed until it does),
//                         then threads convert again through a fresh load
//
// Status 0 when all went well, 1 with a message otherwise.
#include <dlfcn.h>
#include <iconv.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every mode of both directions; the decoding ones take the direct steps
// (UTF-8, UTF-16LE, UCS-2LE) and the step to INTERNAL followed by a loaded
// step (UTF-16BE) and by a builtin one (UCS-4LE).  Each input is a piece four times
// over: UCS-2LE "A", U+4E00, U+0378, "B", where U+0378, which has no
// transliteration, is "?" or dropped (and left out where neither is asked:
// it would stop the call); Big5 "A", U+4E00, "B" (and a byte that
// starts no character, dropped).  CP950 in both directions beside them, with
// its euro sign, its single bytes and its low leads.  (Plain arrays: the
// threads go on converting while static objects are destroyed at exit.)
struct Mode {
    const char *to, *from;
    const char *piece;
    size_t piece_len;
    const char *expected;
    size_t expected_len;
};
#define BYTES(s) s, sizeof s - 1
const Mode modes[] = {
    {"ICV-BIG5", "UCS-2LE",
     BYTES("A\0\0\x4e"
           "B\0"),
     BYTES("A\xa4\x40"
           "B")},
    {"ICV-BIG5//IGNORE", "UCS-2LE",
     BYTES("A\0\0\x4e\x78\x03"
           "B\0"),
     BYTES("A\xa4\x40"
           "B")},
    {"ICV-BIG5//TRANSLIT", "UCS-2LE",
     BYTES("A\0\0\x4e\x78\x03"
           "B\0"),
     BYTES("A\xa4\x40?B")},
    {"ICV-BIG5//TRANSLIT//IGNORE", "UCS-2LE",
     BYTES("A\0\0\x4e\x78\x03"
           "B\0"),
     BYTES("A\xa4\x40"
           "B")},
    {"UTF-8", "ICV-BIG5",
     BYTES("A\xa4\x40"
           "B"),
     BYTES("A\xe4\xb8\x80"
           "B")},
    {"UTF-16LE", "ICV-BIG5",
     BYTES("A\xa4\x40"
           "B"),
     BYTES("A\0\0\x4e"
           "B\0")},
    {"UTF-8//IGNORE", "ICV-BIG5",
     BYTES("A\xa4\x40\x80"
           "B"),
     BYTES("A\xe4\xb8\x80"
           "B")},
    {"UCS-2LE", "ICV-BIG5",
     BYTES("A\xa4\x40"
           "B"),
     BYTES("A\0\0\x4e"
           "B\0")},
    {"UTF-16BE", "ICV-BIG5",
     BYTES("A\xa4\x40"
           "B"),
     BYTES("\0A\x4e\0\0B")},
    {"UCS-4LE//IGNORE", "ICV-BIG5",
     BYTES("A\xa4\x40\x80"
           "B"),
     BYTES("A\0\0\0\0\x4e\0\0"
           "B\0\0\0")},
    {"ICV-CP950", "UCS-2LE", BYTES("A\0\xac\x20\x80\0"), BYTES("A\xa3\xe1\x80")},
    {"ICV-CP950//IGNORE", "UCS-2LE", BYTES("A\0\xac\x20\x78\x03\x80\0"), BYTES("A\xa3\xe1\x80")},
    {"ICV-CP950//TRANSLIT", "UCS-2LE", BYTES("A\0\xac\x20\x78\x03\x80\0"), BYTES("A\xa3\xe1?\x80")},
    {"UTF-8", "ICV-CP950", BYTES("A\xa3\xe1\xff"), BYTES("A\xe2\x82\xac\xef\xa3\xb8")},
    {"UTF-16LE//IGNORE", "ICV-CP950", BYTES("A\xa3\xe1\xa4\n\x80"), BYTES("A\0\xac\x20\n\0\x80\0")},
    {"UTF-16BE", "ICV-CP950", BYTES("\x81\x40\xff"), BYTES("\xee\xb8\xf8\xf8")},
};
#undef BYTES
constexpr int MODES = sizeof modes / sizeof modes[0];
constexpr int REPEATS = 4;

[[noreturn]] void fail(const std::string &msg) {
    fprintf(stderr, "gconv_stress: %s\n", msg.c_str());
    _exit(1);
}

iconv_t open_mode(int m) {
    iconv_t cd = iconv_open(modes[m].to, modes[m].from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        fail(std::string("iconv_open ") + modes[m].to + " " + modes[m].from + ": " + strerror(errno));
    return cd;
}

// One call on the mode's input; true when the output is the mode's.
bool convert_ok(iconv_t cd, int m) {
    const Mode &mode = modes[m];
    char in[64], out[64];
    for (int i = 0; i < REPEATS; ++i) memcpy(in + i * mode.piece_len, mode.piece, mode.piece_len);
    char *ip = in, *op = out;
    size_t il = REPEATS * mode.piece_len, ol = sizeof out;
    iconv(cd, &ip, &il, &op, &ol);
    const size_t n = mode.expected_len;
    if (il != 0 || static_cast<size_t>(op - out) != REPEATS * n) return false;
    for (int i = 0; i < REPEATS; ++i)
        if (memcmp(out + i * n, mode.expected, n) != 0) return false;
    return true;
}

// Set as main returns: threads that wait for it make the first calls of
// the steps of the second half of the modes (the steps' first handles, the
// lookup of a loaded step after one) while exit() runs the destructors.
// Trivially destroyed.
std::atomic<bool> go_at_exit{false};

// Threads converting until the process ends, each on its own descriptors.
// With `late`, every other thread waits for go_at_exit and converts in
// every mode, the others before it in the first half of the modes only.
void start_converting(int threads, std::atomic<int> &ready, bool late = false) {
    for (int t = 0; t < threads; ++t) {
        std::thread([&ready, t, late] {
            iconv_t cd[MODES];
            for (int m = 0; m < MODES; ++m) cd[m] = open_mode(m);
            ++ready;
            const bool waits = late && t % 2 == 1;
            if (waits)
                while (!go_at_exit.load()) std::this_thread::yield();
            const unsigned used = late && !waits ? MODES / 2 : MODES;
            for (unsigned i = static_cast<unsigned>(t);; ++i)
                if (!convert_ok(cd[i % used], static_cast<int>(i % used))) fail("wrong output while converting");
        }).detach();
    }
}

int exit_while_converting() {
    std::atomic<int> ready{0};
    const int threads = 8;
    start_converting(threads, ready, true);
    while (ready.load() < threads) std::this_thread::yield();
    // The destructors run while the threads go on converting, and while
    // the late ones make their first calls.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    go_at_exit = true;
    return 0;
}

int fork_while_converting(int forks) {
    std::atomic<int> ready{0};
    start_converting(4, ready);
    // Threads that convert once and end: each takes a handle and gives it
    // back, so the adapter's lock is taken all the time.
    std::atomic<bool> stop{false};
    std::thread churn([&stop] {
        iconv_t cd[MODES];
        for (int m = 0; m < MODES; ++m) cd[m] = open_mode(m);
        for (unsigned i = 0; !stop.load(); ++i) {
            std::thread([&cd, i] { convert_ok(cd[i % MODES], static_cast<int>(i % MODES)); }).join();
        }
        for (iconv_t c : cd) iconv_close(c);
    });
    // This thread's descriptors, used for the first time in the children.
    iconv_t cd[MODES];
    for (int m = 0; m < MODES; ++m) cd[m] = open_mode(m);
    while (ready.load() < 4) std::this_thread::yield();

    int hung = 0, wrong = 0;
    for (int f = 0; f < forks; ++f) {
        const pid_t pid = fork();
        if (pid < 0) fail("fork failed");
        if (pid == 0) {
            alarm(10);
            for (int m = 0; m < MODES; ++m)
                if (!convert_ok(cd[m], m)) _exit(1);
            _exit(0);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
            ++hung;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++wrong;
        if (hung != 0) break; /* one is enough, and each takes the alarm's time */
    }
    stop = true;
    churn.join();
    for (iconv_t c : cd) iconv_close(c);
    if (hung != 0 || wrong != 0) {
        fprintf(stderr, "gconv_stress: of %d children %d hung and %d failed\n", forks, hung, wrong);
        return 1;
    }
    return 0;
}

// The adapter's file as glibc loaded it.
std::string adapter_path() {
    const char *dir = getenv("GCONV_PATH");
    if (dir == nullptr) fail("GCONV_PATH is not set");
    return std::string(dir) + "/ICV-BIG5.so";
}

bool loaded(const std::string &path) {
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (lib != nullptr) dlclose(lib);
    return lib != nullptr;
}

// Threads that convert in every mode and end; their descriptors closed.
void convert_in_threads() {
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&bad] {
            iconv_t cd[MODES];
            for (int m = 0; m < MODES; ++m) cd[m] = open_mode(m);
            for (int i = 0; i < 200; ++i)
                if (!convert_ok(cd[i % MODES], i % MODES)) ++bad;
            for (iconv_t c : cd) iconv_close(c);
        });
    }
    for (auto &th : threads) th.join();
    if (bad.load() != 0) fail("wrong output");
}

int unload_and_reload(const char *module_path) {
    const std::string adapter = adapter_path();
    for (int round = 0; round < 2; ++round) {
        convert_in_threads();
        if (!loaded(adapter)) fail("the adapter is not loaded after converting");
        // glibc unloads a conversion module once others have been released
        // a few times after its last use.
        for (int i = 0; i < 8 && loaded(adapter); ++i) {
            for (const char *to : {"ISO-8859-2", "KOI8-R"}) {
                iconv_t cd = iconv_open(to, "UTF-8");
                if (cd == reinterpret_cast<iconv_t>(-1)) fail(std::string("iconv_open ") + to);
                iconv_close(cd);
            }
        }
        if (loaded(adapter)) fail("glibc did not unload the adapter");
        if (module_path != nullptr && loaded(module_path)) fail("the module stayed loaded with the adapter gone");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "exit") return exit_while_converting();
    if (what == "fork") return fork_while_converting(argc > 2 ? atoi(argv[2]) : 20);
    if (what == "unload") return unload_and_reload(argc > 2 ? argv[2] : nullptr);
    fprintf(stderr, "usage: gconv_stress exit | fork N | unload [MODULE]\n");
    return 2;
}
