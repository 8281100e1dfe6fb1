// Entry points shared by every module built on the engine, and the opening
// of a handle they share with each module's own _icv_open.  Each module
// provides _icv_open and bind_module_pair, which names its codeset pair.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "generic_iconv/engine.h"
#include "icv/icv.h"

generic_iconv_state *icv::open_module_handle() {
    auto *st = static_cast<generic_iconv_state *>(calloc(1, sizeof(generic_iconv_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return ICV_OPEN_FAILED;
    }
    bind_module_pair(st);
    if (!generic_iconv_open(st, false)) {
        const int saved = errno; // what the failing codeset set-up left
        _icv_close(st);
        errno = saved;
        return ICV_OPEN_FAILED;
    }
    return st;
}

extern "C" ICV_API generic_iconv_state *_icv_open_attr(int flags, void *) {
    generic_iconv_state *st = _icv_open();
    if (st == ICV_OPEN_FAILED) return st;
    st->flags = flags;
    icv::translit_on_demand(st);
    return st;
}

extern "C" ICV_API size_t _icv_iconv(generic_iconv_state *cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                                     size_t *outbytesleft) {
    return _generic_iconv(cd, inbuf, inbytesleft, outbuf, outbytesleft);
}

extern "C" ICV_API void _icv_close(generic_iconv_state *cd) {
    if (cd == nullptr) {
        errno = EBADF;
        return;
    }
    _generic_iconv_close(cd);
    free(cd);
}

extern "C" ICV_API int _icv_iconvctl(generic_iconv_state *cd, int request, int *arg) {
    // A null handle or argument is refused rather than dereferenced.
    if (cd == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (arg == nullptr) {
        errno = EINVAL;
        return -1;
    }
    constexpr int32_t discard = ILLEGAL_DISCARD | NON_ID_DISCARD;
    switch (request) {
    case CTL_GET_FLAGS: *arg = cd->flags; return 0;
    case CTL_GET_DISCARD: *arg = (cd->flags & discard) != 0; return 0;
    case CTL_GET_TRANSLITERATE: *arg = (cd->flags & NON_ID_TRANSLITERATE) != 0; return 0;
    case CTL_SET_FLAGS:
        cd->flags = *arg;
        icv::translit_on_demand(cd);
        return 0;
    case CTL_SET_DISCARD: cd->flags = *arg ? cd->flags | discard : cd->flags & ~discard; return 0;
    case CTL_SET_TRANSLITERATE:
        cd->flags = *arg ? cd->flags | NON_ID_TRANSLITERATE : cd->flags & ~NON_ID_TRANSLITERATE;
        icv::translit_on_demand(cd);
        return 0;
    case CTL_GET_VALUE: *arg = cd->ctl_value; return 0;
    default: errno = ENOTSUP; return -1;
    }
}

extern "C" ICV_API size_t _icv_iconvstr(const char *inarray, size_t *inlen, char *outarray, size_t *outlen, int flags) {
    // A handle of _icv_open_attr with the two low flags, which never ask
    // for the transliteration library, on the stack with its codesets'
    // private data: a string conversion allocates nothing.
    // Cleared as calloc clears a handle, by a copy in vector moves (a
    // string instruction takes longer to start than this whole call).
    static constexpr generic_iconv_state fresh{};
    generic_iconv_state st;
    memcpy(static_cast<void *>(&st), &fresh, sizeof st);
    alignas(alignof(std::max_align_t)) unsigned char blocks[2][icv::UDATA_BLOCK_BYTES];
    icv::bind_module_pair(&st);
    if (!icv::generic_iconv_open_in(&st, blocks[0], blocks[1])) return static_cast<size_t>(-1);
    st.flags = flags & (STR_NULL_DISCARD | ILLEGAL_REPLACE_CHAR);
    st.via_iconvstr = 1;
    char *in = const_cast<char *>(inarray); // never written through
    char *out = outarray;
    // The module's own loop for its own pair, as _generic_iconv would find it.
    const bool own = icv::specialised_loops_count != 0 && icv::specialised_loops[0].from == st.from_enc &&
                     icv::specialised_loops[0].to == st.to_enc;
    size_t ret = own ? icv::specialised_loops[0].convert(&st, &in, inlen, &out, outlen)
                     : _generic_iconv(&st, &in, inlen, &out, outlen);
    // The flush of a call without input; the reset that follows it there
    // would go to a handle about to be dropped.
    // It has something to write only where a composition is held or the
    // target has a closing sequence (a restoration is never pending: its
    // flags cannot be set here).
    const int err = st.err;
    const bool holds = st.compose_len != 0 || st.to_enc->reset_output != nullptr || st.restore_len != 0;
    if (err == 0) {
        if (holds && icv::generic_iconv_flush(&st, &out, outlen) == static_cast<size_t>(-1))
            ret = static_cast<size_t>(-1);
    } else if (err == EILSEQ || err == EINVAL) {
        icv::generic_iconv_flush(&st, &out, outlen);
        errno = err;
    }
    // Closing it would release nothing: its codesets' private data are the
    // blocks above and it never takes the transliteration library.
    ICV_ASSERT(st.translit_lib == nullptr);
    return ret;
}
