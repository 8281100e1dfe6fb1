// The Big5-HKSCS:2008 descriptor.
#include "encodings/BIG5/big5hkscs.h"

// Constant-initialized from the profile, so other static initializers can already read it.
extern "C" constinit const encoding_desc big5hkscs_desc = icv::big5::profile_desc<icv::big5hkscs::profile>();
