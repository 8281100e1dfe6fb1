// Big5 into INTERNAL read by the adapter itself, with the very run the
// modules BIG5@UCS-4 (and the other profiles' @UCS-4) start each call with
// on a handle without flags, instantiated here for every profile of the
// module list over the same generated decoding index.  A short call through
// glibc's iconv(3) is mostly plain characters: read here, it takes no
// handle, no thread-local lookup and no module call.
#include "gconv/internal_run.h"

#include "big5_kernels/big5_source_run.h"
#include "gconv_profiles.h"
#include "modules/sides.h"

namespace {

using run_fn = const unsigned char *(*)(const unsigned char *, const unsigned char *, unsigned char **,
                                        unsigned char *);

// The run of a profile's side, as the pair's unit_run calls it for a handle
// without flags (no stops, illegal input left to the step).
template <class Side>
const unsigned char *run_of(const unsigned char *in, const unsigned char *end, unsigned char **out,
                            unsigned char *oend) {
    return icv::big5_run::convert_run<typename Side::profile, icv::big5_run::ucs4_writer, false>(
        in, end, out, oend, icv::run_stops{}, {icv::big5_run::illegal_rule::stop, 0});
}

#define RUN_ROW(id, bmp) run_of<icv::sides::id>,
constexpr run_fn runs[] = {ICV_GCONV_PROFILES(RUN_ROW)};
#undef RUN_ROW

} // namespace

extern "C" void internal_run(size_t profile, const unsigned char **in, const unsigned char *inend, unsigned char **out,
                             const unsigned char *outend) {
    *in = runs[profile](*in, inend, out, const_cast<unsigned char *>(outend));
}
