// This module's opening: binds UCS-2 little-endian as the source and Big5 as
// the target, as every module of the list is bound (src/modules/), with the
// conversion loop specialised for the pair (src/encodings/pair_ops.h: the
// block kernels and their exact tail).  The pair is fixed; codeset names are
// never looked at.
#include "modules/pair_module.h"

ICV_PAIR_MODULE(icv::sides::UCS_2LE, icv::sides::BIG5)
