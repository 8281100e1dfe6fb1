// The web big5 descriptor.
#include "encodings/BIG5/big5web.h"

extern "C" constinit const encoding_desc big5web_desc = icv::big5::profile_desc<icv::big5web::profile>();
