// The Big5 descriptor.
#include "encodings/BIG5/big5.h"

// Fills the strict profile's operation table at compile time, wide-character hooks included.
extern "C" constinit ICV_API const encoding_desc big5_desc = icv::big5::profile_desc<icv::big5::strict_profile>();
