// The generic conversion engine's handle: opening (with the
// transliteration library, loaded safely across fork) and closing, and the
// conversion call, which takes the pair's specialised loop where the module
// has one and the per-character loop through the descriptors otherwise.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "generic_iconv/conversion_loop.h"
#include "generic_iconv/engine.h"
#include "generic_iconv/translit_path.h"
#include "icv_assert.h"

namespace icv {
namespace {

// A child forked while another thread is inside the loader gets the loader's
// locks reset but its lists as they were: with the library half loaded, the
// child's own handle would find it unrelocated, or wait forever for a lock
// no thread of the child holds.  So no fork may fall inside a load of the
// library; the common request for the library as already loaded takes no
// lock.
pthread_mutex_t load_lock = PTHREAD_MUTEX_INITIALIZER;

void hold_loads() { pthread_mutex_lock(&load_lock); }
void release_loads() { pthread_mutex_unlock(&load_lock); }
void reset_loads() { load_lock = PTHREAD_MUTEX_INITIALIZER; }

__attribute__((constructor)) void keep_forks_out_of_loads() { pthread_atfork(hold_loads, release_loads, reset_loads); }

// A missing library or entry is no error: transliteration is then never
// tried, and errno is left as it was.  The loader is asked first for the
// library as already loaded (another handle's): that costs no system call.
// Only when it is not loaded does the same request look at the file; a
// file that is there is then loaded, and a missing one leaves a loader
// error, which is taken back so that nothing is reported.  No
// dl_iterate_phdr here: its lock is not reset in a child forked while
// another thread held it, so a child's first handle could wait forever.
// Once loaded, the library stays mapped after the last handle closes, so a
// host that opens and closes handles often does not reload it each time.
void open_translit(generic_iconv_state *st) {
    const char *path = translit_library_path;
    const int saved = errno;
    void *lib = dlopen(path, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    if (lib == nullptr && dlerror() == nullptr) {
        hold_loads();
        lib = dlopen(path, RTLD_LAZY | RTLD_NODELETE);
        release_loads();
    }
    if (lib == nullptr) dlerror();
    st->translit_lib = lib;
    if (lib != nullptr) st->translit_func = reinterpret_cast<icv_translit_func>(dlsym(lib, "transliterate"));
    errno = saved;
}

// Kept out of _generic_iconv so that a call that takes the module's own
// loop pays nothing for them: a null handle, and the loops of any other
// handle (another specialised pair, else through the descriptors).
__attribute__((noinline, cold)) size_t bad_handle() {
    errno = EBADF;
    return static_cast<size_t>(-1);
}

__attribute__((noinline)) size_t other_loop(generic_iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                            size_t *outbytesleft) {
    if (!st->from_wchar && !st->to_wchar) {
        for (size_t i = 1; i < specialised_loops_count; ++i) {
            const specialised_loop &l = specialised_loops[i];
            if (l.from == st->from_enc && l.to == st->to_enc)
                return l.convert(st, inbuf, inbytesleft, outbuf, outbytesleft);
        }
    }
    return convert(st, descriptor_ops(st), inbuf, inbytesleft, outbuf, outbytesleft);
}

} // namespace

void translit_on_demand(generic_iconv_state *st) {
    if ((st->flags & NON_ID_TRANSLITERATE) != 0 && st->translit_lib == nullptr) open_translit(st);
}

int generic_iconv_open(generic_iconv_state *st, bool with_translit) {
    if (st == nullptr) {
        errno = EBADF;
        return 0;
    }
    ICV_ASSERT_MSG(st != nullptr && st->from_enc_udata == nullptr && st->to_enc_udata == nullptr,
                   "st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL");
    ICV_ASSERT(!st->from_wchar || !st->to_wchar);
    ICV_ASSERT_MSG(st->from_wchar ? (nullptr != st->from_enc->read_wchar) : 1,
                   "st->from_wchar? (NULL != st->from_enc->read_wchar): 1");
    ICV_ASSERT_MSG(st->to_wchar ? (nullptr != st->to_enc->output_wchar) : 1,
                   "st->to_wchar? (NULL != st->to_enc->output_wchar): 1");
    int ready = 1;
    if (st->from_enc->init_udata && st->from_enc->init_udata(&st->from_enc_udata) <= 0) ready = 0;
    if (st->to_enc->init_udata && ready && st->to_enc->init_udata(&st->to_enc_udata) <= 0) ready = 0;
    if (with_translit) open_translit(st);
    return ready;
}

} // namespace icv

extern "C" ICV_API int _generic_iconv_open(generic_iconv_state *st) { return icv::generic_iconv_open(st, true); }

extern "C" ICV_API void _generic_iconv_close(generic_iconv_state *st) {
    if (st == nullptr) {
        errno = EBADF;
        return;
    }
    if (st->from_enc_udata != nullptr) {
        free(st->from_enc_udata);
        st->from_enc_udata = nullptr;
    }
    if (st->to_enc_udata != nullptr) {
        free(st->to_enc_udata);
        st->to_enc_udata = nullptr;
    }
    if (st->translit_lib != nullptr) {
        dlclose(st->translit_lib);
        st->translit_lib = nullptr;
        st->translit_func = nullptr;
    }
}

extern "C" ICV_API size_t _generic_iconv(generic_iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                         size_t *outbytesleft) {
    if (st == nullptr) return icv::bad_handle();
    if (inbuf == nullptr || *inbuf == nullptr) return icv::generic_iconv_reset(st, outbuf, outbytesleft);
    // A module's own pair comes first in its list (it is the only one).
    if (icv::specialised_loops_count != 0) {
        const icv::specialised_loop &l = icv::specialised_loops[0];
        if (l.from == st->from_enc && l.to == st->to_enc && (st->from_wchar | st->to_wchar) == 0)
            return l.convert(st, inbuf, inbytesleft, outbuf, outbytesleft);
    }
    return icv::other_loop(st, inbuf, inbytesleft, outbuf, outbytesleft);
}
