// The CP950 descriptor.
#include "encodings/BIG5/cp950.h"

extern "C" constinit const encoding_desc cp950_desc = icv::big5::profile_desc<icv::cp950::profile>();
