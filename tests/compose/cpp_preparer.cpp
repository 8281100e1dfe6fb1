// The test preparer in C++: the same handles as the C one, with the hook a
// lambda and the record owned until the engine has accepted it.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "preparer.h"

namespace {

// Opens handles whose hook logs each character it is given, then maps it by fixed cases, a case
// swap or a search of the mapping table. A smart pointer holds the record while it is set up, so a
// failed open cleans up through the same deleter that the close function uses. The log and its
// count belong to the file, not to a handle, and opening resets the count.
std::array<uint32_t, HOOK_LOG_CAP> hook_log;
size_t hook_count;

// The lambda captures nothing, which is what lets it convert to a plain function pointer; its log
// therefore has to live at namespace scope.
constexpr icv_char_hook test_hook = [](uint32_t *out, uint32_t inc) -> int {
    if (hook_count < hook_log.size()) hook_log[hook_count] = inc;
    ++hook_count;
    switch (inc) {
    case 'Z': return -1;
    case 'Y': return 0;
    case 'M':
    case '-': *out = 0xFFFF0000u; return 1;
    case 'W': *out = 0xFFFF0001u; return 1;
    case 'V': *out = 0xFFFFFFFFu; return 1;
    default: break;
    }
    if ((inc >= 'a' && inc <= 'z') || (inc >= 'A' && inc <= 'Z')) {
        *out = inc ^ 0x20u;
        return 1;
    }
    if (inc < 0x80) {
        *out = inc;
        return 1;
    }
    const code_pair *end = unicode_big5_tab + UNICODE_BIG5_TAB_LEN;
    const code_pair *e =
        std::lower_bound(unicode_big5_tab, end, inc, [](const code_pair &c, uint32_t k) { return c.key < k; });
    // The search gives the first key not below inc, which may be the end or a larger key, so both
    // are ruled out before the value is read.
    if (e == end || e->key != inc) return 0;
    *out = e->value;
    return 1;
};

struct engine_close {
    void operator()(generic_iconv_state *st) const {
        _generic_iconv_close(st);
        std::free(st);
    }
};
using state_ptr = std::unique_ptr<generic_iconv_state, engine_close>;

generic_iconv_state *cpp_open(const prep_params *p) {
    state_ptr st(static_cast<generic_iconv_state *>(std::calloc(1, sizeof(generic_iconv_state))));
    if (!st) {
        errno = ENOMEM;
        return nullptr;
    }
    st->from_enc = &ucs2le_desc;
    st->to_enc = p->identical ? &ucs2le_desc : &big5_desc;
    st->flags = p->flags;
    st->char_hook = p->hook ? test_hook : nullptr;
    st->compose_mode = p->compose_mode;
    st->compose_tab = p->tab;
    st->compose_tab_len = p->tab_len;
    hook_count = 0;
    if (!_generic_iconv_open(st.get())) {
        const int saved = errno;
        // Cleaned up here rather than by the destructor, which would run after errno is restored
        // and could overwrite it.
        st.reset();
        errno = saved;
        return nullptr;
    }
    // From here the caller owns the record and gives it back through cpp_close.
    return st.release();
}

void cpp_close(generic_iconv_state *st) { engine_close{}(st); }

size_t cpp_hook_calls(const uint32_t **log) {
    *log = hook_log.data();
    return hook_count;
}

} // namespace

extern "C" const preparer cpp_preparer = {"Cpp", cpp_open, cpp_close, cpp_hook_calls};
