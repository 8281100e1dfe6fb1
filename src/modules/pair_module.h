// What a module of the list defines for its pair: the handle's codesets,
// the conversion loop specialised for them, and _icv_open.
#ifndef ICV_MODULES_PAIR_MODULE_H
#define ICV_MODULES_PAIR_MODULE_H

#include <iterator>

#include "generic_iconv/conversion_loop.h"
#include "icv/icv.h"
#include "modules/sides.h"

namespace icv {

// The composition table a module's handles use, from its profile: the
// markers of the codes that stand for two characters expanded where it
// reads such a profile, the two characters composed into a marker where it
// writes one.  None for the other profiles.
template <class Side>
concept sequence_side = requires {
    Side::profile::sequences();
};

template <class From, class To>
void bind_composition(generic_iconv_state *st) {
    if constexpr (sequence_side<From>) {
        st->compose_tab = From::profile::sequences();
        st->compose_tab_len = 4;
        st->compose_mode = COMPOSE_ON_OUTPUT;
    } else if constexpr (sequence_side<To>) {
        if constexpr (big5::writes_sequences<typename To::profile>()) {
            st->compose_tab = To::profile::sequences();
            st->compose_tab_len = 4;
            st->compose_mode = COMPOSE_ON_INPUT;
        }
    }
}

template <class From, class To>
size_t convert_pair(generic_iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    return convert(st, typename sides::pair<From, To>::ops{}, inbuf, inbytesleft, outbuf, outbytesleft);
}

} // namespace icv

#define ICV_PAIR_MODULE(From, To)                                                                                      \
    namespace icv {                                                                                                    \
    extern const specialised_loop specialised_loops[] = {{From::desc(), To::desc(), convert_pair<From, To>}};          \
    extern const size_t specialised_loops_count = std::size(specialised_loops);                                        \
    }                                                                                                                  \
    void icv::bind_module_pair(generic_iconv_state *st) {                                                              \
        st->from_enc = From::desc();                                                                                   \
        st->to_enc = To::desc();                                                                                       \
        icv::bind_composition<From, To>(st);                                                                           \
    }                                                                                                                  \
    extern "C" ICV_API generic_iconv_state *_icv_open(void) { return icv::open_module_handle(); }

#endif
