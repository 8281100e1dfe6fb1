// A fork while another thread loads the transliteration library: the child
// must get the library loaded whole or not at all.  The loader resets its
// locks in a child but not its lists, so a child forked in the middle of the
// load would find the library half there.  The load is made slow here by a
// dlopen of this executable's own, which the engine's objects linked into it
// call; the fork must wait for the load to end.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "generic_iconv/translit_path.h"
#include "rel_support.h"

namespace {

std::atomic<bool> slow_loads{false};
std::atomic<bool> in_load{false};
std::atomic<bool> load_began{false};

using dlopen_fn = void *(*)(const char *, int);

} // namespace

// Loads of the library, not the requests for it as already loaded, take
// 200 ms before the loader's own work when slow_loads is set.
extern "C" void *dlopen(const char *file, int mode) {
    static const dlopen_fn real = reinterpret_cast<dlopen_fn>(dlsym(RTLD_NEXT, "dlopen"));
    const bool slow = slow_loads.load() && (mode & RTLD_NOLOAD) == 0 && file != nullptr &&
                      strcmp(file, icv::translit_library_path) == 0;
    if (!slow) return real(file, mode);
    in_load = true;
    load_began = true;
    usleep(200 * 1000);
    void *lib = real(file, mode);
    in_load = false;
    return lib;
}

namespace {

TEST(ForkDuringLoad, TheChildGetsTheLibraryWhole) {
    void *resident = dlopen(icv::translit_library_path, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_EQ(resident, nullptr) << "the library must not be loaded before the test";
    slow_loads = true;
    std::atomic<bool> opened{false};
    std::thread loader([&] {
        rel::handle h(NON_ID_TRANSLITERATE);
        EXPECT_NE(h.cd, ICV_OPEN_FAILED);
        opened = true;
    });
    while (!in_load.load() && !opened.load()) usleep(1000);
    if (!load_began.load()) {
        loader.join();
        FAIL() << "the handle did not load the library";
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Forked after the load: the library is there, and a handle
        // transliterates through it.
        if (in_load.load()) _exit(2);
        if (dlopen(icv::translit_library_path, RTLD_LAZY | RTLD_NOLOAD) == nullptr) _exit(3);
        _exit(rel::fresh_handle_transliterates() ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    loader.join();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "the fork fell inside the load";
    EXPECT_NE(WEXITSTATUS(status), 3) << "the child found no library";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
