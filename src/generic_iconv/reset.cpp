// The reset of a call without input: what the handle still holds is
// written, and the codesets return to their initial state.
#include <cerrno>

#include "generic_iconv/engine.h"
#include "icv_assert.h"

namespace icv {
namespace {

void reset_udata(generic_iconv_state *st) {
    st->err = 0;
    // Results are not examined: the blocks exist since open and are reused.
    if (st->from_enc->init_udata) st->from_enc->init_udata(&st->from_enc_udata);
    if (st->to_enc->init_udata) st->to_enc->init_udata(&st->to_enc_udata);
}

size_t flush_failed() {
    errno = E2BIG;
    return static_cast<size_t>(-1);
}

} // namespace

size_t generic_iconv_flush(generic_iconv_state *st, char **outbuf, size_t *outbytesleft) {
    descriptor_ops(st).restore_from(st);
    // err may still hold the E2BIG of an earlier failed conversion call;
    // only this flush's own writing decides whether it fails.
    st->err = 0;
    if (st->restore_len != 0) {
        if (!write_pending(st, st->restore_buf, st->restore_len, outbuf, outbytesleft) && st->err == E2BIG)
            return flush_failed();
        st->restore_len = 0;
    }
    if (st->compose_len != 0) {
        ICV_ASSERT(st->from_enc != st->to_enc);
        if (!write_pending(st, st->compose_buf, st->compose_len, outbuf, outbytesleft) && st->err == E2BIG)
            return flush_failed();
        st->compose_len = 0;
    }
    if (st->to_enc->reset_output != nullptr) {
        const int32_t r = st->to_enc->reset_output(st, *outbuf, *outbytesleft);
        if (st->err == E2BIG) return flush_failed();
        if (r > 0) {
            ICV_ASSERT(static_cast<size_t>(r) <= *outbytesleft);
            *outbuf += r;
            *outbytesleft -= static_cast<size_t>(r);
        }
    }
    return 0;
}

size_t generic_iconv_reset(generic_iconv_state *st, char **outbuf, size_t *outbytesleft) {
    if (outbuf != nullptr && *outbuf != nullptr && generic_iconv_flush(st, outbuf, outbytesleft) != 0)
        return static_cast<size_t>(-1);
    reset_udata(st);
    return 0;
}

} // namespace icv
